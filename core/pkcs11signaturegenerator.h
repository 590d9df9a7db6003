#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"
#include "core/signaturetype.h"
#include "core/x509certificate2ultra.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

struct evp_pkey_st;

class Pkcs11Library;

// Signs a server-prepared hash with the token key of one certificate. In batch mode what the first
// signature found (slot, descriptions, key) is kept, so the later documents skip the searches.
class PENVORA_EXPORT Pkcs11SignatureGenerator : public QObject
{
    Q_OBJECT

public:
    Pkcs11SignatureGenerator(Pkcs11Library* library, QString tokenLabel, QString tokenSerial,
                             X509Certificate2Ultra certificate, SignatureType signatureType);
    // The copy starts without the batch cache.
    Pkcs11SignatureGenerator(const Pkcs11SignatureGenerator& other);

    QString getTokenLabel() const;
    QString getTokenSerial() const;
    X509Certificate2Ultra getCertificate() const;

    // The PKCS #1 v1.5 value for an RSA key, the DER ECDSA-Sig-Value for an EC key; always verified
    // with the certificate before it is returned.
    QByteArray signHash(const QByteArray& hash, const QString& hashOid);

    static QByteArray createPkcs1DigestInfo(const QByteArray& hash, int nid);

private:
    struct Cache
    {
        CK_SLOT_ID slotId;
        Pkcs11SlotInfo slotInfo;
        Pkcs11TokenInfo tokenInfo;
        CK_OBJECT_HANDLE privateKey;
        bool alwaysAuthenticate;
        CK_KEY_TYPE keyType;
    };

    bool findSlot(const QString& label, const QString& serial, CK_SLOT_ID_PTR slotId);
    CK_SESSION_HANDLE loginSession(CK_SLOT_ID slotId);
    QByteArray signInSession(CK_SESSION_HANDLE session, const QByteArray& hash, const QString& hashOid,
                             const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, Cache& found);
    CK_OBJECT_HANDLE findPrivateKey(CK_SESSION_HANDLE session, const QByteArray& certificateDer);
    CK_KEY_TYPE getCkaKeyTypeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey);
    static int hashOidToNID(const QString& hashOid);
    bool verifyHash(const QByteArray& signature, const QByteArray& hash, int nid, CK_KEY_TYPE keyType) const;
    static bool encodeEcdsaSignature(const QByteArray& raw, QByteArray& der);
    static std::shared_ptr<evp_pkey_st> decodePublicKey(const X509Certificate2Ultra& certificate);

    Pkcs11Library* library;
    QString tokenLabel;
    QString tokenSerial;
    X509Certificate2Ultra certificate;
    SignatureType signatureType;
    std::optional<Cache> cache;
    // Null when the certificate has no usable key: every check then fails.
    std::shared_ptr<evp_pkey_st> _publicKey;
};
