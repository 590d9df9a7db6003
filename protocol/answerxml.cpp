/*
 * Walks an XML answer forward and turns element texts into typed values. readElement drives the
 * loop and hands start elements to a callback, which normally uses one of the small readers to
 * consume the element and store its value. The readers share the reader's position, so they must
 * be called while it stands on the start tag of their element.
 */
#include "protocol/answerxml.h"

#include <QSet>
#include <QXmlStreamReader>

namespace answerxml {

AppException invalidNode(const QString& name, QString file, unsigned long line, QString function)
{
    return AppException(QStringLiteral("XML node %1 is missing or has invalid value").arg(name), std::move(file), line,
                        std::move(function), AppException::defaultGeneralMessage());
}

void readElement(QXmlStreamReader* reader, const QString& endName, const QStringList& required,
                 const std::function<bool(const QString& name)>& child)
{
    // A set, so a repeated element is no error: the callback runs again, and with the readers
    // below the later value replaces the earlier one.
    QSet<QString> seen;
    // atEnd is also true after a reader error, so broken XML ends the loop and is reported below.
    while (!reader->atEnd()) {
        reader->readNext();
        if (reader->isStartElement()) {
            const QString name = reader->name().toString();
            if (child(name))
                seen.insert(name);
        } else if (!endName.isEmpty() && reader->name() == endName) {
            break;
        }
    }
    // Comes before the search for missing names, so a text cut off halfway is reported as a parse
    // error and not as a missing node.
    if (reader->hasError())
        throw AppException(QStringLiteral("Unable to parse XML: %1").arg(reader->errorString()), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    for (const QString& name : required) {
        if (!seen.contains(name))
            throw invalidNode(name, PENVORA_SITE);
    }
}

QString readText(QXmlStreamReader* reader)
{
    return reader->readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

void readNonEmpty(QXmlStreamReader* reader, const QString& name, QString* target)
{
    *target = readText(reader);
    if (target->isEmpty())
        throw invalidNode(name, PENVORA_SITE);
}

void readBool(QXmlStreamReader* reader, const QString& name, bool* target)
{
    const QString text = readText(reader);
    // The text is not trimmed: "TRUE" passes, " true" throws.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        *target = true;
    else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        *target = false;
    else
        throw invalidNode(name, PENVORA_SITE);
}

void readPositive(QXmlStreamReader* reader, const QString& name, int* target)
{
    const QString text = readText(reader);
    if (text.isEmpty())
        throw invalidNode(name, PENVORA_SITE);
    bool ok = false;
    *target = text.toInt(&ok, 10);
    // toInt gives 0 with ok false for text that is no number or does not fit: "2147483648" fails
    // by ok, "0" fails by the range.
    if (!ok || *target < 1)
        throw invalidNode(name, PENVORA_SITE);
}

void readBase64(QXmlStreamReader* reader, const QString& name, bool nonEmpty, QByteArray* target)
{
    *target = QByteArray::fromBase64(readText(reader).toUtf8());
    if (nonEmpty && target->isEmpty())
        throw invalidNode(name, PENVORA_SITE);
}

void readHex(QXmlStreamReader* reader, const QString& name, QByteArray* target)
{
    *target = QByteArray::fromHex(readText(reader).toUtf8());
    if (target->isEmpty())
        throw invalidNode(name, PENVORA_SITE);
}

}
