#pragma once

// Unnamed operating-system mutexes: owned by one thread at a time, and the owning thread may take
// one again.
namespace platform {

using MutexHandle = void*;

// A new mutex, not owned; nullptr when it cannot be created.
MutexHandle createMutex();
// Waits without a time limit; true once the calling thread owns the mutex.
bool lockMutex(MutexHandle mutex);
bool unlockMutex(MutexHandle mutex);
// False when the mutex cannot be closed; the handle then stays valid.
bool destroyMutex(MutexHandle mutex);

}
