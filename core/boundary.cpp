/*
 * Turns a caught exception into one log line: logCurrentException finds the type by rethrowing
 * inside a handler, while logRecoverable is handed the failure by its caller.
 */
#include "core/boundary.h"

#include "core/appexception.h"
#include "core/platform/exceptiontype.h"

#include <QDebug>

#include <exception>

namespace boundary_detail {

// Call this only while an exception is being handled: the bare rethrow below ends the program when
// there is none.
void logCurrentException(const char* where) noexcept
{
    try {
        const QMessageLogger log(__FILE__, __LINE__, where);
        const QString type = platform::currentExceptionTypeName();
        try {
            // AppException is caught first because it is also a std::exception, whose handler
            // would log what() without the causes.
            throw;
        } catch (const AppException& e) {
            log.warning().noquote() << e.getDetails(true);
        } catch (const std::exception& e) {
            log.warning().noquote() << QStringLiteral("Caught %1 - %2")
                                           .arg(type.isEmpty() ? QStringLiteral("std::exception") : type,
                                                QString::fromLocal8Bit(e.what()));
        } catch (...) {
            log.warning().noquote() << QStringLiteral("Caught unknown exception of type ")
                                           + (type.isEmpty() ? QStringLiteral("null") : type);
        }
    } catch (...) {
        // Nothing is left to report with when the log itself fails.
    }
}

void logRecoverable(const char* where, const AppException* failure)
{
    const QMessageLogger log(__FILE__, __LINE__, where);
    if (failure)
        log.info().noquote() << QStringLiteral("Recoverable exception: ") + failure->getDetails(true);
    else
        log.info().noquote() << "Unidentified recoverable exception";
}

}
