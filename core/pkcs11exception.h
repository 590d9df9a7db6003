/*
 * Lets a handler tell failed module calls from other application errors and decide by the return
 * code, which is fixed at construction.
 */
#pragma once

#include "core/appexception.h"
#include "core/cryptoki.h"

// A failed Cryptoki call, with the module's return value.
class PENVORA_EXPORT Pkcs11Exception : public AppException
{
public:
    Pkcs11Exception(QString message, CK_RV returnValue, QString file, unsigned long line, QString function);
    Pkcs11Exception(QString message, CK_RV returnValue, AppException& cause, QString file, unsigned long line,
                    QString function);
    Pkcs11Exception(const Pkcs11Exception& other) = default;

    CK_RV getErrorCode() const;

    void raise() const override;
    Pkcs11Exception* clone() const override;
    const char* getClassName() const override;

private:
    // The tag parameter keeps this apart from the ordinary copy constructor; clone uses it.
    Pkcs11Exception(const Pkcs11Exception& other, DeepCopy);

    const CK_RV _returnValue;
};
