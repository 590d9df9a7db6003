/*
 * Builds the PKCS #11 attributes of a private key from its certificate, without touching the key
 * itself. getPkcs11Attributes chooses the key type from the public key's algorithm OID, remembers
 * it for keyType(), adds the attributes common to all keys and then those of RSA or EC. Until it
 * first succeeds, keyType() gives CKK_VENDOR_DEFINED. The record and the certificate are borrowed,
 * so both must outlive the key.
 */
#include "lumtree11/privatekey.h"

#include "lumtree11/certificate.h"
#include "lumtree11/logger.h"
#include "lumtree11/rsapubkey.h"

#include <cstring>

namespace lumtree11 {

namespace {

constexpr const char* rsaOid = "1.2.840.113549.1.1.1";
constexpr const char* ecOid = "1.2.840.10045.2.1";

void copyFrom(AttributeMap& attributes, const Pkcs11Object& certificate, CK_ATTRIBUTE_TYPE type)
{
    // An attribute that the certificate lacks is still added, with an empty value.
    const Attribute* value = certificate.attribute(type);
    insertAttribute(attributes, type, value ? value->value : Buffer{});
}

}

PrivateKey::PrivateKey(const platform::KeyProviderInfo* record, const Pkcs11Object& certificate)
    : _record(record), _certificate(certificate)
{
}

bool PrivateKey::getPkcs11Attributes(AttributeMap& attributes)
{
    const platform::CertificateFields fields = _certificate.certificate()->fields();
    // An algorithm that is neither RSA nor EC keeps these values; the call still succeeds, with
    // the common attributes only.
    CK_KEY_TYPE keyType = CKK_VENDOR_DEFINED;
    CK_MECHANISM_TYPE mechanism = CKM_VENDOR_DEFINED;
    // Constructed for every algorithm, but the bytes are read only by parse(), which runs for RSA
    // alone.
    RsaPubKey rsa(fields.publicKey.data, fields.publicKey.size);
    if (std::strcmp(fields.publicKeyAlgorithm, rsaOid) == 0) {
        // The parse comes before the first insert, so a failure leaves attributes and _keyType as
        // they were.
        if (!fields.publicKey.data || fields.publicKey.size < 2 || !rsa.parse()) {
            LUMTREE11_LOG_ERROR("PrivateKey::getPkcs11Attributes", "Unable to parse RSA public key");
            return false;
        }
        keyType = CKK_RSA;
        mechanism = CKM_RSA_PKCS;
    } else if (std::strcmp(fields.publicKeyAlgorithm, ecOid) == 0) {
        keyType = CKK_EC;
        mechanism = CKM_ECDSA;
    }
    _keyType = keyType;

    insertAttribute(attributes, CKA_CLASS, ulongValue(CKO_PRIVATE_KEY));
    insertAttribute(attributes, CKA_TOKEN, boolValue(true));
    insertAttribute(attributes, CKA_PRIVATE, boolValue(true));
    insertAttribute(attributes, CKA_MODIFIABLE, boolValue(false));
    copyFrom(attributes, _certificate, CKA_LABEL);
    // Callers pair a private key with its certificate by an equal CKA_ID, so it has to be the
    // certificate's own value.
    copyFrom(attributes, _certificate, CKA_ID);
    copyFrom(attributes, _certificate, CKA_SUBJECT);
    insertAttribute(attributes, CKA_KEY_TYPE, ulongValue(keyType));
    insertAttribute(attributes, CKA_START_DATE, {});
    insertAttribute(attributes, CKA_END_DATE, {});
    insertAttribute(attributes, CKA_DERIVE, boolValue(false));
    insertAttribute(attributes, CKA_LOCAL, boolValue(false));
    // PKCS #11 pairs this value with CKA_LOCAL false: the key was not generated on the token.
    insertAttribute(attributes, CKA_KEY_GEN_MECHANISM, ulongValue(CK_UNAVAILABLE_INFORMATION));
    // The attribute is an array of mechanism types; a single value makes an array of one.
    insertAttribute(attributes, CKA_ALLOWED_MECHANISMS, ulongValue(mechanism));
    // Together with CKA_DERIVE above, this leaves signing as the one operation that the key
    // offers.
    for (const CK_ATTRIBUTE_TYPE type :
         {CKA_SENSITIVE, CKA_DECRYPT, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
          CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED, CKA_ALWAYS_AUTHENTICATE})
        insertAttribute(attributes, type, boolValue(false));
    insertAttribute(attributes, CKA_SIGN, boolValue(true));
    insertAttribute(attributes, CKA_UNWRAP_TEMPLATE, {});

    if (keyType == CKK_RSA) {
        insertAttribute(attributes, CKA_MODULUS, rsa.modulus());
        insertAttribute(attributes, CKA_PUBLIC_EXPONENT, rsa.exponent());
        // The private components are listed without a value and with the last argument set to
        // true, unlike the empty dates above.
        for (const CK_ATTRIBUTE_TYPE type :
             {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
            insertAttribute(attributes, type, {}, true);
    } else if (keyType == CKK_EC) {
        insertAttribute(
            attributes, CKA_EC_PARAMS,
            Buffer(fields.publicKeyParameters.data, fields.publicKeyParameters.data + fields.publicKeyParameters.size));
        insertAttribute(attributes, CKA_VALUE, {}, true);
    }
    return true;
}

}
