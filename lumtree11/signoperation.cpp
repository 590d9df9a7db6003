/*
 * Runs a signature through either a CNG or a CAPI signer, chosen by the key's provider type. init
 * creates the signer, and its existence is what running() reports; single forwards to it and drops
 * it once the signature is done or has failed. The key is kept by pointer and must live until
 * then.
 */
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
    _key = key;
    CK_RV rv;
    if (usesCng(*key)) {
        _cng = std::make_unique<CngSigner>();
        // A signer that failed to start is dropped at once, so running() stays false and init can
        // be called again.
        if ((rv = _cng->init(mechanism, key)) != CKR_OK)
            _cng.reset();
    } else {
        _capi = std::make_unique<CapiSigner>();
        if ((rv = _capi->init(mechanism, key)) != CKR_OK)
            _capi.reset();
    }
    return rv;
}

CK_RV SignOperation::single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize)
{
    if (!running())
        return CKR_OPERATION_NOT_INITIALIZED;
    const CK_RV rv = usesCng(*_key) ? _cng->single(data, size, signature, signatureSize)
                                    : _capi->single(data, size, signature, signatureSize);
    const bool stillActive = _cng ? _cng->active() : _capi->active();
    // A buffer that is too small keeps the operation, as does a success that leaves the signer
    // active, so the caller can call again for the signature.
    if ((rv == CKR_OK && !stillActive) || (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL))
        end();
    return rv;
}

void SignOperation::end()
{
    _cng.reset();
    _capi.reset();
}

}
