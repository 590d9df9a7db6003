/*
 * Runs the PIN dialog from creation to deletion and hands the typed PIN back as a return value.
 * Both public entry points lead to run, which registers the form in _instance, blocks in exec and
 * then collects the PIN and the checkbox state. The OK click moves the text from the field to _pin
 * before the dialog closes. While exec runs its own event loop, rejectOpened and activate reach
 * the form through _instance.
 */
#include "ui/pinform.h"

#include "core/appexception.h"
#include "core/securewipe.h"
#include "ui/dialogplacement.h"
#include "ui/shadowmargin.h"
#include "ui/widgets/enteronbutton.h"
#include "ui/widgets/titlebar.h"
#include "ui_pinform.h"

#include <QApplication>

PinForm* PinForm::_instance = nullptr;

namespace {
// The height that the hidden save-PIN box would take.
constexpr int savePinBoxHeight = 35;
}

PinForm::PinForm(QWidget* parent, Pkcs11SlotInfo slotInfo, Pkcs11TokenInfo tokenInfo, QString label)
    : QDialog(parent), ui(new Ui::PinForm)
{
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::FramelessWindowHint);
    ui->setupUi(this);
    EnterOnButton::install(this);
    // No copy of the PIN stays in the field once the form has closed.
    connect(this, &QDialog::finished, ui->lePin, &QLineEdit::clear);
    setInfo(std::move(slotInfo), std::move(tokenInfo), std::move(label));
    initTitleBar();
    if (parent)
        centerOnParent(parent);
}

PinForm::~PinForm()
{
    delete ui;
}

QString PinForm::needPin(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& label)
{
    return run(slotInfo, tokenInfo, label, nullptr);
}

QString PinForm::needContextPin(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& label,
                                bool* savePin)
{
    return run(slotInfo, tokenInfo, label, savePin);
}

QString PinForm::run(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& label,
                     bool* savePin)
{
    // Refuses before anything is created, so the form already open stays as it is.
    if (_instance)
        throw AppException(QStringLiteral("PinForm is already opened!"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    auto* form = new PinForm(findParentWindow(), slotInfo, tokenInfo, label);
    // Set before exec, whose nested event loop can deliver calls to rejectOpened, activate or run
    // itself.
    _instance = form;
    if (savePin) {
        form->ui->chbSavePIN->setChecked(*savePin);
        form->ui->chbSavePIN->show();
    } else {
        form->ui->chbSavePIN->hide();
    }
    form->exec();
    const QString pin = form->_pin;
    // Must be read before the form is deleted. The state is written back after a cancel too.
    if (savePin)
        *savePin = form->ui->chbSavePIN->isChecked();
    wipeSecret(form->_pin);
    delete form;
    _instance = nullptr;
    return pin;
}

void PinForm::rejectOpened()
{
    if (_instance)
        _instance->reject();
}

void PinForm::activate(bool show)
{
    if (!_instance)
        return;
    // Only the minimized and active bits change, so a maximized form keeps its maximized bit when
    // it is minimized and brought back.
    const Qt::WindowStates state = _instance->windowState();
    if (show) {
        _instance->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowActive);
        _instance->raise();
        _instance->activateWindow();
    } else if (!(state & Qt::WindowMinimized)) {
        _instance->setWindowState((state & ~Qt::WindowActive) | Qt::WindowMinimized);
    }
}

// The main window is recognised by its accessible name alone. If no widget bears it, the active
// window serves, and when that is null too the form opens without a parent and is not centred.
QWidget* PinForm::findParentWindow()
{
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        if (widget->accessibleName() == QLatin1String("MainWindowPkcs11"))
            return widget;
    }
    return QApplication::activeWindow();
}

// Each call adds the button and afterShow connections again, so the constructor calls it just
// once.
void PinForm::setInfo(Pkcs11SlotInfo slotInfo, Pkcs11TokenInfo tokenInfo, QString label)
{
    qInfo() << "Setting up slot and token info";
    ui->lblPinTitle->setText(QObject::tr("PinFormInformation").arg(label));
    ui->tokenTitle->setText(QObject::tr("PinFormTokenTitle"));
    ui->tokenValue->setText(tokenInfo.getModel());
    ui->slotTitle->setText(QObject::tr("PinFormSlotTitle"));
    ui->slotValue->setText(slotInfo.getSlotDescription());
    ui->lePin->setPlaceholderText(label);
    ui->lePin->setEchoMode(QLineEdit::Password);
    // The order matters: setupUi has already connected on_btnOk_clicked by its name, and Qt calls
    // slots in the order of connection. The PIN is therefore copied before accept emits finished,
    // which clears the field. The other way round, run would return an empty PIN.
    connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &PinForm::afterShow, this, &PinForm::fixedSize);
    ui->chbSavePIN->setText(QObject::tr("SavePINText").arg(label));
}

void PinForm::centerOnParent(QWidget* parent)
{
    if (parent)
        move(DialogPlacement::overParent(parent, width(), ui->frame->sizeHint().height()));
}

void PinForm::initTitleBar()
{
    if (_titleBar)
        return;
    // The translucency attribute has to be set before the window is first shown, hence the call
    // during construction.
    ShadowMargin::apply(this, ui->mainWindowWidget, ui->frame);
    _titleBar = new TitleBar(ui->frame);
    _titleBar->setVisibleElements(TitleBar::CloseBtn);
    connect(_titleBar, &TitleBar::moveVectorEvent, this, &PinForm::dragTitleBar);
    connect(_titleBar, &TitleBar::closeBtnClicked, this, &PinForm::reject);
    ui->titleBarLayout->addWidget(_titleBar);
    ui->frame->setMouseTracking(true);
    ui->mainWindowWidget->setMouseTracking(true);
}

QString PinForm::getPin() const
{
    return _pin;
}

void PinForm::setPin(const QString& pin)
{
    _pin = pin;
}

void PinForm::on_btnOk_clicked()
{
    qInfo() << "Button ok clicked";
    _pin = ui->lePin->text();
}

// The title bar's close button and rejectOpened go straight to reject and skip this slot; _pin is
// then still null, as only OK fills it during run.
void PinForm::on_btnCancel_clicked()
{
    qInfo() << "Button cancel clicked";
    wipeSecret(_pin);
}

void PinForm::fixedSize()
{
    QSize fixed = size();
    // A child reports itself visible only once its window is shown, so this runs from showEvent
    // and not from the constructor. With the box hidden, a height of 300 becomes 265.
    if (!ui->chbSavePIN->isVisible())
        fixed.rheight() -= savePinBoxHeight;
    setFixedSize(fixed);
    _sizeFixed = true;
}

void PinForm::dragTitleBar(QVector2D dirVector)
{
    move(DialogPlacement::dragged(pos(), dirVector));
}

void PinForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A later show event, as after restoring a minimized form, would otherwise take the 35 pixels
    // off again: 300, 265, 230.
    if (!_sizeFixed)
        emit afterShow();
}
