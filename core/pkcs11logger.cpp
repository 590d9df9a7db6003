/*
 * Forwards Cryptoki calls to the module's function list and writes the arguments, results and
 * return code of each to the log. The C_ methods hand traced a set of lambdas, one to log the
 * input, one to make the call and, where there are results, one to log the output. Logging is kept
 * apart from the call, so a failure to log never changes what the caller gets back. Lengths that
 * the module overwrites are noted before the call, and they limit how much of a buffer is dumped
 * afterwards. PIN bytes are not written, and attribute values that are or might be secret appear
 * as redacted.
 */
#include "core/pkcs11logger.h"
#include "core/cryptokinames.h"
#include "core/logger.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>
#include <type_traits>

namespace {

using cryptokinames::Name;

// The bit that marks an attribute type whose value is itself a list of CK_ATTRIBUTE entries.
const CK_ULONG kArrayAttribute = CKF_ARRAY_ATTRIBUTE;

bool isArrayTemplate(const CK_ATTRIBUTE& attribute)
{
    // The length must hold whole entries. Where CK_ATTRIBUTE takes 24 bytes, 48 is a list of two
    // and 50 is no list; length 0 passes as an empty one.
    return (attribute.type & kArrayAttribute) != 0 && attribute.ulValueLen % sizeof(CK_ATTRIBUTE) == 0;
}

// Key material that the log never shows, whatever the object.
bool isPrivateKeyComponent(CK_ATTRIBUTE_TYPE type)
{
    // These are the private parts of an RSA key. The modulus and the public exponent fall to the
    // default and are logged.
    switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
        return true;
    default:
        return false;
    }
}

}

// A null list is accepted here; traced then answers every call with CKR_GENERAL_ERROR. The list
// has to stay valid for as long as calls are made through this object.
Pkcs11Logger::Pkcs11Logger(CK_FUNCTION_LIST_PTR functionList) : _functionList(functionList) { }

Pkcs11Logger::~Pkcs11Logger() = default;

const char* Pkcs11Logger::ckrName(CK_ULONG value)
{
    return cryptokinames::ckrName(value);
}

const char* Pkcs11Logger::ckmName(CK_ULONG value)
{
    return cryptokinames::ckmName(value);
}

// Names the user type for the log. The caller prints the number beside the name, so a value that
// ends as "Unknown" can still be read.
const char* Pkcs11Logger::ckuName(CK_ULONG value)
{
    switch (value) {
    case 0:
        return "CKU_SO";
    case 1:
        return "CKU_USER";
    case 2:
        return "CKU_CONTEXT_SPECIFIC";
    default:
        return "Unknown";
    }
}

// Names the session state for C_GetSessionInfo. States 1 and 3 are those with the user logged in,
// read-only and read-write.
const char* Pkcs11Logger::cksName(CK_ULONG value)
{
    switch (value) {
    case 0:
        return "CKS_RO_PUBLIC_SESSION";
    case 1:
        return "CKS_RO_USER_FUNCTIONS";
    case 2:
        return "CKS_RW_PUBLIC_SESSION";
    case 3:
        return "CKS_RW_USER_FUNCTIONS";
    case 4:
        return "CKS_RW_SO_FUNCTIONS";
    default:
        return "Unknown";
    }
}

const char* Pkcs11Logger::ckaName(CK_ULONG value)
{
    return cryptokinames::ckaName(value);
}

// Writes two hex digits per byte and a closing zero: the bytes 0A FF become "0AFF" in a buffer of
// 5. It returns null when the length is too large or memory runs out, and logBytes turns that into
// a message. Length 0 gives an empty string.
std::unique_ptr<char[]> Pkcs11Logger::toHexString(const unsigned char* bytes, CK_ULONG length)
{
    static const char digits[] = "0123456789ABCDEF";
    // Keeps 2 * length + 1 from overflowing, which would allocate a short buffer that the loop
    // then overruns.
    if (static_cast<std::size_t>(length) > (std::numeric_limits<std::size_t>::max() - 1) / 2)
        return nullptr;
    std::unique_ptr<char[]> text(new (std::nothrow) char[2 * static_cast<std::size_t>(length) + 1]);
    if (!text)
        return nullptr;
    for (CK_ULONG i = 0; i < length; ++i) {
        // The high half of the byte comes first, then the low half: 0x3C gives '3' and then 'C'.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * static_cast<std::size_t>(length)] = '\0';
    return text;
}

void Pkcs11Logger::pkcs11_logger_log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The first vsnprintf only measures the text and uses up its argument list, so the second one
    // needs a copy taken beforehand. Each exit has to end both lists.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        qWarning("Unable to process va_message");
        return;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
    // A failed allocation is turned into -1. As length is not negative here, the one comparison
    // below catches both that and a failed format.
    const int written = buffer ? std::vsnprintf(buffer.get(), static_cast<std::size_t>(length) + 1, format, again) : -1;
    va_end(again);
    if (written != length) {
        qWarning("Unable to process va_message");
        return;
    }
    // The explicit length spares a search for the closing zero, and noquote stops QDebug from
    // putting quotes around the text and escaping it.
    qInfo().noquote() << QStringLiteral("PKCS#11 -  ") + QString::fromUtf8(buffer.get(), length);
}

void Pkcs11Logger::logAttributeTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    logTemplate(pTemplate, ulCount, nullptr);
}

// Records the buffer length of each attribute before C_GetAttributeValue replaces it with the
// returned one, and goes down into nested templates in the same way. The result has one entry per
// attribute in the same order, which logTemplate relies on when it indexes by position. A null
// template gives an empty list.
std::vector<Pkcs11Logger::Allocation> Pkcs11Logger::allocations(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    std::vector<Allocation> result;
    if (!pTemplate)
        return result;
    result.reserve(ulCount);
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& attribute = pTemplate[i];
        Allocation allocation{attribute.ulValueLen, {}};
        // Only a value that is present and holds whole entries can be read as attributes.
        // Otherwise nested stays empty, and logTemplate later leaves that inner list out.
        if (attribute.pValue && attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION && isArrayTemplate(attribute))
            allocation.nested = allocations(static_cast<CK_ATTRIBUTE_PTR>(attribute.pValue),
                                            attribute.ulValueLen / sizeof(CK_ATTRIBUTE));
        result.push_back(std::move(allocation));
    }
    return result;
}

// CKA_VALUE is secret for private and secret keys; an object whose class the template does not show
// might be one.
bool Pkcs11Logger::secretValue(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_ULONG index) const
{
    // Key components are settled by their type alone, before the class is looked at.
    const CK_ATTRIBUTE_TYPE type = pTemplate[index].type;
    if (isPrivateKeyComponent(type))
        return true;
    if (type != CKA_VALUE)
        return false;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& attribute = pTemplate[i];
        // The length test matters after a failed query, when ulValueLen may be
        // CK_UNAVAILABLE_INFORMATION and the buffer holds no class. The first readable class
        // decides: with CKO_CERTIFICATE beside it CKA_VALUE is logged, with CKO_SECRET_KEY it is
        // redacted.
        if (attribute.type == CKA_CLASS && attribute.pValue && attribute.ulValueLen == sizeof(CK_OBJECT_CLASS)) {
            const CK_OBJECT_CLASS objectClass = *static_cast<const CK_OBJECT_CLASS*>(attribute.pValue);
            return objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
        }
    }
    // A template that asks for CKA_VALUE alone ends here and is redacted, even if the object is a
    // certificate.
    return true;
}

// Logs a template and, by calling itself, the templates nested in it. A null allocated means
// input, where the lengths are the caller's own. Otherwise the template has been filled by the
// module, and allocated must hold at least ulCount entries with the lengths from before the call.
void Pkcs11Logger::logTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, const std::vector<Allocation>* allocated)
{
    pkcs11_logger_log("  *** Begin attribute template ***");
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& attribute = pTemplate[i];
        pkcs11_logger_log("  Attribute %d", static_cast<int>(i));
        pkcs11_logger_log("   Attribute: %lu (%s)", attribute.type, ckaName(attribute.type));
        pkcs11_logger_log("   pValue: %p", attribute.pValue);
        pkcs11_logger_log("   ulValueLen: %lu", attribute.ulValueLen);
        // A null pValue is a length query, so the length already logged is all there is to show.
        if (!attribute.pValue)
            continue;
        CK_ULONG shown = attribute.ulValueLen;
        const Allocation* allocation = allocated ? &(*allocated)[i] : nullptr;
        if (allocation) {
            // The module gave no value for this attribute, so the buffer holds nothing of its
            // answer and the marker must not be used as a length.
            if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
                continue;
            // Reads no further than both lengths allow. With 16 bytes allocated and 20 returned it
            // shows 16; with 64 allocated and 20 returned it shows 20.
            shown = std::min(shown, allocation->length);
        }
        // Tested before any dump, and again for each entry of a nested template, which is judged
        // by the class given at its own level.
        if (secretValue(pTemplate, ulCount, i)) {
            // A type with the array bit but a length that is not a whole number of entries is
            // dumped as plain bytes, because reading it as attributes would run past its end.
            pkcs11_logger_log("   *pValue: redacted");
        } else if ((attribute.type & kArrayAttribute) == 0 || shown % sizeof(CK_ATTRIBUTE) != 0) {
            logBytes("   *pValue", static_cast<const unsigned char*>(attribute.pValue), shown);
        } else if (shown >= sizeof(CK_ATTRIBUTE)) {
            const CK_ULONG count = shown / sizeof(CK_ATTRIBUTE);
            // Without a recorded length for every inner entry their buffers could not be bounded.
            // With entries of 24 bytes, 50 allocated and 48 returned makes two entries but no
            // nested record, so the inner list is left out.
            if (allocation && allocation->nested.size() < count)
                continue;
            logTemplate(static_cast<CK_ATTRIBUTE_PTR>(attribute.pValue), count,
                        allocation ? &allocation->nested : nullptr);
        }
    }
    pkcs11_logger_log("  *** End attribute template ***");
}

void Pkcs11Logger::logTemplateLines(const char* pointerLabel, CK_ATTRIBUTE_PTR pTemplate, const char* countLabel,
                                    CK_ULONG ulCount)
{
    pkcs11_logger_log("%s: %p", pointerLabel, static_cast<void*>(pTemplate));
    pkcs11_logger_log("%s: %lu", countLabel, ulCount);
    // A null or empty template gets the pointer and count lines only, without the begin and end
    // marks.
    if (pTemplate && ulCount != 0)
        logAttributeTemplate(pTemplate, ulCount);
}

void Pkcs11Logger::logBytes(const char* label, const unsigned char* bytes, CK_ULONG length)
{
    // A null buffer leaves no line at all, so callers can pass the output pointer of a length
    // query as it is.
    if (!bytes)
        return;
    const std::unique_ptr<char[]> hex = toHexString(bytes, length);
    if (hex)
        pkcs11_logger_log("%s: HEX(%s)", label, hex.get());
    else
        pkcs11_logger_log("%s: *** cannot be displayed ***", label);
}

void Pkcs11Logger::logFlag(const char* label, CK_FLAGS flags, CK_FLAGS bit)
{
    pkcs11_logger_log("%s: %s", label, (flags & bit) ? "TRUE" : "FALSE");
}

void Pkcs11Logger::logMechanism(CK_MECHANISM_PTR pMechanism, const char* parameterLabel)
{
    pkcs11_logger_log(" pMechanism: %p", static_cast<void*>(pMechanism));
    if (!pMechanism)
        return;
    // From here on pMechanism is read, so this has to stay below the null test. A mechanism
    // without a parameter needs no test of its own, since logBytes skips a null pointer.
    pkcs11_logger_log("  mechanism: %lu (%s)", pMechanism->mechanism, ckmName(pMechanism->mechanism));
    pkcs11_logger_log("  pParameter: %p", pMechanism->pParameter);
    logBytes(parameterLabel, static_cast<const unsigned char*>(pMechanism->pParameter), pMechanism->ulParameterLen);
    pkcs11_logger_log("  ulParameterLen: %lu", pMechanism->ulParameterLen);
}

void Pkcs11Logger::logValue(const char* label, const CK_ULONG* value)
{
    pkcs11_logger_log("%s: %p", label, static_cast<const void*>(value));
    // The label has to begin with a space, which label + 1 drops so that the star can go before
    // the name: " pulCount" gives the lines " pulCount: ..." and " *pulCount: ...".
    if (value)
        pkcs11_logger_log(" *%s: %lu", label + 1, *value);
}

void Pkcs11Logger::logVersion(const char* title, const CK_VERSION& version)
{
    pkcs11_logger_log("%s", title);
    pkcs11_logger_log("   major: %d", static_cast<int>(version.major));
    pkcs11_logger_log("   minor: %d", static_cast<int>(version.minor));
}

// The frame around every call: log the input, call the module, log the output and the return code.
// An Output of nullptr stands for a function with no results to show. The template is defined in
// this source file, so only code here can instantiate it.
template <typename Input, typename Call, typename Output>
CK_RV Pkcs11Logger::traced(const char* name, Input input, Call call, Output output, bool attributeAnswersHaveOutput)
{
    // Answers like a failed module call and logs nothing, which spares the C_ methods a test of
    // their own.
    if (!_functionList)
        return CKR_GENERAL_ERROR;
    // Written before the call, so the log already holds the arguments if the module does not
    // return. Whatever the logging throws is dropped here, and the call still takes place.
    try {
        if (Logger::isEnabled()) {
            pkcs11_logger_log("Going to call %s", name);
            pkcs11_logger_log("Input");
            input();
        }
    } catch (...) {
    }
    // Stands outside both try blocks, so the module is called exactly once, whether or not logging
    // is enabled or succeeds.
    const CK_RV rv = call(*_functionList);
    try {
        if (Logger::isEnabled()) {
            // Output is read only when the module has filled it. C_GetAttributeValue also counts
            // three failures, because with them the other attributes of the template can still
            // have been answered.
            const bool succeeded = rv == CKR_OK
                                   || (attributeAnswersHaveOutput
                                       && (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID
                                           || rv == CKR_BUFFER_TOO_SMALL));
            // Settled at compile time, because output() would not compile for nullptr.
            if constexpr (!std::is_same_v<Output, std::nullptr_t>) {
                if (succeeded) {
                    pkcs11_logger_log("Output");
                    output();
                }
            }
            pkcs11_logger_log("%s returned %lu (%s)", name, rv, ckrName(rv));
        }
    } catch (...) {
    }
    return rv;
}

CK_RV Pkcs11Logger::C_Initialize(CK_VOID_PTR pInitArgs)
{
    return traced(
        "C_Initialize",
        [&] {
            pkcs11_logger_log(" pInitArgs: %p", pInitArgs);
            if (!pInitArgs)
                return;
            // The void pointer is read as CK_C_INITIALIZE_ARGS, the type Cryptoki defines for it.
            // A caller must pass that or null.
            const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
            pkcs11_logger_log("  CreateMutex: %p", reinterpret_cast<void*>(args->CreateMutex));
            pkcs11_logger_log("  DestroyMutex: %p", reinterpret_cast<void*>(args->DestroyMutex));
            pkcs11_logger_log("  LockMutex: %p", reinterpret_cast<void*>(args->LockMutex));
            pkcs11_logger_log("  UnlockMutex: %p", reinterpret_cast<void*>(args->UnlockMutex));
            pkcs11_logger_log("  Flags: %lu", args->flags);
            logFlag("   CKF_LIBRARY_CANT_CREATE_OS_THREADS", args->flags, CKF_LIBRARY_CANT_CREATE_OS_THREADS);
            logFlag("   CKF_OS_LOCKING_OK", args->flags, CKF_OS_LOCKING_OK);
            pkcs11_logger_log("  pReserved: %p", args->pReserved);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_Initialize(pInitArgs); }, nullptr);
}

CK_RV Pkcs11Logger::C_Finalize(CK_VOID_PTR pReserved)
{
    return traced(
        "C_Finalize", [&] { pkcs11_logger_log(" pReserved: %p", pReserved); },
        [&](CK_FUNCTION_LIST& f) { return f.C_Finalize(pReserved); }, nullptr);
}

CK_RV Pkcs11Logger::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    // The call overwrites *pulCount with the number of slots, so the room the caller offered has
    // to be read first.
    const CK_ULONG allocated = pulCount ? *pulCount : 0;
    return traced(
        "C_GetSlotList",
        [&] {
            pkcs11_logger_log(" tokenPresent: %d", static_cast<int>(tokenPresent));
            pkcs11_logger_log(" pSlotList: %p", static_cast<void*>(pSlotList));
            logValue(" pulCount", pulCount);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetSlotList(tokenPresent, pSlotList, pulCount); },
        [&] {
            pkcs11_logger_log(" pSlotList: %p", static_cast<void*>(pSlotList));
            if (pSlotList && pulCount) {
                // Stays within the caller's array even if the module reports more: room for 4 and
                // a count of 6 shows 4. In a count query pSlotList is null and this part is
                // skipped.
                const CK_ULONG shown = std::min(*pulCount, allocated);
                for (CK_ULONG i = 0; i < shown; ++i)
                    pkcs11_logger_log(" pSlotList[%d]: %lu", static_cast<int>(i), pSlotList[i]);
            }
            logValue(" pulCount", pulCount);
        });
}

CK_RV Pkcs11Logger::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    return traced(
        "C_GetSlotInfo",
        [&] {
            pkcs11_logger_log(" slotID: %lu", slotID);
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetSlotInfo(slotID, pInfo); },
        [&] {
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
            if (!pInfo)
                return;
            // Cryptoki pads these fields with blanks and does not end them with a zero. The
            // precision in the format stops the read at the field's size, 64 and 32 characters
            // here, and must match it.
            pkcs11_logger_log("  slotDescription: %.64s", reinterpret_cast<const char*>(pInfo->slotDescription));
            pkcs11_logger_log("  manufacturerID: %.32s", reinterpret_cast<const char*>(pInfo->manufacturerID));
            pkcs11_logger_log("  flags: %lu", pInfo->flags);
            logFlag("   CKF_TOKEN_PRESENT", pInfo->flags, CKF_TOKEN_PRESENT);
            logFlag("   CKF_REMOVABLE_DEVICE", pInfo->flags, CKF_REMOVABLE_DEVICE);
            logFlag("   CKF_HW_SLOT", pInfo->flags, CKF_HW_SLOT);
            logVersion("  hardwareVersion:", pInfo->hardwareVersion);
            logVersion("  firmwareVersion:", pInfo->firmwareVersion);
        });
}

CK_RV Pkcs11Logger::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    // Each name carries its indent, since logFlag prints it as the label. A new flag needs only a
    // row here.
    static const Name tokenFlags[] = {
        {CKF_RNG, "   CKF_RNG"},
        {CKF_WRITE_PROTECTED, "   CKF_WRITE_PROTECTED"},
        {CKF_LOGIN_REQUIRED, "   CKF_LOGIN_REQUIRED"},
        {CKF_USER_PIN_INITIALIZED, "   CKF_USER_PIN_INITIALIZED"},
        {CKF_RESTORE_KEY_NOT_NEEDED, "   CKF_RESTORE_KEY_NOT_NEEDED"},
        {CKF_CLOCK_ON_TOKEN, "   CKF_CLOCK_ON_TOKEN"},
        {CKF_PROTECTED_AUTHENTICATION_PATH, "   CKF_PROTECTED_AUTHENTICATION_PATH"},
        {CKF_DUAL_CRYPTO_OPERATIONS, "   CKF_DUAL_CRYPTO_OPERATIONS"},
        {CKF_TOKEN_INITIALIZED, "   CKF_TOKEN_INITIALIZED"},
        {CKF_SECONDARY_AUTHENTICATION, "   CKF_SECONDARY_AUTHENTICATION"},
        {CKF_USER_PIN_COUNT_LOW, "   CKF_USER_PIN_COUNT_LOW"},
        {CKF_USER_PIN_FINAL_TRY, "   CKF_USER_PIN_FINAL_TRY"},
        {CKF_USER_PIN_LOCKED, "   CKF_USER_PIN_LOCKED"},
        {CKF_USER_PIN_TO_BE_CHANGED, "   CKF_USER_PIN_TO_BE_CHANGED"},
        {CKF_SO_PIN_COUNT_LOW, "   CKF_SO_PIN_COUNT_LOW"},
        {CKF_SO_PIN_FINAL_TRY, "   CKF_SO_PIN_FINAL_TRY"},
        {CKF_SO_PIN_LOCKED, "   CKF_SO_PIN_LOCKED"},
        {CKF_SO_PIN_TO_BE_CHANGED, "   CKF_SO_PIN_TO_BE_CHANGED"},
    };
    return traced(
        "C_GetTokenInfo",
        [&] {
            pkcs11_logger_log(" slotID: %lu", slotID);
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(slotID, pInfo); },
        [&] {
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
            if (!pInfo)
                return;
            // The precisions 32, 32, 16 and 16 are the sizes of these blank-padded fields, which
            // have no closing zero.
            pkcs11_logger_log("  label: %.32s", reinterpret_cast<const char*>(pInfo->label));
            pkcs11_logger_log("  manufacturerID: %.32s", reinterpret_cast<const char*>(pInfo->manufacturerID));
            pkcs11_logger_log("  model: %.16s", reinterpret_cast<const char*>(pInfo->model));
            pkcs11_logger_log("  serialNumber: %.16s", reinterpret_cast<const char*>(pInfo->serialNumber));
            pkcs11_logger_log("  flags: %lu", pInfo->flags);
            // Writes a TRUE or FALSE line for every row, so cleared flags show up too.
            for (const Name& flag : tokenFlags)
                logFlag(flag.name, pInfo->flags, flag.value);
            pkcs11_logger_log("  ulMaxSessionCount: %lu", pInfo->ulMaxSessionCount);
            pkcs11_logger_log("  ulSessionCount: %lu", pInfo->ulSessionCount);
            pkcs11_logger_log("  ulMaxRwSessionCount: %lu", pInfo->ulMaxRwSessionCount);
            pkcs11_logger_log("  ulRwSessionCount: %lu", pInfo->ulRwSessionCount);
            pkcs11_logger_log("  ulMaxPinLen: %lu", pInfo->ulMaxPinLen);
            pkcs11_logger_log("  ulMinPinLen: %lu", pInfo->ulMinPinLen);
            pkcs11_logger_log("  ulTotalPublicMemory: %lu", pInfo->ulTotalPublicMemory);
            pkcs11_logger_log("  ulFreePublicMemory: %lu", pInfo->ulFreePublicMemory);
            pkcs11_logger_log("  ulTotalPrivateMemory: %lu", pInfo->ulTotalPrivateMemory);
            pkcs11_logger_log("  ulFreePrivateMemory: %lu", pInfo->ulFreePrivateMemory);
            logVersion("  hardwareVersion:", pInfo->hardwareVersion);
            logVersion("  firmwareVersion:", pInfo->firmwareVersion);
            // The time also fills its 16 characters without a closing zero.
            pkcs11_logger_log("  utcTime: %.16s", reinterpret_cast<const char*>(pInfo->utcTime));
        });
}

CK_RV Pkcs11Logger::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                  CK_SESSION_HANDLE_PTR phSession)
{
    // The handle is logged on both sides of the call. Before it, the value is just what the caller
    // left in the variable; the module's handle is the one under "Output".
    return traced(
        "C_OpenSession",
        [&] {
            pkcs11_logger_log(" slotID: %lu", slotID);
            pkcs11_logger_log(" flags: %lu", flags);
            logFlag("  CKF_RW_SESSION", flags, CKF_RW_SESSION);
            logFlag("  CKF_SERIAL_SESSION", flags, CKF_SERIAL_SESSION);
            pkcs11_logger_log(" pApplication: %p", pApplication);
            pkcs11_logger_log(" Notify: %p", reinterpret_cast<void*>(Notify));
            logValue(" phSession", phSession);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_OpenSession(slotID, flags, pApplication, Notify, phSession); },
        [&] { logValue(" phSession", phSession); });
}

CK_RV Pkcs11Logger::C_CloseSession(CK_SESSION_HANDLE hSession)
{
    return traced(
        "C_CloseSession", [&] { pkcs11_logger_log(" hSession: %lu", hSession); },
        [&](CK_FUNCTION_LIST& f) { return f.C_CloseSession(hSession); }, nullptr);
}

CK_RV Pkcs11Logger::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    return traced(
        "C_GetSessionInfo",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetSessionInfo(hSession, pInfo); },
        [&] {
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
            if (!pInfo)
                return;
            pkcs11_logger_log("  slotID: %lu", pInfo->slotID);
            // Gives the number and its name, for example "1 (CKS_RO_USER_FUNCTIONS)" for a
            // read-only session with the user logged in.
            pkcs11_logger_log("  state: %lu (%s)", pInfo->state, cksName(pInfo->state));
            pkcs11_logger_log("  flags: %lu", pInfo->flags);
            logFlag("   CKF_RW_SESSION", pInfo->flags, CKF_RW_SESSION);
            logFlag("   CKF_SERIAL_SESSION", pInfo->flags, CKF_SERIAL_SESSION);
            pkcs11_logger_log("  ulDeviceError: %lu", pInfo->ulDeviceError);
        });
}

CK_RV Pkcs11Logger::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    return traced(
        "C_Login",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" userType: %lu (%s)", userType, ckuName(userType));
            // Only the address and the length of the PIN are logged, never its bytes, and a change
            // here has to keep it so. A null pointer with length 0 shows a login by the token's
            // own PIN entry.
            pkcs11_logger_log(" pPin: %p", static_cast<void*>(pPin));
            pkcs11_logger_log(" ulPinLen: %lu", ulPinLen);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_Login(hSession, userType, pPin, ulPinLen); }, nullptr);
}

CK_RV Pkcs11Logger::C_Logout(CK_SESSION_HANDLE hSession)
{
    return traced(
        "C_Logout", [&] { pkcs11_logger_log(" hSession: %lu", hSession); },
        [&](CK_FUNCTION_LIST& f) { return f.C_Logout(hSession); }, nullptr);
}

CK_RV Pkcs11Logger::C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                   CK_OBJECT_HANDLE_PTR phObject)
{
    return traced(
        "C_CreateObject",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            // The template passes through secretValue, so the value of a private or secret key
            // being created is redacted, while that of a certificate is shown if its class is in
            // the template.
            logTemplateLines(" pTemplate", pTemplate, " ulCount", ulCount);
            logValue(" phObject", phObject);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_CreateObject(hSession, pTemplate, ulCount, phObject); },
        [&] { logValue(" phObject", phObject); });
}

CK_RV Pkcs11Logger::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    // Has to be taken before the call, which writes the returned lengths over the caller's. The
    // copying can throw, so it has a try block of its own. If it fails or logging is off, the list
    // stays empty and the attribute call goes on.
    std::vector<Allocation> allocated;
    try {
        if (Logger::isEnabled())
            allocated = allocations(pTemplate, ulCount);
    } catch (...) {
    }
    return traced(
        "C_GetAttributeValue",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" hObject: %lu", hObject);
            logTemplateLines(" pTemplate", pTemplate, " ulCount", ulCount);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetAttributeValue(hSession, hObject, pTemplate, ulCount); },
        [&] {
            pkcs11_logger_log(" pTemplate: %p", static_cast<void*>(pTemplate));
            pkcs11_logger_log(" ulCount: %lu", ulCount);
            // The sizes differ when no lengths were recorded, for instance because logging was
            // enabled only after that step. The values are then left out, as nothing would bound
            // the dump.
            if (pTemplate && ulCount != 0 && allocated.size() == ulCount)
                logTemplate(pTemplate, ulCount, &allocated);
        },
        true);
}

CK_RV Pkcs11Logger::C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    return traced(
        "C_FindObjectsInit",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            // An empty template is valid and asks for all objects; the log then shows the count 0
            // and no attribute lines.
            logTemplateLines(" pTemplate", pTemplate, " ulCount", ulCount);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsInit(hSession, pTemplate, ulCount); }, nullptr);
}

CK_RV Pkcs11Logger::C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                                  CK_ULONG_PTR pulObjectCount)
{
    // The same lines serve as input and output, so the state before and after the call can be
    // compared in the log.
    const auto block = [&] {
        pkcs11_logger_log(" phObject: %p", static_cast<void*>(phObject));
        pkcs11_logger_log(" ulMaxObjectCount: %lu", ulMaxObjectCount);
        logValue(" pulObjectCount", pulObjectCount);
        if (phObject) {
            for (CK_ULONG i = 0; i < ulMaxObjectCount; ++i)
                pkcs11_logger_log("  *phObject[%d]: %lu", static_cast<int>(i), phObject[i]);
        }
    };
    return traced(
        "C_FindObjects",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            block();
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount); },
        block);
}

CK_RV Pkcs11Logger::C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return traced(
        "C_FindObjectsFinal", [&] { pkcs11_logger_log(" hSession: %lu", hSession); },
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(hSession); }, nullptr);
}

CK_RV Pkcs11Logger::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    return traced(
        "C_DigestInit",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logMechanism(pMechanism, " *pParameter");
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_DigestInit(hSession, pMechanism); }, nullptr);
}

CK_RV Pkcs11Logger::C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                             CK_ULONG_PTR pulDigestLen)
{
    // The labels go in the order buffer, length, dump. The first two begin with a space, and the
    // length label must, as its first character is dropped when the value is printed.
    return tracedDataCall(
        "C_Digest", {" pDigest", " pulDigestLen", " *pDigest"}, hSession, pData, ulDataLen, pDigest, pulDigestLen,
        [&](CK_FUNCTION_LIST& f) { return f.C_Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen); });
}

CK_RV Pkcs11Logger::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    // Prepares the session for the C_Sign that follows; the key handle is logged here because
    // C_Sign itself does not receive it.
    return traced(
        "C_SignInit",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logMechanism(pMechanism, " *pParameter");
            pkcs11_logger_log(" hKey: %lu", hKey);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_SignInit(hSession, pMechanism, hKey); }, nullptr);
}

CK_RV Pkcs11Logger::C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                           CK_ULONG_PTR pulSignatureLen)
{
    return tracedDataCall("C_Sign", {" pSignature", " pulSignatureLen", " *pSignature"}, hSession, pData, ulDataLen,
                          pSignature, pulSignatureLen, [&](CK_FUNCTION_LIST& f) {
                              return f.C_Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
                          });
}

// The common form of C_Digest and C_Sign, which differ only in their labels and in the function
// called. It serves both steps of a two-call query: with a null pOut only the length appears, and
// with a buffer its bytes as well.
template <typename Call>
CK_RV Pkcs11Logger::tracedDataCall(const char* name, const OutputNames& names, CK_SESSION_HANDLE hSession,
                                   CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen,
                                   Call call)
{
    // Read before the call, while *pulOutLen still tells the size of the caller's buffer.
    const CK_ULONG allocated = pulOutLen ? *pulOutLen : 0;
    return traced(
        name,
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" pData: %p", static_cast<void*>(pData));
            logBytes(" *pData", pData, ulDataLen);
            pkcs11_logger_log(" ulDataLen: %lu", ulDataLen);
            pkcs11_logger_log("%s: %p", names.buffer, static_cast<void*>(pOut));
            logValue(names.length, pulOutLen);
        },
        call,
        [&] {
            pkcs11_logger_log("%s: %p", names.buffer, static_cast<void*>(pOut));
            pkcs11_logger_log("%s: %p", names.length, static_cast<void*>(pulOutLen));
            if (!pulOutLen)
                return;
            // With 512 bytes offered and a signature of 256 it dumps 256. If the module reports
            // more than was offered, the dump ends at the buffer's size.
            logBytes(names.dump, pOut, std::min(*pulOutLen, allocated));
            // Printed here and not through logValue, because the dump stands between the pointer
            // and the value.
            pkcs11_logger_log(" *%s: %lu", names.length + 1, *pulOutLen);
        });
}

CK_RV Pkcs11Logger::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                      CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                      CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                      CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    // Shared by both halves. The new handles are those under "Output"; before the call the
    // variables hold whatever the caller put there.
    const auto handles = [&] {
        logValue(" phPublicKey", phPublicKey);
        logValue(" phPrivateKey", phPrivateKey);
    };
    return traced(
        "C_GenerateKeyPair",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logMechanism(pMechanism, "  *pParameter");
            // Both templates go through the redaction, each judged by its own CKA_CLASS.
            logTemplateLines(" pPublicKeyTemplate", pPublicKeyTemplate, " ulPublicKeyAttributeCount",
                             ulPublicKeyAttributeCount);
            logTemplateLines(" pPrivateKeyTemplate", pPrivateKeyTemplate, " ulPrivateKeyAttributeCount",
                             ulPrivateKeyAttributeCount);
            handles();
        },
        [&](CK_FUNCTION_LIST& f) {
            return f.C_GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                       pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
        },
        handles);
}
