/*
 * Implements the mutex handle as a heap-allocated recursive pthread mutex. createMutex allocates
 * it and destroyMutex frees it; in between, the owning thread must unlock as many times as it
 * locked before another thread can enter.
 */
#include "lumtree11/platform/mutex.h"

#include <new>

#include <pthread.h>

namespace platform {

MutexHandle createMutex()
{
    auto* mutex = new (std::nothrow) pthread_mutex_t;
    if (!mutex)
        return nullptr;
    pthread_mutexattr_t attributes;
    bool created = pthread_mutexattr_init(&attributes) == 0;
    if (created) {
        // The default type would not let the owner lock again. The attributes are needed only
        // during initialization, so they are destroyed whether or not it worked.
        created = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0
                  && pthread_mutex_init(mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
    }
    if (!created) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

bool lockMutex(MutexHandle mutex)
{
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)) == 0;
}

bool unlockMutex(MutexHandle mutex)
{
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) == 0;
}

bool destroyMutex(MutexHandle mutex)
{
    auto* pthreadMutex = static_cast<pthread_mutex_t*>(mutex);
    // The memory is freed only after the destroy succeeds, because a failure must leave the handle
    // usable.
    if (pthread_mutex_destroy(pthreadMutex) != 0)
        return false;
    delete pthreadMutex;
    return true;
}

}
