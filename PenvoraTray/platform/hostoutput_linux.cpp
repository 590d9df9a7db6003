#include "PenvoraTray/platform/hostoutput.h"

#include <QProcess>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The child's end for the start under way; starts happen one at a time on the tray's thread.
int startingChildEnd = -1;

// Runs in the child between fork and exec, which shares the tray's memory (Qt starts children with
// CLONE_VM | CLONE_VFORK): it touches nothing but the descriptor table.
void takeChildEnd()
{
    ::dup2(startingChildEnd, STDOUT_FILENO);
}

}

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
    startingChildEnd = ends[1];
    process.setChildProcessModifier(takeChildEnd);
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
