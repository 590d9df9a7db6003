/*
 * Forwards the guard's calls to Qt's named semaphore and shared memory, so separate processes
 * using the same key meet at the same objects. Windows removes these once their last handle
 * closes, even after a crash.
 */
#include "PenvoraTray/platform/instancelock.h"

#include <QSharedMemory>
#include <QSystemSemaphore>

namespace platform {

struct GuardSemaphore::Impl
{
    // With a count of 1, a second acquire waits until the first is released.
    explicit Impl(const QString& key) : semaphore(key, 1) { }
    QSystemSemaphore semaphore;
};

GuardSemaphore::GuardSemaphore(const QString& key) : _impl(std::make_unique<Impl>(key)) { }

GuardSemaphore::~GuardSemaphore() = default;

void GuardSemaphore::acquire()
{
    _impl->semaphore.acquire();
}

void GuardSemaphore::release()
{
    _impl->semaphore.release();
}

struct GuardSegment::Impl
{
    explicit Impl(const QString& key) : memory(key) { }
    QSharedMemory memory;
};

GuardSegment::GuardSegment(const QString& key) : _impl(std::make_unique<Impl>(key)) { }

GuardSegment::~GuardSegment() = default;

bool GuardSegment::attach()
{
    return _impl->memory.attach(QSharedMemory::ReadWrite);
}

bool GuardSegment::create()
{
    // Fails when the segment already exists, so only one of several callers makes it.
    return _impl->memory.create(8, QSharedMemory::ReadWrite);
}

void GuardSegment::detach()
{
    _impl->memory.detach();
}

bool GuardSegment::isAttached() const
{
    return _impl->memory.isAttached();
}

}
