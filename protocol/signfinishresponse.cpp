/*
 * Reads the answer to SignFinish: the shared parts go to ServerResponse, and the one child of its
 * own goes to SignedDocument, which reads its element itself.
 */
#include "protocol/signfinishresponse.h"

#include <QXmlStreamReader>

void SignFinishResponse::deserialize(QXmlStreamReader* reader)
{
    const QString signedName = QStringLiteral("SignedDocument");
    readAnswer(reader, QStringLiteral("SignFinishResponse"), {signedName}, [&](const QString& name) {
        if (name != signedName)
            return false;
        signedDocument.deserialize(reader);
        return true;
    });
}
