/*
 * Reads the GetDocumentInfo answer by handing readAnswer one required child, DocInfo, which
 * docInfo reads itself from the same reader.
 */
#include "protocol/getdocumentinforesponse.h"

#include <QXmlStreamReader>

void GetDocumentInfoResponse::deserialize(QXmlStreamReader* reader)
{
    const QString docInfoName = QStringLiteral("DocInfo");
    readAnswer(reader, QStringLiteral("GetDocumentInfoResponse"), {docInfoName}, [&](const QString& name) {
        if (name != docInfoName)
            return false;
        docInfo.deserialize(reader);
        return true;
    });
}
