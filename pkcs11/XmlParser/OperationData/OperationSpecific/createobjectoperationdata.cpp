/*
 * Keeps the token's serial number and label with the attribute template of the object to create,
 * and frees the template's value buffers on destruction. An empty label is accepted.
 */
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"

#include "pkcs11/XmlParser/OperationData/ckattributelist.h"
#include "pkcs11/XmlParser/checkorthrow.h"

CreateObjectOperationData::CreateObjectOperationData(QString tokenSerialNumber, QString tokenLabel,
                                                     QList<CK_ATTRIBUTE> objectAttributes)
{
    // Every check comes before the first member is set. A throwing constructor runs no destructor,
    // so the value buffers are not freed here and remain the caller's.
    PENVORA_CHECK_OR_THROW(objectAttributes.isEmpty(), "No CK_ATTRIBUTE provided!");
    PENVORA_CHECK_OR_THROW(tokenSerialNumber.isEmpty(), "TokenSerialNumber is null or empty!");
    this->tokenSerialNumber = std::move(tokenSerialNumber);
    this->tokenLabel = std::move(tokenLabel);
    this->objectAttributes = std::move(objectAttributes);
}

CreateObjectOperationData::~CreateObjectOperationData()
{
    freeAttributeValues(objectAttributes);
}

QString CreateObjectOperationData::getTokenSerialNumber() const
{
    return tokenSerialNumber;
}

QString CreateObjectOperationData::getTokenLabel() const
{
    return tokenLabel;
}

QList<CK_ATTRIBUTE> CreateObjectOperationData::getObjectAttributes() const
{
    return objectAttributes;
}
