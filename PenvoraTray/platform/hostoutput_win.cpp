/*
 * Carries a child's standard output to the tray through a one-way named pipe, whose reading end is
 * wrapped in a QLocalSocket. prepare makes both ends and sets up the process, the start then
 * passes the writing end on, and releaseChildEnd must follow the start: while the tray still holds
 * that end, the pipe does not report its end when the child exits.
 */
#include "PenvoraTray/platform/hostoutput.h"

#include <QProcess>
#include <QString>

#include <atomic>

#include <windows.h>

namespace platform {

struct HostOutput::State
{
    std::unique_ptr<QLocalSocket> device;
    HANDLE childEnd = INVALID_HANDLE_VALUE;
};

HostOutput::HostOutput() : _state(std::make_unique<State>()) { }

HostOutput::~HostOutput()
{
    releaseChildEnd();
}

// A named pipe of this process: the tray's end overlapped, as the local socket reads it, the child's
// end inheritable and handed over as its standard output.
bool HostOutput::prepare(QProcess& process)
{
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep names apart, between trays and between calls;
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is already taken.
    const QString name =
        QStringLiteral("\\\\.\\pipe\\penvora-host-output-%1-%2").arg(GetCurrentProcessId()).arg(counter.fetch_add(1));
    const std::wstring path = name.toStdWString();
    HANDLE trayEnd = CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
    if (trayEnd == INVALID_HANDLE_VALUE)
        return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childEnd = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (childEnd == INVALID_HANDLE_VALUE) {
        CloseHandle(trayEnd);
        return false;
    }
    auto device = std::make_unique<QLocalSocket>();
    if (!device->setSocketDescriptor(reinterpret_cast<qintptr>(trayEnd), QLocalSocket::ConnectedState,
                                     QIODevice::ReadOnly)) {
        CloseHandle(trayEnd);
        CloseHandle(childEnd);
        return false;
    }
    // Nothing can fail from here on, so earlier failures leave the previous channel intact. The
    // socket now owns trayEnd.
    releaseChildEnd();
    _state->device = std::move(device);
    _state->childEnd = childEnd;
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // The handle is captured by value and used only when the process starts, so it must still be
    // open then. The child can use it only because it is inheritable and inheritHandles is set.
    process.setCreateProcessArgumentsModifier([childEnd](QProcess::CreateProcessArguments* arguments) {
        arguments->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
        arguments->startupInfo->hStdOutput = childEnd;
        arguments->inheritHandles = true;
    });
    return true;
}

void HostOutput::releaseChildEnd()
{
    if (_state->childEnd != INVALID_HANDLE_VALUE)
        CloseHandle(_state->childEnd);
    _state->childEnd = INVALID_HANDLE_VALUE;
}

QLocalSocket* HostOutput::device() const
{
    return _state->device.get();
}

}
