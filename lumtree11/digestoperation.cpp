/*
 * Computes SHA-1 and SHA-2 digests on a CryptoAPI hash object, either in one call through single
 * or piecewise through update and final. init fixes the algorithm and digest length and opens a
 * provider and a hash, which stay open until end releases them. An open provider is also what
 * marks the operation as running, so error paths release it to end the operation. Length queries
 * and short buffers are answered before the hash is touched, and the operation survives them.
 */
#include "lumtree11/digestoperation.h"

#include "lumtree11/logger.h"

#include <algorithm>
#include <cstdint>

namespace lumtree11 {

namespace {

constexpr wchar_t rsaAesProvider[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";

}

DigestOperation::~DigestOperation()
{
    end();
}

CK_RV DigestOperation::init(CK_MECHANISM_PTR mechanism)
{
    if (!mechanism || mechanism->pParameter || mechanism->ulParameterLen != 0)
        return CKR_ARGUMENTS_BAD;
    // _length must be the byte length of the chosen hash, since buffer checks and the final read
    // rely on it: SHA-384 gives 384 / 8 = 48.
    switch (mechanism->mechanism) {
    case CKM_SHA_1:
        _algorithm = platform::calgSha1;
        _length = 20;
        break;
    case CKM_SHA256:
        _algorithm = platform::calgSha256;
        _length = 32;
        break;
    case CKM_SHA384:
        _algorithm = platform::calgSha384;
        _length = 48;
        break;
    case CKM_SHA512:
        _algorithm = platform::calgSha512;
        _length = 64;
        break;
    default:
        return CKR_MECHANISM_INVALID;
    }
    // No key container is named, and the verify-only context needs none: hashing uses no stored
    // key.
    platform::Status status = platform::capiAcquireContext(&_provider, nullptr, rsaAesProvider, platform::provRsaAes,
                                                           platform::cryptVerifyContext);
    if (status != platform::statusOk) {
        // running() tests this pointer, so it must be null after a failure.
        _provider = nullptr;
        LUMTREE11_LOG_ERROR("DigestOperation::init", "CryptAcquireContext failed with error 0x%08X", status);
        return CKR_FUNCTION_FAILED;
    }
    status = platform::capiCreateHash(_provider, _algorithm, &_hash);
    if (status != platform::statusOk) {
        _hash = nullptr;
        LUMTREE11_LOG_ERROR("DigestOperation::init", "CryptCreateHash failed with error 0x%08X", status);
        // Releases the provider opened above; without this the failed digest would still count as
        // running.
        end();
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

CK_RV DigestOperation::single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR digest, CK_ULONG_PTR digestSize)
{
    if (!data || size == 0 || !digestSize) {
        end();
        return CKR_ARGUMENTS_BAD;
    }
    // Comes before hashData because the caller sends the same data again after learning the
    // length, and hashing it now would count it twice. For SHA-256, a null digest returns CKR_OK
    // with 32, and a 16-byte buffer returns CKR_BUFFER_TOO_SMALL with 32.
    if (const CK_RV rv = answerLengthQuery(digest, digestSize); rv != CKR_OK || !digest)
        return rv;
    const platform::Status status = hashData(data, size);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("DigestOperation::single", "CryptHashData failed with error 0x%08X", status);
        end();
        return CKR_FUNCTION_FAILED;
    }
    return readValue(digest, digestSize, "DigestOperation::single");
}

CK_RV DigestOperation::update(CK_BYTE_PTR part, CK_ULONG size)
{
    if (!part || size == 0) {
        // As in Cryptoki generally, an error ends the operation, so the caller has to start again
        // with init.
        end();
        return CKR_ARGUMENTS_BAD;
    }
    const platform::Status status = hashData(part, size);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("DigestOperation::update", "CryptHashData failed with error 0x%08X", status);
        end();
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

CK_RV DigestOperation::final(CK_BYTE_PTR digest, CK_ULONG_PTR digestSize)
{
    if (!digestSize) {
        end();
        return CKR_ARGUMENTS_BAD;
    }
    if (const CK_RV rv = answerLengthQuery(digest, digestSize); rv != CKR_OK || !digest)
        return rv;
    return readValue(digest, digestSize, "DigestOperation::final");
}

CK_RV DigestOperation::answerLengthQuery(CK_BYTE_PTR digest, CK_ULONG_PTR digestSize) const
{
    // CKR_OK with a non-null digest tells the caller to go on and read the value; *digestSize is
    // then left alone until readValue sets it.
    if (digest && *digestSize >= _length)
        return CKR_OK;
    const bool query = !digest;
    *digestSize = _length;
    return query ? CKR_OK : CKR_BUFFER_TOO_SMALL;
}

CK_RV DigestOperation::readValue(CK_BYTE_PTR digest, CK_ULONG_PTR digestSize, const char* function)
{
    std::uint32_t size = static_cast<std::uint32_t>(_length);
    const platform::Status status = platform::capiHashValue(_hash, digest, &size);
    // The digest is over whether or not the read worked, since CryptoAPI accepts no more data once
    // the value has been read. The status is kept and examined afterwards.
    end();
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR(function, "CryptGetHashParam failed with error 0x%08X", status);
        return CKR_FUNCTION_FAILED;
    }
    *digestSize = size;
    return CKR_OK;
}

platform::Status DigestOperation::hashData(CK_BYTE_PTR data, CK_ULONG size)
{
    // One GiB per call fits the 32-bit length. A size of 0x90000000 goes as 0x40000000, 0x40000000
    // and 0x10000000; if a later part fails, the earlier ones are already hashed, so callers end
    // the operation.
    constexpr CK_ULONG chunk = 0x40000000;
    for (CK_ULONG done = 0; done < size;) {
        const CK_ULONG part = std::min(chunk, size - done);
        const platform::Status status = platform::capiHashData(_hash, data + done, static_cast<std::uint32_t>(part));
        if (status != platform::statusOk)
            return status;
        done += part;
    }
    return platform::statusOk;
}

// Can be called repeatedly, as the pointers are cleared. The hash belongs to the provider's
// context and so is destroyed first.
void DigestOperation::end()
{
    if (_hash) {
        platform::capiDestroyHash(_hash);
        _hash = nullptr;
    }
    if (_provider) {
        platform::capiReleaseContext(_provider);
        _provider = nullptr;
    }
}

}
