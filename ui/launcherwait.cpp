#include "ui/launcherwait.h"

#include "core/terminationrequested.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>

namespace LauncherWait {

namespace {
constexpr std::chrono::milliseconds pollInterval(100);
// After termination the slot ends at once; there is no point in sleeping a full period.
constexpr std::chrono::milliseconds endingPollInterval(10);

// Set once the application object is being destroyed, before it waits for the pool: no slot runs any
// more, so a completion still queued would never be published. Cleared for each new application.
std::atomic<bool> applicationGone{false};

void markApplicationGone()
{
    applicationGone.store(true, std::memory_order_release);
}

void watchApplication()
{
    applicationGone.store(false, std::memory_order_release);
    qAddPostRoutine(markApplicationGone);
}
}

Q_COREAPP_STARTUP_FUNCTION(watchApplication)

bool onGuiThread()
{
    if (applicationGone.load(std::memory_order_acquire))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void complete(const DoneFlag& done)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done] { done->store(true, std::memory_order_release); }, Qt::QueuedConnection);
}

void waitUntilDone(const DoneFlag& done, std::function<void()> endOnGuiThread)
{
    bool ending = false;
    while (!done->load(std::memory_order_acquire)) {
        // A host that ends the session and quits at once leaves the event loop before the slot's
        // completion is delivered; the application then waits for this thread when it is destroyed.
        if (applicationGone.load(std::memory_order_acquire))
            return;
        if (!ending && terminationRequested) {
            ending = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(endOnGuiThread), Qt::QueuedConnection);
        }
        std::this_thread::sleep_for(ending ? endingPollInterval : pollInterval);
    }
}

}
