#include "PenvoraTray/nativemessagingsockethandler.h"
#include "PenvoraTray/envelopefields.h"
#include "PenvoraTray/platform/descriptorlimit.h"
#include "PenvoraTray/processinfo.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "core/logger.h"
#include "core/pathchecks.h"
#include "core/penvoraconfig.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QWebSocket>

#include <exception>
#include <set>

namespace {

const int kStartTimeoutMs = 30000;
const int kDisposeTimeoutMs = 5000;
// A side is read again once its peer has no more than this queued towards it.
const qint64 kQueuedLimit = qint64(64) << 20;
// Qt's WebSocket gives up on a frame that has had no byte for 5 s; a page whose reading is paused
// gets one byte further every so often, so that its frame keeps waiting.
const int kPageKeepAliveMs = 4000;

const QString kBadContext = QStringLiteral("Bad context!");

// Every handler that exists, so that the program's end can end their hosts.
std::set<NativeMessagingSocketHandler*>& liveHandlers()
{
    static std::set<NativeMessagingSocketHandler*> handlers;
    return handlers;
}

bool clientCheckEnabled()
{
    try {
        PenvoraConfig* config = PenvoraConfig::instance();
        config->loadConfig();
        return config->checkUser();
    } catch (const AppException& e) {
        qWarning().noquote() << e.getMessage();
    }
    return true;
}

QString executableName(const QString& name)
{
    return isWindows() ? name + QStringLiteral(".exe") : name;
}

}

NativeMessagingSocketHandler::NativeMessagingSocketHandler(QWebSocket* socket, QTcpSocket* connection)
    : socket(socket), pageConnection(connection)
{
    qInfo() << "Creating new WebSocket handler";
    liveHandlers().insert(this);
    // A text that no host would take ends the connection before it costs its size in memory.
    socket->setMaxAllowedIncomingMessageSize(PipeFrames::hostFrameLimit);
    socket->setMaxAllowedIncomingFrameSize(PipeFrames::hostFrameLimit);
    connect(socket, &QWebSocket::aboutToClose, this, &NativeMessagingSocketHandler::aboutToClose);
    // A connection that drops without a closing handshake never announces aboutToClose.
    connect(socket, &QWebSocket::disconnected, this, &NativeMessagingSocketHandler::aboutToClose);
    connect(socket, &QWebSocket::textMessageReceived, this, &NativeMessagingSocketHandler::textMessageReceived);
    connect(socket, &QWebSocket::sslErrors, this, &NativeMessagingSocketHandler::sslErrors);
    connect(socket, &QWebSocket::bytesWritten, this, [this] { guarded(Q_FUNC_INFO, [this] { limitHostReading(); }); });
    // The host's standard output is a channel of the handler's own (hostOutput), read once the host runs.
    connect(&process, &QProcess::started, this, [this] { guarded(Q_FUNC_INFO, [this] { hostStarted(); }); });
    connect(&process, &QProcess::bytesWritten, this, [this] { guarded(Q_FUNC_INFO, [this] { hostTookInput(); }); });
    connect(&process, &QProcess::readyReadStandardError, this, &NativeMessagingSocketHandler::readStandardError);
    connect(&process, &QProcess::finished, this, &NativeMessagingSocketHandler::finished);
    connect(&process, &QProcess::errorOccurred, this, &NativeMessagingSocketHandler::errorOccurred);
    // After the WebSocket's own reading of what came in.
    if (pageConnection)
        connect(pageConnection, &QTcpSocket::readyRead, this, &NativeMessagingSocketHandler::pageConnectionRead);
    pageKeepAlive.setInterval(kPageKeepAliveMs);
    connect(&pageKeepAlive, &QTimer::timeout, this,
            [this] { guarded(Q_FUNC_INFO, [this] { keepPageFrameWaiting(); }); });
    killTimer.setSingleShot(true);
    killTimer.setInterval(kDisposeTimeoutMs);
    connect(&killTimer, &QTimer::timeout, this, [this] {
        atBoundary(
            Q_FUNC_INFO,
            [this] {
                process.kill();
                // a killed host ends at once; its end, or a second wait, lets the handler go
                killTimer.disconnect(this);
                connect(&killTimer, &QTimer::timeout, this, &QObject::deleteLater);
                killTimer.start();
            },
            [this] { deleteLater(); });
    });
}

NativeMessagingSocketHandler::~NativeMessagingSocketHandler()
{
    liveHandlers().erase(this);
    closeAndTellHost();
    // Only the program's end (endAll) or a host that is gone leads here: the wait may block then.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(kDisposeTimeoutMs)) {
        process.kill();
        process.waitForFinished(kDisposeTimeoutMs);
    }
    // The members go next; no signal of the process may reach this half-destroyed object.
    process.disconnect(this);
}

// The first steps of the end: the connection closes and a running host is told to dispose of its
// instance.
void NativeMessagingSocketHandler::closeAndTellHost()
{
    disposed = true;
    if (socket) {
        // Closing the socket announces itself; this object is past listening.
        socket->disconnect(this);
        delete socket;
        socket = nullptr;
    }
    if (!hostTold && process.state() == QProcess::Running) {
        hostTold = true;
        terminateProcess();
        // From here on the process object holds all that is left for the host: nothing of the
        // handler's is needed while it waits for the host to end.
        toHost.feedAll(process);
    }
}

// A host that is still starting when the handler ends is told as soon as it runs.
void NativeMessagingSocketHandler::hostStarted()
{
    if (disposed)
        closeAndTellHost();
}

// Runs from the event loop once disposed, never inside one of the handler's own slots. The wait for
// the host and the kill after it run on a timer, so other connections are served meanwhile.
void NativeMessagingSocketHandler::end()
{
    closeAndTellHost();
    if (process.state() == QProcess::NotRunning) {
        deleteLater();
        return;
    }
    connect(&process, &QProcess::finished, this, &QObject::deleteLater);
    killTimer.start();
}

void NativeMessagingSocketHandler::endAll()
{
    const std::set<NativeMessagingSocketHandler*> handlers = liveHandlers();
    for (NativeMessagingSocketHandler* handler : handlers)
        handler->closeAndTellHost();
    const QDeadlineTimer deadline(kDisposeTimeoutMs);
    // Hosts still starting are told once they run; one that does not start in time is killed below.
    for (NativeMessagingSocketHandler* handler : handlers) {
        if (handler->process.state() == QProcess::Starting
            && handler->process.waitForStarted(static_cast<int>(qMax<qint64>(0, deadline.remainingTime()))))
            handler->closeAndTellHost();
    }
    for (NativeMessagingSocketHandler* handler : handlers) {
        if (handler->process.state() != QProcess::NotRunning
            && !handler->process.waitForFinished(static_cast<int>(qMax<qint64>(0, deadline.remainingTime()))))
            handler->process.kill();
    }
    for (NativeMessagingSocketHandler* handler : handlers)
        delete handler;
}

// Nothing escapes a relay slot into the event loop: a failure ends the connection.
void NativeMessagingSocketHandler::guarded(const char* where, const std::function<void()>& work)
{
    atBoundary(where, work, [this] { dispose(); });
}

void NativeMessagingSocketHandler::textMessageReceived(const QString& message)
{
    guarded(Q_FUNC_INFO, [&] { relay(message); });
}

void NativeMessagingSocketHandler::relay(const QString& message)
{
    // Not JSON, or JSON that is no object, has neither field.
    const EnvelopeFields fields = EnvelopeFields::read(message);
    if (!messageNamespace.isValid())
        messageNamespace.setNamespace(message, fields);
    if (!messageNamespace.isCheckContext(fields)) {
        writeStandardInput(message);
        return;
    }
    answerCheckContext(fields.id);
}

void NativeMessagingSocketHandler::answerCheckContext(const QString& id)
{
    const bool checkUser = clientCheckEnabled();
    if (!checkUser) {
        qInfo() << "Skipping WebSocket client check";
    } else if (!isClientAuthorized()) {
        sendTextMessage(messageNamespace.checkContextReply(id, kBadContext));
        dispose();
        return;
    }
    sendTextMessage(messageNamespace.checkContextReply(id, QString()));
    // The reply is on its way before the host's start takes its time.
    if (socket)
        socket->flush();

    // A repeated "CheckContext" is answered again but starts no second child.
    if (process.state() != QProcess::NotRunning)
        return;
    const QString application = messageNamespace.application();
    if (application == QLatin1String("Penvora")) {
        startPenvora();
    } else if (application == QLatin1String("PenvoraPkcs11")) {
        startPenvoraPkcs11();
    } else {
        qWarning().noquote() << QStringLiteral("Unknown application to run! (") + application + QStringLiteral(")");
        dispose();
    }
}

bool NativeMessagingSocketHandler::isClientAuthorized()
{
    qInfo() << "Performing WebSocket client check";
    const ProcessInfo peer = ProcessInfo::forWebSocket(socket);
    if (peer.isNull()) {
        qWarning() << "Unable to check WebSocket client";
        return false;
    }
    if (!trayUserInfo.isSameUser(peer)) {
        qWarning() << "WebSocket client is NOT authorized to communicate with this server";
        qWarning().noquote() << QStringLiteral("Penvora Tray is running under user: ") + trayUserInfo.uid();
        qWarning().noquote() << QStringLiteral("Connecting application is running under user: ") + peer.uid();
        return false;
    }
    qInfo() << "WebSocket client is authorized to communicate with this server";
    return true;
}

void NativeMessagingSocketHandler::startPenvora()
{
    startChild(QStringLiteral("Penvora"));
}

void NativeMessagingSocketHandler::startPenvoraPkcs11()
{
    startChild(QStringLiteral("PenvoraPkcs11"));
}

void NativeMessagingSocketHandler::startChild(const QString& name)
{
    const QString path = QDir::currentPath() + QStringLiteral("/") + executableName(name);
    const QFileInfo file(path);
    if (!file.exists()) {
        qWarning().noquote() << name + QStringLiteral(" executable does not exist in path:") << path;
        return;
    }
    qInfo().noquote() << QStringLiteral("Starting ") + name;
    process.setProgram(path);
    process.setArguments(QStringList());
    process.setWorkingDirectory(file.absolutePath());
    if (!hostOutput.prepare(process)) {
        hostFailedToStart();
        return;
    }
    connect(hostOutput.device(), &QLocalSocket::readyRead, this, &NativeMessagingSocketHandler::readStandardOutput,
            Qt::UniqueConnection);
    process.start(QIODevice::ReadWrite);
    hostOutput.releaseChildEnd();
}

// Out of descriptors, the warning could not even be logged: the spare ones are let go for it.
void NativeMessagingSocketHandler::hostFailedToStart()
{
    const platform::SpareDescriptorsReleased spare;
    qWarning() << "Failed to start Penvora";
    dispose();
}

void NativeMessagingSocketHandler::writeStandardInput(const QString& message)
{
    if (process.state() == QProcess::Starting)
        process.waitForStarted(kStartTimeoutMs);
    if (process.state() != QProcess::Running) {
        if (!disposed) {
            qWarning() << "Unable to send message to Penvora. Penvora is not running!";
            dispose();
        }
        return;
    }
    toHost.append(message);
    hostTookInput();
}

void NativeMessagingSocketHandler::hostTookInput()
{
    toHost.feed(process);
    limitPageReading();
}

void NativeMessagingSocketHandler::limitPageReading()
{
    const bool tooMuch = !disposed && process.bytesToWrite() + toHost.pendingBytes() > kQueuedLimit;
    if (tooMuch == pageReadingPaused || !pageConnection)
        return;
    pageReadingPaused = tooMuch;
    if (tooMuch) {
        // The frames the connection holds already still come out; nothing more is read until the
        // host has taken its share.
        pageConnection->setReadBufferSize(1);
        pageKeepAlive.start();
    } else {
        pageKeepAlive.stop();
        pageConnection->setReadBufferSize(0);
    }
}

// One byte more is let in; once it is read (pageConnectionRead) the connection is held again.
void NativeMessagingSocketHandler::keepPageFrameWaiting()
{
    if (pageConnection)
        pageConnection->setReadBufferSize(pageConnection->bytesAvailable() + 1);
}

void NativeMessagingSocketHandler::pageConnectionRead()
{
    if (pageReadingPaused && pageConnection)
        pageConnection->setReadBufferSize(1);
}

void NativeMessagingSocketHandler::limitHostReading()
{
    QLocalSocket* output = hostOutput.device();
    const bool tooMuch = !disposed && socket && socket->bytesToWrite() > kQueuedLimit;
    if (tooMuch == hostReadingPaused || !output)
        return;
    hostReadingPaused = tooMuch;
    if (tooMuch) {
        output->setReadBufferSize(qMax<qint64>(1, output->bytesAvailable()));
        return;
    }
    output->setReadBufferSize(0);
    // Frames that came in while paused are waiting whole in the channel.
    QMetaObject::invokeMethod(this, &NativeMessagingSocketHandler::readStandardOutput, Qt::QueuedConnection);
}

void NativeMessagingSocketHandler::readStandardOutput()
{
    guarded(Q_FUNC_INFO, [&] { readFrames(); });
}

void NativeMessagingSocketHandler::readFrames()
{
    QLocalSocket* output = hostOutput.device();
    // Once disposed the page gets nothing more, and after a bad header the stream has no frames left.
    while (output && !disposed && !hostReadingPaused) {
        QByteArray body;
        switch (PipeFrames::read(*output, expectedLength, body)) {
        case PipeFrames::Step::NeedMore:
            return;
        case PipeFrames::Step::BadLength:
            qWarning() << "Invalid frame length from STDOUT";
            dispose();
            return;
        case PipeFrames::Step::Frame:
            sendTextMessage(QString::fromUtf8(body));
            limitHostReading();
            break;
        }
    }
}

void NativeMessagingSocketHandler::readStandardError()
{
    qWarning().noquote() << "Something wrote into - STDERR -" << Logger::limitedText(process.readAllStandardError());
}

void NativeMessagingSocketHandler::sendTextMessage(const QString& message)
{
    if (disposed)
        return;
    if (!socket) {
        qWarning().noquote() << "Unable to send message to client:" << Logger::limitedText(message);
        return;
    }
    socket->sendTextMessage(message);
}

void NativeMessagingSocketHandler::sendErrorEvent(const QString& text, bool flag)
{
    sendTextMessage(messageNamespace.errorEventMessage(text, flag));
}

void NativeMessagingSocketHandler::terminateProcess()
{
    if (!messageNamespace.isValid())
        return;
    qInfo() << "Terminating Penvora";
    textMessageReceived(messageNamespace.disposeInstanceMessage());
}

void NativeMessagingSocketHandler::sslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        qWarning().noquote() << "SSL error -" << error.errorString();
    dispose();
}

void NativeMessagingSocketHandler::errorOccurred(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        hostFailedToStart();
        return;
    case QProcess::Crashed:
        qWarning() << "Penvora terminated unexpectedly";
        break;
    case QProcess::ReadError:
        qWarning() << "An error occurred when attempting to read from Penvora";
        break;
    case QProcess::WriteError:
        qWarning() << "An error occurred when attempting to write to Penvora";
        break;
    case QProcess::Timedout:
    case QProcess::UnknownError:
        qWarning() << "Unknown error in Penvora process";
        break;
    }
    dispose();
}

void NativeMessagingSocketHandler::finished(int exitCode)
{
    // What the host wrote before it ended reaches the page first, as the process object's own channel
    // would have it.
    if (QLocalSocket* output = hostOutput.device()) {
        hostReadingPaused = false;
        output->setReadBufferSize(0);
        while (!disposed && output->waitForReadyRead(0)) { }
        readStandardOutput();
    }
    qInfo().noquote() << "Penvora exited with code:" << exitCode;
    dispose();
}

void NativeMessagingSocketHandler::aboutToClose()
{
    dispose();
}

void NativeMessagingSocketHandler::dispose()
{
    if (disposed)
        return;
    qInfo() << "Socket is going to be closed.";
    disposed = true;
    // Texts the page sent in the same read would otherwise still reach the child, or start one.
    if (socket)
        socket->disconnect(this);
    QMetaObject::invokeMethod(
        this,
        [this] {
            atBoundary(
                Q_FUNC_INFO, [this] { end(); }, [this] { deleteLater(); });
        },
        Qt::QueuedConnection);
}
