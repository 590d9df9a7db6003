/*
 * Lets one process per key hold a shared-memory segment and tells others that it is held. The
 * constructor clears a leftover segment, tryAcquire probes and then creates, and the destructor
 * detaches. Each step takes the semaphore and gives it back by itself.
 */
#include "PenvoraTray/singleinstanceguard.h"

#include <QCryptographicHash>

// The suffix gives the semaphore and the segment different names from one key.
QString SingleInstanceGuard::hashedKey(const QString& key, const QString& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
    : guardKey(key), semaphoreKey(hashedKey(key, QStringLiteral("_memLockKey"))),
      memoryKey(hashedKey(key, QStringLiteral("_sharedmemKey"))), sharedMemory(memoryKey), semaphore(semaphoreKey)
{
    // Attaching and dropping once removes a segment that a killed instance left behind.
    semaphore.acquire();
    {
        // The inner block ends this object before the semaphore is released.
        platform::GuardSegment stale(memoryKey);
        stale.attach();
    }
    semaphore.release();
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    releaseSegment();
}

bool SingleInstanceGuard::isAnotherInstanceRunning()
{
    // A segment held by this object is not another instance.
    if (sharedMemory.isAttached())
        return false;
    semaphore.acquire();
    const bool running = sharedMemory.attach();
    if (running)
        sharedMemory.detach();
    semaphore.release();
    return running;
}

bool SingleInstanceGuard::tryAcquire()
{
    if (isAnotherInstanceRunning())
        return false;
    // The semaphore was free since the probe, so create's result decides, not the probe.
    semaphore.acquire();
    const bool created = sharedMemory.create();
    semaphore.release();
    if (created)
        return true;
    releaseSegment();
    return false;
}

void SingleInstanceGuard::releaseSegment()
{
    semaphore.acquire();
    if (sharedMemory.isAttached())
        sharedMemory.detach();
    semaphore.release();
}
