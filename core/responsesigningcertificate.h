#pragma once

#include "core/penvoraglobal.h"
#include "core/x509certificate2ultra.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPair>

// The kind of revocation data that travels with the response-signing certificate.
enum class RevocationData {
    OCSP = 0, // DER BasicOCSPResponse
    CRL = 1, // DER CertificateList
};

// The certificate a page's server will sign its answers with, and its revocation data.
class PENVORA_EXPORT ResponseSigningCertificate
{
public:
    ResponseSigningCertificate();

    void deserialize(const QJsonObject& json);

    X509Certificate2Ultra& getCertificate();
    QPair<RevocationData, QByteArray>& getRevocationData();

    bool operator==(const ResponseSigningCertificate& other) const;
    bool operator!=(const ResponseSigningCertificate& other) const;
    bool isNull() const;
    QString toString() const;

private:
    X509Certificate2Ultra _certificate;
    QPair<RevocationData, QByteArray> _revocationData;
};
