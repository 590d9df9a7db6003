#pragma once

#include "pkcs11/operationresponse.h"
#include "pkcs11/slotrecord.h"

#include <QList>

// The answer to GetSlots: every slot of the module, in the module's order.
class PENVORA_EXPORT GetSlotsResponse : public OperationResponse
{
public:
    const QList<SlotRecord>& getSlots() const;
    // For appending slots in place.
    QList<SlotRecord>& getSlots();
    void setSlots(const QList<SlotRecord>& records);

    QString serialize(const QString& xmlNamespace) const;

private:
    QList<SlotRecord> _slots;
};
