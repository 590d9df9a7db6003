/*
 * Reads one XML element into a Document by giving answerxml::readElement the required child names
 * and a handler that stores each known child. The two flags decide both that list and how strictly
 * the values are read.
 */
#include "protocol/document.h"

#include "protocol/answerxml.h"

#include <QXmlStreamReader>

void Document::deserialize(QXmlStreamReader* reader, const QString& endTag, bool docIdRequired,
                           bool nameAndDataRequired)
{
    const QString docIdName = QStringLiteral("DocId");
    const QString nameName = QStringLiteral("Name");
    const QString dataName = QStringLiteral("Data");
    // For a page, called with false and true, this ends up holding Name and Data.
    QStringList required;
    if (docIdRequired)
        required << docIdName;
    if (nameAndDataRequired)
        required << nameName << dataName;
    // A required text must be non-empty; otherwise the text is stored as it comes, even when
    // empty.
    const auto readString = [reader](const QString& element, bool nonEmpty, QString* target) {
        if (nonEmpty)
            answerxml::readNonEmpty(reader, element, target);
        else
            *target = answerxml::readText(reader);
    };
    answerxml::readElement(reader, endTag, required, [&](const QString& element) {
        if (element == docIdName)
            readString(element, docIdRequired, &docId);
        else if (element == nameName)
            readString(element, nameAndDataRequired, &name);
        else if (element == dataName)
            answerxml::readBase64(reader, element, nameAndDataRequired, &data);
        else
            return false;
        return true;
    });
}
