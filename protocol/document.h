#pragma once

#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

// A document or one page of a document.
class PENVORA_EXPORT Document
{
public:
    QString docId;
    QString name;
    QByteArray data;

    // The element endTag, the reader just after its start tag. Required children are non-empty: DocId
    // when docIdRequired, Name and Data (decoded) when nameAndDataRequired.
    void deserialize(QXmlStreamReader* reader, const QString& endTag, bool docIdRequired, bool nameAndDataRequired);
};
