#include "ui/launcherwait.h"

#include "api/terminationrequested.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>

namespace LauncherWait {

namespace {
constexpr std::chrono::milliseconds pollInterval(100);
// After termination the slot ends at once; there is no point in sleeping a full period.
constexpr std::chrono::milliseconds endingPollInterval(10);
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
    bool ending = false;
    while (!done->load(std::memory_order_acquire)) {
        if (!ending && terminationRequested) {
            ending = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(endOnGuiThread), Qt::QueuedConnection);
        }
        std::this_thread::sleep_for(ending ? endingPollInterval : pollInterval);
    }
}

}
