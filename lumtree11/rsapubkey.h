#pragma once

#include "lumtree11/pkcs11object.h"

#include <cstddef>

namespace lumtree11 {

// Reads the modulus and exponent out of a DER RSAPublicKey.
class RsaPubKey
{
public:
    // The bytes are not owned and must outlive the parse.
    RsaPubKey(const CK_BYTE* key, std::size_t size);

    // False (logged) when the key is not a well-formed SEQUENCE of two INTEGERs.
    bool parse();
    const Buffer& modulus() const { return _modulus; }
    const Buffer& exponent() const { return _exponent; }

private:
    bool readLength(std::size_t& length);
    bool readAsn1Integer(Buffer& value);

    std::size_t _position = 0;
    const CK_BYTE* _key;
    std::size_t _size;
    Buffer _modulus;
    Buffer _exponent;
};

}
