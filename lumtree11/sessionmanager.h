#pragma once

#include "lumtree11/mutex.h"
#include "lumtree11/session.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace lumtree11 {

// The session table. A handle is its entry's position plus 1; a closed session leaves an empty
// entry for the next session to take, lowest first, and the table never shrinks.
class SessionManager
{
public:
    // At most this many entries, so 0x100001 handles.
    static constexpr std::size_t maxEntries = 0x100001;

    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Creates the table mutex; false when that fails.
    bool init();
    CK_RV openSession(const Slot* slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR handle);
    CK_RV closeSession(CK_SESSION_HANDLE handle);
    CK_RV closeAllSessions(const Slot* slot);
    Session* getSession(CK_SESSION_HANDLE handle);

private:
    void releaseEntry(std::size_t position);

    Mutex _mutex;
    std::vector<std::unique_ptr<Session>> _table;
    // Positions of the empty entries as a min-heap, so the lowest is found without a scan. Its
    // capacity is kept at the table's size, so that closing never allocates.
    std::vector<std::size_t> _emptyEntries;
};

}
