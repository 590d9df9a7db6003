#include "lumtree11/sessionmanager.h"

#include "lumtree11/logger.h"

#include <algorithm>
#include <functional>

namespace lumtree11 {

SessionManager::SessionManager()
{
    LUMTREE11_LOG_INFO("SessionManager::SessionManager", "Creating SessionManager");
}

SessionManager::~SessionManager()
{
    LUMTREE11_LOG_INFO("SessionManager::~SessionManager", "Destroying SessionManager");
    mutex_.destroy();
    table_.clear();
    emptyEntries_.clear();
}

bool SessionManager::init()
{
    LUMTREE11_LOG_INFO("SessionManager::init", "Initializing SessionManager");
    return mutex_.create();
}

CK_RV SessionManager::openSession(const Slot* slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR handle)
{
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!handle)
        return CKR_ARGUMENTS_BAD;
    auto session = std::make_unique<Session>();
    session->slot = slot;
    session->rw = (flags & CKF_RW_SESSION) != 0;
    CK_SESSION_HANDLE opened = 0;
    {
        MutexLock lock(mutex_);
        if (!emptyEntries_.empty()) {
            std::pop_heap(emptyEntries_.begin(), emptyEntries_.end(), std::greater<>());
            const std::size_t position = emptyEntries_.back();
            emptyEntries_.pop_back();
            opened = session->handle = position + 1;
            table_[position] = std::move(session);
        } else {
            if (table_.size() >= maxEntries)
                return CKR_SESSION_COUNT;
            if (emptyEntries_.capacity() < table_.size() + 1)
                emptyEntries_.reserve(std::max<std::size_t>(16, 2 * emptyEntries_.capacity()));
            opened = session->handle = table_.size() + 1;
            table_.push_back(std::move(session));
            LUMTREE11_LOG_INFO("SessionManager::openSession", "Opened session with handle 0x%08lX", opened);
        }
    }
    *handle = opened;
    return CKR_OK;
}

CK_RV SessionManager::closeSession(CK_SESSION_HANDLE handle)
{
    if (handle == 0)
        return CKR_SESSION_HANDLE_INVALID;
    MutexLock lock(mutex_);
    if (handle > table_.size() || !table_[handle - 1])
        return CKR_SESSION_HANDLE_INVALID;
    releaseEntry(handle - 1);
    LUMTREE11_LOG_INFO("SessionManager::closeSession", "Closed session with handle 0x%08lX", handle);
    return CKR_OK;
}

CK_RV SessionManager::closeAllSessions(const Slot* slot)
{
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    MutexLock lock(mutex_);
    for (std::size_t position = 0; position < table_.size(); ++position) {
        if (table_[position] && table_[position]->slot->id == slot->id)
            releaseEntry(position);
    }
    LUMTREE11_LOG_INFO("SessionManager::closeAllSessions", "Closed all sessions on slot with handle 0x%08lX", slot->id);
    return CKR_OK;
}

Session* SessionManager::getSession(CK_SESSION_HANDLE handle)
{
    if (handle == 0)
        return nullptr;
    MutexLock lock(mutex_);
    return handle <= table_.size() ? table_[handle - 1].get() : nullptr;
}

void SessionManager::releaseEntry(std::size_t position)
{
    table_[position].reset();
    emptyEntries_.push_back(position);
    std::push_heap(emptyEntries_.begin(), emptyEntries_.end(), std::greater<>());
}

}
