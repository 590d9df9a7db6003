#include "core/platform/exceptiontype.h"

namespace platform {

// MSVC offers no type of the exception in flight outside its catch clause.
QString currentExceptionTypeName()
{
    return QString();
}

}
