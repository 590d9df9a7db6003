#pragma once

#include "core/penvoraglobal.h"
#include "core/responsesigningcertificate.h"
#include "core/x509certificate2ultra.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <openssl/ocsp.h>

// Revocation check of a server's signer with the OCSP response or CRL that came with it; no network.
class PENVORA_EXPORT CertificateValidator
{
public:
    CertificateValidator();

    // chain: the admitting trust group, root first; its last entry issued the certificate.
    void isCertificateValid(QPair<RevocationData, QByteArray>& revocationData, const X509Certificate2Ultra& certificate,
                            const QList<X509Certificate2Ultra>& chain);

private:
    void verifyCertWithOcsp(QByteArray& data, const X509Certificate2Ultra& certificate,
                            const QList<X509Certificate2Ultra>& chain);
    bool isCertValidByOcsp(OCSP_BASICRESP* response, X509* certificate, X509* issuer);
    void verifyCertWithCrl(QByteArray& data, const X509Certificate2Ultra& certificate,
                           const QList<X509Certificate2Ultra>& chain);
    X509_CRL* loadCrl(QByteArray& data);
    bool isCrlIssuerOfCertificate(X509_CRL* crl, X509* certificate, X509* issuer);
    bool isCrlSignatureValid(X509_CRL* crl, X509* issuer);
    void refuseWeakCrlSignature(X509_CRL* crl, X509* issuer);
    void verifyCrlScope(X509_CRL* crl, X509* certificate);
    bool isCrlTimeValid(X509_CRL* crl);
    bool isCertValidByCrl(X509_CRL* crl, X509* certificate);
    QString ASN1_GENERALIZEDTIMEToString(ASN1_GENERALIZEDTIME* time);
    QString crlTimeToString(const ASN1_TIME* time);
};
