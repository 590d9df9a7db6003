/*
 * Holds the serial number and label of one token; an empty serial number is refused before either
 * is stored, while an empty label is accepted.
 */
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"

#include "pkcs11/XmlParser/checkorthrow.h"

GetCertificatesOperationData::GetCertificatesOperationData(QString tokenSerialNumber, QString tokenLabel)
{
    PENVORA_CHECK_OR_THROW(tokenSerialNumber.isEmpty(), "Token serial number is null or empty!");
    this->tokenSerialNumber = std::move(tokenSerialNumber);
    this->tokenLabel = std::move(tokenLabel);
}

QString GetCertificatesOperationData::getTokenSerialNumber() const
{
    return tokenSerialNumber;
}

QString GetCertificatesOperationData::getTokenLabel() const
{
    return tokenLabel;
}
