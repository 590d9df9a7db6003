#include "pkcs11/getslotsresponse.h"

#include <QXmlStreamWriter>

const QList<SlotRecord>& GetSlotsResponse::getSlots() const
{
    return slotList;
}

QList<SlotRecord>& GetSlotsResponse::getSlots()
{
    return slotList;
}

void GetSlotsResponse::setSlots(const QList<SlotRecord>& slotList)
{
    this->slotList = slotList;
}

QString GetSlotsResponse::serialize(const QString& xmlNamespace) const
{
    return writeDocument(xmlNamespace, QStringLiteral("GetSlots"), [&](QXmlStreamWriter* writer) {
        if (slotList.isEmpty()) {
            writer->writeEmptyElement(xmlNamespace, QStringLiteral("Slots"));
            return;
        }
        writer->writeStartElement(xmlNamespace, QStringLiteral("Slots"));
        for (const SlotRecord& slot : slotList)
            slot.serialize(writer, xmlNamespace);
        writer->writeEndElement();
    });
}
