#pragma once

#include "pkcs11/operationresponse.h"
#include "pkcs11/slotrecord.h"

// A response about the one token an operation worked on.
class PENVORA_EXPORT SingleSlotResponse : public OperationResponse
{
public:
    const SlotRecord& getSlot() const;
    // For filling the slot in place.
    SlotRecord& getSlot();
    void setSlot(const SlotRecord& slot);

private:
    SlotRecord slot;
};
