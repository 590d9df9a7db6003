/*
 * Reads the three texts of a proving data element, singly or as a list, through
 * answerxml::readElement. deserialize() works inside one item, while deserializeList() works
 * inside the outer element and calls deserialize() for each item it meets.
 */
#include "protocol/provingdata.h"

#include "protocol/answerxml.h"

#include <QXmlStreamReader>

namespace {
const QString provingDataName = QStringLiteral("ProvingData");
const QString docIdName = QStringLiteral("DocId");
const QString hashOidName = QStringLiteral("HashOid");
const QString hashValueName = QStringLiteral("HashValue");
}

bool ProvingData::isComplete() const
{
    return !docId.isEmpty() && !hashOid.isEmpty() && !hashValue.isEmpty();
}

// QString compares null and empty as equal, so an unset field matches an empty one.
bool ProvingData::operator==(const ProvingData& other) const
{
    return docId == other.docId && hashOid == other.hashOid && hashValue == other.hashValue;
}

bool ProvingData::operator!=(const ProvingData& other) const
{
    return !(*this == other);
}

void ProvingData::deserialize(QXmlStreamReader* reader)
{
    answerxml::readElement(reader, provingDataName, {docIdName, hashOidName, hashValueName}, [&](const QString& name) {
        // Picks the field by element name; null marks an unknown name, which is reported back as
        // false.
        QString* target = name == docIdName       ? &docId
                          : name == hashOidName   ? &hashOid
                          : name == hashValueName ? &hashValue
                                                  : nullptr;
        if (!target)
            return false;
        answerxml::readNonEmpty(reader, name, target);
        return true;
    });
}

void ProvingData::deserializeList(QXmlStreamReader* reader, QList<ProvingData>* list)
{
    // Items share the list's name: an item reader consumes its own end tag, so the next end tag
    // "ProvingData" seen here is the list's.
    answerxml::readElement(reader, provingDataName, {provingDataName}, [&](const QString& name) {
        // Unlike in deserialize(), an unknown child is refused right here.
        if (name != provingDataName)
            throw AppException(QStringLiteral("Unexpected XML node %1").arg(name), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
        // Appended only once read in full; entries already in the list are kept.
        ProvingData item;
        item.deserialize(reader);
        list->append(item);
        return true;
    });
}
