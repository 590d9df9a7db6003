#include "pkcs11/ui/mainwindowpkcs11.h"

#include "ui/dialogplacement.h"
#include "ui/shadowmargin.h"
#include "ui/pinform.h"
#include "ui/widgets/circleanimation.h"
#include "ui/widgets/titlebar.h"
#include "ui_mainwindowpkcs11.h"

#include <QDebug>
#include <QHeaderView>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// How close to an edge of the frame the pointer grabs it, and the least move an edge follows.
constexpr int edgeBand = 5;
constexpr QSize fileDialogSize(760, 440);
constexpr int explanationGap = 10;

const char* const shadowFrameStyle = "#frame {"
                                     " border-top: 8px solid qlineargradient(x1:0, y1:1, x2:0, y2:0,"
                                     " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                                     " border-bottom: 8px solid qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                                     " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                                     " border-left: 8px solid qlineargradient(x1:1, y1:0, x2:0, y2:0,"
                                     " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                                     " border-right: 8px solid qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                     " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                                     " }";

}

MainWindowPkcs11::MainWindowPkcs11(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint), ui(new Ui::MainWindowPkcs11), animation(nullptr),
      fileDialog(this), messageBox(&fileDialog), titleBar(nullptr), leftEdge(false), rightEdge(false), topEdge(false),
      bottomEdge(false), resizing(false), maximized(false)
{
    qInfo() << "Constructing mainWindow";
    ui->setupUi(this);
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
    ui->frame->removeEventFilter(this);
    ui->mainWindowWidget->removeEventFilter(this);
    delete ui;
    delete animation;
}

bool MainWindowPkcs11::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->frame) {
        switch (event->type()) {
        case QEvent::MouseMove:
            onMouseMoveEvent(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonPress:
            onMousePressEvent(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonRelease:
            resizing = false;
            return true;
        default:
            break;
        }
    } else if (watched == ui->mainWindowWidget && event->type() == QEvent::Enter) {
        if (ui->frame->cursor().shape() != Qt::ArrowCursor)
            ui->frame->setCursor(Qt::ArrowCursor);
        leftEdge = rightEdge = topEdge = bottomEdge = false;
        return false;
    }
    return QMainWindow::eventFilter(watched, event);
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
    for (QWidget* widget : {static_cast<QWidget*>(ui->frame), ui->mainWindowWidget}) {
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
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
    savedGeometry = geometry();
    titleBar->setMaximized(true);
    ui->frame->setStyleSheet(QStringLiteral("#frame { border: 1px solid black; }"));
    style()->unpolish(ui->frame);
    style()->polish(ui->frame);
    maximized = true;
    setGeometry(screen()->availableGeometry());
}

void MainWindowPkcs11::showNormal()
{
    titleBar->setMaximized(false);
    ui->frame->setStyleSheet(
        QLatin1String(ShadowMargin::isTranslucent(this) ? shadowFrameStyle : ShadowMargin::opaqueFrameStyle()));
    style()->unpolish(ui->frame);
    style()->polish(ui->frame);
    setGeometry(savedGeometry);
    maximized = false;
}

void MainWindowPkcs11::maximizeFromTitleBar()
{
    if (maximized)
        showNormal();
    else
        showMaximized();
}

void MainWindowPkcs11::dragTitleBar(QVector2D dirVector)
{
    if (!maximized) {
        const QPointF target = QPointF(pos()) - dirVector.toPointF();
        move(static_cast<int>(std::round(target.x())), static_cast<int>(std::round(target.y())));
        return;
    }
    const QVector2D press = titleBar->pressPosition();
    const float widthBefore = static_cast<float>(width());
    showNormal();
    const float widthAfter = static_cast<float>(width());
    titleBar->setPressPosition(QVector2D((1.0f - widthAfter / widthBefore) * press.x(), press.y()));
}

void MainWindowPkcs11::onMouseMoveEvent(QMouseEvent* event)
{
    if (maximized)
        return;
    if (!resizing) {
        const int x = static_cast<int>(event->position().x());
        const int y = static_cast<int>(event->position().y());
        const int w = ui->frame->width();
        const int h = ui->frame->height();
        leftEdge = std::abs(x) <= edgeBand;
        rightEdge = std::abs(x - (w - 1)) <= edgeBand;
        topEdge = std::abs(y) <= edgeBand;
        bottomEdge = std::abs(y - (h - 1)) <= edgeBand;
        Qt::CursorShape shape = Qt::ArrowCursor;
        if ((leftEdge && topEdge) || (rightEdge && bottomEdge))
            shape = Qt::SizeFDiagCursor;
        else if ((rightEdge && topEdge) || (leftEdge && bottomEdge))
            shape = Qt::SizeBDiagCursor;
        else if (leftEdge || rightEdge)
            shape = Qt::SizeHorCursor;
        else if (topEdge || bottomEdge)
            shape = Qt::SizeVerCursor;
        ui->frame->setCursor(shape);
        return;
    }

    const QPoint global(static_cast<int>(event->globalPosition().x()), static_cast<int>(event->globalPosition().y()));
    const std::optional<QRect> target = DialogPlacement::resizedByBorders(
        savedGeometry, global - lastGlobalPos, {leftEdge, rightEdge, topEdge, bottomEdge}, minimumSize(), edgeBand);
    if (!target)
        return;
    setGeometry(*target);
    savedGeometry = *target;
    lastGlobalPos = event->globalPosition().toPoint();
}

void MainWindowPkcs11::onMousePressEvent(QMouseEvent* event)
{
    lastGlobalPos = event->globalPosition().toPoint();
    savedGeometry = geometry();
    resizing = event->button() == Qt::LeftButton && (leftEdge || rightEdge || topEdge || bottomEdge);
}

void MainWindowPkcs11::onMouseReleaseEvent(QMouseEvent*)
{
    resizing = false;
}
