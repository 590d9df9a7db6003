#pragma once

#include "core/penvoraglobal.h"
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"

#include <QDialog>
#include <QVector2D>

class TitleBar;

namespace Ui {
class PinForm;
}

// The modal dialog in which the user types a token's PIN. Only the static entry points open it,
// one form at a time, on the GUI thread; other threads go through PinFormLauncher.
class PENVORA_EXPORT PinForm : public QDialog
{
    Q_OBJECT

public:
    PinForm(QWidget* parent, Pkcs11SlotInfo slotInfo, Pkcs11TokenInfo tokenInfo, QString label);
    ~PinForm() override;

    // The typed PIN after OK (empty when the field was empty), a null string otherwise.
    static QString needPin(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& label);
    // As needPin, with the save-PIN box preset from *savePin; its final state is written back.
    static QString needContextPin(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo,
                                  const QString& label, bool* savePin);
    static void rejectOpened();
    static void activate(bool show);
    static QWidget* findParentWindow();

    void setInfo(Pkcs11SlotInfo slotInfo, Pkcs11TokenInfo tokenInfo, QString label);
    void centerOnParent(QWidget* parent);
    void initTitleBar();
    QString getPin() const;
    void setPin(const QString& pin);

    static PinForm* _instance;

signals:
    void afterShow();

private slots:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();
    void fixedSize();
    void dragTitleBar(QVector2D dirVector);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QString run(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& label,
                       bool* savePin);

    Ui::PinForm* ui;
    QString _pin;
    bool _sizeFixed = false;
    TitleBar* _titleBar = nullptr;
};
