#include "lumtree11/signoperation.h"

namespace lumtree11 {

namespace {

// Provider type 0 marks a CNG key-storage provider.
bool usesCng(const PrivateKey& key)
{
    return key.record()->providerType == 0;
}

}

CK_RV SignOperation::init(CK_MECHANISM_PTR mechanism, const PrivateKey* key)
{
    if (running())
        return CKR_OPERATION_ACTIVE;
    key_ = key;
    CK_RV rv;
    if (usesCng(*key)) {
        cng_ = std::make_unique<CngSigner>();
        if ((rv = cng_->init(mechanism, key)) != CKR_OK)
            cng_.reset();
    } else {
        capi_ = std::make_unique<CapiSigner>();
        if ((rv = capi_->init(mechanism, key)) != CKR_OK)
            capi_.reset();
    }
    return rv;
}

CK_RV SignOperation::single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize)
{
    if (!running())
        return CKR_OPERATION_NOT_INITIALIZED;
    const CK_RV rv = usesCng(*key_) ? cng_->single(data, size, signature, signatureSize)
                                    : capi_->single(data, size, signature, signatureSize);
    const bool stillActive = cng_ ? cng_->active() : capi_->active();
    if ((rv == CKR_OK && !stillActive) || (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL))
        end();
    return rv;
}

void SignOperation::end()
{
    cng_.reset();
    capi_.reset();
}

}
