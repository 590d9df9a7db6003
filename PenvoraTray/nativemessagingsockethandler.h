#pragma once

#include "PenvoraTray/nativemessages.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <QSslError>
#include <QTimer>

#include <functional>

class QWebSocket;

// One browser connection: answers "CheckContext" itself, then relays texts to the host program's
// standard input and the host's frames back to the page. Deletes itself, deferred, when it ends.
class NativeMessagingSocketHandler : public QObject
{
    Q_OBJECT

public:
    explicit NativeMessagingSocketHandler(QWebSocket* socket);
    ~NativeMessagingSocketHandler() override;

    void writeStandardInput(const QString& message);
    void sendTextMessage(const QString& message);
    void sendErrorEvent(const QString& text, bool flag);
    void startPenvora();
    void startPenvoraPkcs11();
    void terminateProcess();

    // Ends every handler that is still there, as the program ends: each host gets its "DisposeInstance"
    // and the same 5000 ms, all at once, then the rest are killed; no host outlives the program.
    static void endAll();

public Q_SLOTS:
    void textMessageReceived(const QString& message);
    void readStandardOutput();
    void readStandardError();
    void sslErrors(const QList<QSslError>& errors);
    void errorOccurred(QProcess::ProcessError error);
    void finished(int exitCode);
    void aboutToClose();
    void dispose();

private:
    void guarded(const char* where, const std::function<void()>& work);
    void relay(const QString& message);
    void answerCheckContext(const QString& message);
    bool isClientAuthorized();
    void startChild(const QString& name);
    void readFrames();
    void end();
    void closeAndTellHost();

    QProcess process;
    QWebSocket* socket;
    NativeMessages messageNamespace;
    qint64 expectedLength = 0;
    bool disposed = false;
    // The host's ending after the connection closed: waited for and killed from the event loop.
    bool hostTold = false;
    QTimer killTimer;
};
