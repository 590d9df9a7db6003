/*
 * Reads the type of the exception in flight from the C++ runtime and makes its name readable.
 */
#include "core/platform/exceptiontype.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace platform {

QString currentExceptionTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return QString();
    const char* name = type->name();
    if (*name == '*')
        ++name;
    int status = 0;
    // The result is a malloc'ed buffer, or null on failure, when the mangled name is returned.
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && demangled ? demangled : name);
    std::free(demangled);
    return text;
}

}
