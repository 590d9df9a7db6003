#pragma once

#include "core/cryptoki.h"

namespace lumtree11 {

// The name of a return code for the log: "Unknown" for codes the module does not know.
const char* ckrName(CK_RV rv);

}
