/*
 * Pulls the modulus and exponent out of a DER-encoded RSA public key. The shared cursor _position
 * is reset by parse and moved on by readLength and readAsn1Integer, so the order of reads is
 * fixed: the SEQUENCE header, the modulus, then the exponent. Every read is checked against _size
 * before bytes are taken.
 */
#include "lumtree11/rsapubkey.h"

#include "lumtree11/logger.h"

namespace lumtree11 {

// A null key gets size 0, so parse stops at its first check without reading through the pointer.
RsaPubKey::RsaPubKey(const CK_BYTE* key, std::size_t size) : _key(key), _size(key ? size : 0) { }

bool RsaPubKey::parse()
{
    _position = 0;
    if (_size == 0 || _key[0] != 0x30) {
        LUMTREE11_LOG_ERROR("RsaPubKey::parse", "RSA public key does not start with ASN.1 sequence");
        return false;
    }
    _position = 1;
    std::size_t length = 0;
    if (!readLength(length)) {
        LUMTREE11_LOG_ERROR("RsaPubKey::parse", "Unable to read length of ASN.1 sequence");
        return false;
    }
    // The SEQUENCE must fill the key exactly. For 30 06 02 01 05 02 01 03 the position is 2, the
    // length 6 and the size 8. Testing length by itself first keeps the sum from wrapping.
    if (length > _size || _position + length != _size) {
        LUMTREE11_LOG_ERROR("RsaPubKey::parse", "Detected invalid length of ASN.1 sequence");
        return false;
    }
    if (!readAsn1Integer(_modulus)) {
        LUMTREE11_LOG_ERROR("RsaPubKey::parse", "Unable to extract modulus from RSA public key");
        return false;
    }
    if (!readAsn1Integer(_exponent)) {
        LUMTREE11_LOG_ERROR("RsaPubKey::parse", "Unable to extract exponent from RSA public key");
        return false;
    }
    return true;
}

bool RsaPubKey::readLength(std::size_t& length)
{
    // A length byte beyond the key's end is a failed read.
    if (_position >= _size)
        return false;
    const CK_BYTE first = _key[_position++];
    if (first == 0xFF) {
        LUMTREE11_LOG_ERROR("RsaPubKey::readLength", "Invalid length: The value 11111111 (binary) shall not be used.");
        return false;
    }
    if (first == 0x80) {
        LUMTREE11_LOG_ERROR("RsaPubKey::readLength", "Invalid length: BER indefinite length is not supported");
        return false;
    }
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow. 82 01 0A has two of them and gives 0x010A, which is 266.
    if (first < 0x80) {
        length = first;
        return true;
    }
    const std::size_t count = first & 0x7F;
    // Four bytes are the most that fit a 32-bit size_t.
    if (count > 4) {
        LUMTREE11_LOG_ERROR("RsaPubKey::readLength", "Invalid length: Too long");
        return false;
    }
    // _position is at most _size here, so the subtraction cannot wrap.
    if (count > _size - _position)
        return false;
    length = 0;
    for (std::size_t index = 0; index < count; ++index)
        length = (length << 8) | _key[_position++];
    return true;
}

bool RsaPubKey::readAsn1Integer(Buffer& value)
{
    if (_position >= _size || _key[_position] != 0x02) {
        LUMTREE11_LOG_ERROR("RsaPubKey::readAsn1Integer", "RSA public key does not contain ASN.1 integer");
        return false;
    }
    ++_position;
    std::size_t length = 0;
    if (!readLength(length)) {
        LUMTREE11_LOG_ERROR("RsaPubKey::readAsn1Integer", "Unable to parse length of ASN.1 integer");
        return false;
    }
    if (length > _size - _position) {
        LUMTREE11_LOG_ERROR("RsaPubKey::readAsn1Integer", "Detected invalid length of ASN.1 integer");
        return false;
    }
    // The content is copied as encoded, including the zero byte that DER puts before a number
    // whose top bit is set.
    value.assign(_key + _position, _key + _position + length);
    _position += length;
    return true;
}

}
