#pragma once

#include <QString>

namespace platform {

// The type name of the exception being handled, without a leading "*"; empty when none can be had.
QString currentExceptionTypeName();

}
