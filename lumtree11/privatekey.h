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

    const platform::KeyProviderInfo* record() const { return record_; }
    CK_KEY_TYPE keyType() const { return keyType_; }
    bool getPkcs11Attributes(AttributeMap& attributes);

private:
    const platform::KeyProviderInfo* record_;
    const Pkcs11Object& certificate_;
    CK_KEY_TYPE keyType_ = CKK_VENDOR_DEFINED;
};

}
