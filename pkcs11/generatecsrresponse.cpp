/*
 * Keeps the CSR bytes and writes them as a text element after the slot's record.
 */
#include "pkcs11/generatecsrresponse.h"

#include <QXmlStreamWriter>

QByteArray GenerateCsrResponse::getCsr() const
{
    return csr;
}

void GenerateCsrResponse::setCsr(const QByteArray& csr)
{
    this->csr = csr;
}

QString GenerateCsrResponse::serialize(const QString& xmlNamespace) const
{
    return writeDocument(xmlNamespace, QStringLiteral("GenerateCsr"), [&](QXmlStreamWriter* writer) {
        getSlot().serialize(writer, xmlNamespace);
        // Decoding as UTF-8 leaves PEM unchanged, since PEM is plain ASCII.
        writer->writeTextElement(xmlNamespace, QStringLiteral("CSR"), QString::fromUtf8(csr));
    });
}
