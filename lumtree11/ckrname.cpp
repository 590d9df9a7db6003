/*
 * Forwards the lookup of return-code names to the core library's cryptokinames.
 */
#include "lumtree11/ckrname.h"

#include "core/cryptokinames.h"

namespace lumtree11 {

const char* ckrName(CK_RV rv)
{
    return cryptokinames::ckrName(rv);
}

}
