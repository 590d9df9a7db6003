#pragma once

#include "core/cowner.h"
#include "core/penvoraglobal.h"
#include "core/x509certificate2ultra.h"

#include <QList>
#include <QString>

#include <openssl/cms.h>

class QXmlStreamReader;
class Response;

// A built-in group of trust anchors: root first, then intermediates; the last one issues signers.
struct TrustGroup
{
    QString name;
    QList<X509Certificate2Ultra> chain;
};

// Checks one CMS-signed server message and hands out its content, signer and admitting chain.
class PENVORA_EXPORT ResponseCryptoProcessor
{
public:
    ResponseCryptoProcessor();
    ~ResponseCryptoProcessor();

    // A signing-session answer: the XML envelope with the base64 CMS message in "Data".
    void processResponse(const QString& xml);
    // A PKCS#11 operation request: the base64 CMS message alone.
    void processSignedContent(const QString& base64);

    QString getContent() const;
    X509Certificate2Ultra getServerCertificate() const;
    QList<X509Certificate2Ultra> getCertificateChain() const;

private:
    Q_DISABLE_COPY(ResponseCryptoProcessor)

    void initTrustGroups();
    void deserializeResponse(Response* response, QXmlStreamReader* reader);
    void processCmsSignedData(const QByteArray& data);
    X509Certificate2Ultra verifyCmsSignature(CMS_ContentInfo* cms);
    // MD5 and SHA-1 digests and keys under 112 bits of security are refused, whatever the chain.
    void refuseWeakSignature(CMS_ContentInfo* cms);
    void verifyServerCertificate();

    QString _policy;
    QList<TrustGroup> _trustGroups;
    X509Certificate2Ultra _serverCertificate;
    QList<X509Certificate2Ultra> _certificateChain;
    QString _content;
    // The signer as the message holds it, decoded once.
    X509Ptr _signer;
};
