/*
 * Implements the Cryptoki calls that read attributes, find objects, digest and sign. Each exported
 * C_ function goes through LUMTREE11_SESSION_CALL, which looks up the session and runs one of the
 * local helpers on it. A session holds one operation at a time, named by session.active: an Init
 * helper sets it only on success, and the follow-up calls test it with checkRunning before they
 * use the find, digest or sign member. It returns to None when a search is finalised, or when the
 * digest or sign member is no longer running.
 */
#include "lumtree11/frame.h"
#include "lumtree11/objectmanager.h"
#include "lumtree11/privatekey.h"

namespace {

using namespace lumtree11;

// The session's operation checks that every call of a running operation makes.
CK_RV checkRunning(const Session& session, ActiveOperation operation)
{
    // With a search running, a sign call gets CKR_OPERATION_ACTIVE; with nothing running, the same
    // call gets CKR_OPERATION_NOT_INITIALIZED.
    if (session.active == ActiveOperation::None)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (session.active != operation)
        return CKR_OPERATION_ACTIVE;
    return CKR_OK;
}

// Looks the handle up once and runs work only on a session that exists, so the helpers below take
// a reference and need no null check.
template <typename Work>
CK_RV withSession(CK_SESSION_HANDLE handle, Work&& work)
{
    Session* session = state().sessions->getSession(handle);
    return session ? work(*session) : CKR_SESSION_HANDLE_INVALID;
}

// The session is unnamed because only its existence matters here: attributes can be read while an
// operation runs, and session.active stays as it is.
CK_RV getAttributeValue(Session&, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    const Pkcs11Object* object = state().objects->getObject(handle);
    return object ? object->getAttributeValue(attributes, count) : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV findObjectsInit(Session& session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    if (session.active != ActiveOperation::None)
        return CKR_OPERATION_ACTIVE;
    // The search is given a pointer to the store's objects. When init fails, active stays None and
    // the caller may start another operation.
    const CK_RV rv = session.find.init(attributes, count, &state().objects->objects());
    if (rv == CKR_OK)
        session.active = ActiveOperation::Find;
    return rv;
}

CK_RV findObjects(Session& session, CK_OBJECT_HANDLE_PTR handles, CK_ULONG max, CK_ULONG_PTR count)
{
    if (const CK_RV rv = checkRunning(session, ActiveOperation::Find); rv != CKR_OK)
        return rv;
    if (!session.find.active())
        return CKR_OPERATION_NOT_INITIALIZED;
    // A null handles array is accepted only with max 0, since no handle can then be written; count
    // is needed in either case.
    if (!count || (!handles && max > 0))
        return CKR_ARGUMENTS_BAD;
    session.find.next(handles, max, count);
    return CKR_OK;
}

CK_RV findObjectsFinal(Session& session)
{
    if (const CK_RV rv = checkRunning(session, ActiveOperation::Find); rv != CKR_OK)
        return rv;
    // Cleared before final() runs, so the session is free for a new operation whatever final()
    // returns.
    session.active = ActiveOperation::None;
    return session.find.final();
}

CK_RV digestInit(Session& session, CK_MECHANISM_PTR mechanism)
{
    // Both marks must be clear: the session's operation and the digest's own running state.
    if (session.active != ActiveOperation::None || session.digest.running())
        return CKR_OPERATION_ACTIVE;
    const CK_RV rv = session.digest.init(mechanism);
    if (rv == CKR_OK)
        session.active = ActiveOperation::Digest;
    return rv;
}

// Runs a call of the session's digest and ends the operation when the digest has ended.
template <typename Work>
CK_RV withDigest(Session& session, Work&& work)
{
    if (const CK_RV rv = checkRunning(session, ActiveOperation::Digest); rv != CKR_OK)
        return rv;
    if (!session.digest.running())
        return CKR_OPERATION_NOT_INITIALIZED;
    const CK_RV rv = work(session.digest);
    // A call that leaves the digest running keeps the Digest mark, so the caller can go on with
    // the same digest; one that ends it frees the session, even when rv is an error.
    if (!session.digest.running())
        session.active = ActiveOperation::None;
    return rv;
}

CK_RV signInit(Session& session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE handle)
{
    // Tested before the key lookup, so a running operation is reported first, even if the handle
    // is wrong too.
    if (session.active != ActiveOperation::None)
        return CKR_OPERATION_ACTIVE;
    const Pkcs11Object* object = state().objects->getObject(handle);
    if (!object)
        return CKR_OBJECT_HANDLE_INVALID;
    // A key whose provider record could not be read has nothing to sign with.
    const PrivateKey* key = object->privateKey();
    // An unknown handle was answered above with CKR_OBJECT_HANDLE_INVALID; an object that exists
    // but offers no usable private key gets CKR_KEY_HANDLE_INVALID.
    if (!key || !key->record())
        return CKR_KEY_HANDLE_INVALID;
    const CK_RV rv = session.sign.init(mechanism, key);
    if (rv == CKR_OK)
        session.active = ActiveOperation::Sign;
    return rv;
}

CK_RV sign(Session& session, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize)
{
    if (const CK_RV rv = checkRunning(session, ActiveOperation::Sign); rv != CKR_OK)
        return rv;
    const CK_RV rv = session.sign.single(data, size, signature, signatureSize);
    // As in withDigest, the mark follows the operation's own state and not rv, so a call that
    // leaves signing running can be followed by another C_Sign.
    if (!session.sign.running())
        session.active = ActiveOperation::None;
    return rv;
}

}

// The work expression is placed inside the inner lambda, so it can use the name session and is
// evaluated only once the handle has been resolved. Commas in it must stay within parentheses, or
// the preprocessor splits the argument.
#define LUMTREE11_SESSION_CALL(hSession, work) \
    LUMTREE11_INITIALIZED_FRAME([&] { return withSession(hSession, [&](Session& session) { return work; }); })

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount)
{
    return LUMTREE11_SESSION_CALL(hSession, getAttributeValue(session, hObject, pTemplate, ulCount));
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    return LUMTREE11_SESSION_CALL(hSession, findObjectsInit(session, pTemplate, ulCount));
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount)
{
    return LUMTREE11_SESSION_CALL(hSession, findObjects(session, phObject, ulMaxObjectCount, pulObjectCount));
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return LUMTREE11_SESSION_CALL(hSession, findObjectsFinal(session));
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    return LUMTREE11_SESSION_CALL(hSession, digestInit(session, pMechanism));
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen)
{
    return LUMTREE11_SESSION_CALL(hSession, withDigest(session, [&](DigestOperation& digest) {
                                      return digest.single(pData, ulDataLen, pDigest, pulDigestLen);
                                  }));
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    return LUMTREE11_SESSION_CALL(
        hSession, withDigest(session, [&](DigestOperation& digest) { return digest.update(pPart, ulPartLen); }));
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    return LUMTREE11_SESSION_CALL(
        hSession, withDigest(session, [&](DigestOperation& digest) { return digest.final(pDigest, pulDigestLen); }));
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return LUMTREE11_SESSION_CALL(hSession, signInit(session, pMechanism, hKey));
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen)
{
    return LUMTREE11_SESSION_CALL(hSession, sign(session, pData, ulDataLen, pSignature, pulSignatureLen));
}
