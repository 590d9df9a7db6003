/*
 * Reads the answer to SignInit: ServerResponse takes the shared parts, and the required
 * SignInitOutput child is handed to the member of that type.
 */
#include "protocol/signinitresponse.h"

#include <QXmlStreamReader>

void SignInitResponse::deserialize(QXmlStreamReader* reader)
{
    const QString outputName = QStringLiteral("SignInitOutput");
    readAnswer(reader, QStringLiteral("SignInitResponse"), {outputName}, [&](const QString& name) {
        if (name != outputName)
            return false;
        signInitOutput.deserialize(reader);
        return true;
    });
}
