/*
 * Builds a PKCS#10 certification request for an RSA key whose signature is made outside this
 * class. The subject and public key, and optionally the two attributes, are set first;
 * getDerEncodedCertificationRequestInfo then assembles them and returns the bytes to be signed.
 * createPkcs1DigestInfo wraps the digest of those bytes for signing, setSignature adds and
 * verifies the signature, and the PEM text can be read last. Parts set after the assembly do not
 * reach the request. Failures throw an AppException, except in the PEM getter, which returns an
 * empty array.
 */
#include "pkcs11/pkcs10request.h"

#include "core/appexception.h"
#include "core/pkcs11signaturegenerator.h"

#include <QObject>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <memory>

namespace {

const char* const kKovDataOid = "1.2.203.7064.1.1.12.20180406";
const char* const kEnrollmentCspProviderOid = "1.3.6.1.4.1.311.13.2.2";

AppException refusal(const char* message, QString file, unsigned long line, QString function)
{
    return AppException(QString::fromLatin1(message), std::move(file), line, std::move(function),
                        AppException::defaultGeneralMessage());
}

// A macro and not a function, so that PENVORA_SITE is expanded where the refusal happens and the
// exception names that place.
#define PENVORA_REFUSE(message) throw refusal(message, PENVORA_SITE)

const unsigned char* bytesOf(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

// Ties a PKCS#11 digest mechanism to two OpenSSL identifiers: the digest itself, which goes into
// the DigestInfo, and the RSA signature algorithm with that digest, which goes into the finished
// request.
struct DigestAlgorithm
{
    CK_MECHANISM_TYPE mechanism;
    int digestNid;
    int signatureNid;
};

// The one list of supported digests. checkMechanisms, createPkcs1DigestInfo and setSignature all
// search it, so a new row takes effect in the three together.
const DigestAlgorithm kDigestAlgorithms[] = {
    {CKM_SHA_1, NID_sha1, NID_sha1WithRSAEncryption},
    {CKM_SHA256, NID_sha256, NID_sha256WithRSAEncryption},
    {CKM_SHA384, NID_sha384, NID_sha384WithRSAEncryption},
    {CKM_SHA512, NID_sha512, NID_sha512WithRSAEncryption},
};

// Returns null for a mechanism that is not in the table; the callers turn that into their own
// exception.
const DigestAlgorithm* digestAlgorithm(CK_MECHANISM_TYPE mechanism)
{
    for (const DigestAlgorithm& algorithm : kDigestAlgorithms) {
        if (algorithm.mechanism == mechanism)
            return &algorithm;
    }
    return nullptr;
}

AppException unsupportedSigning(CK_MECHANISM_TYPE mechanism, QString file, unsigned long line, QString function)
{
    return AppException(QStringLiteral("Signing mechanism %1 is not supported").arg(mechanism), std::move(file), line,
                        std::move(function), AppException::defaultGeneralMessage());
}

AppException unsupportedDigest(CK_MECHANISM_TYPE mechanism, QString file, unsigned long line, QString function)
{
    return AppException(QStringLiteral("Digesting mechanism %1 is not supported").arg(mechanism), std::move(file), line,
                        std::move(function), AppException::defaultGeneralMessage());
}

// The DER encoding of an ASN.1 value through one of OpenSSL's i2d functions, or empty on failure.
template <typename T, typename Encode>
QByteArray derOf(T* value, Encode encode)
{
    // Given a null pointer, an i2d function allocates the buffer itself and returns its length, so
    // no size has to be known beforehand.
    unsigned char* out = nullptr;
    const int length = encode(value, &out);
    if (length <= 0)
        return QByteArray();
    // Frees OpenSSL's buffer on return, after the bytes have been copied into the QByteArray.
    const OpensslBytesPtr owner(out);
    return QByteArray(reinterpret_cast<const char*>(out), length);
}

// One attribute with a single value written exactly as given: OpenSSL writes a SEQUENCE-typed value
// verbatim, without adding a tag of its own.
X509AttributePtr verbatimAttribute(const char* oid, const QByteArray& encoding, const char* txt2objFailure,
                                   const char* createFailure, QString file, unsigned long line, QString function)
{
    // The 1 makes OpenSSL accept the dotted number form only and not look the text up as a name.
    Asn1ObjectPtr object(OBJ_txt2obj(oid, 1));
    if (!object)
        throw refusal(txt2objFailure, file, line, function);
    X509AttributePtr attribute(
        X509_ATTRIBUTE_create_by_OBJ(nullptr, object.get(), V_ASN1_SEQUENCE, bytesOf(encoding), int(encoding.size())));
    if (!attribute)
        throw refusal(createFailure, file, line, function);
    return attribute;
}

}

Pkcs10Request::Pkcs10Request() = default;

Pkcs10Request::~Pkcs10Request() = default;

// Uses no member, so it can be called before any part is set. A key pair mechanism other than RSA
// gets the same message as a missing public key does later.
void Pkcs10Request::checkMechanisms(CK_MECHANISM_TYPE generateKeyPairMechanism, CK_MECHANISM_TYPE digestMechanism,
                                    CK_MECHANISM_TYPE signingMechanism)
{
    // Only an RSA key pair gives a public key that the request can carry.
    if (generateKeyPairMechanism != CKM_RSA_PKCS_KEY_PAIR_GEN)
        PENVORA_REFUSE("EVP_PKEY is not set");
    if (signingMechanism != CKM_RSA_PKCS)
        throw unsupportedSigning(signingMechanism, PENVORA_SITE);
    if (!digestAlgorithm(digestMechanism))
        throw unsupportedDigest(digestMechanism, PENVORA_SITE);
}

// Expects the DER encoding of an X.501 name written as hex: "3000", for instance, becomes the
// bytes 30 00, a name without entries. It can be set once per object.
void Pkcs10Request::setSubject(const QString& hexSubject)
{
    if (_subject)
        PENVORA_REFUSE("X509_NAME is already set");
    const QByteArray der = QByteArray::fromHex(hexSubject.toUtf8());
    if (der.isEmpty())
        PENVORA_REFUSE("Unable to HEX decode subject");
    // d2i moves the pointer it is given past what it has read, so it gets a separate variable.
    const unsigned char* in = bytesOf(der);
    _subject.reset(d2i_X509_NAME(nullptr, &in, long(der.size())));
    if (!_subject)
        PENVORA_REFUSE("Unable to DER decode subject");
}

// Both numbers are read as unsigned with the most significant byte first; the exponent bytes 01 00
// 01 give 65537.
void Pkcs10Request::setRsaPublicKey(QByteArray& modulus, QByteArray& publicExponent)
{
    if (_publicKey)
        PENVORA_REFUSE("EVP_PKEY is already set");
    BignumPtr n(BN_bin2bn(bytesOf(modulus), int(modulus.size()), nullptr));
    if (!n)
        PENVORA_REFUSE("Unable to convert modulus to BIGNUM");
    BignumPtr e(BN_bin2bn(bytesOf(publicExponent), int(publicExponent.size()), nullptr));
    if (!e)
        PENVORA_REFUSE("Unable to convert exponent to BIGNUM");
    // The builder only refers to the numbers pushed into it, so n and e have to live until
    // OSSL_PARAM_BLD_to_param has made the final array.
    ParamBuildPtr builder(OSSL_PARAM_BLD_new());
    if (!builder)
        PENVORA_REFUSE("Unable to create OSSL_PARAM_BLD object");
    if (!OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()))
        PENVORA_REFUSE("Unable to create OSSL_PARAM object for modulus");
    if (!OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        PENVORA_REFUSE("Unable to create OSSL_PARAM object for exponent");
    ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params)
        PENVORA_REFUSE("Unable to create array of OSSL_PARAM objects");
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context)
        PENVORA_REFUSE("Unable to create EVP_PKEY_CTX object");
    if (EVP_PKEY_fromdata_init(context.get()) <= 0)
        PENVORA_REFUSE("Function EVP_PKEY_fromdata_init failed for public RSA key");
    // Stays a raw pointer until the call has succeeded, and is then handed to _publicKey, which
    // owns it from there.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        PENVORA_REFUSE("Function EVP_PKEY_fromdata failed for public RSA key");
    _publicKey.reset(key);
}

void Pkcs10Request::setKovDataAttibute(QByteArray& value)
{
    if (_kovDataAttribute)
        PENVORA_REFUSE("X509_ATTRIBUTE is already set for KovData attribute");
    // Written verbatim, the value would make the whole request unreadable unless it is exactly one element.
    const unsigned char* in = bytesOf(value);
    // Decoding moves the pointer to the end of the first element, so it must land exactly at the
    // end of the value. 30 03 02 01 05 passes; with one more byte behind it the pointer stops
    // short and the value is refused. An empty value does not decode at all.
    Asn1TypePtr element(d2i_ASN1_TYPE(nullptr, &in, long(value.size())));
    if (!element || in != bytesOf(value) + value.size())
        PENVORA_REFUSE("KovData attribute value is not one DER element");
    _kovDataAttribute =
        verbatimAttribute(kKovDataOid, value, "Function OBJ_txt2obj failed for KovData attribute",
                          "Function X509_ATTRIBUTE_create_by_OBJ failed for KovData attribute", PENVORA_SITE);
}

// Encodes a SEQUENCE of the integer 1, the provider name as a BMPString and an empty BIT STRING.
// For the name "AB" the parts are 02 01 01, then 1E 04 00 41 00 42, then 03 01 00: 12 bytes, which
// end up behind the header 30 0C.
void Pkcs10Request::setEnrollmentCspProviderAttribute(QString& provider)
{
    if (_enrollmentCspProviderAttribute)
        PENVORA_REFUSE("X509_ATTRIBUTE is already set for EnrollmentCspProvider attribute");

    Asn1IntegerPtr version(ASN1_INTEGER_new());
    if (!version)
        PENVORA_REFUSE("Function ASN1_INTEGER_new failed for EnrollmentCspProvider attribute");
    if (!ASN1_INTEGER_set(version.get(), 1))
        PENVORA_REFUSE("Function ASN1_INTEGER_set failed for EnrollmentCspProvider attribute");
    const QByteArray versionDer = derOf(version.get(), i2d_ASN1_INTEGER);
    if (versionDer.isEmpty())
        PENVORA_REFUSE("Function i2d_ASN1_INTEGER failed for EnrollmentCspProvider attribute");

    Asn1BmpStringPtr name(ASN1_BMPSTRING_new());
    if (!name)
        PENVORA_REFUSE("Function ASN1_BMPSTRING_new failed for EnrollmentCspProvider attribute");
    const QByteArray utf8 = provider.toUtf8();
    int unicodeLength = 0;
    OpensslBytesPtr unicode(OPENSSL_utf82uni(utf8.constData(), int(utf8.size()), nullptr, &unicodeLength));
    if (!unicode)
        PENVORA_REFUSE("Function OPENSSL_utf82uni failed for EnrollmentCspProvider attribute");
    const unsigned char* units = unicode.get();
    // The conversion appends a two-byte terminator and counts it. "AB" comes back as 6 bytes and
    // is cut to 4, since a BMPString carries its length and the terminator would become part of
    // the name.
    if (unicodeLength > 2 && units[unicodeLength - 1] == 0 && units[unicodeLength - 2] == 0)
        unicodeLength -= 2;
    if (!ASN1_STRING_set(name.get(), units, unicodeLength))
        PENVORA_REFUSE("Function ASN1_STRING_set failed for EnrollmentCspProvider attribute");
    const QByteArray nameDer = derOf(name.get(), i2d_ASN1_BMPSTRING);
    if (nameDer.isEmpty())
        PENVORA_REFUSE("Function i2d_ASN1_BMPSTRING failed for EnrollmentCspProvider attribute");

    // Left without content on purpose of the format: the element must be present, and encodes as
    // 03 01 00.
    Asn1BitStringPtr signature(ASN1_BIT_STRING_new());
    if (!signature)
        PENVORA_REFUSE("Function ASN1_BIT_STRING_new failed for EnrollmentCspProvider attribute");
    const QByteArray signatureDer = derOf(signature.get(), i2d_ASN1_BIT_STRING);
    if (signatureDer.isEmpty())
        PENVORA_REFUSE("Function i2d_ASN1_BIT_STRING failed for EnrollmentCspProvider attribute");

    // The three encodings wrapped as an OCTET STRING have the length header of the SEQUENCE; only the
    // tag differs.
    const QByteArray content = versionDer + nameDer + signatureDer;
    Asn1OctetStringPtr wrapper(ASN1_OCTET_STRING_new());
    if (!wrapper)
        PENVORA_REFUSE("Function ASN1_OCTET_STRING_new failed for EnrollmentCspProvider attribute");
    if (!ASN1_OCTET_STRING_set(wrapper.get(), bytesOf(content), int(content.size())))
        PENVORA_REFUSE("Function ASN1_OCTET_STRING_set failed for EnrollmentCspProvider attribute");
    QByteArray sequence = derOf(wrapper.get(), i2d_ASN1_OCTET_STRING);
    if (sequence.isEmpty())
        PENVORA_REFUSE("Function i2d_ASN1_OCTET_STRING failed for EnrollmentCspProvider attribute");
    // Turns the tag 04 into 30; the length bytes and the content behind it stay as they are.
    sequence[0] = char(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED);

    _enrollmentCspProviderAttribute = verbatimAttribute(
        kEnrollmentCspProviderOid, sequence, "Function OBJ_txt2obj failed for EnrollmentCspProvider attribute",
        "Function X509_ATTRIBUTE_create_by_OBJ failed for EnrollmentCspProvider attribute", PENVORA_SITE);
}

// Assembles the request and returns the part that the signature has to cover. It succeeds once per
// object; the subject and the public key are required, the attributes are added only if they were
// set.
QByteArray Pkcs10Request::getDerEncodedCertificationRequestInfo()
{
    if (_request)
        PENVORA_REFUSE("X509_REQ is already set");
    if (!_subject)
        PENVORA_REFUSE("X509_NAME is not set");
    if (!_publicKey)
        PENVORA_REFUSE("EVP_PKEY is not set");

    X509ReqPtr built(X509_REQ_new());
    if (!built)
        PENVORA_REFUSE("Unable to allocate X509_REQ structure");
    // Version 1 of the format is encoded as 0.
    if (!X509_REQ_set_version(built.get(), 0))
        PENVORA_REFUSE("Function X509_REQ_set_version failed");
    if (!X509_REQ_set_subject_name(built.get(), _subject.get()))
        PENVORA_REFUSE("Function X509_REQ_set_subject_name failed");
    if (!X509_REQ_set_pubkey(built.get(), _publicKey.get()))
        PENVORA_REFUSE("Function X509_REQ_set_pubkey failed");
    // add1 stores a copy, so the attribute members keep their own objects.
    if (_kovDataAttribute && !X509_REQ_add1_attr(built.get(), _kovDataAttribute.get()))
        PENVORA_REFUSE("Function X509_REQ_add1_attr failed for KovData attribute");
    if (_enrollmentCspProviderAttribute && !X509_REQ_add1_attr(built.get(), _enrollmentCspProviderAttribute.get()))
        PENVORA_REFUSE("Function X509_REQ_add1_attr failed for EnrollmentCspProvider attribute");
    const QByteArray info = derOf(built.get(), i2d_re_X509_REQ_tbs);
    if (info.isEmpty())
        PENVORA_REFUSE("Unable to DER encode X509_REQ_INFO structure");
    // Kept only after the encoding has succeeded. If a step above throws, _request stays empty and
    // the call can be repeated, for example once a missing subject has been set.
    _request = std::move(built);
    return info;
}

// Takes a finished digest and adds the identifier of its algorithm. CKM_RSA_PKCS only pads and
// signs what it is given, so without this wrapping the signature would not say which digest was
// used and would fail verification.
QByteArray Pkcs10Request::createPkcs1DigestInfo(const QByteArray& digest, CK_MECHANISM_TYPE digestMechanism)
{
    const DigestAlgorithm* algorithm = digestAlgorithm(digestMechanism);
    if (!algorithm)
        throw AppException(QObject::tr("AlgorithmNotSupported").arg(QStringLiteral("digest")), PENVORA_SITE, QString());
    return Pkcs11SignatureGenerator::createPkcs1DigestInfo(digest, algorithm->digestNid);
}

// The digest mechanism must be the one used for the DigestInfo, because it decides which algorithm
// the request names. With SHA-256 in one place and SHA-384 in the other, the verification at the
// end refuses the signature.
void Pkcs10Request::setSignature(QByteArray signature, ulong digestMechanism, ulong signingMechanism)
{
    if (signingMechanism != CKM_RSA_PKCS)
        throw unsupportedSigning(signingMechanism, PENVORA_SITE);
    const DigestAlgorithm* algorithm = digestAlgorithm(digestMechanism);
    if (!algorithm)
        throw unsupportedDigest(digestMechanism, PENVORA_SITE);
    if (!_request)
        PENVORA_REFUSE("X509_REQ is not set");

    X509AlgorPtr signatureAlgorithm(X509_ALGOR_new());
    if (!signatureAlgorithm)
        PENVORA_REFUSE("Unable to allocate X509_ALGOR structure");
    // The explicit NULL parameter is part of the algorithm identifier for RSA signatures of this
    // kind.
    if (!X509_ALGOR_set0(signatureAlgorithm.get(), OBJ_nid2obj(algorithm->signatureNid), V_ASN1_NULL, nullptr))
        PENVORA_REFUSE("Function X509_ALGOR_set0 failed");
    // set1 copies the algorithm, so the local object is still freed here.
    if (!X509_REQ_set1_signature_algo(_request.get(), signatureAlgorithm.get()))
        PENVORA_REFUSE("Function X509_REQ_set1_signature_algo failed");

    Asn1BitStringPtr bits(ASN1_BIT_STRING_new());
    if (!bits)
        PENVORA_REFUSE("Unable to allocate ASN1_BIT_STRING structure");
    if (!ASN1_BIT_STRING_set(bits.get(), reinterpret_cast<unsigned char*>(signature.data()), int(signature.size())))
        PENVORA_REFUSE("Unable to set ASN1 BIT STRING");
    // No unused bits: without this flag OpenSSL would count trailing zero bits of the signature as unused.
    bits->flags = (bits->flags & ~0x07) | ASN1_STRING_FLAG_BITS_LEFT;
    // set0 takes the bit string over without copying, hence release(); if the local pointer kept
    // it, it would be freed twice.
    X509_REQ_set0_signature(_request.get(), bits.release());

    // A signature made by another key, or over other bytes, would give out a request no CA accepts.
    if (X509_REQ_verify(_request.get(), _publicKey.get()) != 1)
        PENVORA_REFUSE("Signature of X509_REQ does not verify with its public key");
}

// Meant to be called after setSignature. It does not throw: without a request, or if writing
// fails, the result is empty, and the caller has to test for that.
QByteArray Pkcs10Request::getPemEncodedCertificationRequest()
{
    if (!_request)
        return QByteArray();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509_REQ(bio.get(), _request.get()))
        return QByteArray();
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied into the returned array
    // before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0)
        return QByteArray();
    return QByteArray(data, int(length));
}
