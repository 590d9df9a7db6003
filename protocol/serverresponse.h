#pragma once

#include "core/penvoraglobal.h"
#include "protocol/provingdata.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QXmlStreamReader;

// What every kind of server answer carries. The reader checks the form only; whether the nonce,
// session and proving data fit the session is for the protocol managers.
class PENVORA_EXPORT ServerResponse
{
public:
    QString nonce;
    QString sessionId;
    // The first item concerns the first document that the request named.
    QList<ProvingData> provingData;

protected:
    // Reads the answer from the start of the document up to the end tag endName (empty: to the end of
    // the text); the root's name is not compared. part reads the kind's own children and returns true
    // for those it knows; requiredParts follow Nonce, SessionId and ProvingData in the final check.
    void readAnswer(QXmlStreamReader* reader, const QString& endName, const QStringList& requiredParts,
                    const std::function<bool(const QString& name)>& part);
};
