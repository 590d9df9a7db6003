#include "pkcs11/ui/mainwindowpkcs11.h"

#include "ui/dialogplacement.h"
#include "ui/shadowmargin.h"
#include "ui/pinform.h"
#include "ui/widgets/circleanimation.h"
#include "ui/widgets/framelessframe.h"
#include "ui/widgets/titlebar.h"
#include "ui_mainwindowpkcs11.h"

#include <QDebug>
#include <QHeaderView>
#include <QGuiApplication>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace {

constexpr QSize fileDialogSize(760, 440);
constexpr int explanationGap = 10;

}

MainWindowPkcs11::MainWindowPkcs11(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint), ui(new Ui::MainWindowPkcs11), animation(nullptr),
      fileDialog(this), messageBox(&fileDialog), titleBar(nullptr)
{
    qInfo() << "Constructing mainWindow";
    ui->setupUi(this);
    frameless = std::make_unique<FramelessFrame>(this, ui->frame, ui->mainWindowWidget,
                                                 FramelessFrame::Options{FramelessFrame::Borders::All,
                                                                         FramelessFrame::MovingPointer::Truncated,
                                                                         FramelessFrame::DragRounding::Position});
    initTitleBar();
    setWindowIcon(QIcon(QStringLiteral(":/Themes/LightTheme/ico")));
    animation = new CircleAnimation(this, QSizeF(32, 32), 10);
    ui->gvWaitAnim->setScene(animation);
    fileDialog.setFileMode(QFileDialog::AnyFile);
    fileDialog.setViewMode(QFileDialog::Detail);
    fileDialog.setOption(QFileDialog::DontUseNativeDialog);
    showFileColumnsWhole();
    // The form's size, or the free area of the screen the window opens on where that is smaller.
    const QScreen* primary = QGuiApplication::primaryScreen();
    setFixedSize(primary ? size().boundedTo(primary->availableGeometry().size()) : size());
    connect(&fileDialog, SIGNAL(fileSelected(QString)), this, SIGNAL(userDefinedPathAcquired(QString)));
    connect(&fileDialog, SIGNAL(rejected()), this, SIGNAL(userRejectedDialog()));
    setAccessibleName(QStringLiteral("MainWindowPkcs11"));
}

MainWindowPkcs11::~MainWindowPkcs11()
{
    // The children outlive the form object and still have events to deliver while they go.
    frameless->detach();
    delete ui;
    delete animation;
}

bool MainWindowPkcs11::eventFilter(QObject* watched, QEvent* event)
{
    return frameless->filter(watched, event) || QMainWindow::eventFilter(watched, event);
}

QSize MainWindowPkcs11::sizeHint() const
{
    return size();
}

void MainWindowPkcs11::setDescription(const QString& description)
{
    ui->lblDescription->setText(description);
}

void MainWindowPkcs11::bringToFront()
{
    PinForm::activate(false);
    if (!(windowState() & Qt::WindowMinimized))
        setWindowState((windowState() | Qt::WindowMinimized) & ~Qt::WindowActive);
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    PinForm::activate(true);
}

void MainWindowPkcs11::initTitleBar()
{
    if (titleBar)
        return;
    ShadowMargin::apply(this, ui->mainWindowWidget, ui->frame);
    titleBar = new TitleBar(ui->frame);
    titleBar->setVisibleElements(TitleBar::IconLbl | TitleBar::CenterInfo | TitleBar::PipesIcon);
    connect(titleBar, SIGNAL(moveVectorEvent(QVector2D)), this, SLOT(dragTitleBar(QVector2D)));
    ui->titleBarLayout->addWidget(titleBar);
    frameless->attach(titleBar);
}

void MainWindowPkcs11::showFileDialog()
{
    bringToFront();
    messageBox.setText(QObject::tr("Pkcs11FileDialogText"));
    fileDialog.show();
    // The box takes its final size only as it is shown.
    messageBox.show();
    placeExplanation();
}

// Module files are large and their names long: the size, type and date columns take the width of
// their values, and the name the rest of a dialog wide enough for all four.
void MainWindowPkcs11::showFileColumnsWhole()
{
    fileDialog.resize(fileDialogSize);
    auto* list = fileDialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list)
        return;
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

// The explanation goes under the dialog, the two centred together on the screen, so that it hides
// none of the file list. Where the screen's free area is too small for both, the dialog gives up
// what is missing, down to its minimum size.
void MainWindowPkcs11::placeExplanation()
{
    const QScreen* screen = fileDialog.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize boxSize = messageBox.frameGeometry().size();
    const QSize frame = fileDialog.frameGeometry().size() - fileDialog.size();
    const QSize room(area.width(), area.height() - explanationGap - boxSize.height());
    fileDialog.resize(fileDialogSize.boundedTo(room - frame).expandedTo(fileDialog.minimumSizeHint()));
    const QSize dialogSize = fileDialog.size() + frame;
    const int height = dialogSize.height() + explanationGap + boxSize.height();
    const int top = area.top() + std::max(0, (area.height() - height) / 2);
    fileDialog.move(area.left() + (area.width() - dialogSize.width()) / 2, top);
    const QRect box(
        QPoint(area.left() + (area.width() - boxSize.width()) / 2, top + dialogSize.height() + explanationGap),
        boxSize);
    messageBox.move(DialogPlacement::within(box, area).topLeft());
}

void MainWindowPkcs11::updateWindowTitle(X509Certificate2Ultra certificate)
{
    qInfo() << "Updating title";
    QString peerName;
    if (!certificate.isNull()) {
        const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
        if (!commonNames.isEmpty())
            peerName = commonNames.first();
    }
    const QString appName = QObject::tr("AppName");
    qInfo().noquote() << "New title: " << appName << "<=>" << peerName;
    if (titleBar) {
        titleBar->setPipeOwner1Text(appName);
        titleBar->setPipeOwner2Text(peerName);
    }
}

void MainWindowPkcs11::showMaximized()
{
    frameless->showMaximised();
}

void MainWindowPkcs11::showNormal()
{
    frameless->showNormal();
}

void MainWindowPkcs11::maximizeFromTitleBar()
{
    frameless->toggleMaximised();
}

void MainWindowPkcs11::dragTitleBar(QVector2D dirVector)
{
    frameless->drag(dirVector);
}

void MainWindowPkcs11::onMouseMoveEvent(QMouseEvent* event)
{
    frameless->mouseMove(event);
}

void MainWindowPkcs11::onMousePressEvent(QMouseEvent* event)
{
    frameless->mousePress(event);
}

void MainWindowPkcs11::onMouseReleaseEvent(QMouseEvent*)
{
    frameless->mouseRelease();
}
