#pragma once

#include "lumtree11/slotmanager.h"

namespace lumtree11 {

// One caller's session: public, since the store has no login.
struct Session {
    CK_SESSION_HANDLE handle;
    const Slot* slot;
    bool rw;
};

}
