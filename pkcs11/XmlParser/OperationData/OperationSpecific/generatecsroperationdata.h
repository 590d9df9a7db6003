#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <QList>
#include <QString>

enum CsrType { PKCS10 = 0 };

// The body of a GenerateCsr request. It owns the value buffers of both key templates, so it is
// never copied: built once on the heap, handed over by pointer and deleted once.
class PENVORA_EXPORT GenerateCsrOperationData
{
public:
    // Takes over the attributes' value buffers only when it does not throw. The signing mechanism
    // comes before the digest mechanism, and the private-key list before the public-key list.
    GenerateCsrOperationData(QString tokenSerialNumber, QString tokenLabel, CK_MECHANISM_TYPE generateKeyPairMechanism,
                             CK_MECHANISM_TYPE csrSigningMechanism, CK_MECHANISM_TYPE csrDigestMechanism,
                             CsrType csrType, QString csrSubject, QString enrollmentCspProvider,
                             QList<CK_ATTRIBUTE> privateKeyAttributes, QList<CK_ATTRIBUTE> publicKeyAttributes,
                             bool kovData);
    GenerateCsrOperationData(const GenerateCsrOperationData&) = delete;
    GenerateCsrOperationData& operator=(const GenerateCsrOperationData&) = delete;
    ~GenerateCsrOperationData();

    QString getTokenSerialNumber() const;
    QString getTokenLabel() const;
    CK_MECHANISM_TYPE getGenerateKeyPairMechanism() const;
    CK_MECHANISM_TYPE getCsrSigningMechanism() const;
    CK_MECHANISM_TYPE getCsrDigestMechanism() const;
    CsrType getCsrType() const;
    // The hexadecimal text of the DER subject name, as the request gave it.
    QString getCsrSubject() const;
    QString getEnrollmentCspProvider() const;
    bool getKovData() const;
    // Both share the value pointers with the record: use them only while the record lives.
    QList<CK_ATTRIBUTE> getPrivateKeyAttributes() const;
    QList<CK_ATTRIBUTE> getPublicKeyAttributes() const;

private:
    QString tokenSerialNumber;
    QString tokenLabel;
    CK_MECHANISM_TYPE generateKeyPairMechanism = 0;
    CK_MECHANISM_TYPE csrSigningMechanism = 0;
    CK_MECHANISM_TYPE csrDigestMechanism = 0;
    CsrType csrType = PKCS10;
    QString csrSubject;
    QString enrollmentCspProvider;
    bool kovData = false;
    QList<CK_ATTRIBUTE> privateKeyAttributes;
    QList<CK_ATTRIBUTE> publicKeyAttributes;
};
