#include "PenvoraTray/platform/processlookup.h"

#include "core/cowner.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const int kEstablished = 0x01;

// The kernel prints each 32-bit word of an address as a native integer in hexadecimal; its bytes in
// memory are the address bytes in network order.
bool addressBytes(const QByteArray& hex, uchar* bytes, int byteCount)
{
    if (hex.size() != byteCount * 2)
        return false;
    for (int word = 0; word < byteCount / 4; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    return true;
}

// "ADDRESS:PORT" of /proc/net/tcp or /proc/net/tcp6; IPv6 endpoints count only when IPv4-mapped.
bool parseEndpoint(const QByteArray& text, quint32& address, quint16& port)
{
    const int colon = text.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray hex = text.left(colon);
    bool ok = false;
    const uint portValue = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || portValue > 0xFFFF)
        return false;
    port = static_cast<quint16>(portValue);

    uchar bytes[16];
    if (hex.size() == 8) {
        if (!addressBytes(hex, bytes, 4))
            return false;
        address = qFromBigEndian<quint32>(bytes);
        return true;
    }
    static const uchar mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!addressBytes(hex, bytes, 16) || std::memcmp(bytes, mappedPrefix, sizeof mappedPrefix) != 0)
        return false;
    address = qFromBigEndian<quint32>(bytes + 12);
    return true;
}

// Row fields: sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ...
bool parseRow(const QByteArray& line, TcpRow& row)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 10)
        return false;
    bool stateOk = false;
    bool inodeOk = false;
    const int state = fields.at(3).toInt(&stateOk, 16);
    row.owner = fields.at(9).toULongLong(&inodeOk);
    row.established = state == kEstablished;
    return stateOk && inodeOk && parseEndpoint(fields.at(1), row.localAddress, row.localPort)
           && parseEndpoint(fields.at(2), row.remoteAddress, row.remotePort);
}

// False with errno set when the table cannot be opened.
bool appendRows(const char* path, std::vector<TcpRow>& rows)
{
    const CFilePtr file(std::fopen(path, "re"));
    if (!file)
        return false;
    char* line = nullptr;
    size_t capacity = 0;
    // getline may move the buffer; it is freed wherever it ends up.
    const auto freeLine = onScopeExit([&] { std::free(line); });
    bool header = true;
    while (getline(&line, &capacity, file.get()) >= 0) {
        TcpRow row{};
        if (!header && parseRow(QByteArray(line), row))
            rows.push_back(row);
        header = false;
    }
    return true;
}

bool holdsSocket(const QByteArray& fdDir, const QByteArray& wanted)
{
    const DirPtr dir(opendir(fdDir.constData()));
    if (!dir)
        return false;
    bool found = false;
    char target[64];
    while (!found) {
        const dirent* entry = readdir(dir.get());
        if (!entry)
            break;
        const QByteArray link = fdDir + '/' + entry->d_name;
        const ssize_t length = readlink(link.constData(), target, sizeof target);
        found = length == wanted.size() && std::memcmp(target, wanted.constData(), length) == 0;
    }
    return found;
}

}

std::variant<std::vector<TcpRow>, QString> tcpRows()
{
    std::vector<TcpRow> rows;
    if (!appendRows("/proc/net/tcp", rows))
        return QStringLiteral("Unable to retrieve list of active TCP connections (ERROR %1)").arg(errno);
    // Without IPv6 in the kernel there is no tcp6 table, and no IPv4-mapped rows either.
    appendRows("/proc/net/tcp6", rows);
    return rows;
}

// The process that holds the socket's descriptor; the descriptors of other users' processes can be
// read only with privileges, so their connections usually stay without a process here.
qint64 owningProcessId(const TcpRow& row)
{
    if (row.owner == 0)
        return -1;
    const QByteArray wanted = "socket:[" + QByteArray::number(row.owner) + ']';
    const DirPtr proc(opendir("/proc"));
    if (!proc)
        return -1;
    qint64 pid = -1;
    while (pid < 0) {
        const dirent* entry = readdir(proc.get());
        if (!entry)
            break;
        bool isPid = false;
        const qint64 candidate = QByteArray(entry->d_name).toLongLong(&isPid);
        if (isPid && holdsSocket("/proc/" + QByteArray(entry->d_name) + "/fd", wanted))
            pid = candidate;
    }
    return pid;
}

QString processUserId(qint64 pid)
{
    struct stat info;
    if (stat(("/proc/" + QByteArray::number(pid)).constData(), &info) != 0) {
        qWarning().noquote()
            << QStringLiteral("Unable to acquire handle to process with PID %1 (ERROR %2)").arg(pid).arg(errno);
        return QString();
    }
    return QString::number(info.st_uid);
}

qint64 currentProcessId()
{
    return getpid();
}

}
