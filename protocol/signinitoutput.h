#pragma once

#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

// What the token signs, and with which algorithm.
class PENVORA_EXPORT SignInitOutput
{
public:
    QByteArray dataToSign;
    QString signatureAlgorithmOid;

    // The element "SignInitOutput", the reader just after its start tag.
    void deserialize(QXmlStreamReader* reader);
};
