#include "PenvoraTray/platform/hostoutput.h"

#include <QProcess>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

struct HostOutput::State
{
    std::unique_ptr<QLocalSocket> device;
    int childEnd = -1;
};

HostOutput::HostOutput() : _state(std::make_unique<State>()) { }

HostOutput::~HostOutput()
{
    releaseChildEnd();
}

// A socket pair, because the tray's end must be a socket to be read as one; the child writes to its
// end as to a pipe.
bool HostOutput::prepare(QProcess& process)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    ::shutdown(ends[0], SHUT_WR);
    ::shutdown(ends[1], SHUT_RD);
    auto device = std::make_unique<QLocalSocket>();
    if (!device->setSocketDescriptor(ends[0], QLocalSocket::ConnectedState, QIODevice::ReadOnly)) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    releaseChildEnd();
    _state->device = std::move(device);
    _state->childEnd = ends[1];
    // No pipe of the process object's own for standard output: the child's end replaces it.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    const int childEnd = ends[1];
    process.setChildProcessModifier([childEnd] { ::dup2(childEnd, STDOUT_FILENO); });
    return true;
}

void HostOutput::releaseChildEnd()
{
    if (_state->childEnd >= 0)
        ::close(_state->childEnd);
    _state->childEnd = -1;
}

QLocalSocket* HostOutput::device() const
{
    return _state->device.get();
}

}
