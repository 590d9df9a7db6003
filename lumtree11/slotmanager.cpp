/*
 * Keeps the slots and the token of each. init registers the single store slot; after that, getSlot
 * resolves IDs for the slot and session calls, and getSlotList reports the IDs to callers. No lock
 * is taken here, so registration has to be finished before several threads start to look slots up.
 */
#include "lumtree11/slotmanager.h"

#include "lumtree11/logger.h"

namespace lumtree11 {

SlotManager::SlotManager()
{
    LUMTREE11_LOG_INFO("SlotManager::SlotManager", "Creating SlotManager");
}

SlotManager::~SlotManager()
{
    LUMTREE11_LOG_INFO("SlotManager::~SlotManager", "Destroying SlotManager");
}

bool SlotManager::init()
{
    LUMTREE11_LOG_INFO("SlotManager::init", "Initializing SlotManager");
    // A second init fails, because the ID is then already registered.
    return registerSlot(storeSlotId);
}

bool SlotManager::registerSlot(CK_SLOT_ID id)
{
    if (_slots.count(id) != 0) {
        LUMTREE11_LOG_ERROR("SlotManager::registerSlot", "Unable to register slot with 0x%08lX", id);
        return false;
    }
    // Each slot is allocated on its own, so the pointers that getSlot returns, which sessions
    // keep, stay valid if more slots are added.
    _slots.emplace(id, std::make_unique<Slot>(Slot{id, std::make_unique<Token>()}));
    LUMTREE11_LOG_INFO("SlotManager::registerSlot", "Successfully registered slot with handle 0x%08lX", id);
    return true;
}

const Slot* SlotManager::getSlot(CK_SLOT_ID id) const
{
    const auto found = _slots.find(id);
    return found == _slots.end() ? nullptr : found->second.get();
}

CK_RV SlotManager::getSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) const
{
    if (!count)
        return CKR_ARGUMENTS_BAD;
    // Every slot holds its token, so tokenPresent changes nothing.
    const CK_ULONG slotCount = static_cast<CK_ULONG>(_slots.size());
    if (!list) {
        *count = slotCount;
        return CKR_OK;
    }
    // With too little room the list is left untouched and count receives the number needed.
    if (*count < slotCount) {
        *count = slotCount;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG index = 0;
    for (const auto& entry : _slots)
        list[index++] = entry.first;
    *count = slotCount;
    return CKR_OK;
}

}
