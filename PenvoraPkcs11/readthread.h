#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QThread>

// The system's text for a platform error code; empty for 0.
QString systemErrorText(int code);
// Bytes that standard input can give without blocking.
quint32 bytesLeft();

// Reads the tray's frames from standard input and hands each message to the main thread.
class ReadThread : public QThread
{
    Q_OBJECT

public:
    static constexpr quint32 maximumMessageSize = 536870912;

    ReadThread();

    QByteArray getBytes(int count);
    quint32 readMessageLength();
    QByteArray readMessageFromStdin();
    QJsonDocument readFromStdin();
    // Asks the thread to end and wakes it from its wait for input.
    void interrupt();

signals:
    void processMessage(QJsonObject incoming);

protected:
    void run() override;
};
