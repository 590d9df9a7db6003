#include "updater/ui/updaterdialog.h"

#include "ui/widgets/circleanimation.h"
#include "ui/widgets/enteronbutton.h"
#include "ui/widgets/titlebar.h"
#include "ui_updaterdialog.h"
#include "updater/ui/framelessdialog.h"
#include "updater/updaterresult.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLayout>
#include <QScreen>

#include <algorithm>

UpdaterDialog::UpdaterDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::UpdaterDialog), _stage(0), _waitAnimation(nullptr), _titleBar(nullptr)
{
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::FramelessWindowHint);
    ui->setupUi(this);
    EnterOnButton::install(this);
    // The form's width holds whatever the text: a long message wraps instead of widening the window,
    // and the height grows as far as the wrapped text needs.
    _formHeight = height();
    setFixedWidth(width());
    initTitleBar();
    ui->btnOK->setText(QObject::tr("Ok"));
    ui->btnCancel->setText(QObject::tr("Cancel"));
    _waitAnimation = new CircleAnimation(this, QSizeF(32, 32), 10);
    ui->gvWaitAnim->setScene(_waitAnimation);
    fitHeight();
}

UpdaterDialog::~UpdaterDialog()
{
    delete _waitAnimation;
    delete ui;
}

void UpdaterDialog::setText(const QString& text)
{
    ui->lblInfo->setText(text);
    fitHeight();
}

// The form's height at least, more where the content needs it at the fixed width; never taller than
// the screen's free area.
void UpdaterDialog::fitHeight()
{
    // Measured with the style sheet's fonts and margins, which apply from the first polish, and
    // without the sizes that the layouts keep of each widget until they next run.
    ensurePolished();
    for (QWidget* widget : findChildren<QWidget*>())
        widget->updateGeometry();
    int height = std::max(_formHeight, layout()->totalHeightForWidth(width()));
    if (const QScreen* screen = this->screen())
        height = std::min(height, screen->availableGeometry().height());
    setFixedHeight(height);
}

void UpdaterDialog::setBtnOkText(const QString& text)
{
    ui->btnOK->setText(text);
}

void UpdaterDialog::setBtnCancelText(const QString& text)
{
    ui->btnCancel->setText(text);
}

void UpdaterDialog::setUpdaterStage(UpdaterDialogStage stage)
{
    _stage = stage;
    bool busy = false;
    switch (stage) {
    case SearchingStage:
    case DownloadingStage:
        busy = true;
        break;
    case NewVersionStage:
    case UpToDateStage:
    case ErrorStage:
        break;
    default:
        return;
    }
    ui->btnOK->setVisible(stage == NewVersionStage || stage == UpToDateStage || stage == ErrorStage);
    ui->btnCancel->setVisible(stage == SearchingStage || stage == NewVersionStage || stage == DownloadingStage);
    ui->lblInfo->setAlignment(busy ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    ui->gvWaitAnim->setVisible(busy);
    fitHeight();
}

void UpdaterDialog::on_btnCancel_clicked()
{
    qInfo().noquote() << QStringLiteral("Button cancel was clicked with stage number: %1").arg(_stage);
    if (_stage == SearchingStage)
        QCoreApplication::exit(ExitedWithoutMessage);
    else if (_stage == NewVersionStage || _stage == DownloadingStage)
        QCoreApplication::exit(FoundNewVersion);
}

void UpdaterDialog::on_btnOK_clicked()
{
    qInfo().noquote() << QStringLiteral("Button OK was clicked with stage number: %1").arg(_stage);
    if (_stage == NewVersionStage)
        Q_EMIT downloadNewVersion();
    else if (_stage == UpToDateStage)
        QCoreApplication::exit(HasActualVersion);
    else if (_stage == ErrorStage)
        QCoreApplication::exit(EndedWithError);
}

void UpdaterDialog::dragTitleBar(QVector2D dirVector)
{
    framelessdialog::drag(this, dirVector);
}

void UpdaterDialog::initTitleBar()
{
    if (_titleBar)
        return;
    _titleBar = framelessdialog::addTitleBar(this, ui->frame, ui->mainWindowWidget, ui->titleBarLayout);
    _titleBar->setPipeOwner1Text(QObject::tr("AppName"));
    _titleBar->setVisibleElements(TitleBar::IconLbl | TitleBar::CenterInfo | TitleBar::CloseBtn);
}
