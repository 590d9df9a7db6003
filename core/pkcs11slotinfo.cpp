/*
 * Turns the space-padded character fields of a slot description into strings once, at
 * construction, so the getters answer from this copy without another module call.
 */
#include "core/pkcs11slotinfo.h"
#include "core/cryptokitext.h"

Pkcs11SlotInfo::Pkcs11SlotInfo(CK_SLOT_ID slotId, const CK_SLOT_INFO& info)
    : _slotId(slotId), _slotDescription(cryptoki::fieldText(info.slotDescription)),
      _manufacturerId(cryptoki::fieldText(info.manufacturerID))
{
}

CK_SLOT_ID Pkcs11SlotInfo::getSlotId() const
{
    return _slotId;
}

QString Pkcs11SlotInfo::getSlotDescription() const
{
    return _slotDescription;
}

QString Pkcs11SlotInfo::getManufacturerId() const
{
    return _manufacturerId;
}
