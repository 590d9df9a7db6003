#pragma once

#include "core/cryptoki.h"

namespace lumtree11 {

// What C_GetFunctionList hands out: version 2.20 and the 68 functions in Cryptoki's order.
extern const CK_FUNCTION_LIST functionList;

}
