#pragma once

#include <QDataStream>
#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

// Writes the replies that the main thread queues to standard output, one frame each.
class WriteThread : public QThread
{
    Q_OBJECT

public:
    static constexpr qsizetype maximumMessageSize = 1048576;

    WriteThread();
    ~WriteThread() override;

    void writeToStdout(const QJsonDocument& doc);
    // Asks the thread to end once the replies queued so far are written, and wakes it for that.
    void interrupt();

public slots:
    void addJsonDocument(QJsonDocument doc);

protected:
    void run() override;

private:
    QList<QJsonDocument> queue;
    QMutex queueMutex;
    QWaitCondition queueFilled;
    QFile stdoutFile;
    QDataStream stdoutStream;
};
