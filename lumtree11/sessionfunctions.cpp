/*
 * Exports the PKCS #11 session calls, each run inside LUMTREE11_INITIALIZED_FRAME. Opening a
 * session and closing all of a slot's sessions first turn the slot ID into a Slot through the slot
 * manager; the session manager then does the work. Calls that take a session handle leave its
 * check to the session manager's lookup.
 */
#include "lumtree11/frame.h"

namespace {

using namespace lumtree11;

CK_RV getSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info)
{
    const Session* session = state().sessions->getSession(handle);
    // The handle is checked before the pointer, so a call with both wrong reports the handle.
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    info->slotID = session->slot->id;
    // The store has no login; reporting the user states tells callers that none is needed.
    info->state = session->rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    // CKF_SERIAL_SESSION is set in both cases because openSession refuses to open a session
    // without it.
    info->flags = session->rw ? (CKF_RW_SESSION | CKF_SERIAL_SESSION) : CKF_SERIAL_SESSION;
    info->ulDeviceError = 0;
    return CKR_OK;
}

}

// The application pointer and the notify callback are accepted but not used.
CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession)
{
    return LUMTREE11_INITIALIZED_FRAME([&] {
        const Slot* slot = state().slots->getSlot(slotID);
        return slot ? state().sessions->openSession(slot, flags, phSession) : CKR_SLOT_ID_INVALID;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    return LUMTREE11_INITIALIZED_FRAME([&] { return state().sessions->closeSession(hSession); });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    return LUMTREE11_INITIALIZED_FRAME([&] {
        const Slot* slot = state().slots->getSlot(slotID);
        return slot ? state().sessions->closeAllSessions(slot) : CKR_SLOT_ID_INVALID;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    return LUMTREE11_INITIALIZED_FRAME([&] { return getSessionInfo(hSession, pInfo); });
}
