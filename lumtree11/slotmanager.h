#pragma once

#include "core/cryptoki.h"

#include <map>
#include <memory>

namespace lumtree11 {

// The store's token; being there is all it says.
struct Token
{ };

struct Slot
{
    CK_SLOT_ID id;
    std::unique_ptr<Token> token;
};

// The module's slots: slot 1 with its token, from C_Initialize to C_Finalize.
class SlotManager
{
public:
    static constexpr CK_SLOT_ID storeSlotId = 1;

    SlotManager();
    ~SlotManager();
    SlotManager(const SlotManager&) = delete;
    SlotManager& operator=(const SlotManager&) = delete;

    // Registers the store's slot; false when that fails.
    bool init();
    const Slot* getSlot(CK_SLOT_ID id) const;
    CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) const;

private:
    bool registerSlot(CK_SLOT_ID id);

    std::map<CK_SLOT_ID, std::unique_ptr<Slot>> _slots;
};

}
