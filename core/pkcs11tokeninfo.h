#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <QString>

// What a module says about the token in a slot, as plain trimmed strings that outlive the module.
class PENVORA_EXPORT Pkcs11TokenInfo
{
public:
    explicit Pkcs11TokenInfo(const CK_TOKEN_INFO& info);

    QString getManufacturerId() const;
    QString getModel() const;
    QString getSerialNumber() const;
    QString getLabel() const;
    bool hasProtectedAuthenticationPath() const;

private:
    QString _manufacturerId;
    QString _model;
    QString _serialNumber;
    QString _label;
    bool _protectedAuthenticationPath;
};
