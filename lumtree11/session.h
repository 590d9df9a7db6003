#pragma once

#include "lumtree11/digestoperation.h"
#include "lumtree11/findoperation.h"
#include "lumtree11/signoperation.h"
#include "lumtree11/slotmanager.h"

namespace lumtree11 {

enum class ActiveOperation { None, Find, Digest, Sign };

// One caller's session: public, since the store has no login. At most one search, digest or
// signature runs in it at a time.
struct Session
{
    CK_SESSION_HANDLE handle = 0;
    const Slot* slot = nullptr;
    bool rw = false;
    ActiveOperation active = ActiveOperation::None;
    // Declared in the reverse of the order in which closing releases them.
    FindOperation find;
    DigestOperation digest;
    SignOperation sign;
};

}
