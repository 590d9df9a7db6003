#pragma once

#include "lumtree11/pkcs11object.h"
#include "lumtree11/platform/certstore.h"

namespace lumtree11 {

// The private key that a certificate's key-provider record points to.
class PrivateKey
{
public:
    // record belongs to the certificate object and may be nullptr when it could not be read;
    // certificate is that object.
    PrivateKey(const platform::KeyProviderInfo* record, const Pkcs11Object& certificate);

    const platform::KeyProviderInfo* record() const { return _record; }
    CK_KEY_TYPE keyType() const { return _keyType; }
    bool getPkcs11Attributes(AttributeMap& attributes);

private:
    const platform::KeyProviderInfo* _record;
    const Pkcs11Object& _certificate;
    CK_KEY_TYPE _keyType = CKK_VENDOR_DEFINED;
};

}
