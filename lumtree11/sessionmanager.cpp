/*
 * Hands out session handles and takes them back. openSession fills the lowest empty table entry or
 * appends a new one; closeSession and closeAllSessions both empty entries through releaseEntry,
 * which queues the position for reuse. _mutex guards the table and the heap of empty positions, so
 * init has to succeed before sessions are opened. The table owns the sessions, and a pointer from
 * getSession is valid only until that session is closed.
 */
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
    _mutex.destroy();
    _table.clear();
    _emptyEntries.clear();
}

bool SessionManager::init()
{
    LUMTREE11_LOG_INFO("SessionManager::init", "Initializing SessionManager");
    return _mutex.create();
}

CK_RV SessionManager::openSession(const Slot* slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR handle)
{
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!handle)
        return CKR_ARGUMENTS_BAD;
    // Built before the lock is taken, so the allocation does not hold up other callers.
    auto session = std::make_unique<Session>();
    session->slot = slot;
    session->rw = (flags & CKF_RW_SESSION) != 0;
    CK_SESSION_HANDLE opened = 0;
    {
        MutexLock lock(_mutex);
        if (!_emptyEntries.empty()) {
            // With std::greater the heap's front is the smallest position, which pop_heap moves to
            // the back. If positions 4 and 1 are empty, 1 is taken and the handle is 2.
            std::pop_heap(_emptyEntries.begin(), _emptyEntries.end(), std::greater<>());
            const std::size_t position = _emptyEntries.back();
            _emptyEntries.pop_back();
            opened = session->handle = position + 1;
            _table[position] = std::move(session);
        } else {
            if (_table.size() >= maxEntries)
                return CKR_SESSION_COUNT;
            // Room for the new entry's later release is reserved before the table grows; with 16
            // entries and a capacity of 16, this asks for 32. If the reserve throws, the table is
            // still unchanged.
            if (_emptyEntries.capacity() < _table.size() + 1)
                _emptyEntries.reserve(std::max<std::size_t>(16, 2 * _emptyEntries.capacity()));
            opened = session->handle = _table.size() + 1;
            _table.push_back(std::move(session));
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
    MutexLock lock(_mutex);
    // A handle that was already closed finds an empty entry here, so closing it twice is an error
    // until the handle is reused.
    if (handle > _table.size() || !_table[handle - 1])
        return CKR_SESSION_HANDLE_INVALID;
    releaseEntry(handle - 1);
    LUMTREE11_LOG_INFO("SessionManager::closeSession", "Closed session with handle 0x%08lX", handle);
    return CKR_OK;
}

CK_RV SessionManager::closeAllSessions(const Slot* slot)
{
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    MutexLock lock(_mutex);
    for (std::size_t position = 0; position < _table.size(); ++position) {
        // Slots are compared by ID; empty entries must be skipped, or they would be queued a
        // second time.
        if (_table[position] && _table[position]->slot->id == slot->id)
            releaseEntry(position);
    }
    LUMTREE11_LOG_INFO("SessionManager::closeAllSessions", "Closed all sessions on slot with handle 0x%08lX", slot->id);
    return CKR_OK;
}

Session* SessionManager::getSession(CK_SESSION_HANDLE handle)
{
    if (handle == 0)
        return nullptr;
    MutexLock lock(_mutex);
    // A closed session's entry holds a null pointer, so its handle gives nullptr too.
    return handle <= _table.size() ? _table[handle - 1].get() : nullptr;
}

// The caller holds _mutex and has checked that the entry is in use: a position queued twice would
// later be given to two sessions. The entry stays in the table, so the handles after it do not
// change.
void SessionManager::releaseEntry(std::size_t position)
{
    _table[position].reset();
    _emptyEntries.push_back(position);
    std::push_heap(_emptyEntries.begin(), _emptyEntries.end(), std::greater<>());
}

}
