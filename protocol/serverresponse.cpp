/*
 * Reads what all answer kinds share, the nonce, the session id and the list of proving data,
 * straight into the object's fields. A derived class calls readAnswer with its end tag and a
 * callback, which is asked only about names that are not one of the three shared ones.
 */
#include "protocol/serverresponse.h"

#include "protocol/answerxml.h"

#include <QXmlStreamReader>

void ServerResponse::readAnswer(QXmlStreamReader* reader, const QString& endName, const QStringList& requiredParts,
                                const std::function<bool(const QString& name)>& part)
{
    const QString nonceName = QStringLiteral("Nonce");
    const QString sessionIdName = QStringLiteral("SessionId");
    const QString provingDataName = QStringLiteral("ProvingData");
    // The kind's own required names are added to the three shared ones, so one final check covers
    // both.
    answerxml::readElement(reader, endName, QStringList{nonceName, sessionIdName, provingDataName} + requiredParts,
                           [&](const QString& name) {
                               if (name == nonceName)
                                   answerxml::readNonEmpty(reader, name, &nonce);
                               else if (name == sessionIdName)
                                   answerxml::readNonEmpty(reader, name, &sessionId);
                               else if (name == provingDataName)
                                   ProvingData::deserializeList(reader, &provingData);
                               else
                                   return part && part(name);
                               // Reached only for the three shared names; for others the
                               // callback's verdict is returned, or false when the callback is
                               // empty.
                               return true;
                           });
}
