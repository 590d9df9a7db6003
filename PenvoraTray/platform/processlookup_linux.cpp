/*
 * Finds the user id behind a loopback TCP connection or a process on Linux. connectionUserId opens
 * a netlink socket and sends one diagnostics request that names both addresses and both ports;
 * readAnswer takes the owner from the reply once isTheEnd has compared it with the end asked for.
 * processUserId reads the owner of the process's entry under /proc instead. Both give the id as
 * decimal text, so that results can be compared as strings, and an empty string stands for no
 * answer.
 */
#include "PenvoraTray/platform/processlookup.h"

#include <QByteArray>
#include <QDebug>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The kernel's socket diagnostics answer for exactly one connection, whatever the number of
// processes and connections on the machine.
namespace platform {

namespace {

// The kernel's number for an established TCP connection; in the request it is a bit position, 1 <<
// 1 = 2.
constexpr unsigned char tcpEstablished = 1;

// Header and body go out as one datagram, so they must stay in this order; nlmsg_len covers both.
struct DiagRequest
{
    nlmsghdr header;
    inet_diag_req_v2 body;
};

void warnLookupFailed(int error)
{
    qWarning().noquote() << QStringLiteral("Unable to retrieve list of active TCP connections (ERROR %1)").arg(error);
}

// An IPv4 address as the kernel reports it: plain for an IPv4 socket, IPv4-mapped for an IPv6 one.
bool sameAddress(const inet_diag_msg& message, const __be32* address, quint32 expected)
{
    if (message.idiag_family == AF_INET)
        return address[0] == htonl(expected);
    return message.idiag_family == AF_INET6 && address[0] == 0 && address[1] == 0 && address[2] == htonl(0xFFFF)
           && address[3] == htonl(expected);
}

bool isTheEnd(const inet_diag_msg& message, const TcpEnd& end)
{
    // A record with inode 0 has no open socket file behind it, so its user id would name no
    // holder.
    return message.idiag_state == tcpEstablished && message.idiag_inode != 0
           && message.id.idiag_sport == htons(end.localPort) && message.id.idiag_dport == htons(end.remotePort)
           && sameAddress(message, message.id.idiag_src, end.localAddress)
           && sameAddress(message, message.id.idiag_dst, end.remoteAddress);
}

// The answer to one request: the socket's record, "no such socket" or the kernel's error.
QString readAnswer(int fd, const TcpEnd& end)
{
    // The netlink macros read the headers in place, hence the alignment.
    alignas(nlmsghdr) char buffer[8192];
    // The kernel queues its answer before the request's send returns.
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received < 0) {
        warnLookupFailed(errno);
        return QString();
    }
    // NLMSG_NEXT lowers this count as it advances, and NLMSG_OK ends the loop when no whole
    // message is left.
    int length = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            // The kernel sends the error negated: -2 becomes 2, ENOENT, which gives an empty
            // answer without a warning.
            const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            // the connection is gone, or never was one of this machine's
            if (error != 0 && error != ENOENT)
                warnLookupFailed(error);
            return QString();
        }
        // A shorter message would let the cast below read fields that were never received.
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (isTheEnd(*message, end))
            return QString::number(message->idiag_uid);
    }
    return QString();
}

}

QString connectionUserId(const TcpEnd& end)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        warnLookupFailed(errno);
        return QString();
    }
    DiagRequest request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    // IPv4 finds IPv6 sockets with IPv4-mapped addresses too.
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = 1u << tcpEstablished;
    request.body.id.idiag_sport = htons(end.localPort);
    request.body.id.idiag_dport = htons(end.remotePort);
    request.body.id.idiag_src[0] = htonl(end.localAddress);
    request.body.id.idiag_dst[0] = htonl(end.remoteAddress);
    // The socket's cookie is not known here; this value tells the kernel not to compare it.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    // With nl_pid left at 0 the message is addressed to the kernel.
    kernel.nl_family = AF_NETLINK;
    QString uid;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        warnLookupFailed(errno);
    else
        uid = readAnswer(fd, end);
    ::close(fd);
    return uid;
}

QString processUserId(qint64 pid)
{
    struct stat info;
    // The entry disappears with the process, so a pid that has ended and been reaped fails here.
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
