#pragma once

#include "PenvoraTray/platform/instancelock.h"

#include <QString>

// One tray per user: the running instance holds a shared-memory segment named after the user. Every
// attach, create and detach of it happens under a system semaphore shared by the user's processes.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    bool isAnotherInstanceRunning();
    bool tryAcquire();
    void releaseSegment();

    static QString hashedKey(const QString& key, const QString& suffix);

private:
    const QString guardKey;
    const QString semaphoreKey;
    const QString memoryKey;
    platform::GuardSegment sharedMemory;
    platform::GuardSemaphore semaphore;
};
