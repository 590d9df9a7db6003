#pragma once

#include <atomic>
#include <functional>
#include <memory>

// The hand-over between a launcher's slot on the GUI thread and the thread that waits for it.
namespace LauncherWait {

using DoneFlag = std::shared_ptr<std::atomic<bool>>;

bool onGuiThread();

// Called as the slot's last action. The flag is published by a follow-up event on the GUI thread:
// Qt still writes to the slot's receiver after the slot returns, and the waiting thread may destroy
// the launcher as soon as it sees the flag.
void complete(const DoneFlag& done);

// Polls the flag every 100 ms. Once the termination flag is seen, `endOnGuiThread` is queued to the
// GUI thread (once) to close what the launcher opened, and the wait goes on until the slot has
// finished, so the launcher always outlives its slot. It also ends, with the launcher's result unset,
// once the application object is being destroyed.
void waitUntilDone(const DoneFlag& done, std::function<void()> endOnGuiThread);

}
