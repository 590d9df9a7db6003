/*
 * Reads the data to sign, sent as hexadecimal text, and the algorithm's OID, which stays text.
 */
#include "protocol/signinitoutput.h"

#include "protocol/answerxml.h"

#include <QXmlStreamReader>

void SignInitOutput::deserialize(QXmlStreamReader* reader)
{
    const QString dataName = QStringLiteral("DataToSign");
    const QString oidName = QStringLiteral("SignatureAlgorithmOID");
    // Both children are required. A name that is neither returns false, which reports it as
    // unknown to the reading loop.
    answerxml::readElement(reader, QStringLiteral("SignInitOutput"), {dataName, oidName}, [&](const QString& name) {
        if (name == dataName)
            answerxml::readHex(reader, name, &dataToSign);
        else if (name == oidName)
            answerxml::readNonEmpty(reader, name, &signatureAlgorithmOid);
        else
            return false;
        return true;
    });
}
