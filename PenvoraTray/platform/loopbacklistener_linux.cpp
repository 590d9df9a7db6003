#include "PenvoraTray/platform/loopbacklistener.h"

#include "PenvoraTray/platform/descriptorlimit.h"
#include "core/boundary.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// As many pages as the system lets wait: a burst of pages beyond the backlog waits for the kernel's
// retry of the connection, a second or more.
constexpr int kBacklog = SOMAXCONN;
constexpr int kAcceptRetryMs = 1000;
constexpr int kReceiveBuffer = 1 << 20;

}

struct LoopbackListener::State
{
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer retry;
    // Logged once for each run of failed accepts.
    bool refusing = false;

    ~State()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

LoopbackListener::LoopbackListener() : _state(std::make_unique<State>())
{
    _state->retry.setSingleShot(true);
    _state->retry.setInterval(kAcceptRetryMs);
    connect(&_state->retry, &QTimer::timeout, this, [this] {
        // Accepting again only makes sense once a descriptor is free.
        if (!holdSpareDescriptors())
            _state->retry.start();
        else if (_state->notifier)
            _state->notifier->setEnabled(true);
    });
}

LoopbackListener::~LoopbackListener() = default;

bool LoopbackListener::listen(const QHostAddress& address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        return false;
    }
    _state->notifier.reset();
    if (_state->fd >= 0)
        ::close(_state->fd);
    _state->fd = fd;
    holdSpareDescriptors();
    _state->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(_state->notifier.get(), &QSocketNotifier::activated, this, [this] {
        atBoundary(
            Q_FUNC_INFO,
            [this] {
                for (;;) {
                    const int connection = ::accept4(_state->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (connection < 0) {
                        if (errno == EINTR || errno == ECONNABORTED)
                            continue;
                        if (errno == EAGAIN || errno == EWOULDBLOCK)
                            return;
                        // Out of descriptors (or another failure): the pending page stays readable, so
                        // waiting for the notifier again would only spin.
                        const int error = errno;
                        releaseSpareDescriptors();
                        if (!_state->refusing)
                            qWarning().noquote()
                                << QStringLiteral(
                                       "Unable to accept new connection (ERROR %1), trying again every %2 ms")
                                       .arg(error)
                                       .arg(kAcceptRetryMs);
                        _state->refusing = true;
                        _state->notifier->setEnabled(false);
                        _state->retry.start();
                        return;
                    }
                    // The system would let a page's data pile up to tens of MiB before the tray reads
                    // it, all in one block of the socket's buffer; a small window keeps each read small.
                    ::setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
                    if (_state->refusing)
                        qInfo() << "Accepting new connections again";
                    _state->refusing = false;
                    auto* socket = new QTcpSocket;
                    if (!socket->setSocketDescriptor(connection)) {
                        ::close(connection);
                        delete socket;
                        continue;
                    }
                    emit accepted(socket);
                }
            },
            [] {});
    });
    return true;
}

}
