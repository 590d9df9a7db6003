#pragma once

#include "lumtree11/privatekey.h"

namespace lumtree11 {

// A signature with a CryptoAPI key: RSA PKCS#1 v1.5 over the hash of a DigestInfo.
class CapiSigner
{
public:
    CapiSigner() = default;
    ~CapiSigner();
    CapiSigner(const CapiSigner&) = delete;
    CapiSigner& operator=(const CapiSigner&) = delete;

    // The key must have its key-provider record.
    CK_RV init(CK_MECHANISM_PTR mechanism, const PrivateKey* key);
    CK_RV single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize);
    bool active() const { return _active; }

private:
    bool processHash(const CK_BYTE* data, CK_ULONG size);
    // The held hash object must hold exactly this hash.
    bool heldHashMatches(const CK_BYTE* hash, std::size_t size);
    bool reinitWithMsEnhRsaAesProv();

    bool _active = false;
    const PrivateKey* _key = nullptr;
    platform::CapiProvider* _provider = nullptr;
    platform::CapiHash* _hash = nullptr;
};

}
