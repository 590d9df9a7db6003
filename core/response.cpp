/*
 * Pulls the fields of the server's XML envelope out of a token stream and checks that they form a
 * complete answer. Each value is checked as it is met, while the rules about which fields must be
 * present wait until the loop has ended. A failure is thrown as an AppException, and fields stored
 * before it keep their new values.
 */
#include "core/response.h"

#include "core/appexception.h"

#include <QXmlStreamReader>

namespace {

// PENVORA_SITE fills the last three parameters, so the exception names the place of the failed
// check and not this helper.
AppException invalidNode(const QString& name, QString file, unsigned long line, QString function)
{
    return AppException(QStringLiteral("XML node %1 is missing or has invalid value").arg(name), std::move(file), line,
                        std::move(function), AppException::defaultGeneralMessage());
}

}

Response::Response() : _showError(false) { }

void Response::deserialize(QXmlStreamReader* reader)
{
    // These flags tell a field that was read from a member that merely has its initial value,
    // which matters most for ShowError, where false is a legal answer.
    bool hasNonce = false;
    bool hasData = false;
    bool hasError = false;
    bool hasShowError = false;
    while (!reader->atEnd()) {
        reader->readNext();
        if (!reader->isStartElement()) {
            // The closing tag ends the loop, so nothing after it is read.
            if (reader->name() == QLatin1String("Response"))
                break;
            continue;
        }
        const QString name = reader->name().toString();
        // An unknown element is passed over by its start tag alone; the loop still visits its
        // children. A repeated known element replaces the earlier value.
        if (name != QLatin1String("Nonce") && name != QLatin1String("Data") && name != QLatin1String("Error")
            && name != QLatin1String("ShowError"))
            continue;
        // A child element is a reader error: the text before it is judged first, and the loop then
        // ends on the error, which is reported below. A value cut off by the end of the input is no
        // value at all: the envelope is reported as truncated.
        const QString text = reader->readElementText();
        if (reader->error() == QXmlStreamReader::PrematureEndOfDocumentError)
            break;
        if (name == QLatin1String("Nonce")) {
            if (text.isEmpty())
                throw invalidNode(name, PENVORA_SITE);
            _nonce = text;
            hasNonce = true;
        } else if (name == QLatin1String("Data")) {
            const QByteArray data = QByteArray::fromBase64(text.toUtf8());
            // The test is on the decoded bytes, so text that decodes to nothing is refused like an
            // empty node.
            if (data.isEmpty())
                throw invalidNode(name, PENVORA_SITE);
            _data = data;
            hasData = true;
        } else if (name == QLatin1String("Error")) {
            if (text.isEmpty())
                throw invalidNode(name, PENVORA_SITE);
            _error = text;
            hasError = true;
        } else {
            if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                _showError = true;
            else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                _showError = false;
            else
                throw invalidNode(name, PENVORA_SITE);
            hasShowError = true;
        }
    }
    // This comes before the presence checks, because a document that broke off early would
    // otherwise be reported as lacking a node.
    if (reader->hasError())
        throw AppException(QStringLiteral("Unable to parse XML: %1").arg(reader->errorString()), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    if (!hasNonce)
        throw invalidNode(QStringLiteral("Nonce"), PENVORA_SITE);
    // An answer may carry Error in place of Data. With Error present, ShowError becomes mandatory,
    // as it decides what the user is shown.
    if (!hasData && !hasError)
        throw invalidNode(QStringLiteral("Data"), PENVORA_SITE);
    if (hasError && !hasShowError)
        throw invalidNode(QStringLiteral("ShowError"), PENVORA_SITE);
}

QString Response::getNonce() const
{
    return _nonce;
}

QByteArray Response::getData() const
{
    return _data;
}

QString Response::getError() const
{
    return _error;
}

bool Response::getShowError() const
{
    return _showError;
}
