#pragma once

#include <QString>

// What the same-user check needs of the operating system: the user behind one end of a loopback TCP
// connection, and the user of a process, as text (a SID on Windows, the user id on Linux).
namespace platform {

// One end of a connection: its own address and port and those of the other side (IPv4, host byte
// order).
struct TcpEnd
{
    quint32 localAddress;
    quint16 localPort;
    quint32 remoteAddress;
    quint16 remotePort;
};

// The user that holds the established connection end, or an empty string when there is no such end
// or its user cannot be found; a failure of the system's lookup is logged as a warning.
QString connectionUserId(const TcpEnd& end);

// The user that owns the process as text, or an empty string after a logged warning.
QString processUserId(qint64 pid);

qint64 currentProcessId();

}
