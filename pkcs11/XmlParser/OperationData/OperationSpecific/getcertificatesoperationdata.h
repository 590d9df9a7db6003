#pragma once

#include "core/penvoraglobal.h"

#include <QString>

// The body of a GetCertificates request: the token whose certificates are listed.
class PENVORA_EXPORT GetCertificatesOperationData
{
public:
    GetCertificatesOperationData(QString tokenSerialNumber, QString tokenLabel);

    QString getTokenSerialNumber() const;
    QString getTokenLabel() const;

private:
    QString tokenSerialNumber;
    QString tokenLabel;
};
