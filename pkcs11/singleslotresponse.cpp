/*
 * Gives access to the slot record that a single-token response carries.
 */
#include "pkcs11/singleslotresponse.h"

const SlotRecord& SingleSlotResponse::getSlot() const
{
    return slot;
}

SlotRecord& SingleSlotResponse::getSlot()
{
    return slot;
}

void SingleSlotResponse::setSlot(const SlotRecord& slot)
{
    this->slot = slot;
}
