/*
 * Answers the PKCS #11 queries about slots, tokens and mechanisms, mostly from constants. Each
 * exported function runs inside LUMTREE11_INITIALIZED_FRAME and passes its arguments to a helper
 * here or, for the slot list, to the slot manager. The helpers check the slot first, then the
 * output pointers, and write results only after that, so a bad slot ID is reported even when the
 * pointer is null too.
 */
#include "lumtree11/frame.h"
#include "lumtree11/textfield.h"

namespace {

using namespace lumtree11;

constexpr CK_VERSION deviceVersion = {1, 8};
// Must equal the number of mechanisms listed below: a larger count would add zero entries to the
// list that callers receive. A new mechanism also needs a case in getMechanismInfo.
constexpr CK_ULONG mechanismCount = 6;
constexpr CK_MECHANISM_TYPE mechanisms[mechanismCount] = {
    CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_RSA_PKCS, CKM_ECDSA,
};

// The slot's token, after the checks that every token call makes.
CK_RV findToken(CK_SLOT_ID slotID)
{
    const Slot* slot = state().slots->getSlot(slotID);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (!slot->token)
        return CKR_TOKEN_NOT_PRESENT;
    return CKR_OK;
}

CK_RV getSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR info)
{
    if (!state().slots->getSlot(slotID))
        return CKR_SLOT_ID_INVALID;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    setTextField(info->slotDescription, "CertStore slot");
    setTextField(info->manufacturerID, "Tarnwick");
    // Fixed, because registerSlot gives each slot its token when the slot is created.
    info->flags = CKF_TOKEN_PRESENT;
    info->hardwareVersion = deviceVersion;
    info->firmwareVersion = deviceVersion;
    return CKR_OK;
}

CK_RV getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR info)
{
    if (const CK_RV rv = findToken(slotID); rv != CKR_OK)
        return rv;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    setTextField(info->label, "CurrentUser\\My");
    setTextField(info->manufacturerID, "Tarnwick");
    setTextField(info->model, "CertStore token");
    setTextField(info->serialNumber, "0000000000000001");
    // CKF_LOGIN_REQUIRED is absent, which tells callers that they can work without a PIN; the zero
    // PIN lengths below agree with it.
    info->flags = CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED;
    // This value tells callers that the token does not report the figure, which differs from a
    // count of 0.
    info->ulMaxSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulMaxRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulMaxPinLen = 0;
    info->ulMinPinLen = 0;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = deviceVersion;
    info->firmwareVersion = deviceVersion;
    // CKF_CLOCK_ON_TOKEN is not set above, so callers have no reason to read the time.
    setTextField(info->utcTime, "");
    return CKR_OK;
}

CK_RV getMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    if (const CK_RV rv = findToken(slotID); rv != CKR_OK)
        return rv;
    if (!count)
        return CKR_ARGUMENTS_BAD;
    // Callers usually ask twice: a null list yields the count, 6, and a second call with room for
    // that many fetches the entries.
    if (!list) {
        *count = mechanismCount;
        return CKR_OK;
    }
    // A short list is not filled in part; the caller gets the needed count and may try again.
    if (*count < mechanismCount) {
        *count = mechanismCount;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG index = 0; index < mechanismCount; ++index)
        list[index] = mechanisms[index];
    *count = mechanismCount;
    return CKR_OK;
}

CK_RV getMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
{
    if (const CK_RV rv = findToken(slotID); rv != CKR_OK)
        return rv;
    // Checked before the type, so a null pointer with an unsupported mechanism gives
    // CKR_ARGUMENTS_BAD.
    if (!info)
        return CKR_ARGUMENTS_BAD;
    switch (type) {
    // The first two numbers are the smallest and largest key size, in bits for RSA and ECDSA.
    case CKM_RSA_PKCS:
        *info = {512, 16384, CKF_SIGN};
        return CKR_OK;
    // A digest uses no key, so both sizes are 0.
    case CKM_SHA_1:
    case CKM_SHA256:
    case CKM_SHA384:
    case CKM_SHA512:
        *info = {0, 0, CKF_DIGEST};
        return CKR_OK;
    case CKM_ECDSA:
        *info = {112, 521, CKF_SIGN};
        return CKR_OK;
    default:
        return CKR_MECHANISM_INVALID;
    }
}

}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    // tokenPresent is passed on, but the slot manager returns the same list for either value.
    return LUMTREE11_INITIALIZED_FRAME([&] { return state().slots->getSlotList(tokenPresent, pSlotList, pulCount); });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    return LUMTREE11_INITIALIZED_FRAME([&] { return getSlotInfo(slotID, pInfo); });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    return LUMTREE11_INITIALIZED_FRAME([&] { return getTokenInfo(slotID, pInfo); });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    return LUMTREE11_INITIALIZED_FRAME([&] { return getMechanismList(slotID, pMechanismList, pulCount); });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    return LUMTREE11_INITIALIZED_FRAME([&] { return getMechanismInfo(slotID, type, pInfo); });
}
