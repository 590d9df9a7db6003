/*
 * Stores the nonce and library path and builds the XML frame around an operation's answer, whose
 * content a callback supplies.
 */
#include "pkcs11/operationresponse.h"

#include <QXmlStreamWriter>

QString OperationResponse::getNonce() const
{
    return nonce;
}

void OperationResponse::setNonce(const QString& nonce)
{
    this->nonce = nonce;
}

QString OperationResponse::getLibraryPath() const
{
    return libraryPath;
}

void OperationResponse::setLibraryPath(const QString& libraryPath)
{
    this->libraryPath = libraryPath;
}

// writeContent runs before this returns, so a lambda may capture the caller's parameters by
// reference. It must close each element it opens: the three writeEndElement calls close whichever
// elements are innermost then.
QString OperationResponse::writeDocument(const QString& xmlNamespace, const QString& operationElement,
                                         const std::function<void(QXmlStreamWriter*)>& writeContent) const
{
    QString document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(false);
    writer.writeStartDocument();
    // Comes before the root's start tag so that the declaration lands on the root; otherwise the
    // writer would make up a prefix for the namespace.
    writer.writeDefaultNamespace(xmlNamespace);
    writer.writeStartElement(xmlNamespace, QStringLiteral("PenvoraOperation"));
    writer.writeTextElement(xmlNamespace, QStringLiteral("Nonce"), nonce);
    writer.writeStartElement(xmlNamespace, QStringLiteral("Pkcs11OperationResponse"));
    writer.writeTextElement(xmlNamespace, QStringLiteral("Pkcs11LibraryPath"), libraryPath);
    writer.writeStartElement(xmlNamespace, operationElement);
    writeContent(&writer);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}
