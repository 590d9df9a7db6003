#pragma once

#include "pkcs11/singleslotresponse.h"

#include <QByteArray>

// The answer to GenerateCsr: the token holding the new key pair and the request in PEM.
class PENVORA_EXPORT GenerateCsrResponse : public SingleSlotResponse
{
public:
    QByteArray getCsr() const;
    void setCsr(const QByteArray& csr);

    QString serialize(const QString& xmlNamespace) const;

private:
    QByteArray csr;
};
