#pragma once

#include "core/cowner.h"
#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QString>

// A PKCS#10 certification request for a key pair on a token. It holds only public material: the
// token digests the request info and signs the DigestInfo, and the signature is set back here.
// Every part can be set once.
class PENVORA_EXPORT Pkcs10Request
{
public:
    Pkcs10Request();
    Pkcs10Request(const Pkcs10Request&) = delete;
    Pkcs10Request& operator=(const Pkcs10Request&) = delete;
    ~Pkcs10Request();

    // Refuses mechanisms this builder cannot make a request for, so that nothing is generated on the
    // token for a request that could never be finished.
    static void checkMechanisms(CK_MECHANISM_TYPE generateKeyPairMechanism, CK_MECHANISM_TYPE digestMechanism,
                                CK_MECHANISM_TYPE signingMechanism);

    // The hexadecimal text of a DER Name; characters that are no hexadecimal digits are skipped.
    void setSubject(const QString& hexSubject);
    void setRsaPublicKey(QByteArray& modulus, QByteArray& publicExponent);
    // The value must be one complete DER element; it is taken verbatim.
    void setKovDataAttibute(QByteArray& value);
    void setEnrollmentCspProviderAttribute(QString& provider);
    QByteArray getDerEncodedCertificationRequestInfo();
    static QByteArray createPkcs1DigestInfo(const QByteArray& digest, CK_MECHANISM_TYPE digestMechanism);
    // The signature must verify with the request's own public key.
    void setSignature(QByteArray signature, ulong digestMechanism, ulong signingMechanism);
    // Empty when the request cannot be written.
    QByteArray getPemEncodedCertificationRequest();

private:
    X509NamePtr _subject;
    EvpPkeyPtr _publicKey;
    X509AttributePtr _kovDataAttribute;
    X509AttributePtr _enrollmentCspProviderAttribute;
    X509ReqPtr _request;
};
