#pragma once

#include <QString>

#include <variant>
#include <vector>

// What the same-user check needs of the operating system: the table of TCP connections with the
// process behind each, and the user of a process as text (a SID on Windows, the user id on Linux).
namespace platform {

struct TcpRow
{
    bool established;
    quint32 localAddress; // IPv4, host byte order
    quint16 localPort;
    quint32 remoteAddress;
    quint16 remotePort;
    quint64 owner; // Windows: the owning process id; Linux: the socket's inode
};

// The rows of the IPv4 TCP table in table order (on Linux also the IPv4-mapped rows of the IPv6
// table), or the warning to log when the table cannot be read.
std::variant<std::vector<TcpRow>, QString> tcpRows();

// The id of the process that holds the row's connection, or -1 when it cannot be found.
qint64 owningProcessId(const TcpRow& row);

// The user that owns the process as text, or an empty string after a logged warning.
QString processUserId(qint64 pid);

qint64 currentProcessId();

}
