/*
 * Holds one user's identity as a value and compares it with another. forCurrentProcess and
 * forWebSocket fill it with the text of the platform's lookup, where an empty text gives a null
 * ProcessInfo. tryToRunCommand stands apart from this: it runs a program and hands back its
 * output.
 */
#include "PenvoraTray/processinfo.h"
#include "PenvoraTray/platform/processlookup.h"

#include <QDebug>
#include <QHostAddress>
#include <QProcess>
#include <QWebSocket>

// Other static initialisers must not read this, as the order between source files is not fixed.
const ProcessInfo trayUserInfo = ProcessInfo::forCurrentProcess();

ProcessInfo::ProcessInfo() = default;

ProcessInfo::ProcessInfo(const QString& uid) : _uid(uid) { }

QString ProcessInfo::uid() const
{
    return _uid;
}

bool ProcessInfo::isNull() const
{
    return _uid.isEmpty();
}

bool ProcessInfo::isSameUser(const ProcessInfo& other) const
{
    // Two unknown users do not match: a failed lookup on either side gives false.
    return !_uid.isEmpty() && _uid == other._uid;
}

QString ProcessInfo::toString() const
{
    return QStringLiteral("Process info: UID=") + _uid;
}

QString ProcessInfo::getProcessUid(qint64 pid)
{
    return platform::processUserId(pid);
}

ProcessInfo ProcessInfo::forCurrentProcess()
{
    const QString uid = getProcessUid(platform::currentProcessId());
    return uid.isEmpty() ? ProcessInfo() : ProcessInfo(uid);
}

ProcessInfo ProcessInfo::forWebSocket(const QWebSocket* socket)
{
    if (!socket)
        return ProcessInfo();
    // An address without an IPv4 form becomes 0.
    const quint32 peerAddress = socket->peerAddress().toIPv4Address();
    const quint16 peerPort = socket->peerPort();
    const quint32 localAddress = socket->localAddress().toIPv4Address();
    const quint16 localPort = socket->localPort();

    // The connecting process's end: its local side is the socket's peer.
    const QString uid = platform::connectionUserId(platform::TcpEnd{peerAddress, peerPort, localAddress, localPort});
    return uid.isEmpty() ? ProcessInfo() : ProcessInfo(uid);
}

bool ProcessInfo::tryToRunCommand(const QString& program, const QStringList& arguments, QString& output)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    // Blocks the calling thread for up to 30 seconds; output stays untouched whenever the method
    // returns false.
    const bool finished = process.waitForFinished(30000);
    qInfo().noquote() << program << "exit code:" << process.exitCode() << "Args:" << arguments.join(QLatin1Char(','));
    // A program that did not start, did not end in time or crashed also reports exit code 0.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}
