#include "lumtree11/pkcs1digestinfo.h"

#include "lumtree11/logger.h"

#include <cstring>

namespace lumtree11 {

namespace {

struct Encoding
{
    CK_ULONG size;
    platform::AlgorithmId algorithm;
    // Everything before the hash.
    const CK_BYTE* prefix;
    std::size_t prefixSize;
    const char* mismatch;
};

constexpr CK_BYTE sha1Bare[] = {0x30, 0x1F, 0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x04, 0x14};
constexpr CK_BYTE sha1Null[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr CK_BYTE sha256Bare[] = {0x30, 0x2F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                  0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
constexpr CK_BYTE sha256Null[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr CK_BYTE sha384Bare[] = {0x30, 0x3F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                  0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x04, 0x30};
constexpr CK_BYTE sha384Null[] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                  0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr CK_BYTE sha512Bare[] = {0x30, 0x4F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                  0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x04, 0x40};
constexpr CK_BYTE sha512Null[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                  0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

const Encoding encodings[] = {
    {33, platform::calgSha1, sha1Bare, sizeof sha1Bare,
     "PKCS#1 DigestInfo mismatch for SHA-1 algorithm without parameters"},
    {35, platform::calgSha1, sha1Null, sizeof sha1Null,
     "PKCS#1 DigestInfo mismatch for SHA-1 algorithm with parameters"},
    {49, platform::calgSha256, sha256Bare, sizeof sha256Bare,
     "PKCS#1 DigestInfo mismatch for SHA-256 algorithm without parameters"},
    {51, platform::calgSha256, sha256Null, sizeof sha256Null,
     "PKCS#1 DigestInfo mismatch for SHA-256 algorithm with parameters"},
    {65, platform::calgSha384, sha384Bare, sizeof sha384Bare,
     "PKCS#1 DigestInfo mismatch for SHA-384 algorithm without parameters"},
    {67, platform::calgSha384, sha384Null, sizeof sha384Null,
     "PKCS#1 DigestInfo mismatch for SHA-384 algorithm with parameters"},
    {81, platform::calgSha512, sha512Bare, sizeof sha512Bare,
     "PKCS#1 DigestInfo mismatch for SHA-512 algorithm without parameters"},
    {83, platform::calgSha512, sha512Null, sizeof sha512Null,
     "PKCS#1 DigestInfo mismatch for SHA-512 algorithm with parameters"},
};

}

bool Pkcs1DigestInfo::parse(const CK_BYTE* data, CK_ULONG size)
{
    if (!data)
        return false;
    for (const Encoding& encoding : encodings) {
        if (encoding.size != size)
            continue;
        if (std::memcmp(data, encoding.prefix, encoding.prefixSize) != 0) {
            LUMTREE11_LOG_ERROR("Pkcs1DigestInfo::parse", "%s", encoding.mismatch);
            return false;
        }
        algorithm = encoding.algorithm;
        hash = data + encoding.prefixSize;
        hashSize = size - encoding.prefixSize;
        return true;
    }
    LUMTREE11_LOG_ERROR("Pkcs1DigestInfo::parse", "Unsupported length (%d bytes) of PKCS#1 DigestInfo",
                        static_cast<int>(size));
    return false;
}

}
