#pragma once

#include "core/penvoraglobal.h"
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"
#include "ui/launcherwait.h"

#include <QObject>
#include <QString>

#include <memory>

class AppException;

// Asks the user for a PIN from any thread. On the GUI thread the form opens at once; elsewhere the
// request goes to the GUI thread by a queued signal and the caller blocks until the form closes.
// One launcher serves one prompt.
class PENVORA_EXPORT PinFormLauncher : public QObject
{
    Q_OBJECT

public:
    PinFormLauncher(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& label);
    ~PinFormLauncher() override;

    // The typed PIN, or a null string when the form was not confirmed or did not open because the
    // session is ending. A form that refuses to open (another one is open) throws its refusal.
    QString getPin();
    QString getContextPin(bool* savePin);

signals:
    void launchPinFormSignal();
    void launchContextPinFormSignal();

public slots:
    void launchPinForm();
    void launchContextPinForm();

private:
    QString waitForPin();
    void launch(bool* savePin);

    QString _pin;
    LauncherWait::DoneFlag _done;
    bool _savePin = false;
    Pkcs11SlotInfo _slotInfo;
    Pkcs11TokenInfo _tokenInfo;
    QString _label;
    std::unique_ptr<AppException> _refusal;
};
