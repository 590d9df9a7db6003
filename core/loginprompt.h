#pragma once

#include "core/penvoraglobal.h"

#include <QString>

class Pkcs11Library;
class Pkcs11SlotInfo;
class Pkcs11TokenInfo;

// What a token login needs from the person at the keyboard: a PIN and the notice of a wrong one. The
// core names no widget; the user interface installs its prompt when the library is loaded.
class PENVORA_EXPORT LoginPrompt
{
public:
    virtual ~LoginPrompt() = default;

    // The typed PIN, or a null string when it was not confirmed or the session is ending; with savePin
    // the form also offers to keep the PIN (in-out). A prompt sent to the GUI thread is announced by
    // the library's pinRequestedSignal, as the prompt leaves.
    virtual QString askPin(Pkcs11Library& library, const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo,
                           const QString& pinName, bool* savePin) = 0;
    // An error box; off the GUI thread it returns once the user has closed it.
    virtual void showError(const QString& caption, const QString& message) = 0;
};

PENVORA_EXPORT void installLoginPrompt(LoginPrompt* prompt);
// The installed prompt; throws when none is.
LoginPrompt& loginPrompt();
