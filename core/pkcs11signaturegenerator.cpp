/*
 * Signs a hash with a private key held on a PKCS#11 token and returns the signature only once it
 * verifies against the certificate's public key. Control runs from signHash, which settles slot,
 * login and a short-lived signing session, to signInSession, which finds the key, picks the
 * mechanism by key type and checks the result. The login lives in a separate session kept in the
 * library's sessionMap, so it outlasts the single signature. For batch signing, the slot, token
 * and key details of the first success are cached and later calls skip the lookups.
 */
#include "core/pkcs11signaturegenerator.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "core/opensslsupport.h"
#include "core/pkcs11library.h"

#include <QDebug>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace {

// A message meant for the user: the translated text and no general message.
AppException userFailure(const QString& message, QString file, unsigned long line, QString function)
{
    return AppException(message, std::move(file), line, std::move(function), QString());
}

AppException algorithmNotSupported(QString file, unsigned long line, QString function)
{
    return userFailure(QObject::tr("AlgorithmNotSupported").arg(QStringLiteral("digest")), std::move(file), line,
                       std::move(function));
}

// Ties a digest to its encoding: hashLength is in bytes, prefix is hex text decoded on use, and
// name serves the error message for a hash of the wrong length.
struct DigestInfoPrefix
{
    int nid;
    const char* name;
    int hashLength;
    const char* prefix;
};

// DER of the DigestInfo up to its OCTET STRING contents (PKCS #1 v1.5).
const DigestInfoPrefix kDigestInfoPrefixes[] = {
    {NID_sha1, "SHA1", 20, "3021300906052b0e03021a05000414"},
    {NID_sha256, "SHA256", 32, "3031300d060960864801650304020105000420"},
    {NID_sha384, "SHA384", 48, "3041300d060960864801650304020205000430"},
    {NID_sha512, "SHA512", 64, "3051300d060960864801650304020305000440"},
};

struct HashOid
{
    const char* oid;
    int nid;
};

// A digest added here also needs a row in kDigestInfoPrefixes; without one, EC keys would sign
// with it while RSA keys fail with the unsupported-algorithm error.
const HashOid kHashOids[] = {
    {"1.3.14.3.2.26", NID_sha1},
    {"2.16.840.1.101.3.4.2.1", NID_sha256},
    {"2.16.840.1.101.3.4.2.2", NID_sha384},
    {"2.16.840.1.101.3.4.2.3", NID_sha512},
};

}

// The public key is decoded from this->certificate because the parameter of the same name has been
// moved from by then. Members initialize in declaration order, so certificate must be declared
// before _publicKey. The library pointer is stored as given and has to stay valid for as long as
// signatures are made.
Pkcs11SignatureGenerator::Pkcs11SignatureGenerator(Pkcs11Library* library, QString tokenLabel, QString tokenSerial,
                                                   X509Certificate2Ultra certificate, SignatureType signatureType)
    : QObject(nullptr), library(library), tokenLabel(std::move(tokenLabel)), tokenSerial(std::move(tokenSerial)),
      certificate(std::move(certificate)), signatureType(signatureType), _publicKey(decodePublicKey(this->certificate))
{
}

// QObject itself cannot be copied, so the copy gets a fresh, parentless base. The decoded public
// key is shared rather than decoded again, while the cache is not carried over.
Pkcs11SignatureGenerator::Pkcs11SignatureGenerator(const Pkcs11SignatureGenerator& other)
    : QObject(nullptr), library(other.library), tokenLabel(other.tokenLabel), tokenSerial(other.tokenSerial),
      certificate(other.certificate), signatureType(other.signatureType), _publicKey(other._publicKey)
{
}

// The certificate never changes, so its public key is decoded once, for every signature's check.
std::shared_ptr<EVP_PKEY> Pkcs11SignatureGenerator::decodePublicKey(const X509Certificate2Ultra& certificate)
{
    const X509Ptr x509(certificate.toX509());
    EVP_PKEY* key = x509 ? X509_get_pubkey(x509.get()) : nullptr;
    // X509_get_pubkey returns a reference the caller must free, hence the deleter. A certificate
    // that cannot be parsed gives null instead of an exception here; verifyHash then rejects
    // signatures made with it.
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

QString Pkcs11SignatureGenerator::getTokenLabel() const
{
    return tokenLabel;
}

QString Pkcs11SignatureGenerator::getTokenSerial() const
{
    return tokenSerial;
}

X509Certificate2Ultra Pkcs11SignatureGenerator::getCertificate() const
{
    return certificate;
}

// Failures surface as exceptions, so a returned array is a signature that passed verification:
// PKCS #1 v1.5 bytes for RSA, DER for EC.
QByteArray Pkcs11SignatureGenerator::signHash(const QByteArray& hash, const QString& hashOid)
{
    CK_SLOT_ID slotId = 0;
    if (cache) {
        qInfo() << "Using cached artifacts in order to optimize PKCS#11 library performance";
        slotId = cache->slotId;
    } else if (!findSlot(tokenLabel, tokenSerial, &slotId)) {
        throw userFailure(QObject::tr("SigningCertificateUnavailable"), PENVORA_SITE);
    }
    const Pkcs11SlotInfo slotInfo = cache ? cache->slotInfo : library->getSlotInfo(slotId);
    const Pkcs11TokenInfo tokenInfo = cache ? cache->tokenInfo : library->getTokenInfo(slotId);

    const CK_SESSION_HANDLE session = loginSession(slotId);
    // Login state in PKCS#11 is shared by all of an application's sessions with a token, so
    // logging in on this session also covers the signing session opened next.
    if (!library->isUserLoggedIn(session))
        library->login(session, slotInfo, tokenInfo, true);

    const CK_SESSION_HANDLE signingSession = library->openReadOnlySession(slotInfo.getSlotId());
    // The zero handle, false and CKK_RSA are placeholders that signInSession overwrites through
    // the reference.
    Cache found{slotId, slotInfo, tokenInfo, 0, false, CKK_RSA};
    QByteArray result;
    try {
        result = signInSession(signingSession, hash, hashOid, slotInfo, tokenInfo, found);
    } catch (...) {
        // The session must not outlive a failed signature; its own close failure would hide the cause.
        runRecoverable<Caught::AppExceptionOnly>(Q_FUNC_INFO, [&] { library->closeSession(signingSession); });
        throw;
    }
    // Closing this session does not end the login, because the token is logged out only when its
    // last session closes and the login session stays open.
    library->closeSession(signingSession);

    // Reached only after signing, verification and closing have succeeded, so a failed attempt
    // leaves nothing behind for the next call to reuse.
    if (signatureType == SignatureType::Batch && !cache) {
        qInfo() << "Caching artifacts in order to optimize PKCS#11 library performance";
        cache = found;
    }
    return result;
}

// The session that holds the token's login: the one a listing left, or a new one that stays with the
// module object.
CK_SESSION_HANDLE Pkcs11SignatureGenerator::loginSession(CK_SLOT_ID slotId)
{
    const auto existing = library->sessionMap.constFind(slotId);
    if (existing != library->sessionMap.constEnd())
        return existing.value();
    const CK_SESSION_HANDLE session = library->openReadOnlySession(slotId);
    library->sessionMap.insert(slotId, session);
    return session;
}

// Fills found from the cache or from the token, then signs. The caller owns the session and closes
// it on both success and failure.
QByteArray Pkcs11SignatureGenerator::signInSession(CK_SESSION_HANDLE session, const QByteArray& hash,
                                                   const QString& hashOid, const Pkcs11SlotInfo& slotInfo,
                                                   const Pkcs11TokenInfo& tokenInfo, Cache& found)
{
    if (cache) {
        found.privateKey = cache->privateKey;
        found.alwaysAuthenticate = cache->alwaysAuthenticate;
    } else {
        found.privateKey = findPrivateKey(session, certificate.derData());
        if (found.privateKey == 0)
            throw userFailure(QObject::tr("SigningCertificateUnavailable"), PENVORA_SITE);
        found.alwaysAuthenticate = library->getCkaAlwaysAuthenticateValue(session, found.privateKey);
    }
    // Resolved before the key is used, so an unknown digest OID throws without a signing operation
    // on the token, for EC keys as well.
    const int nid = hashOidToNID(hashOid);
    found.keyType = cache ? cache->keyType : getCkaKeyTypeValue(session, found.privateKey);

    QByteArray result;
    if (found.keyType == CKK_RSA) {
        // CKM_RSA_PKCS applies the padding but does not name the digest, so the input must already
        // be a DigestInfo. ECDSA below takes the bare hash.
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        result = library->signHash(session, found.privateKey, &mechanism, createPkcs1DigestInfo(hash, nid),
                                   found.alwaysAuthenticate, slotInfo, tokenInfo);
    } else if (found.keyType == CKK_EC) {
        CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
        const QByteArray raw = library->signHash(session, found.privateKey, &mechanism, hash, found.alwaysAuthenticate,
                                                 slotInfo, tokenInfo);
        if (!encodeEcdsaSignature(raw, result))
            throw AppException(QStringLiteral("Unable to encode signature"), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
    } else {
        throw userFailure(QObject::tr("UnsupportedPrivateKey"), PENVORA_SITE);
    }

    // The key was matched by CKA_ID alone, which does not prove it belongs to the certificate.
    // This check catches a wrong key before its signature leaves the class.
    if (!verifyHash(result, hash, nid, found.keyType))
        throw userFailure(QObject::tr("SignedHashMismatch"), PENVORA_SITE);
    return result;
}

// Puts the digest's DER prefix before the hash. For SHA256 the prefix is 19 bytes and the hash 32,
// giving 51 bytes to sign.
QByteArray Pkcs11SignatureGenerator::createPkcs1DigestInfo(const QByteArray& hash, int nid)
{
    for (const DigestInfoPrefix& digest : kDigestInfoPrefixes) {
        if (digest.nid != nid)
            continue;
        // The prefix has the hash length encoded in it, so a hash of another size would yield
        // malformed DER.
        if (hash.size() != digest.hashLength)
            throw userFailure(QObject::tr("InvalidLengthOfHash").arg(QLatin1String(digest.name)), PENVORA_SITE);
        return QByteArray::fromHex(digest.prefix) + hash;
    }
    throw algorithmNotSupported(PENVORA_SITE);
}

bool Pkcs11SignatureGenerator::findSlot(const QString& label, const QString& serial, CK_SLOT_ID_PTR slotId)
{
    // CK_TRUE limits the list to slots with a token present. The first slot matching both label
    // and serial wins.
    for (const CK_SLOT_ID slot : library->getSlots(CK_TRUE)) {
        bool matches = false;
        // One token that cannot be read should not end the search; matches stays false for it and
        // the next slot is tried.
        runRecoverable(Q_FUNC_INFO, [&] {
            const Pkcs11TokenInfo token = library->getTokenInfo(slot);
            // Token fields are blank-padded to a fixed width, so they are trimmed before
            // comparing. The label and serial passed in are compared as they are and must carry no
            // padding.
            matches = token.getLabel().trimmed() == label && token.getSerialNumber().trimmed() == serial;
        });
        if (matches) {
            *slotId = slot;
            return true;
        }
    }
    qInfo() << "Matching slot not found";
    return false;
}

// Goes from certificate to key in two steps: find the certificate object whose value equals the
// DER exactly, then the private key with the same CKA_ID. Returns 0, which is no valid object
// handle, when either step finds nothing.
CK_OBJECT_HANDLE Pkcs11SignatureGenerator::findPrivateKey(CK_SESSION_HANDLE session, const QByteArray& certificateDer)
{
    CK_BBOOL onToken = CK_TRUE;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    // CK_ATTRIBUTE wants a non-const pointer, hence the local copy, which must outlive the search.
    QByteArray der(certificateDer);
    CK_ATTRIBUTE certificateTemplate[] = {
        {CKA_TOKEN, &onToken, sizeof(onToken)},
        {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
        {CKA_CERTIFICATE_TYPE, &certificateType, sizeof(certificateType)},
        {CKA_VALUE, der.data(), static_cast<CK_ULONG>(der.size())},
    };
    const QList<CK_OBJECT_HANDLE> certificates = library->findObjects(session, certificateTemplate, 4);
    if (certificates.isEmpty()) {
        qInfo() << "Matching certificate not found";
        return 0;
    }

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // The same certificate may be stored more than once, and a copy whose ID leads to no key just
    // moves the search to the next. With several keys under one ID, the first is used.
    for (const CK_OBJECT_HANDLE certificateObject : certificates) {
        QByteArray id = library->getAttributeValue(session, certificateObject, CKA_ID);
        CK_ATTRIBUTE keyTemplate[] = {
            {CKA_TOKEN, &onToken, sizeof(onToken)},
            {CKA_CLASS, &keyClass, sizeof(keyClass)},
            {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
        };
        const QList<CK_OBJECT_HANDLE> keys = library->findObjects(session, keyTemplate, 3);
        if (keys.size() > 1)
            qInfo() << "More than one matching private key found";
        if (!keys.isEmpty())
            return keys.first();
        qInfo() << "Matching private key not found";
    }
    qInfo() << "Matching private key not found";
    return 0;
}

// The value is as wide as the platform's CK_KEY_TYPE; anything else is taken for RSA.
CK_KEY_TYPE Pkcs11SignatureGenerator::getCkaKeyTypeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey)
{
    // Stays RSA if reading the attribute fails. Should the certificate in fact hold an EC key,
    // verifyHash fails when setting RSA padding, so the wrong guess cannot yield an accepted
    // signature.
    CK_KEY_TYPE keyType = CKK_RSA;
    runRecoverable(Q_FUNC_INFO, [&] {
        const QByteArray value = library->getAttributeValue(session, privateKey, CKA_KEY_TYPE);
        if (value.size() == static_cast<qsizetype>(sizeof(CK_KEY_TYPE)))
            std::memcpy(&keyType, value.constData(), sizeof(keyType));
    });
    return keyType;
}

int Pkcs11SignatureGenerator::hashOidToNID(const QString& hashOid)
{
    for (const HashOid& known : kHashOids) {
        if (hashOid == QLatin1String(known.oid))
            return known.nid;
    }
    throw algorithmNotSupported(PENVORA_SITE);
}

// Returns false for a missing public key, an OpenSSL setup error or a mismatch alike, and throws
// only for a key type other than RSA or EC.
bool Pkcs11SignatureGenerator::verifyHash(const QByteArray& signature, const QByteArray& hash, int nid,
                                          CK_KEY_TYPE keyType) const
{
    if (keyType != CKK_RSA && keyType != CKK_EC)
        throw userFailure(QObject::tr("UnsupportedPrivateKey"), PENVORA_SITE);
    if (!_publicKey)
        return false;
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(_publicKey.get(), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) <= 0)
        return false;
    // With the digest set, OpenSSL checks the DigestInfo inside the RSA signature against the
    // plain hash. These settings must follow EVP_PKEY_verify_init. EC needs neither and expects
    // the DER form of the signature.
    if (keyType == CKK_RSA) {
        const EVP_MD* digest = EVP_get_digestbynid(nid);
        if (!digest || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0
            || EVP_PKEY_CTX_set_signature_md(context.get(), digest) <= 0)
            return false;
    }
    // The result is 1 for a valid signature, 0 for a mismatch and may be negative on error, so
    // only 1 counts.
    return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                           static_cast<size_t>(signature.size()),
                           reinterpret_cast<const unsigned char*>(hash.constData()), static_cast<size_t>(hash.size()))
           == 1;
}

// r || s as a DER ECDSA-Sig-Value, each the length of half the raw value; a byte left over by an odd
// length belongs to neither, so such a signature fails the check against the certificate.
bool Pkcs11SignatureGenerator::encodeEcdsaSignature(const QByteArray& raw, QByteArray& der)
{
    // A 64-byte raw signature splits into r from bytes 0 to 31 and s from bytes 32 to 63.
    const int half = static_cast<int>(raw.size() / 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    BignumPtr r(BN_bin2bn(bytes, half, nullptr));
    BignumPtr s(BN_bin2bn(bytes + half, half, nullptr));
    EcdsaSigPtr signature(ECDSA_SIG_new());
    if (!r || !s || !signature || !ECDSA_SIG_set0(signature.get(), r.get(), s.get()))
        return false;
    // ECDSA_SIG_set0 took ownership of both numbers, so the smart pointers must let go or they
    // would be freed twice. When it fails they still own them, which is why this comes after the
    // check.
    r.release();
    s.release();
    const int length = i2d_ECDSA_SIG(signature.get(), nullptr);
    if (length <= 0)
        return false;
    QByteArray encoded(length, '\0');
    // i2d_ECDSA_SIG advances the pointer it is given, so it gets this separate one. The earlier
    // call with null only measured the length.
    auto* out = reinterpret_cast<unsigned char*>(encoded.data());
    if (i2d_ECDSA_SIG(signature.get(), &out) != length)
        return false;
    der = encoded;
    return true;
}
