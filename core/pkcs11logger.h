#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <memory>
#include <vector>

// Every Cryptoki call into a loaded module passes through here: the call is made unchanged and, while
// logging is on, traced with its arguments and return value. Also names the PKCS#11 constants.
class PENVORA_EXPORT Pkcs11Logger
{
public:
    explicit Pkcs11Logger(CK_FUNCTION_LIST_PTR functionList);
    ~Pkcs11Logger();

    CK_RV C_Initialize(CK_VOID_PTR pInitArgs);
    CK_RV C_Finalize(CK_VOID_PTR pReserved);
    CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
    CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
    CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                        CK_SESSION_HANDLE_PTR phSession);
    CK_RV C_CloseSession(CK_SESSION_HANDLE hSession);
    CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
    CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
    CK_RV C_Logout(CK_SESSION_HANDLE hSession);
    CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                         CK_OBJECT_HANDLE_PTR phObject);
    CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                              CK_ULONG ulCount);
    CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                        CK_ULONG_PTR pulObjectCount);
    CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession);
    CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
    CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                   CK_ULONG_PTR pulDigestLen);
    CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG_PTR pulSignatureLen);
    CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                            CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                            CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);

    void pkcs11_logger_log(const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

    static const char* ckrName(CK_ULONG value);
    static const char* ckmName(CK_ULONG value);
    static const char* ckuName(CK_ULONG value);
    static const char* cksName(CK_ULONG value);
    static const char* ckaName(CK_ULONG value);

    // Upper-case hexadecimal of the bytes, or null when the memory for it cannot be had.
    static std::unique_ptr<char[]> toHexString(const unsigned char* bytes, CK_ULONG length);

    void logAttributeTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);

private:
    // The value lengths a caller allocated in a template, nested templates included, taken before the
    // call so that a dump of the module's answer never reads beyond them.
    struct Allocation
    {
        CK_ULONG length;
        std::vector<Allocation> nested;
    };
    static std::vector<Allocation> allocations(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);

    void logTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, const std::vector<Allocation>* allocated);
    void logTemplateLines(const char* pointerLabel, CK_ATTRIBUTE_PTR pTemplate, const char* countLabel,
                          CK_ULONG ulCount);
    void logBytes(const char* label, const unsigned char* bytes, CK_ULONG length);
    void logFlag(const char* label, CK_FLAGS flags, CK_FLAGS bit);
    void logMechanism(CK_MECHANISM_PTR pMechanism, const char* parameterLabel);
    // " name: %p" and, when set, " *name: %lu"; the label starts with its blank.
    void logValue(const char* label, const CK_ULONG* value);
    void logVersion(const char* title, const CK_VERSION& version);
    bool secretValue(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_ULONG index) const;

    struct OutputNames
    {
        const char* buffer;
        const char* length;
        const char* dump;
    };
    // C_Digest and C_Sign: data in, a length-queried buffer out, which is shown only as far as both the
    // module's length and the caller's buffer reach.
    template <typename Call>
    CK_RV tracedDataCall(const char* name, const OutputNames& names, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                         CK_ULONG ulDataLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, Call call);

    // The frame of every member: input lines, the call, output lines when it succeeded, the result.
    template <typename Input, typename Call, typename Output>
    CK_RV traced(const char* name, Input input, Call call, Output output, bool attributeAnswersHaveOutput = false);

    CK_FUNCTION_LIST_PTR _functionList;
};
