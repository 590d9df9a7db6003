#pragma once

#include "core/penvoraglobal.h"

#include <QString>

namespace platform {

// The type name of the exception being handled, without a leading "*"; empty when none can be had.
PENVORA_EXPORT QString currentExceptionTypeName();

}
