/*
 * Reads a GetDocumentPage answer through readAnswer and a handler that passes Page to Document and
 * PageNumber to a positive-number reader.
 */
#include "protocol/getdocumentpageresponse.h"

#include "protocol/answerxml.h"

#include <QXmlStreamReader>

void GetDocumentPageResponse::deserialize(QXmlStreamReader* reader)
{
    const QString pageName = QStringLiteral("Page");
    const QString pageNumberName = QStringLiteral("PageNumber");
    readAnswer(reader, QStringLiteral("GetDocumentPageResponse"), {pageName, pageNumberName}, [&](const QString& name) {
        // The flags make Name and Data required and leave DocId optional.
        if (name == pageName)
            page.deserialize(reader, pageName, false, true);
        else if (name == pageNumberName)
            answerxml::readPositive(reader, name, &pageNumber);
        else
            return false;
        return true;
    });
}
