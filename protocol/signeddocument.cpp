/*
 * Reads a signed document and, if the answer has one, a separate external signature, both through
 * Document::deserialize.
 */
#include "protocol/signeddocument.h"

#include "protocol/answerxml.h"

#include <QXmlStreamReader>

void SignedDocument::deserialize(QXmlStreamReader* reader)
{
    const QString documentName = QStringLiteral("Document");
    const QString externalName = QStringLiteral("ExternalSignature");
    // Only Document is listed as required, so an answer without ExternalSignature leaves that
    // pointer as it was.
    answerxml::readElement(reader, QStringLiteral("SignedDocument"), {documentName}, [&](const QString& name) {
        if (name == documentName) {
            document.deserialize(reader, documentName, true, false);
        } else if (name == externalName) {
            // The object must exist before it can read itself.
            externalSignature = std::make_unique<Document>();
            externalSignature->deserialize(reader, externalName, false, false);
        } else {
            return false;
        }
        return true;
    });
}
