#pragma once

#include <QLocalSocket>

#include <memory>

class QProcess;

namespace platform {

// A host program's standard output as a channel of the tray's own. The process object reads its
// child's output as fast as it comes, whatever that costs; this channel is read like any socket, and
// its reading can stop while the page has too much waiting for it (the child then waits on a full pipe).
class HostOutput
{
public:
    HostOutput();
    ~HostOutput();
    HostOutput(const HostOutput&) = delete;
    HostOutput& operator=(const HostOutput&) = delete;

    // Makes the channel and sets the process up to hand its child's end over as standard output at
    // the next start. False, with nothing changed, when the system has nothing left to make it with.
    bool prepare(QProcess& process);
    // Once the start has been tried: the child holds its end, or failed; the tray lets go of it.
    void releaseChildEnd();
    // The tray's end; null before prepare.
    QLocalSocket* device() const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

}
