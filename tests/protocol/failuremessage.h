#pragma once

#include "core/appexception.h"

#include <QString>

#include <functional>

// The message of the AppException that call throws, or an empty text when it throws none.
inline QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const AppException& e) {
        return e.getMessage();
    }
    return QString();
}
