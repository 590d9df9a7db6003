/*
 * Shows message boxes as frameless dialogs with an optional details pane that slides open in timed
 * steps. The static show functions build a box and pass it to runModal, which lists it, blocks
 * until it closes and sees to its deletion; the about box is listed as well but handed to the
 * caller without being shown. Through that list setToTerminate closes every open box and activate
 * raises or minimises them. Once termination is set, the show functions still write to the log but
 * open nothing. The list and the flag are static and have no lock, so they belong to the GUI
 * thread.
 */
#include "ui/msgbox.h"

#include "core/appexception.h"
#include "protocol/uitheme.h"
#include "ui/themeicons.h"
#include "ui/shadowmargin.h"
#include "ui/widgets/enteronbutton.h"
#include "ui/widgets/framelessframe.h"
#include "ui/widgets/titlebar.h"
#include "ui_msgbox.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QImageReader>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

bool MsgBox::_terminating = false;
// Holds plain pointers and owns nothing; it stays valid because the destructor takes each box out.
QList<MsgBox*> MsgBox::_msgBoxInstances;

namespace {

// The pane grows 18 pixels per tick: eight ticks reach 144, the ninth would give 162 and is cut to
// 160. Closing takes nine as well, from 16 below zero and up to 0. At 30 ms between ticks, either
// way lasts about a quarter of a second.
constexpr int paneStep = 18;
constexpr int paneMaximum = 160;
constexpr int animationIntervalMs = 30;

QPixmap iconImage(MsgBox::MsgBoxIcon icon)
{
    const QString theme = UiTheme::path();
    switch (icon) {
    case MsgBox::ErrorIcon:
        return QPixmap(theme + QStringLiteral("/msgError"));
    case MsgBox::AppIcon: {
        QImageReader reader(theme + QStringLiteral("/ico"));
        // Image indexes count from zero, so this picks the second image of the icon file.
        reader.jumpToImage(1);
        return QPixmap::fromImage(reader.read());
    }
    case MsgBox::NoIcon:
        return QPixmap();
    default:
        return QPixmap(theme + QStringLiteral("/msgSuccess"));
    }
}

}

// The order matters: the title bar must exist before it gets its text, and _baseHeight must be
// measured before setDetailsVisible, whose animation step computes heights from it.
MsgBox::MsgBox(QWidget* parent, QString text, QString title, MsgBox::MsgBoxIcon icon, bool detailsAvailable)
    : QDialog(parent), ui(new Ui::MsgBox)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->setupUi(this);
    EnterOnButton::install(this);
    initTitleBar();

    ui->lblInfo->setText(text);
    setWindowTitle(title);
    _titleBar->setPipeOwner1Text(title);

    const QPixmap image = iconImage(icon);
    ui->lblImage->setPixmap(image);
    if (icon == NoIcon)
        ui->lblImage->hide();

    setDetailsAvailable(detailsAvailable);

    // The height of the frame without the pane; all later heights are this plus the pane's.
    _baseHeight = ui->frame->sizeHint().height();
    ui->frame->setFixedSize(width(), _baseHeight + _paneHeight);
    ui->teDetails->setMaximumHeight(_paneHeight);
    setDetailsVisible(false);

    ui->btnOK->setAccessibleDescription(QStringLiteral("hint"));
    ui->btnDetails->setIcon(UiTheme::icon(UiTheme::path() + QStringLiteral("/btnDetails")));
    ui->btnDetails->setIconSize(QSize(12, 12));

    auto* shadow = new QGraphicsDropShadowEffect(ui->teDetails);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 0);
    ui->teDetails->setGraphicsEffect(shadow);

    // Taking the style off and putting it on again makes the style sheet rules be evaluated anew
    // for the label.
    ui->lblInfo->style()->unpolish(ui->lblInfo);
    ui->lblInfo->style()->polish(ui->lblInfo);

    if (parent) {
        const QSize parentHint = parent->sizeHint();
        // Centres the box on the parent's size hint. A parent at (100, 100) with a hint of 800 x
        // 600, a box 400 wide and a frame hint 200 high give (300, 300).
        move(parent->pos()
             + QPoint(parentHint.width() / 2 - width() / 2,
                      parentHint.height() / 2 - ui->frame->sizeHint().height() / 2));
    }
}

MsgBox::~MsgBox()
{
    // A box never outlives its place in the registry, whoever destroys it.
    removeFromInstances();
    delete ui;
}

bool MsgBox::detailsAvailable()
{
    return _detailsAvailable;
}

bool MsgBox::detailsVisible()
{
    return _detailsVisible;
}

QString MsgBox::detailsText()
{
    return ui->teDetails->toPlainText();
}

void MsgBox::setDetailsText(QString text)
{
    ui->teDetails->setPlainText(text);
}

int MsgBox::detailsHeight() const
{
    return ui->teDetails->sizeHint().height();
}

// Affects only the button; the pane itself opens and closes through setDetailsVisible.
void MsgBox::setDetailsAvailable(bool available)
{
    qInfo().noquote() << QStringLiteral("Setting details ") + (available ? "available" : "unavailable");
    _detailsAvailable = available;
    ui->btnDetails->setVisible(available);
}

void MsgBox::setDetailsVisible(bool visible)
{
    qInfo().noquote() << QStringLiteral("Setting details ") + (visible ? "visible" : "hidden");
    _detailsVisible = visible;
    // Performs the first step at once and leaves the rest to a timer, so the button text changes
    // before the pane has finished moving.
    animateDetails();
    if (visible) {
        ui->teDetails->verticalScrollBar()->setValue(0);
        ui->btnDetails->setText(QObject::tr("MsgBoxDetailsHide"));
    } else {
        ui->btnDetails->setText(QObject::tr("MsgBoxDetailsShow"));
    }
}

// Builds the title bar and the frame handling once; a second call returns at the guard.
void MsgBox::initTitleBar()
{
    if (_titleBar)
        return;
    ShadowMargin::apply(this, ui->mainWindowWidget, ui->frame);

    _titleBar = new TitleBar(ui->frame);
    _titleBar->setVisibleElements(TitleBar::CloseBtn);
    connect(_titleBar, &TitleBar::moveVectorEvent, this, &MsgBox::dragTitleBar);
    connect(_titleBar, &TitleBar::closeBtnClicked, this, &MsgBox::reject);
    ui->titleBarLayout->addWidget(_titleBar);

    _frame = std::make_unique<FramelessFrame>(this, ui->frame, ui->mainWindowWidget,
                                              FramelessFrame::Options{FramelessFrame::Borders::LeftAndRight,
                                                                      FramelessFrame::MovingPointer::Rounded,
                                                                      FramelessFrame::DragRounding::Vector});
    _frame->attach(_titleBar);

    // Changing window flags hides a widget that is already visible, so this belongs to the
    // construction, before the box is shown.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void MsgBox::bringToFront()
{
    // A box that is not minimised is minimised first, so that the next state change is a real
    // restore.
    if (!(windowState() & Qt::WindowMinimized))
        setWindowState((windowState() | Qt::WindowMinimized) & ~Qt::WindowActive);
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// Harmless when the box is no longer listed, which happens after runModal has removed it and the
// destructor asks again.
void MsgBox::removeFromInstances()
{
    _msgBoxInstances.removeOne(this);
}

// Takes over the box: callers must not use the pointer afterwards. The call returns only when the
// box's own event loop has ended.
void MsgBox::runModal(MsgBox* box)
{
    _msgBoxInstances.append(box);
    // The box may already be gone when exec() returns: its close schedules its own deletion.
    QPointer<MsgBox> guard(box);
    box->exec();
    if (guard) {
        // Reached when the box was ended without being destroyed. Deleting it directly also drops
        // a deletion that is still pending, so it cannot be deleted twice.
        box->removeFromInstances();
        delete box;
    }
}

void MsgBox::showError(QWidget* parent, QString caption, QString message)
{
    qInfo().noquote() << QStringLiteral("Showing error with message: ") + message;
    if (_terminating)
        return;
    runModal(new MsgBox(parent, message, caption, ErrorIcon, false));
}

void MsgBox::showErrorWithDetail(QWidget* parent, QString caption, QString message, QString details)
{
    qInfo().noquote() << QStringLiteral("Showing error with hidden message: ") + details;
    if (_terminating)
        return;
    auto* box = new MsgBox(parent, message, caption, ErrorIcon, true);
    // Has to precede runModal, which blocks until the user has closed the box.
    box->setDetailsText(details);
    runModal(box);
}

void MsgBox::showSuccess(QWidget* parent, QString caption, QString message)
{
    qInfo().noquote() << QStringLiteral("Showing Success: ") + message;
    if (_terminating)
        return;
    runModal(new MsgBox(parent, message, caption, SuccessIcon, false));
}

void MsgBox::showInfoWithoutIcon(QWidget* parent, QString caption, QString message)
{
    qInfo().noquote() << QStringLiteral("Showing Info: ") + message;
    if (_terminating)
        return;
    auto* box = new MsgBox(parent, message, caption, NoIcon, false);
    box->ui->btnOK->setStyleSheet(QStringLiteral("background-color: rgb(240,240,240); color: rgb(110,110,110);"));
    runModal(box);
}

// Returns null during termination. Otherwise the caller shows the box and may free it with
// deleteMsgBoxInstance; a box that is closed also schedules its own deletion.
MsgBox* MsgBox::aboutDialog(QWidget* parent, QString caption, QString text)
{
    qInfo().noquote() << QStringLiteral("Showing MsgInfo: ") + text;
    if (_terminating)
        return nullptr;
    auto* box = new MsgBox(parent, text, caption, AppIcon, false);
    box->ui->lblInfo->setTextFormat(Qt::RichText);
    box->setWindowModality(Qt::NonModal);
    _msgBoxInstances.append(box);
    return box;
}

void MsgBox::showError(QWidget* parent, QString caption, AppException& exception)
{
    qInfo() << "Show AppException";
    qInfo().noquote() << QStringLiteral("Terminating: ") + (_terminating ? "TRUE" : "FALSE");
    if (_terminating)
        return;
    // A general message comes first, with the technical text in the details pane; without one the
    // exception's own message is shown, and if that is empty too, the general text.
    if (exception.generalMessageExists()) {
        showErrorWithDetail(parent, caption, exception.getGeneralMessage(), exception.getDetails(true));
    } else if (!exception.getMessage().isEmpty()) {
        showError(parent, caption, exception.getMessage());
    } else {
        showError(parent, caption, QObject::tr("GeneralExceptionMessage"));
        qWarning() << "Missing detail message and general message in exception. Wrong usage of AppException!";
    }
}

// Passing false only allows boxes again; passing true also ends the open ones.
void MsgBox::setToTerminate(bool terminating)
{
    _terminating = terminating;
    if (!terminating)
        return;
    // Ending a box can remove it from the registry, so the loop walks a copy that does not change
    // under it.
    const QList<MsgBox*> boxes = _msgBoxInstances;
    for (MsgBox* box : boxes)
        box->done(0);
}

void MsgBox::activate(bool active)
{
    // The const view keeps Qt from detaching, that is copying, the shared list for the loop.
    for (MsgBox* box : std::as_const(_msgBoxInstances)) {
        if (active) {
            box->setWindowState((box->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            box->raise();
            box->activateWindow();
        } else if (!(box->windowState() & Qt::WindowMinimized)) {
            box->setWindowState((box->windowState() | Qt::WindowMinimized) & ~Qt::WindowActive);
        }
    }
}

void MsgBox::deleteMsgBoxInstance(MsgBox* msgBox)
{
    delete msgBox;
}

bool MsgBox::eventFilter(QObject* watched, QEvent* event)
{
    // The frame handling sees the event first; if it consumes it, the dialog's own filter is not
    // asked.
    return (_frame && _frame->filter(watched, event)) || QDialog::eventFilter(watched, event);
}

void MsgBox::closeEvent(QCloseEvent* event)
{
    qInfo() << "Closing MsgBox";
    // A receiver of finished() may destroy the box while it is being closed.
    QPointer<MsgBox> self(this);
    QDialog::closeEvent(event);
    if (!self)
        return;
    hide();
    // Deferred because callers such as on_btnOK_clicked are still running inside the box; it is
    // deleted once control is back in an event loop.
    deleteLater();
}

void MsgBox::on_btnOK_clicked()
{
    close();
}

void MsgBox::on_btnDetails_clicked()
{
    setDetailsVisible(!_detailsVisible);
}

// One step of the slide; it schedules itself until the end is reached. The direction is read
// afresh in each step, so a click halfway turns the pane round from where it is.
void MsgBox::animateDetails()
{
    bool finished = false;
    if (_detailsVisible) {
        _paneHeight += paneStep;
        // While opening, the window gets its room before the pane grows into it; when closing, it
        // shrinks only after the pane has reached zero.
        setFixedHeight(_baseHeight + ui->teDetails->sizeHint().height());
        if (_paneHeight >= paneMaximum) {
            _paneHeight = paneMaximum;
            finished = true;
        }
    } else {
        _paneHeight -= paneStep;
        if (_paneHeight <= 0) {
            _paneHeight = 0;
            setFixedHeight(_baseHeight);
            finished = true;
        }
    }
    if (!finished)
        QTimer::singleShot(animationIntervalMs, this, &MsgBox::animateDetails);

    // Holds back painting until all the heights are set, so that no state in between is drawn.
    setUpdatesEnabled(false);
    ui->teDetails->setFixedHeight(_paneHeight);
    ui->frame->setFixedHeight(_paneHeight + _baseHeight);
    // Below "frame" a translucent box shows nothing, but an opaque one would show a band: it ends
    // with the frame.
    if (!ShadowMargin::isTranslucent(this))
        setFixedHeight(_paneHeight + _baseHeight);
    setUpdatesEnabled(true);
}

// This and the mouse handlers below pass straight to _frame without a check; initTitleBar creates
// it in the constructor.
void MsgBox::dragTitleBar(QVector2D dirVector)
{
    _frame->drag(dirVector);
}

void MsgBox::onMouseMoveEvent(QMouseEvent* event)
{
    _frame->mouseMove(event);
}

void MsgBox::onMousePressEvent(QMouseEvent* event)
{
    _frame->mousePress(event);
}

void MsgBox::onMouseReleaseEvent(QMouseEvent*)
{
    _frame->mouseRelease();
}
