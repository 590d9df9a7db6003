/*
 * Reads an answer that has only the shared parts of ServerResponse.
 */
#include "protocol/setpdfsignatureappearanceresponse.h"

#include <QXmlStreamReader>

void SetPdfSignatureAppearanceResponse::deserialize(QXmlStreamReader* reader)
{
    readAnswer(reader, QStringLiteral("VoidResponse"), {}, {});
}
