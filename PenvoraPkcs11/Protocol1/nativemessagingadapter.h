#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

// Reads the envelope of the page's calls and builds the host's replies; every failure of a call
// becomes an error reply, and the conversation goes on.
class NativeMessagingAdapter : public QObject
{
    Q_OBJECT

public:
    NativeMessagingAdapter() = default;
    ~NativeMessagingAdapter() override = 0;

    void processMessage(QJsonObject& json);
    QJsonDocument answerMethod(const QString& error, const QString& method, const QString& result, const QString& id);
    QJsonValue argumentAt(const QJsonObject& json, int index);

signals:
    void sendMessage(QJsonDocument message);

protected:
    virtual void processMethodMessage(QJsonObject& json) = 0;

    QString currentMethod;
    QString currentId;
};
