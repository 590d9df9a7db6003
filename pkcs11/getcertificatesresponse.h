#pragma once

#include "pkcs11/singleslotresponse.h"

#include <QList>
#include <QSslCertificate>

// The answer to GetCertificates: the token and its certificates in the order found.
class PENVORA_EXPORT GetCertificatesResponse : public SingleSlotResponse
{
public:
    QList<QSslCertificate> getCertificates() const;
    void setCertificates(const QList<QSslCertificate>& certificates);

    QString serialize(const QString& xmlNamespace) const;

private:
    QList<QSslCertificate> certificates;
};
