/*
 * Implements the mutex handle as an unnamed Win32 mutex object, which its owning thread must
 * release once for each successful wait.
 */
#include "lumtree11/platform/mutex.h"

#include <windows.h>

namespace platform {

MutexHandle createMutex()
{
    return CreateMutexW(nullptr, FALSE, nullptr);
}

bool lockMutex(MutexHandle mutex)
{
    return WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0;
}

bool unlockMutex(MutexHandle mutex)
{
    return ReleaseMutex(mutex) != FALSE;
}

bool destroyMutex(MutexHandle mutex)
{
    return CloseHandle(mutex) != FALSE;
}

}
