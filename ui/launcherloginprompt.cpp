#include "core/loginprompt.h"
#include "core/pkcs11library.h"
#include "ui/msgboxlauncher.h"
#include "ui/pinformlauncher.h"

namespace {

// The token login's prompt through the launchers, which reach the GUI thread from any thread.
class LauncherLoginPrompt final : public LoginPrompt
{
public:
    LauncherLoginPrompt() { installLoginPrompt(this); }
    ~LauncherLoginPrompt() override { installLoginPrompt(nullptr); }

    QString askPin(Pkcs11Library& library, const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo,
                   const QString& pinName, bool* savePin) override
    {
        PinFormLauncher launcher(slotInfo, tokenInfo, pinName);
        QObject::connect(&launcher, &PinFormLauncher::launchPinFormSignal, &library,
                         &Pkcs11Library::pinRequestedSignal);
        QObject::connect(&launcher, &PinFormLauncher::launchContextPinFormSignal, &library,
                         &Pkcs11Library::pinRequestedSignal);
        return savePin ? launcher.getContextPin(savePin) : launcher.getPin();
    }

    // The box's parent, the active window, is looked up on the GUI thread, where windows live and die.
    void showError(const QString& caption, const QString& message) override
    {
        MsgBoxLauncher launcher;
        launcher.showError(caption, message);
    }
};

const LauncherLoginPrompt prompt;

}
