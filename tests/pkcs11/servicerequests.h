#pragma once

#include "tests/support/devpki.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Operation requests as a page's server sends them, and the page's properties objects.
namespace servicerequests {

// The base64 CMS SignedData over the request text, as `openssl cms -sign -nodetach -binary` makes it.
inline QString signedRequest(const QString& xml, const QString& signer = QStringLiteral("signer2"))
{
    return QString::fromLatin1(devpki::signCms(xml.toUtf8(), {signer}).toBase64());
}

// The response-signing certificate object of a devpki certificate with a revocation fixture.
inline QJsonObject signingCertificate(const QString& name = QStringLiteral("signer2"),
                                      const QString& revocationKey = QStringLiteral("OcspResponse"),
                                      const QString& revocationFixture = QStringLiteral("ocsp-good"))
{
    return QJsonObject{
        {QStringLiteral("Certificate"), QString::fromLatin1(devpki::der(name).toBase64())},
        {revocationKey, QString::fromLatin1(devpki::fixture(revocationFixture).toBase64())},
    };
}

// The module element of a 2026-02-04 request naming one module location.
inline QString library(const QString& modulePath, bool allowManualSelection = false)
{
    return QStringLiteral("<Pkcs11Library><Locations><Location><Path>%1</Path><Architecture>both</Architecture>"
                          "</Location></Locations><Pin1Name>PIN</Pin1Name><Pin2Name>QPIN</Pin2Name>"
                          "<ShowPinForm>false</ShowPinForm><AllowManualSelection>%2</AllowManualSelection>"
                          "<VendorExtensions></VendorExtensions></Pkcs11Library>")
        .arg(modulePath, allowManualSelection ? QStringLiteral("true") : QStringLiteral("false"));
}

inline QString json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}
