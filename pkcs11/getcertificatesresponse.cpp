/*
 * Keeps the certificate list and writes it after the slot's record, each entry as PEM text in list
 * order.
 */
#include "pkcs11/getcertificatesresponse.h"

#include <QXmlStreamWriter>

QList<QSslCertificate> GetCertificatesResponse::getCertificates() const
{
    return certificates;
}

void GetCertificatesResponse::setCertificates(const QList<QSslCertificate>& certificates)
{
    this->certificates = certificates;
}

QString GetCertificatesResponse::serialize(const QString& xmlNamespace) const
{
    return writeDocument(xmlNamespace, QStringLiteral("GetCertificates"), [&](QXmlStreamWriter* writer) {
        getSlot().serialize(writer, xmlNamespace);
        // With no certificates an empty Certificates element is still written. The return leaves
        // only this callback; writeDocument then closes the outer elements as usual.
        if (certificates.isEmpty()) {
            writer->writeEmptyElement(xmlNamespace, QStringLiteral("Certificates"));
            return;
        }
        writer->writeStartElement(xmlNamespace, QStringLiteral("Certificates"));
        for (const QSslCertificate& certificate : certificates)
            writer->writeTextElement(xmlNamespace, QStringLiteral("Certificate"),
                                     QString::fromUtf8(certificate.toPem()));
        writer->writeEndElement();
    });
}
