/*
 * Runs one modal yes/no question and hands the answer back through static state. askToClose()
 * builds the dialog, registers it as the current instance and blocks in exec() until a button, the
 * title bar or terminate() closes it. The buttons and terminate() both end in
 * setIsPositiveAndClose(), whose stored answer askToClose() reads once exec() has returned.
 */
#include "ui/closedialog.h"

#include "core/terminationrequested.h"
#include "ui/dialogplacement.h"
#include "ui/shadowmargin.h"
#include "ui/widgets/enteronbutton.h"
#include "ui/widgets/titlebar.h"
#include "ui_closedialog.h"

bool CloseDialog::_isPositive = false;
CloseDialog* CloseDialog::_instance = nullptr;

CloseDialog::CloseDialog(QWidget* parent, QWidget* overlayParent)
    : QDialog(parent), ui(new Ui::CloseDialog), _overlay(overlayParent)
{
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    ui->setupUi(this);
    EnterOnButton::install(this);
    initTitleBar();
    _overlay.show();
    if (parent)
        move(DialogPlacement::overParent(parent, width(), ui->frame->sizeHint().height()));
}

CloseDialog::~CloseDialog()
{
    delete ui;
}

bool CloseDialog::askToClose(QWidget* parent, QWidget* overlayParent)
{
    qInfo() << "CloseDialog asking";
    if (terminationRequested || _isPositive)
        return true;
    qInfo() << "CloseDialog creating";
    auto* dialog = new CloseDialog(parent, overlayParent);
    _instance = dialog;
    dialog->ui->lblQuestion->setText(QObject::tr("CloseUnsigned"));
    dialog->ui->btnYes->setText(QObject::tr("AnswerYes"));
    dialog->ui->btnNo->setText(QObject::tr("AnswerNo"));
    // The height is fixed only after the translated texts are set, because the size hint depends
    // on them.
    dialog->setFixedHeight(dialog->sizeHint().height());
    dialog->exec();
    // Closing by the title bar goes through reject() and leaves the flag alone; it was false on
    // entry, so that counts as a no.
    const bool answer = _isPositive;
    delete dialog;
    _instance = nullptr;
    return answer;
}

void CloseDialog::terminate()
{
    qInfo() << "CloseDialog Terminating";
    if (_instance)
        _instance->setIsPositiveAndClose(true);
}

bool CloseDialog::isPositive()
{
    return _isPositive;
}

void CloseDialog::resetIsPositive()
{
    _isPositive = false;
}

void CloseDialog::setIsPositiveAndClose(bool positive)
{
    qInfo() << "CloseDialog " << (positive ? "positive" : "negative") << " closing ";
    // The answer goes into the static because close() ends exec() with the same rejected result
    // for yes and no.
    _isPositive = positive;
    close();
}

void CloseDialog::initTitleBar()
{
    if (_titleBar)
        return;
    ShadowMargin::apply(this, ui->mainWindowWidget, ui->frame);
    _titleBar = new TitleBar(ui->frame);
    _titleBar->setVisibleElements(TitleBar::CloseBtn);
    connect(_titleBar, &TitleBar::moveVectorEvent, this, &CloseDialog::dragTitleBar);
    connect(_titleBar, &TitleBar::closeBtnClicked, this, &CloseDialog::reject);
    ui->titleBarLayout->addWidget(_titleBar);
    ui->frame->setMouseTracking(true);
    ui->mainWindowWidget->setMouseTracking(true);
    // Changing the flags of a visible window hides it, so this has to happen before the dialog is
    // shown.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void CloseDialog::on_btnYes_clicked()
{
    setIsPositiveAndClose(true);
}

void CloseDialog::on_btnNo_clicked()
{
    setIsPositiveAndClose(false);
}

void CloseDialog::dragTitleBar(QVector2D dirVector)
{
    move(DialogPlacement::dragged(pos(), dirVector));
}
