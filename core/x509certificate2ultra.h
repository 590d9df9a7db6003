#pragma once

#include "core/penvoraglobal.h"

#include <QList>
#include <QSslCertificate>
#include <QVariant>

typedef struct x509_st X509;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct x509_store_st X509_STORE;
struct stack_st_X509;

// The system's certificate: Qt's certificate with thumbprint, validity, policy and chain checks.
class PENVORA_EXPORT X509Certificate2Ultra : public QSslCertificate
{
public:
    X509Certificate2Ultra();
    X509Certificate2Ultra(const QByteArray& data, QSsl::EncodingFormat format);
    X509Certificate2Ultra(QIODevice* device, QSsl::EncodingFormat format);
    X509Certificate2Ultra(const QSslCertificate& other);

    // A copy of the OpenSSL certificate through its DER form; the object stays the caller's.
    static X509Certificate2Ultra fromX509(X509* certificate);
    // A new OpenSSL certificate that the caller frees; null when the DER form does not decode.
    X509* toX509() const;

    QByteArray derData() const;
    QString pemString() const;
    bool isTimeValid() const;
    bool equals(const QSslCertificate& other) const;
    QString thumbprint() const;
    QString description() const;
    bool isQualified() const;
    QVariant basicConstraints() const;
    bool isCA() const;
    QString subjectDistinguishedName() const;
    QString issuerDistinguishedName() const;

    static QString readOid(ASN1_OBJECT* object);
    void verifyCustomPolicy(QString policyOid);
    // chain: the trust anchor first, then untrusted intermediates.
    void verifyIssuer(const QList<X509Certificate2Ultra>& chain);
    // The same checks of a certificate already decoded, the second against a store that holds the
    // trust anchor alone and refuses weak chains; the objects stay the caller's.
    static void verifyCustomPolicy(X509* certificate, const QString& policyOid);
    static void verifyIssuer(X509* certificate, X509_STORE* anchorStore, struct stack_st_X509* intermediates);
};
