/*
 * Keeps the checked parameters of a key pair and certificate request: the token, three mechanisms,
 * the subject, the provider name and one attribute template for each key. The constructor does all
 * the checking, the getters return what was stored, and the destructor frees the value buffers of
 * both templates. The token label, the mechanism numbers, the type and the flag are stored
 * unchecked.
 */
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"

#include "pkcs11/XmlParser/OperationData/ckattributelist.h"
#include "pkcs11/XmlParser/checkorthrow.h"

GenerateCsrOperationData::GenerateCsrOperationData(QString tokenSerialNumber, QString tokenLabel,
                                                   CK_MECHANISM_TYPE generateKeyPairMechanism,
                                                   CK_MECHANISM_TYPE csrSigningMechanism,
                                                   CK_MECHANISM_TYPE csrDigestMechanism, CsrType csrType,
                                                   QString csrSubject, QString enrollmentCspProvider,
                                                   QList<CK_ATTRIBUTE> privateKeyAttributes,
                                                   QList<CK_ATTRIBUTE> publicKeyAttributes, bool kovData)
{
    // The checks read the parameters, so they must come before the moves below. A throw from them
    // leaves both lists' buffers with the caller, because the destructor does not run for an
    // object that was never completed.
    PENVORA_CHECK_OR_THROW(privateKeyAttributes.isEmpty(), "No CK_ATTRIBUTE provided!");
    PENVORA_CHECK_OR_THROW(publicKeyAttributes.isEmpty(), "No CK_ATTRIBUTE provided!");
    PENVORA_CHECK_OR_THROW(tokenSerialNumber.isEmpty(), "TokenSerialNumber is null or empty!");
    PENVORA_CHECK_OR_THROW(csrSubject.isEmpty(), "CsrSubject is null or empty!");
    PENVORA_CHECK_OR_THROW(enrollmentCspProvider.isEmpty(), "EnrollmentCspProvider is null or empty!");
    // The parameters have the same names as the members; without this-> both sides would mean the
    // parameter and the member would stay unset.
    this->tokenSerialNumber = std::move(tokenSerialNumber);
    this->tokenLabel = std::move(tokenLabel);
    this->generateKeyPairMechanism = generateKeyPairMechanism;
    this->csrSigningMechanism = csrSigningMechanism;
    this->csrDigestMechanism = csrDigestMechanism;
    this->csrType = csrType;
    this->csrSubject = std::move(csrSubject);
    this->enrollmentCspProvider = std::move(enrollmentCspProvider);
    this->privateKeyAttributes = std::move(privateKeyAttributes);
    this->publicKeyAttributes = std::move(publicKeyAttributes);
    this->kovData = kovData;
}

GenerateCsrOperationData::~GenerateCsrOperationData()
{
    // The lists are freed one after the other, and clearing a pointer in one does not clear it in
    // the other. The two templates must therefore not share a value buffer, or it would be freed
    // twice.
    freeAttributeValues(privateKeyAttributes);
    freeAttributeValues(publicKeyAttributes);
}

QString GenerateCsrOperationData::getTokenSerialNumber() const
{
    return tokenSerialNumber;
}

QString GenerateCsrOperationData::getTokenLabel() const
{
    return tokenLabel;
}

CK_MECHANISM_TYPE GenerateCsrOperationData::getGenerateKeyPairMechanism() const
{
    return generateKeyPairMechanism;
}

CK_MECHANISM_TYPE GenerateCsrOperationData::getCsrSigningMechanism() const
{
    return csrSigningMechanism;
}

CK_MECHANISM_TYPE GenerateCsrOperationData::getCsrDigestMechanism() const
{
    return csrDigestMechanism;
}

CsrType GenerateCsrOperationData::getCsrType() const
{
    return csrType;
}

QString GenerateCsrOperationData::getCsrSubject() const
{
    return csrSubject;
}

QString GenerateCsrOperationData::getEnrollmentCspProvider() const
{
    return enrollmentCspProvider;
}

bool GenerateCsrOperationData::getKovData() const
{
    return kovData;
}

QList<CK_ATTRIBUTE> GenerateCsrOperationData::getPrivateKeyAttributes() const
{
    return privateKeyAttributes;
}

QList<CK_ATTRIBUTE> GenerateCsrOperationData::getPublicKeyAttributes() const
{
    return publicKeyAttributes;
}
