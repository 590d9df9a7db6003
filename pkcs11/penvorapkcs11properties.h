#pragma once

#include "core/penvoraglobal.h"
#include "core/responsesigningcertificate.h"

#include <QString>

// The process-wide settings of the PKCS#11 operations, set by a page through "SetProperty". They
// belong to the process, so they outlive each operation service object. Main thread only.
class PENVORA_EXPORT PenvoraPkcs11Properties
{
public:
    PenvoraPkcs11Properties();

    static PenvoraPkcs11Properties* instance();
    // Copies the edited record into the instance.
    static void commit(const PenvoraPkcs11Properties& properties);

    QString getLanguage() const;
    void setLanguage(const QString& language);
    int getMinimalWindowDisplayTime() const;
    void setMinimalWindowDisplayTime(int milliseconds);
    ResponseSigningCertificate& getResponseSigningCertificate();
    void setResponseSigningCertificate(const ResponseSigningCertificate& certificate);

private:
    QString language;
    int minimalWindowDisplayTime;
    ResponseSigningCertificate responseSigningCertificate;
};
