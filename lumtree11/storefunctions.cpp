#include "lumtree11/frame.h"

// Objects, search, digests and signatures work on the store, which this build does not read yet:
// after the checks of every session call they answer CKR_FUNCTION_NOT_SUPPORTED.

namespace {

using namespace lumtree11;

CK_RV withSession(CK_SESSION_HANDLE handle)
{
    return state().sessions->getSession(handle) ? CKR_FUNCTION_NOT_SUPPORTED : CKR_SESSION_HANDLE_INVALID;
}

}

#define LUMTREE11_STORE_CALL(hSession) LUMTREE11_INITIALIZED_FRAME([&] { return withSession(hSession); })

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return LUMTREE11_STORE_CALL(hSession);
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return LUMTREE11_STORE_CALL(hSession);
}
