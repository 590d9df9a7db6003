#include "ui/launcherwait.h"

#include "api/terminationrequested.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <mutex>
#include <thread>

namespace LauncherWait {

namespace {
constexpr std::chrono::milliseconds pollInterval(100);
// After termination the slot ends at once; there is no point in sleeping a full period.
constexpr std::chrono::milliseconds endingPollInterval(10);

// The application object being destroyed, set before it waits for the pool: no slot runs any more,
// so a completion still queued would never be published. Tests make one application after another.
std::mutex watchMutex;
QCoreApplication* watchedApplication = nullptr;
std::atomic<QCoreApplication*> endingApplication{nullptr};

void markApplicationEnding()
{
    endingApplication = QCoreApplication::instance();
}

void watchApplicationEnd()
{
    const std::lock_guard<std::mutex> lock(watchMutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app != watchedApplication) {
        watchedApplication = app;
        endingApplication = nullptr;
        qAddPostRoutine(markApplicationEnding);
    }
}

bool applicationEnding()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || endingApplication.load() == app;
}
}

bool onGuiThread()
{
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
    watchApplicationEnd();
    bool ending = false;
    while (!done->load(std::memory_order_acquire)) {
        // A host that ends the session and quits at once leaves the event loop before the slot's
        // completion is delivered; the application then waits for this thread when it is destroyed.
        if (applicationEnding())
            return;
        if (!ending && terminationRequested) {
            ending = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(endOnGuiThread), Qt::QueuedConnection);
        }
        std::this_thread::sleep_for(ending ? endingPollInterval : pollInterval);
    }
}

}
