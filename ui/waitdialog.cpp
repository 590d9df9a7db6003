/*
 * Shows a waiting panel that the user cannot close from the keyboard with Escape: Cancel only
 * emits a signal, and the code that opened the dialog decides when it ends. A static list of the
 * live dialogs lets rejectAll finish them together.
 */
#include "ui/waitdialog.h"

#include "ui/dialogplacement.h"
#include "ui/widgets/circleanimation.h"
#include "ui/widgets/enteronbutton.h"
#include "ui_waitdialog.h"

#include <QKeyEvent>

QList<WaitDialog*> WaitDialog::_waitDialogInstances;

WaitDialog::WaitDialog(QWidget* parent, QWidget* overlayParent)
    : QDialog(parent), ui(new Ui::WaitDialog), _overlay(overlayParent)
{
    ui->setupUi(this);
    EnterOnButton::install(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::FramelessWindowHint);
    ui->btnCancel->hide();
    _animation = new CircleAnimation(this, QSizeF(32, 32), 10);
    ui->gvWaitAnim->setScene(_animation);
    _waitDialogInstances.append(this);

    move(DialogPlacement::overParent(parent, width(), height()));
}

WaitDialog::~WaitDialog()
{
    // The scene is also a child of the dialog; deleting it here takes it off the child list, so
    // QDialog does not delete it again.
    delete _animation;
    delete ui;
    _waitDialogInstances.removeOne(this);
}

void WaitDialog::setText(const QString& text)
{
    ui->lblWaitText->setText(text);
}

void WaitDialog::setOverlayVisible(bool visible)
{
    _overlay.setVisible(visible);
}

void WaitDialog::setCancelVisible(bool visible)
{
    ui->btnCancel->setVisible(visible);
}

QSize WaitDialog::sizeHint() const
{
    return size();
}

void WaitDialog::rejectAll()
{
    for (WaitDialog* dialog : std::as_const(_waitDialogInstances))
        dialog->done(0);
}

void WaitDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog would reject itself on Escape, ending the panel while the work goes on.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void WaitDialog::on_btnCancel_clicked()
{
    emit cancelOperation();
}
