/*
 * Collects a user name and password in a frameless dialog. OK copies both fields before it
 * accepts, while Cancel rejects and leaves the stored values alone. The title bar and its dragging
 * come from framelessdialog, which finds dragTitleBar() by its name.
 */
#include "updater/ui/authenticationform.h"

#include "ui/widgets/enteronbutton.h"
#include "ui/widgets/titlebar.h"
#include "ui_authenticationform.h"
#include "updater/ui/framelessdialog.h"

AuthenticationForm::AuthenticationForm(QWidget* parent)
    : QDialog(parent), ui(new Ui::AuthenticationForm), _titleBar(nullptr)
{
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::FramelessWindowHint);
    ui->setupUi(this);
    EnterOnButton::install(this);
    // Needs setupUi() first, since the bar goes into the form's frame and layout.
    initTitleBar();
}

AuthenticationForm::~AuthenticationForm()
{
    delete ui;
}

QString AuthenticationForm::username() const
{
    return _username;
}

QString AuthenticationForm::password() const
{
    return _password;
}

// setupUi() connects this slot by its name, which must keep matching the button's object name.
void AuthenticationForm::on_btnOk_clicked()
{
    _password = ui->lePass->text();
    _username = ui->leUsrName->text();
    accept();
}

void AuthenticationForm::on_btnCancel_clicked()
{
    reject();
}

void AuthenticationForm::dragTitleBar(QVector2D dirVector)
{
    framelessdialog::drag(this, dirVector);
}

void AuthenticationForm::initTitleBar()
{
    if (_titleBar)
        return;
    _titleBar = framelessdialog::addTitleBar(this, ui->frame, ui->mainWindowWidget, ui->titleBarLayout);
    _titleBar->setVisibleElements(TitleBar::CloseBtn);
}
