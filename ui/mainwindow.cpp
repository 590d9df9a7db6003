/*
 * Builds the signing window, wires its signals and takes it apart in a fixed order.
 * createMainWindow() constructs the window, then gives it the document list and the communication
 * manager that works on that list. Show and resize events do part of the layout at once and queue
 * the rest through windowShown() and updatePageControls(), so that it runs after the event.
 * Dragging, resizing by the borders and maximising are left to the frame object. NestedRun counts
 * nested event loops, and deleteWhenIdle() puts off deletion until the last of them has ended and
 * the signing task is done.
 */
#include "ui/mainwindow.h"

#include "core/pkcs11certstore.h"
#include "protocol/Protocol1/communicationmanager.h"
#include "protocol/Protocol2/communicationmanager2.h"
#include "protocol/Protocol3/communicationmanager3.h"
#include "protocol/abstractcommunicationmanager.h"
#include "protocol/penvoraproperties.h"
#include "ui/certdialog.h"
#include "ui/closedialog.h"
#include "ui/mainwindow_shared.h"
#include "ui/shadowmargin.h"
#include "ui/themeicons.h"
#include "ui/waitdialog.h"
#include "ui/widgets/framelessframe.h"
#include "ui/widgets/titlebar.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QThread>

#include <memory>

// The signing window's construction and end, its frame, layout and keys, and its factory for each generation.

using mainwindow_detail::translated;

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint), _properties(PenvoraProperties::instance()),
      _signingWatcher(this), _pageCache(_properties->getPageCacheSize()), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    qInfo() << "Constructing mainWindow";
    applyThemeIcons();
    setUpFrame();

    setMinimumSize(846, 420);
    setWindowIcon(UiTheme::icon(QStringLiteral(":/Themes/LightTheme/ico")));

    if (_properties->isViewOnly()) {
        // The tool bar keeps its shape without the button.
        QSizePolicy policy = ui->btnSign->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        ui->btnSign->setSizePolicy(policy);
        ui->btnSign->hide();
    } else {
        ui->btnSign->setDefault(true);
    }

    // A typed zoom is taken as typed: the box's completer would turn "5" into the level 50.00%.
    ui->cmbZoomLevel->setCompleter(nullptr);
    for (double level : _zoomLevels)
        ui->cmbZoomLevel->addItem(QStringLiteral("%1%").arg(level, 0, 'f', 2));
    // The box shows the zoom that a page will get, not the first level, until a page arrives.
    updateZoomControls(_zoomPercentage * 0.01);

    // Both signals are emitted from inside event handlers; queued, their slots run only after the
    // handler has returned. The unique flag prevents a second connection, not repeated calls: each
    // emission still queues one.
    const auto queuedUnique = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(this, SIGNAL(windowShown()), this, SLOT(afterWindowIsShown()), queuedUnique);
    connect(this, SIGNAL(updatePageControls()), this, SLOT(movePageControls()), queuedUnique);

    _certificate = X509Certificate2Ultra();
    // The remembered yes is static and would outlive the previous window; without the reset a new
    // window could close without asking.
    CloseDialog::resetIsPositive();

    _waitCancelTimer.setSingleShot(true);
    connect(&_waitCancelTimer, &QTimer::timeout, this, &MainWindow::offerWaitCancel);

    // The result and the end of the task are handled apart: a task that ends without a result
    // still reaches signingTaskFinished().
    connect(&_signingWatcher, &QFutureWatcher<QString>::resultReadyAt, this, &MainWindow::on_signInitAsyncFinish);
    connect(&_signingWatcher, &QFutureWatcher<QString>::finished, this, &MainWindow::signingTaskFinished);

    connect(ui->graphicsViewer, SIGNAL(previousPage()), this, SLOT(on_btnPreviousPage_clicked()));
    connect(ui->graphicsViewer, SIGNAL(nextPage()), this, SLOT(on_btnNextPage_clicked()));

    const QString theme = _properties->getThemePath();
    // The entries show only an icon; the translated name is stored as the item's user data, not as
    // its text.
    ui->cmbFitDoc->addItem(UiTheme::icon(theme + QStringLiteral("/defaultPageSize")), QString(),
                           translated("DefaultSize"));
    ui->cmbFitDoc->addItem(UiTheme::icon(theme + QStringLiteral("/fullPageSize")), QString(), translated("FullPage"));
    ui->cmbFitDoc->addItem(UiTheme::icon(theme + QStringLiteral("/widthPageSize")), QString(), translated("FitWidth"));

    // Two zeros keep the form's own size. A single zero still resizes, but resize() respects the
    // minimum set above: 900 by 0 becomes 900 by 420.
    if (_properties->getWindowWidth() != 0 || _properties->getWindowHeight() != 0)
        resize(_properties->getWindowWidth(), _properties->getWindowHeight());

    // The details panel slides by animating its maximum width. Each step refits the document at
    // once, and the queued call after the end refits it again when the pending events before it
    // have been handled.
    _detailsAnimation.setTargetObject(ui->docDetailsGroup);
    _detailsAnimation.setPropertyName("maximumWidth");

    connect(&_detailsAnimation, SIGNAL(valueChanged(QVariant)), this, SLOT(resizeDocument()));
    connect(&_detailsAnimation, SIGNAL(finished()), this, SLOT(resizeDocument()), Qt::QueuedConnection);
    connect(ui->docsViewer, SIGNAL(animating()), this, SLOT(resizeDocument()));
    connect(ui->docsViewer, SIGNAL(animationFinished()), this, SLOT(resizeDocument()), Qt::QueuedConnection);
    connect(ui->docsViewer, SIGNAL(openDocInfo(bool)), this, SLOT(slideDocumentDetails(bool)));
    connect(ui->docsViewer, SIGNAL(docInfoSecondClick()), this, SLOT(docInfoSecondClick()));
    connect(&_documents, SIGNAL(currentDocIndexChanged(int)), this, SLOT(documentChanged(int)), Qt::QueuedConnection);
    // The list's own scroll bar and the separate one beside it report to the same slot, so a move
    // of either is seen there.
    connect(ui->docsViewer->verticalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(scrollbarValueController(int)));
    connect(ui->docsViewerScrollBar, SIGNAL(valueChanged(int)), this, SLOT(scrollbarValueController(int)));

    fitLineEditWidth(ui->leCurDoc, ui->lblTotalDocs);
    fitLineEditWidth(ui->leCurrentPage, ui->lblTotalPages);

    switch (_properties->getDocumentPanelMode()) {
    case DocumentPanelMode::Wrapped:
        _documentsListCollapsed = true;
        break;
    case DocumentPanelMode::Opened:
        _documentsListCollapsed = false;
        break;
    case DocumentPanelMode::FullOpened:
        _documentsListCollapsed = false;
        slideDocumentDetails(true);
        break;
    }

    // getWidgetForChildWindows() finds the window by exactly this name, so the two strings must
    // change together.
    setAccessibleName(QStringLiteral("PenvoraMainWindow"));
}

// Tears down from the outside in: first the signals are cut, then the frame is detached and the
// store's library unloaded, then the manager handle and the dialogs go. Deleting ui frees only the
// struct of pointers; the widgets themselves are children and are deleted by the base class
// afterwards.
MainWindow::~MainWindow()
{
    // The form's widgets go after this body; none of their last signals may reach the window's slots.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    _documents.disconnect(this);
    _detailsAnimation.disconnect(this);
    _detailsAnimation.stop();
    if (_frame)
        _frame->detach();
    _signingWatcher.disconnect(this);
    _waitCancelTimer.disconnect(this);
    if (_selectedStore)
        _selectedStore->unloadLibrary();
    // The plain pointer is cleared before the handle is released, because the release may delete
    // the manager it points to.
    _communicationManager = nullptr;
    _managerHandle.reset();
    delete _waitDialog;
    _waitDialog = nullptr;
    delete _certDialog;
    _certDialog = nullptr;
    delete ui;
    ui = nullptr;
}

// Scope guard for a stretch of code during which the window must not be deleted. It keeps a plain
// pointer, so the window has to outlive it.
MainWindow::NestedRun::NestedRun(MainWindow* window) : _window(window)
{
    ++_window->_nestedRuns;
}

MainWindow::NestedRun::~NestedRun()
{
    // Only the outermost guard acts: with two nested runs the count goes 2, 1, 0, and a deletion
    // asked for meanwhile is taken up again at 0.
    if (--_window->_nestedRuns == 0 && _window->_deleteAfterNestedRuns)
        _window->deleteWhenIdle();
}

void MainWindow::deleteWhenIdle()
{
    // A deletion posted from inside a nested loop runs in that loop, under the code that waits for it.
    if (_nestedRuns > 0) {
        _deleteAfterNestedRuns = true;
        return;
    }
    _deleteAfterNestedRuns = false;
    // While the task runs, its finished signal triggers the deletion. signingTaskFinished() was
    // connected earlier and so is called first, and the unique connection makes a repeated request
    // harmless.
    if (_signingWatcher.isRunning())
        connect(&_signingWatcher, &QFutureWatcher<QString>::finished, this, &QObject::deleteLater,
                Qt::UniqueConnection);
    else
        deleteLater();
}

AbstractCommunicationManager* MainWindow::getCommunicationManager() const
{
    return _communicationManager;
}

X509Certificate2Ultra MainWindow::getCertificate() const
{
    return _certificate;
}

void MainWindow::setCertificate(const X509Certificate2Ultra& certificate)
{
    _certificate = certificate;
}

QSize MainWindow::sizeHint() const
{
    // Dialogs are centred from the parent's size hint, so it has to be the current size: over a
    // window 1000 wide, a dialog 400 wide starts 500 - 200 = 300 to the right of the window's left
    // edge.
    return size();
}

void MainWindow::applyThemeIcons()
{
    const QString theme = _properties->getThemePath();
    const std::pair<QPushButton*, const char*> icons[] = {
        {ui->btnZoomOut, "/minus"},         {ui->btnZoomIn, "/plus"},  {ui->btnNextPage, "/next"},
        {ui->btnPreviousPage, "/previous"}, {ui->btnNextDoc, "/next"}, {ui->btnPrevDoc, "/previous"},
        {ui->btnDetailsClose, "/close"},    {ui->btnSign, "/btnSign"}};
    for (const auto& [button, image] : icons)
        button->setIcon(UiTheme::icon(theme + QLatin1String(image)));
}

void MainWindow::setUpFrame()
{
    // A second call would add another title bar and connect everything twice, so an existing title
    // bar ends it here.
    if (_titleBar)
        return;
    ShadowMargin::apply(this, ui->mainWindowWidget, ui->frame);
    _titleBar = new TitleBar(ui->frame);
    connect(_titleBar, SIGNAL(doubleClickedEvent()), this, SLOT(maximizeFromTitleBar()));
    connect(_titleBar, SIGNAL(moveVectorEvent(QVector2D)), this, SLOT(dragTitleBar(QVector2D)));
    connect(_titleBar, SIGNAL(closeBtnClicked()), this, SLOT(closeClick()));
    connect(_titleBar, SIGNAL(maximizeBtnClicked()), this, SLOT(maximizeFromTitleBar()));
    connect(_titleBar, SIGNAL(minimalizeBtnClicked()), this, SLOT(showMinimized()));
    ui->titleBarLayout->addWidget(_titleBar);
    _frame = std::make_unique<FramelessFrame>(this, ui->frame, ui->mainWindowWidget,
                                              FramelessFrame::Options{FramelessFrame::Borders::All,
                                                                      FramelessFrame::MovingPointer::Truncated,
                                                                      FramelessFrame::DragRounding::Position});
    _frame->attach(_titleBar);
}

// Sets plain flags and keeps no count: one enableToolStrips() undoes any number of calls.
void MainWindow::disableToolStrips()
{
    qInfo() << "Disable tool strips";
    ui->widgetTopGroup->setEnabled(false);
    ui->cmbFitDoc->setEnabled(false);
}

void MainWindow::enableToolStrips()
{
    qInfo() << "Enable tool strips";
    ui->widgetTopGroup->setEnabled(true);
    ui->cmbFitDoc->setEnabled(true);
}

bool MainWindow::closeClick()
{
    // False when the close event was refused and the window stays open.
    return QWidget::close();
}

// Hides QWidget's function of the same name, which is not virtual: a call through a QWidget
// pointer would bypass the frame.
void MainWindow::showMaximized()
{
    _frame->showMaximised();
}

void MainWindow::showNormal()
{
    _frame->showNormal();
}

void MainWindow::maximizeFromTitleBar()
{
    _frame->toggleMaximised();
}

void MainWindow::dragTitleBar(QVector2D dirVector)
{
    _frame->drag(dirVector);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The frame sees the event first, and a true from it stops the event there. The null check
    // covers events that arrive before setUpFrame() has created the frame.
    return (_frame && _frame->filter(watched, event)) || QMainWindow::eventFilter(watched, event);
}

void MainWindow::onMouseMoveEvent(QMouseEvent* ev)
{
    _frame->mouseMove(ev);
}

void MainWindow::onMousePressEvent(QMouseEvent* ev)
{
    _frame->mousePress(ev);
}

void MainWindow::onMouseReleaseEvent(QMouseEvent*)
{
    _frame->mouseRelease();
}

void MainWindow::showEvent(QShowEvent* event)
{
    qInfo() << "Show event called";
    QMainWindow::showEvent(event);
    resetListViewSize();
    mirrorDocsScrollBar();
    emit windowShown();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    mirrorDocsScrollBar();
    resizeDocument();
    // Emitted rather than called, so that the margin is worked out from the widths the panels have
    // after this event.
    emit updatePageControls();
}

// Sets the left margin of the page controls from the widths of the viewer and the side panels.
// With a viewer 1000 wide, panels of 200 and 250, a document group of 600 and a sign button of
// 100, half is 500, which reaches 357, and the margin is 500 + 200 + 250 - 600 - 281 = 69. A
// viewer 600 wide gives 300, below 357, and the margin stays 0.
void MainWindow::movePageControls()
{
    const int half = ui->graphicsViewer->width() / 2;
    // A hidden panel still reports a width, so it has to be counted as 0 explicitly.
    const int left = ui->docViewGroup->isVisible() ? ui->docViewGroup->width() : 0;
    const int right = ui->docDetailsGroup->isVisible() ? ui->docDetailsGroup->width() : 0;
    const int documentWidth = ui->documentGroup->width();
    const int signWidth = ui->btnSign->width();
    int margin = 0;
    if (half >= signWidth + 257)
        margin = std::max(0, half + left + right - documentWidth - 281);
    ui->pageControlGroup->setContentsMargins(margin, 0, 0, 0);
}

// Searches all widgets of the application by accessible name, so callers need no pointer to the
// window. Without a match it returns the active window, which may be null. It touches widgets and
// therefore belongs on the GUI thread.
QWidget* MainWindow::getWidgetForChildWindows()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->accessibleName() == QLatin1String("PenvoraMainWindow"))
            return widget;
    }
    return QApplication::activeWindow();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    qInfo().noquote() << QStringLiteral("Key with number ") + QString::number(event->key())
                             + QStringLiteral(" was pressed");
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    DocItem* doc = _documents.getCurrentDoc();
    // Tested first, so that Enter in the zoom box applies the typed value and does not reach the
    // base class.
    if (enter && ui->cmbZoomLevel->hasFocus()) {
        applyTypedZoom();
        event->accept();
    } else if (event->matches(QKeySequence::ZoomIn)) {
        on_btnZoomIn_clicked();
    } else if (event->matches(QKeySequence::ZoomOut)) {
        on_btnZoomOut_clicked();
    } else if (event->matches(QKeySequence::NextChild)) {
        on_btnNextDoc_clicked();
    } else if (event->matches(QKeySequence::PreviousChild)) {
        on_btnPrevDoc_clicked();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        // The key counts as handled even when there is no viewable document; only keys that match
        // no branch go to the base class.
        if (doc && doc->isViewable())
            changePageTo(1, false);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        // Before its information arrived a document has no last page.
        if (doc && doc->isViewable() && doc->getTotalPages() >= 1)
            changePageTo(doc->getTotalPages(), false);
    } else {
        QMainWindow::keyPressEvent(event);
    }
}

// Shared by the three protocol factories. The unique_ptr frees the half-built window if a step
// throws; on success the caller receives a window without a parent.
MainWindow* createMainWindow(int generation, const QString& documents, const QString& selectedDocId,
                             const std::function<AbstractCommunicationManager*(DocumentList*)>& manager)
{
    auto window = std::make_unique<MainWindow>();
    // The list must be in place before the manager is created, since the manager receives its
    // address. Generation 1 takes no document text and starts with a single default item.
    if (generation == 1)
        window->_documents = DocumentList(DocItem());
    else
        window->_documents = DocumentList(documents);
    window->_selectedDocId = selectedDocId;
    window->_communicationManager = manager(&window->_documents);
    // A task may hold the last handle; the manager then goes on its own thread.
    window->_managerHandle.reset(window->_communicationManager, [](AbstractCommunicationManager* manager) {
        if (manager->thread() == QThread::currentThread())
            delete manager;
        else
            manager->deleteLater();
    });
    window->ui->docsViewer->setDocumentList(&window->_documents);
    if (generation == 1) {
        window->ui->docDetailsGroup->hide();
        window->ui->docViewGroup->hide();
        window->ui->widgetMiddleGroupLayout->setContentsMargins(9, 9, 9, 9);
    }
    // The viewer's signals are connected even if no document has a visible signature; only the
    // drawing mode depends on that.
    if (generation == 3) {
        if (window->_documents.hasVisibleSignature())
            window->ui->graphicsViewer->enableVisualSignature();
        GraphicsImageViewer* viewer = window->ui->graphicsViewer;
        QObject::connect(viewer, SIGNAL(visualSignatureDrawn()), window.get(), SLOT(refreshPage()));
        QObject::connect(viewer, SIGNAL(approveClicked()), window.get(), SLOT(onVisualSignatureApproveClicked()));
        QObject::connect(viewer, SIGNAL(removeClicked()), window.get(), SLOT(onVisualSignatureRemoveClicked()));
        QObject::connect(viewer, SIGNAL(nextDocThatNeedsVisualSignatureClicked()), window.get(),
                         SLOT(onVisualSignatureNextClicked()));
    }
    return window.release();
}

// The three factories differ in the generation number and the manager class, which must match: the
// number decides how the list is filled and which panels and connections the window gets.
MainWindow* createMainWindowProtocol1()
{
    return createMainWindow(1, QString(), QString(),
                            [](DocumentList* documents) { return new CommunicationManager(documents); });
}

MainWindow* createMainWindowProtocol2(QString documents, QString selectedDocId)
{
    return createMainWindow(2, documents, selectedDocId,
                            [](DocumentList* list) { return new CommunicationManager2(list); });
}

MainWindow* createMainWindowProtocol3(QString documents, QString selectedDocId)
{
    return createMainWindow(3, documents, selectedDocId,
                            [](DocumentList* list) { return new CommunicationManager3(list); });
}
