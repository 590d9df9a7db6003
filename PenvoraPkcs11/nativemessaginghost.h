#pragma once

#include <QApplication>
#include <QJsonObject>
#include <QTranslator>

class NativeMessagingAdapter;
class ReadThread;
class WriteThread;

// The application of the PKCS#11 host program: one conversation with one page, through the tray.
class NativeMessagingHost : public QApplication
{
    Q_OBJECT

public:
    NativeMessagingHost(int& argc, char** argv);
    ~NativeMessagingHost() override;

    bool initDefaultLanguage();
    void startThreads();

public slots:
    void processMessage(QJsonObject jsonObj);

private:
    void acceptFirstMessage(QJsonObject& jsonObj);

    ReadThread* readThread = nullptr;
    WriteThread* writeThread = nullptr;
    QTranslator translator;
    NativeMessagingAdapter* adapter = nullptr;
};
