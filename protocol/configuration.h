#pragma once

#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QList>
#include <QString>

class Pkcs11CertStore;

// The signing choice of an earlier session (module, token, certificate, save-PIN option), which the
// signing host keeps between sessions as XML.
class PENVORA_EXPORT Configuration
{
public:
    Configuration();

    QString serialize() const;
    static Configuration deserialize(QString xml);
    bool isValid() const;
    bool isUsableWith(const QList<Pkcs11CertStore*>& stores) const;
    // The generation of a stored text, 0 to 5; serialize writes generation 5.
    static int detectVersion(const QString& text);

    QString pkcs11Library;
    QString pkcs11TokenLabel;
    QString pkcs11TokenSerial;
    // Only texts of the older form carry the certificate itself; it is never written.
    QByteArray signingCertificate;
    QString signingCertificateDigest;
    bool savePinOption;
};
