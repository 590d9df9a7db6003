/*
 * Holds one certificate together with the revocation data that came with it, filled from a JSON
 * object. The certificate is read first and then either an OCSP response or a CRL, with a type tag
 * stored beside the bytes. Missing nodes and an unreadable certificate throw, whereas revocation
 * data that decodes to nothing is stored and shows up through isNull.
 */
#include "core/responsesigningcertificate.h"

#include "core/appexception.h"

#include <QJsonValue>

// The OCSP tag is only a starting value; with no bytes beside it the object counts as null.
ResponseSigningCertificate::ResponseSigningCertificate() : _revocationData(RevocationData::OCSP, QByteArray()) { }

void ResponseSigningCertificate::deserialize(const QJsonObject& json)
{
    const QJsonValue certificate = json.value(QStringLiteral("Certificate"));
    if (!certificate.isString())
        throw AppException(
            QStringLiteral("JSON node %1 is missing or has invalid value").arg(QStringLiteral("Certificate")),
            PENVORA_SITE, AppException::defaultGeneralMessage());
    // The node holds the bare base64 body, so the PEM boundary lines are put around it for the
    // parser.
    const QByteArray pem = QByteArrayLiteral("-----BEGIN CERTIFICATE-----\n") + certificate.toString().toUtf8()
                           + QByteArrayLiteral("\n-----END CERTIFICATE-----\n");
    const X509Certificate2Ultra parsed(pem, QSsl::Pem);
    if (parsed.isNull())
        throw AppException(QStringLiteral("JSON node %1 has invalid value").arg(QStringLiteral("Certificate")),
                           PENVORA_SITE, AppException::defaultGeneralMessage());
    // Set before the revocation nodes are examined, so an exception below leaves the new
    // certificate beside the previous revocation data.
    _certificate = parsed;

    const QJsonValue ocsp = json.value(QStringLiteral("OcspResponse"));
    const QJsonValue crl = json.value(QStringLiteral("Crl"));
    // OCSP wins when both nodes are strings. A node of another type counts as absent, so a null
    // OcspResponse with a string Crl selects the CRL.
    if (ocsp.isString())
        _revocationData = qMakePair(RevocationData::OCSP, QByteArray::fromBase64(ocsp.toString().toUtf8()));
    else if (crl.isString())
        _revocationData = qMakePair(RevocationData::CRL, QByteArray::fromBase64(crl.toString().toUtf8()));
    else
        throw AppException(QStringLiteral("JSON nodes %1 and %2 are missing or have invalid value")
                               .arg(QStringLiteral("OCSP Response"), QStringLiteral("CRL")),
                           PENVORA_SITE, AppException::defaultGeneralMessage());
}

// The reference gives direct access to the member, so a caller's change alters this object and the
// reference must not outlive it.
X509Certificate2Ultra& ResponseSigningCertificate::getCertificate()
{
    return _certificate;
}

QPair<RevocationData, QByteArray>& ResponseSigningCertificate::getRevocationData()
{
    return _revocationData;
}

// The type tag takes part, so equal bytes held once as OCSP and once as CRL make two different
// objects.
bool ResponseSigningCertificate::operator==(const ResponseSigningCertificate& other) const
{
    return _certificate == other._certificate && _revocationData.first == other._revocationData.first
           && _revocationData.second == other._revocationData.second;
}

bool ResponseSigningCertificate::operator!=(const ResponseSigningCertificate& other) const
{
    return !(*this == other);
}

// Either half missing is enough: a certificate without revocation bytes is null too.
bool ResponseSigningCertificate::isNull() const
{
    return _certificate.isNull() || _revocationData.second.isEmpty();
}

// Only OCSP is tested for, so the other type is what gets the CRL label.
QString ResponseSigningCertificate::toString() const
{
    return QStringLiteral("Cert: ") + _certificate.toText() + QStringLiteral("\nRevocation type: ")
           + (_revocationData.first == RevocationData::OCSP ? QStringLiteral("OCSP") : QStringLiteral("CRL"))
           + QStringLiteral("\nRevocation data: ") + QString::fromUtf8(_revocationData.second);
}
