/*
 * Signs through CNG with a key held by a key storage provider. init matches the mechanism to the
 * key type, then opens the provider and the key; single turns the caller's data into the hash,
 * padding name and flags that the platform expects, asks for the signature length and then signs.
 * processHash leaves its results in members that the same single call then reads. A length query
 * or a short buffer keeps the operation active, and a finished signature clears it.
 */
#include "lumtree11/cngsigner.h"

#include "lumtree11/logger.h"
#include "lumtree11/pkcs1digestinfo.h"

#include <new>

namespace lumtree11 {

// The key goes before its provider, the reverse of the order in which init opened them.
CngSigner::~CngSigner()
{
    _padding.reset();
    if (_keyHandle)
        platform::cngFreeKey(_keyHandle);
    if (_provider)
        platform::cngFreeProvider(_provider);
}

CK_RV CngSigner::init(CK_MECHANISM_PTR mechanism, const PrivateKey* key)
{
    if (_active)
        return CKR_OPERATION_ACTIVE;
    if (!mechanism || !key)
        return CKR_ARGUMENTS_BAD;
    switch (mechanism->mechanism) {
    case CKM_RSA_PKCS:
        if (key->keyType() != CKK_RSA)
            return CKR_KEY_TYPE_INCONSISTENT;
        break;
    case CKM_ECDSA:
        if (key->keyType() != CKK_EC)
            return CKR_KEY_TYPE_INCONSISTENT;
        break;
    default:
        return CKR_MECHANISM_INVALID;
    }
    // Neither accepted mechanism takes a parameter, so a request that brings one is refused before
    // anything is opened.
    if (mechanism->pParameter || mechanism->ulParameterLen != 0)
        return CKR_ARGUMENTS_BAD;
    const platform::KeyProviderInfo& record = *key->record();
    platform::Status status =
        platform::cngOpenStorageProvider(&_provider, record.hasProviderName ? record.providerName.c_str() : nullptr);
    if (status != platform::statusOk) {
        // Cleared so that the destructor does not free a handle that was never opened.
        _provider = nullptr;
        LUMTREE11_LOG_ERROR("CngSigner::init", "NCryptOpenStorageProvider failed with error 0x%08X", status);
        return CKR_FUNCTION_FAILED;
    }
    status = platform::cngOpenKey(_provider, &_keyHandle,
                                  record.hasContainerName ? record.containerName.c_str() : nullptr, record.keySpec);
    if (status != platform::statusOk) {
        _keyHandle = nullptr;
        LUMTREE11_LOG_ERROR("CngSigner::init", "NCryptOpenKey failed with error 0x%08X", status);
        // The provider is already open when the key fails, so it is released here and a failed
        // init holds no handles. _active is still false at this point.
        platform::cngFreeProvider(_provider);
        _provider = nullptr;
        return status == platform::cancelledByUser ? CKR_FUNCTION_CANCELED : CKR_FUNCTION_FAILED;
    }
    _mechanism = mechanism->mechanism;
    _key = key;
    _active = true;
    return CKR_OK;
}

CK_RV CngSigner::single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize)
{
    if (!_active)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!data || size == 0 || !signatureSize)
        return CKR_ARGUMENTS_BAD;
    // Runs on every call, so a length query and the signing call after it each derive the hash
    // from their own data.
    if (!processHash(data, size)) {
        LUMTREE11_LOG_ERROR("CngSigner::single", "Unable to extract hash information from input data");
        return CKR_FUNCTION_FAILED;
    }
    const wchar_t* algorithm = _padding ? _padding->algorithm : nullptr;
    std::uint32_t needed = 0;
    // A null output buffer makes NCryptSignHash report the length without signing. With a 2048-bit
    // RSA key needed becomes 256: a null signature gets CKR_OK and 256, a buffer of 100 bytes gets
    // CKR_BUFFER_TOO_SMALL and 256, and the caller can try again after either.
    platform::Status status =
        platform::cngSignHash(_keyHandle, algorithm, _hash, _hashSize, nullptr, 0, &needed, _flags);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CngSigner::single", "NCryptSignHash failed with error 0x%08X", status);
        return CKR_FUNCTION_FAILED;
    }
    if (!signature) {
        *signatureSize = needed;
        return CKR_OK;
    }
    if (*signatureSize < needed) {
        *signatureSize = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    // The platform takes a 32-bit capacity; the signature is far shorter than that anyway.
    const std::uint32_t capacity =
        *signatureSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*signatureSize);
    std::uint32_t written = 0;
    status = platform::cngSignHash(_keyHandle, algorithm, _hash, _hashSize, signature, capacity, &written, _flags);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CngSigner::single", "NCryptSignHash failed with error 0x%08X", status);
        return status == platform::cancelledByUser || status == platform::ntePerm ? CKR_FUNCTION_CANCELED
                                                                                  : CKR_FUNCTION_FAILED;
    }
    *signatureSize = written;
    _active = false;
    return CKR_OK;
}

bool CngSigner::processHash(const CK_BYTE* data, CK_ULONG size)
{
    _hash = nullptr;
    _hashSize = 0;
    _padding.reset();
    _flags = 0;
    if (_mechanism == CKM_ECDSA) {
        // Guards the narrowing below: with a 64-bit CK_ULONG, a size of 0x100000020 would
        // otherwise be cut to 0x20.
        if (size > 0xFFFFFFFFu)
            return false;
        // Points into the caller's buffer without a copy, so it is good only while single runs.
        // The padding stays empty and the flags zero, which makes single pass a null algorithm
        // name.
        _hash = data;
        _hashSize = static_cast<std::uint32_t>(size);
        return true;
    }
    if (_mechanism != CKM_RSA_PKCS) {
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unsupported mechanism 0x%08lX", _mechanism);
        return false;
    }
    // For CKM_RSA_PKCS the caller supplies a whole DigestInfo, but CNG builds that structure
    // itself from an algorithm name and a bare hash. The hash is therefore taken out again: a
    // 51-byte SHA-256 DigestInfo yields a _hashSize of 32 and the name SHA256.
    Pkcs1DigestInfo digestInfo;
    if (!digestInfo.parse(data, size)) {
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unable to parse PKCS#1 DigestInfo");
        return false;
    }
    _hash = digestInfo.hash;
    _hashSize = static_cast<std::uint32_t>(digestInfo.hashSize);
    _flags = platform::cngPadPkcs1;
    _padding.reset(new (std::nothrow) PaddingRecord);
    if (!_padding) {
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unable to allocate BCRYPT_PKCS1_PADDING_INFO");
        return false;
    }
    switch (digestInfo.algorithm) {
    case platform::calgSha1:
        _padding->algorithm = L"SHA1";
        return true;
    case platform::calgSha256:
        _padding->algorithm = L"SHA256";
        return true;
    case platform::calgSha384:
        _padding->algorithm = L"SHA384";
        return true;
    case platform::calgSha512:
        _padding->algorithm = L"SHA512";
        return true;
    default:
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unsupported hash algorithm 0x%08X", digestInfo.algorithm);
        return false;
    }
}

}
