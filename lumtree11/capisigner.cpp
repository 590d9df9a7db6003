/*
 * Signs with a CryptoAPI key in the two steps of PKCS#11: init opens the provider context, then
 * single may run several times, first to ask for the size and then to sign. Each call to single
 * passes its DigestInfo through processHash, which fills a hash object on the first call and on
 * later ones checks that the same hash came again. The provider may be exchanged on the way if it
 * does not know the digest. The context, the hash object and the active flag are shared state, and
 * a hash object belongs to the context it was created on.
 */
#include "lumtree11/capisigner.h"

#include "lumtree11/logger.h"
#include "lumtree11/pkcs1digestinfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumtree11 {

namespace {

constexpr wchar_t enhancedV1Provider[] = L"Microsoft Enhanced Cryptographic Provider v1.0";
constexpr wchar_t rsaAesProvider[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";

// A null name lets CryptAcquireContext use its default, which an empty string would not express.
const wchar_t* nameOrNull(bool present, const std::wstring& name)
{
    return present ? name.c_str() : nullptr;
}

}

CapiSigner::~CapiSigner()
{
    // The hash object goes first, since it belongs to the context released after it.
    if (_hash)
        platform::capiDestroyHash(_hash);
    if (_provider)
        platform::capiReleaseContext(_provider);
}

CK_RV CapiSigner::init(CK_MECHANISM_PTR mechanism, const PrivateKey* key)
{
    if (!mechanism)
        return CKR_ARGUMENTS_BAD;
    // With CKM_RSA_PKCS the caller has hashed the data already and passes a DigestInfo; mechanisms
    // that hash for themselves are refused.
    if (mechanism->mechanism != CKM_RSA_PKCS)
        return CKR_MECHANISM_INVALID;
    if (mechanism->pParameter || mechanism->ulParameterLen != 0)
        return CKR_ARGUMENTS_BAD;
    const platform::KeyProviderInfo& record = *key->record();
    LUMTREE11_LOG_INFO("CapiSigner::init", "Initializing CAPI provider '%ls' of type '0x%08X' with container '%ls'",
                       record.hasProviderName ? record.providerName.c_str() : L"<NULL>", record.providerType,
                       record.hasContainerName ? record.containerName.c_str() : L"<NULL>");
    const platform::Status status = platform::capiAcquireContext(
        &_provider, nameOrNull(record.hasContainerName, record.containerName),
        nameOrNull(record.hasProviderName, record.providerName), record.providerType, record.flags);
    if (status != platform::statusOk) {
        // Cleared so that the destructor does not release a context that was never acquired.
        _provider = nullptr;
        LUMTREE11_LOG_ERROR("CapiSigner::init", "CryptAcquireContext failed with error 0x%08X", status);
        return status == platform::cancelledByUser ? CKR_FUNCTION_CANCELED : CKR_FUNCTION_FAILED;
    }
    // Only the pointer is kept, so the key must outlive this signer; single and processHash read
    // its record later.
    _key = key;
    _active = true;
    return CKR_OK;
}

CK_RV CapiSigner::single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize)
{
    if (!_active)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!data || size == 0 || !signatureSize)
        return CKR_ARGUMENTS_BAD;
    // This precedes even a pure size query, because CryptSignHash works on a hash object that must
    // hold its value first.
    if (!processHash(data, size)) {
        LUMTREE11_LOG_ERROR("CapiSigner::single", "Unable to process PKCS#1 DigestInfo");
        return CKR_FUNCTION_FAILED;
    }
    const std::uint32_t keySpec = _key->record()->keySpec;
    std::uint32_t needed = 0;
    // Without an output buffer the call reports only the size, such as 256 bytes for a 2048-bit
    // RSA key.
    platform::Status status = platform::capiSignHash(_hash, keySpec, nullptr, &needed);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CapiSigner::single", "CryptSignHash failed with error 0x%08X", status);
        return CKR_FUNCTION_FAILED;
    }
    // A size query leaves the operation active, so the caller can come back with a buffer. A
    // buffer that is too small is answered the same way: with 128 bytes offered and 256 needed,
    // signatureSize becomes 256 and nothing is signed.
    if (!signature) {
        *signatureSize = needed;
        return CKR_OK;
    }
    if (*signatureSize < needed) {
        *signatureSize = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::uint32_t written = needed;
    status = platform::capiSignHash(_hash, keySpec, signature, &written);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CapiSigner::single", "CryptSignHash failed with error 0x%08X", status);
        // Two different statuses count as a cancellation by the user here, and both must reach the
        // caller as CKR_FUNCTION_CANCELED rather than as a failure.
        return status == platform::cancelledByUser || status == platform::errorCancelled ? CKR_FUNCTION_CANCELED
                                                                                         : CKR_FUNCTION_FAILED;
    }
    // CryptoAPI writes the signature least significant byte first.
    std::reverse(signature, signature + written);
    *signatureSize = written;
    // The operation ends only once a signature has been delivered; a further call to single then
    // needs a new init.
    _active = false;
    return CKR_OK;
}

bool CapiSigner::processHash(const CK_BYTE* data, CK_ULONG size)
{
    Pkcs1DigestInfo digestInfo;
    if (!digestInfo.parse(data, size)) {
        LUMTREE11_LOG_ERROR("CapiSigner::processHash", "Unable to parse PKCS#1 DigestInfo");
        return false;
    }
    // A size query before this call has already filled the hash object. It is kept and not set
    // again, so the data of the second call must carry the same hash as the first.
    if (_hash)
        return heldHashMatches(digestInfo.hash, digestInfo.hashSize);

    platform::Status status = platform::capiCreateHash(_provider, digestInfo.algorithm, &_hash);
    if (status != platform::statusOk) {
        _hash = nullptr;
        LUMTREE11_LOG_ERROR("CapiSigner::processHash", "CryptCreateHash failed with error 0x%08X", status);
        const platform::KeyProviderInfo& record = *_key->record();
        // That provider knows no SHA-2; its RSA-AES sibling reads the same containers.
        if (status != platform::nteBadAlgId || !record.hasProviderName || record.providerName != enhancedV1Provider
            || !reinitWithMsEnhRsaAesProv())
            return false;
        // The hash object has to be created anew because _provider is now another context.
        status = platform::capiCreateHash(_provider, digestInfo.algorithm, &_hash);
        if (status != platform::statusOk) {
            _hash = nullptr;
            LUMTREE11_LOG_ERROR("CapiSigner::processHash", "CryptCreateHash failed with error 0x%08X", status);
            return false;
        }
    }

    // CryptSetHashParam takes the hash value without a length and reads as many bytes as the
    // algorithm has. The sizes must therefore agree first: for SHA-256 a 20-byte hash would
    // otherwise be read 12 bytes past its end.
    std::uint32_t expected = 0;
    status = platform::capiHashSize(_hash, &expected);
    bool ready = false;
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CapiSigner::processHash", "CryptGetHashParam for HP_HASHSIZE failed with error 0x%08X",
                            status);
    } else if (expected != digestInfo.hashSize) {
        LUMTREE11_LOG_ERROR(
            "CapiSigner::processHash",
            "Hash length (%d bytes) expected by CAPI hash object does not match provided hash length (%d bytes)",
            static_cast<int>(expected), static_cast<int>(digestInfo.hashSize));
    } else if ((status = platform::capiSetHashValue(_hash, digestInfo.hash)) != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CapiSigner::processHash", "CryptSetHashParam for HP_HASHVAL failed with error 0x%08X",
                            status);
    } else {
        ready = true;
    }
    // A hash object without its value must not stay behind, or the next call would take it for a
    // filled one and compare against it.
    if (!ready) {
        platform::capiDestroyHash(_hash);
        _hash = nullptr;
    }
    return ready;
}

bool CapiSigner::heldHashMatches(const CK_BYTE* hash, std::size_t size)
{
    std::uint32_t heldSize = 0;
    platform::Status status = platform::capiHashSize(_hash, &heldSize);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CapiSigner::processHash", "CryptGetHashParam for HP_HASHSIZE failed with error 0x%08X",
                            status);
        return false;
    }
    // Checked before the value is fetched, so that the buffer and the comparison below cover the
    // same number of bytes.
    if (heldSize != size) {
        LUMTREE11_LOG_ERROR(
            "CapiSigner::processHash",
            "Hash length (%d bytes) stored in CAPI hash object does not match provided hash length (%d bytes)",
            static_cast<int>(heldSize), static_cast<int>(size));
        return false;
    }
    std::vector<CK_BYTE> held(heldSize);
    status = platform::capiHashValue(_hash, held.data(), &heldSize);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CapiSigner::processHash", "CryptGetHashParam for HP_HASHVAL failed with error 0x%08X",
                            status);
        return false;
    }
    // The call above may have changed heldSize, so it is compared again before memcmp relies on
    // it.
    if (heldSize != size || std::memcmp(held.data(), hash, size) != 0) {
        LUMTREE11_LOG_ERROR("CapiSigner::processHash", "Hash value mismatch");
        return false;
    }
    return true;
}

bool CapiSigner::reinitWithMsEnhRsaAesProv()
{
    const platform::KeyProviderInfo& record = *_key->record();
    LUMTREE11_LOG_INFO("CapiSigner::reinitWithMsEnhRsaAesProv",
                       "Reinitializing with CAPI provider '%ls' of type '0x%08X'", rsaAesProvider,
                       platform::provRsaAes);
    // The replacement is acquired into a local first. If that fails, the old context is still in
    // place and the destructor releases it as usual.
    platform::CapiProvider* replacement = nullptr;
    const platform::Status status =
        platform::capiAcquireContext(&replacement, nameOrNull(record.hasContainerName, record.containerName),
                                     rsaAesProvider, platform::provRsaAes, record.flags);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CapiSigner::reinitWithMsEnhRsaAesProv", "CryptAcquireContext failed with error 0x%08X",
                            status);
        return false;
    }
    // A hash object of the old context cannot be used with the new one and must go before its
    // context is released.
    if (_hash) {
        platform::capiDestroyHash(_hash);
        _hash = nullptr;
    }
    platform::capiReleaseContext(_provider);
    _provider = replacement;
    return true;
}

}
