#pragma once

#include <QString>

#include <memory>

// The two objects of the single-instance guard, named by the guard's keys: a semaphore of count 1 and
// a segment whose existence marks the running instance. Windows keeps Qt's named kernel objects. On
// Linux, Qt names its System V objects through ftok, whose 16 bits of an inode number let unrelated
// keys of other processes share one object: a second instance would be seen where there is none, or an
// acquire would wait for ever on another process's semaphore. Linux therefore locks files named by the
// keys in the temporary folder; the kernel drops a lock when its process ends, so nothing is left over.
namespace platform {

class GuardSemaphore
{
public:
    explicit GuardSemaphore(const QString& key);
    ~GuardSemaphore();
    GuardSemaphore(const GuardSemaphore&) = delete;
    GuardSemaphore& operator=(const GuardSemaphore&) = delete;

    void acquire();
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

class GuardSegment
{
public:
    explicit GuardSegment(const QString& key);
    ~GuardSegment();
    GuardSegment(const GuardSegment&) = delete;
    GuardSegment& operator=(const GuardSegment&) = delete;

    // Whether the segment exists; this object is then attached to it until detach.
    bool attach();
    // Whether this object made the segment; it stays attached to it until detach.
    bool create();
    void detach();
    bool isAttached() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}
