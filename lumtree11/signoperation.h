#pragma once

#include "lumtree11/capisigner.h"
#include "lumtree11/cngsigner.h"

#include <memory>

namespace lumtree11 {

// One signature of a session, through the key interface that the key's provider type names.
class SignOperation
{
public:
    // The key must have its key-provider record.
    CK_RV init(CK_MECHANISM_PTR mechanism, const PrivateKey* key);
    CK_RV single(CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize);
    bool running() const { return _cng || _capi; }
    void end();

private:
    const PrivateKey* _key = nullptr;
    std::unique_ptr<CngSigner> _cng;
    std::unique_ptr<CapiSigner> _capi;
};

}
