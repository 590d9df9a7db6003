#pragma once

#include "lumtree11/privatekey.h"

#include <cstdint>
#include <memory>

namespace lumtree11 {

// A signature with a CNG key-storage key: RSA PKCS#1 v1.5 over the hash of a DigestInfo, or ECDSA
// over the data as given.
class CngSigner
{
public:
    CngSigner() = default;
    ~CngSigner();
    CngSigner(const CngSigner&) = delete;
    CngSigner& operator=(const CngSigner&) = delete;

    // The key must have its key-provider record.
    CK_RV init(CK_MECHANISM_PTR mechanism, const PrivateKey* key);
    CK_RV single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize);
    bool active() const { return _active; }

private:
    // The algorithm name of the PKCS#1 padding.
    struct PaddingRecord
    {
        const wchar_t* algorithm = nullptr;
    };

    bool processHash(const CK_BYTE* data, CK_ULONG size);

    bool _active = false;
    CK_MECHANISM_TYPE _mechanism = CKM_VENDOR_DEFINED;
    const PrivateKey* _key = nullptr;
    platform::CngProvider* _provider = nullptr;
    platform::CngKey* _keyHandle = nullptr;
    const CK_BYTE* _hash = nullptr;
    std::uint32_t _hashSize = 0;
    std::unique_ptr<PaddingRecord> _padding;
    std::uint32_t _flags = 0;
};

}
