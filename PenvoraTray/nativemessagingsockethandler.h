#pragma once

#include "PenvoraTray/nativemessages.h"
#include "PenvoraTray/pipeframes.h"
#include "PenvoraTray/platform/hostoutput.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSslError>
#include <QTimer>

#include <functional>

class QTcpSocket;
class QWebSocket;

// One browser connection: answers "CheckContext" itself, then relays texts to the host program's
// standard input and the host's frames back to the page. Deletes itself, deferred, when it ends.
class NativeMessagingSocketHandler : public QObject
{
    Q_OBJECT

public:
    // connection: the one under the WebSocket, whose reading is paused while the host has too much
    // waiting for it; without it the page is always read.
    explicit NativeMessagingSocketHandler(QWebSocket* socket, QTcpSocket* connection = nullptr);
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
    void answerCheckContext(const QString& id);
    bool isClientAuthorized();
    void startChild(const QString& name);
    void readFrames();
    void end();
    void closeAndTellHost();
    void hostStarted();
    void hostFailedToStart();
    void hostTookInput();
    void limitPageReading();
    void limitHostReading();
    void keepPageFrameWaiting();
    void pageConnectionRead();

    QProcess process;
    QWebSocket* socket;
    NativeMessages messageNamespace;
    qint64 expectedLength = 0;
    bool disposed = false;
    // The host's ending after the connection closed: waited for and killed from the event loop.
    bool hostTold = false;
    QTimer killTimer;
    // Back-pressure: a side is not read while its peer has more than a limit queued towards it.
    PipeFrames::Writer toHost;
    platform::HostOutput hostOutput;
    QPointer<QTcpSocket> pageConnection;
    bool pageReadingPaused = false;
    bool hostReadingPaused = false;
    QTimer pageKeepAlive;
};
