/*
 * Fetches a PIN for code on any thread. On the GUI thread the form is called directly; from
 * elsewhere a queued signal leads to launch, which stores the PIN or a refusal in members and then
 * sets the done flag. waitForPin blocks on that flag and turns the stored result into a return
 * value or an exception on the calling thread.
 */
#include "ui/pinformlauncher.h"

#include "core/terminationrequested.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "core/securewipe.h"
#include "ui/pinform.h"

#include <QCoreApplication>

PinFormLauncher::PinFormLauncher(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& label)
    : QObject(nullptr), _done(std::make_shared<std::atomic<bool>>(false)), _slotInfo(slotInfo), _tokenInfo(tokenInfo),
      _label(label)
{
    moveToThread(QCoreApplication::instance()->thread());
    connect(this, &PinFormLauncher::launchPinFormSignal, this, &PinFormLauncher::launchPinForm, Qt::QueuedConnection);
    connect(this, &PinFormLauncher::launchContextPinFormSignal, this, &PinFormLauncher::launchContextPinForm,
            Qt::QueuedConnection);
}

PinFormLauncher::~PinFormLauncher()
{
    wipeSecret(_pin);
}

QString PinFormLauncher::getPin()
{
    if (LauncherWait::onGuiThread())
        return terminationRequested ? QString() : PinForm::needPin(_slotInfo, _tokenInfo, _label);
    emit launchPinFormSignal();
    return waitForPin();
}

QString PinFormLauncher::getContextPin(bool* savePin)
{
    if (LauncherWait::onGuiThread())
        return terminationRequested ? QString() : PinForm::needContextPin(_slotInfo, _tokenInfo, _label, savePin);
    // The slot works on this copy, not on the caller's pointer, which must not be null. If
    // waitForPin throws, the caller's value stays unchanged.
    _savePin = *savePin;
    emit launchContextPinFormSignal();
    const QString pin = waitForPin();
    *savePin = _savePin;
    return pin;
}

QString PinFormLauncher::waitForPin()
{
    LauncherWait::waitUntilDone(_done, [] { PinForm::rejectOpened(); });
    // The failure happened on the GUI thread; raising the stored copy here brings it to the thread
    // that asked.
    if (_refusal)
        _refusal->raise();
    return _pin;
}

void PinFormLauncher::launchPinForm()
{
    launch(nullptr);
}

void PinFormLauncher::launchContextPinForm()
{
    launch(&_savePin);
}

void PinFormLauncher::launch(bool* savePin)
{
    atBoundary(
        Q_FUNC_INFO,
        [&] {
            // Termination may have been requested after the signal was emitted. _pin then stays
            // null, which the caller reads as not confirmed.
            if (!terminationRequested) {
                _pin = savePin ? PinForm::needContextPin(_slotInfo, _tokenInfo, _label, savePin)
                               : PinForm::needPin(_slotInfo, _tokenInfo, _label);
            }
        },
        [this](const AppException* failure) {
            // Any other failure refuses too, so the waiting caller never takes it for a cancel.
            _refusal.reset(failure ? failure->clone()
                                   : new AppException(QStringLiteral("The PIN form failed"), PENVORA_SITE,
                                                      AppException::defaultGeneralMessage()));
        });
    // Stands outside the guarded part so that a failure also releases the waiting caller.
    LauncherWait::complete(_done);
}
