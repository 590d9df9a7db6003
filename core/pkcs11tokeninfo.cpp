/*
 * Takes the text fields and one flag of a token description at construction; the getters then
 * return those stored values unchanged.
 */
#include "core/pkcs11tokeninfo.h"
#include "core/cryptokitext.h"

// The flags word carries several bits, so only the protected-path bit is masked out and kept as a
// bool; the others are dropped here.
Pkcs11TokenInfo::Pkcs11TokenInfo(const CK_TOKEN_INFO& info)
    : _manufacturerId(cryptoki::fieldText(info.manufacturerID)), _model(cryptoki::fieldText(info.model)),
      _serialNumber(cryptoki::fieldText(info.serialNumber)), _label(cryptoki::fieldText(info.label)),
      _protectedAuthenticationPath((info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0)
{
}

QString Pkcs11TokenInfo::getManufacturerId() const
{
    return _manufacturerId;
}

QString Pkcs11TokenInfo::getModel() const
{
    return _model;
}

QString Pkcs11TokenInfo::getSerialNumber() const
{
    return _serialNumber;
}

QString Pkcs11TokenInfo::getLabel() const
{
    return _label;
}

bool Pkcs11TokenInfo::hasProtectedAuthenticationPath() const
{
    return _protectedAuthenticationPath;
}
