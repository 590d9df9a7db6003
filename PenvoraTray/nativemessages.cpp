/*
 * Learns a connection's namespace from a method name and uses it to recognise and build qualified
 * messages. setNamespace has to succeed before the names built here mean anything, which isValid
 * tells. Incoming texts are read through EnvelopeFields, outgoing ones are written as compact
 * JSON.
 */
#include "PenvoraTray/nativemessages.h"
#include "PenvoraTray/envelopefields.h"
#include "core/logger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// \w and \d stay ASCII: QRegularExpression leaves Unicode properties off without UseUnicodePropertiesOption.
const QRegularExpression& namespacePattern()
{
    // Penvora.1.2.3.Host.QES.CheckContext gives Penvora, 1.2.3 and Host; the last word must be
    // there but is not captured.
    static const QRegularExpression pattern(QStringLiteral("^(\\w+)\\.(\\d+\\.\\d+\\.\\d+)\\.(\\w+)\\.QES\\.\\w+$"));
    return pattern;
}

}

NativeMessages::NativeMessages() = default;

bool NativeMessages::isValid() const
{
    return !_application.isEmpty() && !_version.isEmpty() && !_hostType.isEmpty();
}

QString NativeMessages::application() const
{
    return _application;
}

void NativeMessages::setNamespace(const QString& message)
{
    setNamespace(message, EnvelopeFields::read(message));
}

void NativeMessages::setNamespace(const QString& message, const EnvelopeFields& fields)
{
    const QString& method = fields.method;
    // An empty method goes on to fail the match below too, so it logs both warnings and leaves the
    // stored parts as they were.
    if (method.isEmpty())
        qWarning().noquote() << "Unable to parse json message:" << Logger::limitedText(message);

    const QRegularExpressionMatch match = namespacePattern().match(method);
    if (!match.hasMatch()) {
        qWarning().noquote() << "Unable to find namespace in" << Logger::limitedText(method);
        return;
    }
    _application = match.captured(1);
    _version = match.captured(2);
    _hostType = match.captured(3);
}

QString NativeMessages::qualifiedName(const QString& shortName) const
{
    return QStringLiteral("%1.%2.%3.QES.%4").arg(_application, _version, _hostType, shortName);
}

QString NativeMessages::messageId(const QString& message) const
{
    return EnvelopeFields::read(message).id;
}

bool NativeMessages::isCheckContext(const QString& message) const
{
    return isCheckContext(EnvelopeFields::read(message));
}

bool NativeMessages::isCheckContext(const EnvelopeFields& fields) const
{
    // The whole name has to match: once 1.2.3 is stored, a CheckContext for 1.2.4 is no check, and
    // the socket handler passes it to the host like other texts.
    return fields.method == qualifiedName(QStringLiteral("CheckContext"));
}

QString NativeMessages::checkContextReply(const QString& id, const QString& error) const
{
    // An empty error stands for a passed check; result is an empty string either way.
    QJsonObject reply{
        {QLatin1String("error"), error},
        {QLatin1String("method"), qualifiedName(QStringLiteral("CheckContext"))},
        {QLatin1String("result"), QString()},
    };
    // EnvelopeFields gives an empty id for an absent one and for one that is no string; the reply
    // then has no id at all.
    if (!id.isEmpty())
        reply.insert(QLatin1String("id"), id);
    return compact(reply);
}

QString NativeMessages::disposeInstanceMessage() const
{
    // The socket handler sends this down the same path as a page's text, so it reaches the host's
    // standard input.
    return compact(QJsonObject{
        {QLatin1String("args"), QJsonArray()},
        {QLatin1String("method"), qualifiedName(QStringLiteral("DisposeInstance"))},
    });
}

QString NativeMessages::errorEventMessage(const QString& text, bool flag) const
{
    return compact(QJsonObject{
        {QLatin1String("args"), QJsonArray{QCoreApplication::applicationName(), text, flag}},
        {QLatin1String("event"), qualifiedName(QStringLiteral("PenvoraErrorEvent"))},
    });
}
