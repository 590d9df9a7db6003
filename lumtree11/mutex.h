#pragma once

#include "lumtree11/platform/mutex.h"

namespace lumtree11 {

// An operating-system mutex that reports its own failures and lets the caller go on.
class Mutex
{
public:
    // The logger's own mutex reports on the standard error stream: a failure there must not need
    // the logger again.
    enum class Reports { ToModuleLog, ToStandardError };

    explicit Mutex(Reports reports = Reports::ToModuleLog);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool create();
    bool exists() const;
    void lock();
    void unlock();
    bool destroy();

private:
    void fail(const char* function, int line, const char* message) const;

    platform::MutexHandle _handle = nullptr;
    Reports _reports;
};

// Holds a mutex for its own lifetime.
class MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) : _mutex(mutex) { _mutex.lock(); }
    ~MutexLock() { _mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& _mutex;
};

}
