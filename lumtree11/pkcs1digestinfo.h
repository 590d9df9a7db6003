#pragma once

#include "core/cryptoki.h"
#include "lumtree11/platform/certstore.h"

#include <cstddef>

namespace lumtree11 {

// The hash inside a DER DigestInfo of SHA-1, SHA-256, SHA-384 or SHA-512.
struct Pkcs1DigestInfo
{
    platform::AlgorithmId algorithm = 0;
    // Points into the parsed data.
    const CK_BYTE* hash = nullptr;
    std::size_t hashSize = 0;

    // False (logged, unless data is nullptr) when data is not one of the eight expected encodings.
    bool parse(const CK_BYTE* data, CK_ULONG size);
};

}
