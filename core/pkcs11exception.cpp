/*
 * Adds the module's return value to the application's exception and gives the user one translated
 * general message, whatever the code. Copying, cloning and raising keep both the derived type and
 * the code.
 */
#include "core/pkcs11exception.h"

#include <QObject>

Pkcs11Exception::Pkcs11Exception(QString message, CK_RV returnValue, QString file, unsigned long line, QString function)
    : AppException(std::move(message), std::move(file), line, std::move(function),
                   QObject::tr("Pkcs11GeneralExceptionMessage")),
      _returnValue(returnValue)
{
}

Pkcs11Exception::Pkcs11Exception(QString message, CK_RV returnValue, AppException& cause, QString file,
                                 unsigned long line, QString function)
    : AppException(std::move(message), cause, std::move(file), line, std::move(function),
                   QObject::tr("Pkcs11GeneralExceptionMessage")),
      _returnValue(returnValue)
{
}

Pkcs11Exception::Pkcs11Exception(const Pkcs11Exception& other, DeepCopy)
    : AppException(other, DeepCopy{}), _returnValue(other._returnValue)
{
}

CK_RV Pkcs11Exception::getErrorCode() const
{
    return _returnValue;
}

// Throws by the full type, so a handler for Pkcs11Exception still matches after the exception was
// held through a base pointer.
void Pkcs11Exception::raise() const
{
    throw Pkcs11Exception(*this);
}

// The caller owns the result.
Pkcs11Exception* Pkcs11Exception::clone() const
{
    return new Pkcs11Exception(*this, DeepCopy{});
}

const char* Pkcs11Exception::getClassName() const
{
    return "Pkcs11Exception";
}
