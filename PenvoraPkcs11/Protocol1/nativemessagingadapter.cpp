/*
 * Unpacks each incoming call into currentMethod and currentId, passes it to the subclass's
 * processMethodMessage and sends JSON replies through sendMessage. The two fields stay in place
 * until the next call that names a method, so the subclass can build its answer from them. An
 * AppException from the subclass ends here as an error reply; other exception types pass through.
 */
#include "PenvoraPkcs11/Protocol1/nativemessagingadapter.h"

#include "core/appexception.h"
#include "core/logger.h"

#include <QDebug>
#include <QJsonArray>

// Pure in the class, yet it needs this body because the destructors of derived classes call it.
NativeMessagingAdapter::~NativeMessagingAdapter() = default;

void NativeMessagingAdapter::processMessage(QJsonObject& json)
{
    const QJsonValue method = json.value(QLatin1String("method"));
    if (!method.isString()) {
        // Answered under the last call's name and without an id: this one has neither.
        const AppException refusal(QObject::tr("NoMethodOrEventSpecified"), PENVORA_SITE,
                                   AppException::defaultGeneralMessage());
        emit sendMessage(answerMethod(refusal.getMessage(), currentMethod, QString(), QString()));
        qWarning().noquote() << QStringLiteral("Refused a call: ") + refusal.getDetails(true);
        return;
    }
    qInfo().noquote() << "Incoming Json method name is:" << Logger::limitedText(method.toString());
    currentMethod = method.toString();
    // An id that is missing or not a string becomes empty, and the reply then has no id field.
    currentId = json.value(QLatin1String("id")).toString();
    try {
        processMethodMessage(json);
    } catch (const AppException& e) {
        emit sendMessage(answerMethod(e.getMessage(), currentMethod, QString(), currentId));
        qWarning().noquote() << QStringLiteral("Method ") + Logger::limitedText(currentMethod)
                                    + QStringLiteral(" failed due to ") + Logger::limitedText(e.getMessage());
    }
}

// Empty strings become null: a success without data carries error null and result null beside its
// method and id.
QJsonDocument NativeMessagingAdapter::answerMethod(const QString& error, const QString& method, const QString& result,
                                                   const QString& id)
{
    qInfo().noquote() << "Preparing answer method with name:" << Logger::limitedText(method);
    QJsonObject reply;
    reply.insert(QLatin1String("error"), error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error));
    reply.insert(QLatin1String("method"), method);
    reply.insert(QLatin1String("result"), result.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(result));
    if (!id.isEmpty())
        reply.insert(QLatin1String("id"), id);
    return QJsonDocument(reply);
}

QJsonValue NativeMessagingAdapter::argumentAt(const QJsonObject& json, int index)
{
    // Without an args array toArray gives an empty one, so index 0 is out of range and yields
    // null.
    const QJsonArray args = json.value(QLatin1String("args")).toArray();
    return index < args.size() ? args.at(index) : QJsonValue(QJsonValue::Null);
}
