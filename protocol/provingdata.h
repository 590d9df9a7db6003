#pragma once

#include "core/penvoraglobal.h"

#include <QList>
#include <QString>

class QXmlStreamReader;

// The server's statement of one document's hash. The hash stays text: it is compared, never decoded.
class PENVORA_EXPORT ProvingData
{
public:
    QString docId;
    QString hashOid;
    QString hashValue;

    bool isComplete() const;
    bool operator==(const ProvingData& other) const;
    bool operator!=(const ProvingData& other) const;

    // One item element "ProvingData", the reader just after its start tag.
    void deserialize(QXmlStreamReader* reader);
    // The list element "ProvingData" of one or more items, appended to list, which is never cleared.
    static void deserializeList(QXmlStreamReader* reader, QList<ProvingData>* list);
};
