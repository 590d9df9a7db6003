/*
 * Keeps the slot records and writes them in list order, each one serializing itself inside the
 * Slots element.
 */
#include "pkcs11/getslotsresponse.h"

#include <QXmlStreamWriter>

const QList<SlotRecord>& GetSlotsResponse::getSlots() const
{
    return _slots;
}

// Refers to the member itself, so a slot appended here appears in the next serialize; the
// reference must not outlive the response.
QList<SlotRecord>& GetSlotsResponse::getSlots()
{
    return _slots;
}

void GetSlotsResponse::setSlots(const QList<SlotRecord>& records)
{
    _slots = records;
}

QString GetSlotsResponse::serialize(const QString& xmlNamespace) const
{
    return writeDocument(xmlNamespace, QStringLiteral("GetSlots"), [&](QXmlStreamWriter* writer) {
        if (_slots.isEmpty()) {
            writer->writeEmptyElement(xmlNamespace, QStringLiteral("Slots"));
            return;
        }
        writer->writeStartElement(xmlNamespace, QStringLiteral("Slots"));
        for (const SlotRecord& slot : _slots)
            slot.serialize(writer, xmlNamespace);
        writer->writeEndElement();
    });
}
