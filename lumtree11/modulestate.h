#pragma once

#include "lumtree11/mutex.h"
#include "lumtree11/objectmanager.h"
#include "lumtree11/sessionmanager.h"
#include "lumtree11/slotmanager.h"

#include <atomic>
#include <memory>

namespace lumtree11 {

// Everything the module keeps between calls, one per loaded library.
struct ModuleState
{
    // Created at load (or by C_Initialize when that failed), destroyed only at unload.
    Mutex mutex;
    // Read without the mutex by every function, so it is atomic.
    std::atomic<bool> initialized{false};
    std::unique_ptr<SlotManager> slots;
    std::unique_ptr<SessionManager> sessions;
    std::unique_ptr<ObjectManager> objects;
};

// The module's state; nullptr while the library is not loaded.
ModuleState* moduleState();

}
