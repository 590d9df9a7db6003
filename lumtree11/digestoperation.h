#pragma once

#include "core/cryptoki.h"
#include "lumtree11/platform/certstore.h"

namespace lumtree11 {

// One digest of a session, on a CryptoAPI hash object.
class DigestOperation
{
public:
    DigestOperation() = default;
    ~DigestOperation();
    DigestOperation(const DigestOperation&) = delete;
    DigestOperation& operator=(const DigestOperation&) = delete;

    // Starts the digest; the session's operation checks come first.
    CK_RV init(CK_MECHANISM_PTR mechanism);
    CK_RV single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR digest, CK_ULONG_PTR digestSize);
    CK_RV update(CK_BYTE_PTR part, CK_ULONG size);
    CK_RV final(CK_BYTE_PTR digest, CK_ULONG_PTR digestSize);
    bool running() const { return _provider != nullptr; }
    // Releases the hash and the provider.
    void end();

private:
    // Without a buffer, or with one too small, gives the length; the digest goes on either way.
    CK_RV answerLengthQuery(CK_BYTE_PTR digest, CK_ULONG_PTR digestSize) const;
    CK_RV readValue(CK_BYTE_PTR digest, CK_ULONG_PTR digestSize, const char* function);
    // CryptoAPI's data length is 32 bits: larger data goes in several calls.
    platform::Status hashData(CK_BYTE_PTR data, CK_ULONG size);

    platform::CapiProvider* _provider = nullptr;
    platform::CapiHash* _hash = nullptr;
    platform::AlgorithmId _algorithm = platform::calgSha256;
    CK_ULONG _length = 32;
};

}
