#include "PenvoraTray/nativemessagingsockethandler.h"
#include "PenvoraTray/pipeframes.h"
#include "PenvoraTray/processinfo.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "core/pathchecks.h"
#include "core/penvoraconfig.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QWebSocket>

#include <exception>
#include <set>

namespace {

const int kStartTimeoutMs = 30000;
const int kDisposeTimeoutMs = 5000;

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

NativeMessagingSocketHandler::NativeMessagingSocketHandler(QWebSocket* socket) : socket(socket)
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
    connect(&process, &QProcess::readyReadStandardOutput, this, &NativeMessagingSocketHandler::readStandardOutput);
    connect(&process, &QProcess::readyReadStandardError, this, &NativeMessagingSocketHandler::readStandardError);
    connect(&process, &QProcess::finished, this, &NativeMessagingSocketHandler::finished);
    connect(&process, &QProcess::errorOccurred, this, &NativeMessagingSocketHandler::errorOccurred);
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
    }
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
    if (!messageNamespace.isValid())
        messageNamespace.setNamespace(message);
    if (!messageNamespace.isCheckContext(message)) {
        writeStandardInput(message);
        return;
    }
    answerCheckContext(message);
}

void NativeMessagingSocketHandler::answerCheckContext(const QString& message)
{
    const bool checkUser = clientCheckEnabled();
    const QString id = messageNamespace.messageId(message);
    if (!checkUser) {
        qInfo() << "Skipping WebSocket client check";
    } else if (!isClientAuthorized()) {
        sendTextMessage(messageNamespace.checkContextReply(id, kBadContext));
        dispose();
        return;
    }
    sendTextMessage(messageNamespace.checkContextReply(id, QString()));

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
    process.start(QIODevice::ReadWrite);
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
    PipeFrames::write(process, message);
}

void NativeMessagingSocketHandler::readStandardOutput()
{
    guarded(Q_FUNC_INFO, [&] { readFrames(); });
}

void NativeMessagingSocketHandler::readFrames()
{
    // Once disposed the page gets nothing more, and after a bad header the stream has no frames left.
    while (!disposed) {
        QByteArray body;
        switch (PipeFrames::read(process, expectedLength, body)) {
        case PipeFrames::Step::NeedMore:
            return;
        case PipeFrames::Step::BadLength:
            qWarning() << "Invalid frame length from STDOUT";
            dispose();
            return;
        case PipeFrames::Step::Frame:
            sendTextMessage(QString::fromUtf8(body));
            break;
        }
    }
}

void NativeMessagingSocketHandler::readStandardError()
{
    qWarning().noquote() << "Something wrote into - STDERR -" << process.readAllStandardError();
}

void NativeMessagingSocketHandler::sendTextMessage(const QString& message)
{
    if (disposed)
        return;
    if (!socket) {
        qWarning().noquote() << "Unable to send message to client:" << message;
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
        qWarning() << "Failed to start Penvora";
        break;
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
