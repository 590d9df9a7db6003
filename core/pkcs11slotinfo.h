#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <QString>

// What a module says about one slot, as plain trimmed strings that outlive the module.
class PENVORA_EXPORT Pkcs11SlotInfo
{
public:
    Pkcs11SlotInfo(CK_SLOT_ID slotId, const CK_SLOT_INFO& info);

    CK_SLOT_ID getSlotId() const;
    QString getSlotDescription() const;
    QString getManufacturerId() const;

private:
    CK_SLOT_ID _slotId;
    QString _slotDescription;
    QString _manufacturerId;
};
