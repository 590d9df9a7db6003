/*
 * Fills a document description from its XML element by way of the shared element walker, which
 * finds the children in whatever order they come.
 */
#include "protocol/docinfo.h"

#include "protocol/answerxml.h"

#include <QXmlStreamReader>

void DocInfo::deserialize(QXmlStreamReader* reader)
{
    const QString usableName = QStringLiteral("UsableForZep");
    const QString contentTypeName = QStringLiteral("ContentType");
    const QString pagesName = QStringLiteral("Pages");
    // All three children are required. Values go straight into the members, so if this throws,
    // those already read keep their new values.
    answerxml::readElement(reader, QStringLiteral("DocInfo"), {usableName, contentTypeName, pagesName},
                           [&](const QString& name) {
                               if (name == usableName)
                                   answerxml::readBool(reader, name, &usableForZep);
                               else if (name == contentTypeName)
                                   answerxml::readNonEmpty(reader, name, &contentType);
                               else if (name == pagesName)
                                   answerxml::readPositive(reader, name, &pages);
                               else
                                   return false;
                               // Marks the name as seen; without it the walker would report the
                               // child as missing.
                               return true;
                           });
}
