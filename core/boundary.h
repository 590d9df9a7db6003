#pragma once

#include "core/appexception.h"

#include <type_traits>
#include <utility>

// Which failures a helper of this header catches: any, or an AppException alone, any other going on
// to its caller unlogged.
enum class Caught { AnyFailure, AppExceptionOnly };

namespace boundary_detail {
// Logs the exception being handled as a warning from where: an AppException with its details and
// causes, a standard exception by its type and description, anything else as unknown. Never throws.
PENVORA_EXPORT void logCurrentException(const char* where) noexcept;
// Logs a failure that the caller survives, at info level from where: an AppException with its
// details and causes, or, given null, any other exception.
PENVORA_EXPORT void logRecoverable(const char* where, const AppException* failure);

// Within a handler: throws the exception being handled on when only an AppException is caught and it
// is none.
template <Caught caught>
void passOnUncaught()
{
    if constexpr (caught == Caught::AppExceptionOnly) {
        try {
            throw;
        } catch (const AppException&) {
        }
    }
}
}

// Runs a slot's work; logs an AppException with its details, anything else by its type; never throws.
// When the work fails, onFailure says what the failure means for the caller (an error box, a closed
// connection); given a const AppException*, it learns the AppException, or null for any other
// failure. A failure of onFailure itself is logged the same way. Given Caught::AppExceptionOnly, it
// handles an AppException alone and lets any other failure go on to its caller.
template <Caught caught = Caught::AnyFailure, typename Work, typename OnFailure>
void atBoundary(const char* where, Work&& work, OnFailure&& onFailure) noexcept(caught == Caught::AnyFailure)
{
    const auto fail = [&](const AppException* failure) {
        try {
            if constexpr (std::is_invocable_v<OnFailure, const AppException*>)
                std::forward<OnFailure>(onFailure)(failure);
            else
                std::forward<OnFailure>(onFailure)();
        } catch (...) {
            boundary_detail::passOnUncaught<caught>();
            boundary_detail::logCurrentException(where);
        }
    };
    try {
        std::forward<Work>(work)();
    } catch (const AppException& e) {
        boundary_detail::logCurrentException(where);
        fail(&e);
    } catch (...) {
        // Past the AppException handler: any failure here is of another kind.
        if constexpr (caught == Caught::AppExceptionOnly)
            throw;
        boundary_detail::logCurrentException(where);
        fail(nullptr);
    }
}

// A slot whose failure needs nothing beyond the log line.
template <typename Work>
void atBoundary(const char* where, Work&& work) noexcept
{
    atBoundary(where, std::forward<Work>(work), [] {});
}

// Runs a step that a loop or a query survives and tells whether it ran through. A failure is logged at
// info level, an AppException as "Recoverable exception: " with its details and causes, anything else
// as "Unidentified recoverable exception", and the caller goes on with its next item or its default.
template <Caught caught = Caught::AnyFailure, typename Step>
bool runRecoverable(const char* where, Step&& step)
{
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const AppException& e) {
        boundary_detail::logRecoverable(where, &e);
    } catch (...) {
        if constexpr (caught == Caught::AppExceptionOnly)
            throw;
        boundary_detail::logRecoverable(where, nullptr);
    }
    return false;
}
