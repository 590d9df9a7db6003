/*
 * Runs the two C_Login loops, one for the token's user and one for the context-specific login.
 * Each turn checks for termination, gets a PIN from a prompt or the cache, or sends none when the
 * token takes it by its own path, and then sorts the return code. A wrong PIN shows a notice and
 * starts another turn, while the other codes end the loop by returning or throwing. In batch mode
 * contextPinCache and savePinOption carry over from one call to the next.
 */
#include "core/appexception.h"
#include "core/loginprompt.h"
#include "core/pkcs11library.h"
#include "core/pkcs11logger.h"
#include "core/securewipe.h"
#include "core/terminationrequested.h"

namespace {

void throwIfTerminating(QString file, unsigned long line, QString function)
{
    if (terminationRequested)
        throw AppException(QStringLiteral("Penvora is terminating"), std::move(file), line, std::move(function),
                           AppException::defaultGeneralMessage());
}

AppException canceled(QString file, unsigned long line, QString function)
{
    return AppException(QObject::tr("OperationCanceled"), std::move(file), line, std::move(function), QString());
}

AppException pinBlocked(const QString& pinName, QString file, unsigned long line, QString function)
{
    return AppException(QObject::tr("PinBlocked").arg(pinName), std::move(file), line, std::move(function), QString());
}

// The PIN of one attempt, wiped whichever way the attempt ends.
class AttemptPin
{
public:
    AttemptPin() = default;
    // QByteArray shares its bytes between copies and detaches on write, so wiping one copy would
    // leave the PIN readable in the other.
    AttemptPin(const AttemptPin&) = delete;
    AttemptPin& operator=(const AttemptPin&) = delete;
    ~AttemptPin() { wipeSecret(bytes); }

    QByteArray bytes;
};

CK_UTF8CHAR_PTR pinPointer(const QByteArray* pin)
{
    // A null pin gives C_Login a null pointer and length 0, the Cryptoki form for a PIN entered on
    // the token's own device. The cast is there because C_Login takes a non-const pointer.
    return pin ? reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin->constData())) : nullptr;
}

CK_ULONG pinLength(const QByteArray* pin)
{
    return pin ? static_cast<CK_ULONG>(pin->size()) : 0;
}

bool isWrongPin(CK_RV rv)
{
    // A PIN of impossible length counts as a typing mistake, so the user gets another try instead
    // of an exception.
    return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE;
}

// The box names the PIN; off the GUI thread the next form opens only after the user closed it.
void showWrongPinNotice(const QString& pinName)
{
    loginPrompt().showError(QObject::tr("AppName"), QObject::tr("PinIncorrect").arg(pinName));
}

}

// One PIN prompt: the form's PIN as UTF-8 (empty when the user cancelled), after the termination check.
QByteArray Pkcs11Library::promptPin(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo,
                                    const QString& pinName, bool* savePin)
{
    QString entered = loginPrompt().askPin(*this, slotInfo, tokenInfo, pinName, savePin);
    QByteArray pin = entered.toUtf8();
    wipeSecret(entered);
    // The flag may have been set while the form was open. The PIN is wiped first because the throw
    // leaves before any AttemptPin owns it.
    if (terminationRequested) {
        wipeSecret(pin);
        throwIfTerminating(PENVORA_SITE);
    }
    return pin;
}

void Pkcs11Library::login(CK_SESSION_HANDLE session, const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo,
                          bool throwOnCancel)
{
    if (isUserLoggedIn(session))
        return;
    for (;;) {
        throwIfTerminating(PENVORA_SITE);
        AttemptPin pin;
        const bool protectedPath = tokenInfo.hasProtectedAuthenticationPath();
        if (!protectedPath) {
            pin.bytes = promptPin(slotInfo, tokenInfo, pin1Name, nullptr);
            if (pin.bytes.isEmpty()) {
                if (throwOnCancel)
                    throw canceled(PENVORA_SITE);
                return;
            }
        }
        const QByteArray* sent = protectedPath ? nullptr : &pin.bytes;
        const CK_RV rv = logger->C_Login(session, CKU_USER, pinPointer(sent), pinLength(sent));
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
            return;
        if (rv == CKR_FUNCTION_CANCELED) {
            if (throwOnCancel)
                throw canceled(PENVORA_SITE);
            return;
        }
        if (rv == CKR_PIN_LOCKED)
            throw pinBlocked(pin1Name, PENVORA_SITE);
        // CKR_OK has already returned, so check throws for whatever code gets here and only a
        // wrong PIN reaches the notice.
        if (!isWrongPin(rv))
            check(rv, "C_Login", PENVORA_SITE);
        showWrongPinNotice(pin1Name);
    }
}

// In batch mode a slot's cached PIN is used whenever there is one, also when the save-PIN box was
// since unticked in another slot's form.
void Pkcs11Library::contextLogin(CK_SESSION_HANDLE session, const Pkcs11SlotInfo& slotInfo,
                                 const Pkcs11TokenInfo& tokenInfo)
{
    const CK_SLOT_ID slot = slotInfo.getSlotId();
    for (;;) {
        throwIfTerminating(PENVORA_SITE);
        AttemptPin entered;
        const QByteArray* sent = &entered.bytes;
        if (signatureType == SignatureType::Batch) {
            if (!contextPinCache.contains(slot)) {
                entered.bytes = promptPin(slotInfo, tokenInfo, pin2Name, &savePinOption);
                if (entered.bytes.isEmpty())
                    throw canceled(PENVORA_SITE);
                // The pointer and length constructor makes a deep copy. A shared copy would break
                // the rule that a cache entry owns its bytes alone.
                if (savePinOption)
                    contextPinCache.insert(slot, QByteArray(entered.bytes.constData(), entered.bytes.size()));
            }
            // Finds the entry just stored or one from an earlier call. With the box unticked there
            // is none, and sent keeps pointing to the PIN just entered.
            const auto cached = contextPinCache.constFind(slot);
            if (cached != contextPinCache.constEnd())
                sent = &cached.value();
        } else if (tokenInfo.hasProtectedAuthenticationPath()) {
            sent = nullptr;
        } else {
            entered.bytes = promptPin(slotInfo, tokenInfo, pin2Name, nullptr);
            if (entered.bytes.isEmpty())
                throw canceled(PENVORA_SITE);
        }

        const CK_RV rv = logger->C_Login(session, CKU_CONTEXT_SPECIFIC, pinPointer(sent), pinLength(sent));
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
            return;
        if (rv == CKR_FUNCTION_CANCELED)
            throw canceled(PENVORA_SITE);
        if (rv == CKR_PIN_LOCKED)
            throw pinBlocked(pin2Name, PENVORA_SITE);
        if (!isWrongPin(rv))
            check(rv, "C_Login", PENVORA_SITE);
        // Without this the next turn would find the entry and send the same wrong PIN again
        // without asking. It also ends the life of the bytes sent may point to, so it has to
        // follow C_Login.
        dropCachedPin(slot);
        showWrongPinNotice(pin2Name);
    }
}

void Pkcs11Library::dropCachedPin(CK_SLOT_ID slot)
{
    const auto cached = contextPinCache.find(slot);
    if (cached == contextPinCache.end())
        return;
    // Wiped through the map's own value before erase, which would only release the memory.
    wipeSecret(cached.value());
    contextPinCache.erase(cached);
}

void Pkcs11Library::wipeCachedPins()
{
    for (auto cached = contextPinCache.begin(); cached != contextPinCache.end(); ++cached)
        wipeSecret(cached.value());
    contextPinCache.clear();
}
