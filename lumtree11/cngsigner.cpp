#include "lumtree11/cngsigner.h"

#include "lumtree11/logger.h"
#include "lumtree11/pkcs1digestinfo.h"

#include <new>

namespace lumtree11 {

CngSigner::~CngSigner()
{
    padding_.reset();
    if (keyHandle_)
        platform::cngFreeKey(keyHandle_);
    if (provider_)
        platform::cngFreeProvider(provider_);
}

CK_RV CngSigner::init(CK_MECHANISM_PTR mechanism, const PrivateKey* key)
{
    if (active_)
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
    if (mechanism->pParameter || mechanism->ulParameterLen != 0)
        return CKR_ARGUMENTS_BAD;
    const platform::KeyProviderInfo& record = *key->record();
    platform::Status status =
        platform::cngOpenStorageProvider(&provider_, record.hasProviderName ? record.providerName.c_str() : nullptr);
    if (status != platform::statusOk) {
        provider_ = nullptr;
        LUMTREE11_LOG_ERROR("CngSigner::init", "NCryptOpenStorageProvider failed with error 0x%08X", status);
        return CKR_FUNCTION_FAILED;
    }
    status = platform::cngOpenKey(provider_, &keyHandle_,
                                  record.hasContainerName ? record.containerName.c_str() : nullptr, record.keySpec);
    if (status != platform::statusOk) {
        keyHandle_ = nullptr;
        LUMTREE11_LOG_ERROR("CngSigner::init", "NCryptOpenKey failed with error 0x%08X", status);
        platform::cngFreeProvider(provider_);
        provider_ = nullptr;
        return status == platform::cancelledByUser ? CKR_FUNCTION_CANCELED : CKR_FUNCTION_FAILED;
    }
    mechanism_ = mechanism->mechanism;
    key_ = key;
    active_ = true;
    return CKR_OK;
}

CK_RV CngSigner::single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize)
{
    if (!active_)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!data || size == 0 || !signatureSize)
        return CKR_ARGUMENTS_BAD;
    if (!processHash(data, size)) {
        LUMTREE11_LOG_ERROR("CngSigner::single", "Unable to extract hash information from input data");
        return CKR_FUNCTION_FAILED;
    }
    const wchar_t* algorithm = padding_ ? padding_->algorithm : nullptr;
    std::uint32_t needed = 0;
    platform::Status status =
        platform::cngSignHash(keyHandle_, algorithm, hash_, hashSize_, nullptr, 0, &needed, flags_);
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
    status = platform::cngSignHash(keyHandle_, algorithm, hash_, hashSize_, signature, capacity, &written, flags_);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("CngSigner::single", "NCryptSignHash failed with error 0x%08X", status);
        return status == platform::cancelledByUser || status == platform::ntePerm ? CKR_FUNCTION_CANCELED
                                                                                  : CKR_FUNCTION_FAILED;
    }
    *signatureSize = written;
    active_ = false;
    return CKR_OK;
}

bool CngSigner::processHash(const CK_BYTE* data, CK_ULONG size)
{
    hash_ = nullptr;
    hashSize_ = 0;
    padding_.reset();
    flags_ = 0;
    if (mechanism_ == CKM_ECDSA) {
        if (size > 0xFFFFFFFFu)
            return false;
        hash_ = data;
        hashSize_ = static_cast<std::uint32_t>(size);
        return true;
    }
    if (mechanism_ != CKM_RSA_PKCS) {
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unsupported mechanism 0x%08lX", mechanism_);
        return false;
    }
    Pkcs1DigestInfo digestInfo;
    if (!digestInfo.parse(data, size)) {
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unable to parse PKCS#1 DigestInfo");
        return false;
    }
    hash_ = digestInfo.hash;
    hashSize_ = static_cast<std::uint32_t>(digestInfo.hashSize);
    flags_ = platform::cngPadPkcs1;
    padding_.reset(new (std::nothrow) PaddingRecord);
    if (!padding_) {
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unable to allocate BCRYPT_PKCS1_PADDING_INFO");
        return false;
    }
    switch (digestInfo.algorithm) {
    case platform::calgSha1:
        padding_->algorithm = L"SHA1";
        return true;
    case platform::calgSha256:
        padding_->algorithm = L"SHA256";
        return true;
    case platform::calgSha384:
        padding_->algorithm = L"SHA384";
        return true;
    case platform::calgSha512:
        padding_->algorithm = L"SHA512";
        return true;
    default:
        LUMTREE11_LOG_ERROR("CngSigner::processHash", "Unsupported hash algorithm 0x%08X", digestInfo.algorithm);
        return false;
    }
}

}
