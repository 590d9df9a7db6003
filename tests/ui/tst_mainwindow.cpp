/*
 * Drives the main window the way a user and a server would, and checks what it shows and what it
 * asks for. Each test builds its own Window, which holds the real window and a fake communication
 * manager that records requests in order, so page and document changes can be judged by the
 * requests they cause. Session properties are shared between windows: a test that needs special
 * ones commits them before it builds its window, and init() commits a fresh set ahead of every
 * test and data row. Tests that need a page on display start with showWithPage(), which leaves
 * page 1 of the first document shown and the request record empty. Mouse handling at the frame is
 * fed with hand-made events, and steps that finish in an animation or a layout pass are awaited
 * with the QTRY macros.
 */
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/mainwindowtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/msgbox.h"
#include "ui/widgets/documentdetailview.h"
#include "ui/widgets/documentsview.h"
#include "ui/widgets/graphicsimageviewer.h"
#include "ui/widgets/iconcombobox.h"
#include "ui/widgets/titlebar.h"
#include "ui_mainwindow.h"

#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

using windowtest::Window;

namespace {

// Hands the event straight to the widget, without the window system. The local and global
// positions are separate arguments, so a drag can be played with a fixed local point and a moving
// global one. Moves are sent without a button here, so a resize under test has to be remembered
// from the press.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button = Qt::NoButton)
{
    // Qt leaves the button that has just gone up out of buttons(), so a release carries the button
    // itself but none held.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Renders the icon at one fixed size, so two icons loaded separately can be compared pixel by
// pixel; their cache keys would differ even for the same picture.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(13, 13)).toImage();
}

}

// Qt Test runs the private slots as tests, in the order of declaration, and calls a slot ending in
// _data first to fill the rows of the test it is named after. The helpers in the plain private
// section are not slots and so are not run as tests.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formAndConstruction();
    void factories();
    void sessionSizeAndZoom_data();
    void sessionSizeAndZoom();
    void toolStrips();
    void zoom_data();
    void zoom();
    void zoomLevelBeforeFirstPageDoesNothing();
    void fitModes();
    void keys_data();
    void keys();
    void keysWithoutDocument();
    void documentField_data();
    void documentField();
    void pageField_data();
    void pageField();
    void returningToADocument();
    void unviewableDocument();
    void viewerPageButtons();
    void signatureDrawnRedraws_data();
    void signatureDrawnRedraws();
    void hoverCursors_data();
    void hoverCursors();
    void borderResize();
    void leftEdgeStopsAtMinimumWidth();
    void maximiseTwiceAndRestore();
    void dragFromMaximised();
    void panelModes_data();
    void panelModes();
    void detailsReverseMidAnimation();
    void detailsRows();
    void infoButtonsToggleDetails();
    void sideListScrollBarMirror();
    void pageControlsMargin();
    void viewOnlyKeepsSignPlace();
    void parentLookup();

private:
    // The accessors below reach into the window for the tests. The document list and the animation
    // come back by reference, so a test can change or watch the live object; the zoom and the open
    // flag are copies and must be read again after each step.
    static Ui::MainWindow* form(Window& w) { return w->ui; }
    static DocumentList& documents(Window& w) { return w->_documents; }
    static double zoomPercentage(Window& w) { return w->_zoomPercentage; }
    static bool detailsOpen(Window& w) { return w->_detailsOpen; }
    static QPropertyAnimation& detailsAnimation(Window& w) { return w->_detailsAnimation; }
    static void loadInfo(DocItem* doc, int pages);
    // Shows the window with the first document's first page on display.
    static void showWithPage(Window& w);
};

// Runs once, before the first window exists. The icon checks compare against images under the
// light theme's resource path, so they hold only with this theme applied.
void MainWindowTest::initTestCase()
{
    uitest::applyTheme(uitest::lightTheme);
}

// Undoes what an earlier test or row committed, such as the view-only flag or a panel mode, which
// would otherwise shape the next window.
void MainWindowTest::init()
{
    windowtest::commitProperties();
}

// Plays the server's answer to a request for document information. Without it, selecting a
// viewable document makes the window ask for that information instead of a page.
void MainWindowTest::loadInfo(DocItem* doc, int pages)
{
    doc->setContentType(QStringLiteral("application/pdf"));
    doc->setTotalPages(pages);
    doc->setInfoLoaded();
}

// Brings a window to a known state in a fixed order: shown, first request seen, document chosen,
// information and page image in place, page 1 displayed. The document gets three pages, of which
// page 1 alone is cached, so moving to page 3 must cause a request.
void MainWindowTest::showWithPage(Window& w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // The proving data never comes: the server's part ends at the request.
    QTRY_COMPARE(w.fake->requests.size(), 1);
    // No answer will arrive to end the waiting, so the dialog is closed by hand before the test
    // goes on.
    w->hideWaitDialog();
    documents(w).setCurrentDocIndex(0);
    DocItem* doc = documents(w).getCurrentDoc();
    // The information is set and the image cached before events are processed, so anything the
    // selection has queued finds both in place.
    loadInfo(doc, 3);
    auto image = std::make_unique<QImage>(windowtest::pageImage(1));
    w->_pageCache.insert(PageImageKey{doc->getDocId(), 1}, image, false);
    QCoreApplication::processEvents();
    // Not forced, so the page comes from the cache and nothing is asked of the server.
    w->changePageTo(1, false);
    // Tests count requests from zero; those made while setting up must not be among them.
    w.fake->requests.clear();
}

// Checks what the constructor alone has set up, on a window not yet shown; the button sizes at the
// end need a real layout and therefore a shown window.
void MainWindowTest::formAndConstruction()
{
    Window w;
    Ui::MainWindow* ui = form(w);
    QCOMPARE(w->objectName(), QString("MainWindow"));
    QCOMPARE(w->accessibleName(), QString("PenvoraMainWindow"));
    QCOMPARE(w->minimumSize(), QSize(846, 420));
    // The form's 800 x 530 is widened to the minimum width and keeps its height, which gives 846 x
    // 530.
    QCOMPARE(w->size(), QSize(800, 530).expandedTo(QSize(846, 420)));
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
    // The top window is translucent while the content widget inside it must stay opaque.
    QVERIFY(!ui->mainWindowWidget->testAttribute(Qt::WA_TranslucentBackground));
    // Without mouse tracking the frame would get no move events while no button is down, and the
    // border cursors could not follow a hover.
    QVERIFY(ui->frame->hasMouseTracking());
    QCOMPARE(w->property("global_background").toBool(), true);
    QCOMPARE(w->windowTitle(), QString("Tarnwick Penvora"));
    QVERIFY(!w->windowIcon().isNull());

    // The title bar sits in its slot, above the tool bar.
    auto* bar = ui->frame->findChild<TitleBar*>();
    QVERIFY(bar);
    QCOMPARE(ui->titleBarLayout->indexOf(bar), 0);

    QStringList levels;
    for (int i = 0; i < ui->cmbZoomLevel->count(); ++i)
        levels << ui->cmbZoomLevel->itemText(i);
    QCOMPARE(levels, (QStringList{"10.00%", "25.00%", "50.00%", "75.00%", "100.00%", "125.00%", "150.00%", "200.00%",
                                  "400.00%", "800.00%", "1600.00%", "2400.00%", "3200.00%", "6400.00%"}));
    QCOMPARE(ui->cmbFitDoc->count(), 3);
    // The entry's data identifies the mode, since the text of the first entry is empty. The
    // positions 0, 1 and 2 match the zoom mode numbers used in sessionSizeAndZoom_data().
    QCOMPARE(ui->cmbFitDoc->itemData(0).toString(), QString("DefaultSize"));
    QCOMPARE(ui->cmbFitDoc->itemData(1).toString(), QString("FullPage"));
    QCOMPARE(ui->cmbFitDoc->itemData(2).toString(), QString("FitWidth"));
    QVERIFY(ui->cmbFitDoc->itemText(0).isEmpty());
    QVERIFY(!ui->cmbFitDoc->itemIcon(2).isNull());

    // The casts give both list elements one type; a braced list of different pointer types could
    // not be deduced for the loop.
    for (QWidget* widget : {static_cast<QWidget*>(ui->widgetTopGroup), static_cast<QWidget*>(ui->btnZoomIn)})
        QCOMPARE(widget->property("styling").toString(), QString("topToolBar"));
    QCOMPARE(ui->lblTotalPages->property("cascade").toString(), QString("menuText"));
    QCOMPARE(ui->btnDetailsClose->property("styling").toString(), QString("detailsButton"));
    QCOMPARE(ui->lblDocInfo->property("cascade").toString(), QString("1"));
    QCOMPARE(ui->centralWidget->accessibleName(), QString("mainWindow"));
    QVERIFY(ui->btnSign->isDefault());
    // A maximum width of 0 is how the closed details panel is kept out of the layout.
    QCOMPARE(ui->docDetailsGroup->maximumWidth(), 0);
    QCOMPARE(ui->graphicsViewer->viewport()->cursor().shape(), Qt::OpenHandCursor);
    QCOMPARE(ui->graphicsViewer->dragMode(), QGraphicsView::ScrollHandDrag);
    // Both number fields hold three digits at least.
    const int mmm = QFontMetrics(ui->leCurDoc->font()).boundingRect("MMM").width();
    QCOMPARE(ui->leCurDoc->width(), mmm);
    QCOMPARE(ui->leCurrentPage->minimumWidth(), mmm);
    // Theme images replace the form's own.
    QCOMPARE(iconImage(ui->btnZoomIn->icon()), iconImage(QIcon(":/Themes/LightTheme/plus")));
    QCOMPARE(iconImage(ui->btnSign->icon()), iconImage(QIcon(":/Themes/LightTheme/btnSign")));
    // A later window shows the same icons, not new ones whose pixmaps it would render and cache anew.
    {
        Window later;
        Ui::MainWindow* again = form(later);
        // A cache key is equal only for copies of one QIcon, so this proves sharing, where
        // comparing pixels would also pass for a second icon loaded from the same image.
        QCOMPARE(again->btnZoomIn->icon().cacheKey(), ui->btnZoomIn->icon().cacheKey());
        QCOMPARE(again->cmbFitDoc->itemIcon(1).cacheKey(), ui->cmbFitDoc->itemIcon(1).cacheKey());
        QCOMPARE(again->frame->findChild<TitleBar*>()->findChild<QPushButton*>("closeBtn")->icon().cacheKey(),
                 ui->frame->findChild<TitleBar*>()->findChild<QPushButton*>("closeBtn")->icon().cacheKey());
    }
    // Flat tool-bar buttons take the size of their icon, not the minimum of the other buttons.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // 65 is the minimum width of the ordinary buttons, which the sign button below still has to
    // respect.
    QVERIFY(ui->btnZoomIn->width() < 65);
    QVERIFY(ui->btnSign->width() >= 65);
    QCOMPARE(ui->btnSign->height(), 27);
}

// Builds windows for protocol generations 1 and 2 and checks which documents each holds and what
// its first show asks for: generation 1 goes directly to the document's information, generation 2
// starts with the proving data.
void MainWindowTest::factories()
{
    {
        Window w(1);
        QCOMPARE(documents(w).getDocs().size(), 1);
        QVERIFY(w->getCommunicationManager() == w.fake);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        // A single document needs no list and no details panel, so both stay hidden and the middle
        // layout has its full margins.
        QVERIFY(!form(w)->docViewGroup->isVisible());
        QVERIFY(!form(w)->docDetailsGroup->isVisible());
        QCOMPARE(form(w)->widgetMiddleGroupLayout->contentsMargins(), QMargins(9, 9, 9, 9));
        // The first show selects the first document, whose information is then asked for.
        QTRY_COMPARE(w.fake->requests.size(), 1);
        QCOMPARE(w.fake->requests[0].kind, RequestKind::GetDocumentInfo);
        QCOMPARE(documents(w).getCurrentDocIndex(), 0);
    }
    {
        Window w(2);
        QCOMPARE(documents(w).getDocs().size(), 5);
        QCOMPARE(form(w)->docsViewer->findChildren<DocumentButton*>().size(), 5);
        w->show();
        QTRY_COMPARE(w.fake->requests.size(), 1);
        QCOMPARE(w.fake->requests[0].kind, RequestKind::GetProvingData);
        // Later shows ask for nothing.
        w->hide();
        w->show();
        QCoreApplication::processEvents();
        // Still the one request from the first show: the start-up work is tied to the first show,
        // not to every show event.
        QCOMPARE(w.fake->requests.size(), 1);
    }
    {
        Window w(2, QStringLiteral("not a list"));
        // The refusal and the signal spy are in place before the show, because the show sets off
        // the failure. A text that is not a list passes the constructor and ends in terminate()
        // later.
        w.fake->refusal = QStringLiteral("DocumentList cannot be used");
        QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
        // Lets the error box return at once instead of waiting for a user. The flag is global to
        // MsgBox, so it is taken back afterwards.
        MsgBox::setToTerminate(true);
        w->show();
        QTRY_COMPARE(terminated.count(), 1);
        MsgBox::setToTerminate(false);
    }
    // A document without a required key fails the factory; the window it made is freed.
    QVERIFY_THROWS_EXCEPTION(AppException, Window(2, QStringLiteral(R"([{"docId": "a"}])")));
    // Uses the application's own factory instead of the test's Window. The caller owns the
    // returned window, hence the unique_ptr, and the window must already have a communication
    // manager.
    std::unique_ptr<MainWindow> real(createMainWindowProtocol3(windowtest::fiveDocuments(), "doc-2"));
    QVERIFY(real->getCommunicationManager());
}

void MainWindowTest::sessionSizeAndZoom_data()
{
    QTest::addColumn<QSize>("sizeProperty");
    QTest::addColumn<int>("zoomMode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("fitIndex");
    // A zoom of -1 marks the fit modes, where the value depends on the viewer's size and is not
    // compared.
    QTest::addColumn<double>("zoom");
    // clang-format off
    QTest::newRow("default 150") << QSize(1000, 600) << 0 << QSize(1000, 600) << 0 << 1.5;
    // With no size in the session the form's 800 x 530 applies, widened to the minimum width of
    // 846.
    QTest::newRow("no size") << QSize(0, 0) << 0 << QSize(846, 530) << 0 << 1.5;
    // Each dimension is raised to its own minimum: 500 becomes 846 and 300 becomes 420.
    QTest::newRow("below minimum") << QSize(500, 300) << 0 << QSize(846, 420) << 0 << 1.5;
    QTest::newRow("page") << QSize(1000, 600) << 1 << QSize(1000, 600) << 1 << -1.0;
    QTest::newRow("width") << QSize(1000, 600) << 2 << QSize(1000, 600) << 2 << -1.0;
    // clang-format on
}

void MainWindowTest::sessionSizeAndZoom()
{
    QFETCH(QSize, sizeProperty);
    QFETCH(int, zoomMode);
    QFETCH(QSize, size);
    QFETCH(int, fitIndex);
    QFETCH(double, zoom);
    // The properties are committed before the window is built, because the constructor already
    // takes its size from them, as the check right after it shows.
    windowtest::commitProperties([&](PenvoraProperties& p) {
        p.setWindowWidth(sizeProperty.width());
        p.setWindowHeight(sizeProperty.height());
        p.setZoomMode(ZoomMode(zoomMode));
        // The session gives percent while the viewer works with a factor: 150 here is a getZoom()
        // of 1.5 and a stored percentage of 150.
        p.setZoomValue(150);
    });
    Window w;
    QCOMPARE(w->size(), size);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QTRY_COMPARE(w.fake->requests.size(), 1);
    QCOMPARE(form(w)->cmbFitDoc->currentIndex(), fitIndex);
    if (zoom > 0) {
        QCOMPARE(form(w)->graphicsViewer->getZoom(), zoom);
        QCOMPARE(zoomPercentage(w), zoom * 100);
    }
    // Before the first page the field reads the zoom that page will get, not the first level.
    QCOMPARE(form(w)->cmbZoomLevel->currentText(),
             QString::number(form(w)->graphicsViewer->getZoom() * 100, 'f', 2) + "%");
}

// The slots are called by name through the meta-object system, which works whatever their access
// level is.
void MainWindowTest::toolStrips()
{
    Window w;
    Ui::MainWindow* ui = form(w);
    // A widget disabled explicitly stays disabled when its parent is enabled, so the slot passes
    // only if it enables this box itself.
    ui->cmbFitDoc->setEnabled(false);
    QMetaObject::invokeMethod(w.window.get(), "enableToolStrips");
    QVERIFY(ui->widgetTopGroup->isEnabled());
    QVERIFY(ui->cmbFitDoc->isEnabled());
    QMetaObject::invokeMethod(w.window.get(), "disableToolStrips");
    QVERIFY(!ui->widgetTopGroup->isEnabled());
    QVERIFY(!ui->cmbFitDoc->isEnabled());
}

// What the user does, as one step: "in", "out", "type:<text>", "wheel:<modifiers>:<delta>".
void MainWindowTest::zoom_data()
{
    // The start value is typed into the zoom field first, then the step is played. The two flags
    // tell whether the zoom buttons are still usable at the resulting zoom.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("step");
    QTest::addColumn<double>("percent");
    QTest::addColumn<bool>("inEnabled");
    QTest::addColumn<bool>("outEnabled");
    // clang-format off
    QTest::newRow("100 in") << "100" << "in" << 125.0 << true << true;
    QTest::newRow("100 out") << "100" << "out" << 75.0 << true << true;
    // 130 is not one of the levels, so a step goes to the nearest level in its direction: 150
    // upwards, 125 downwards.
    QTest::newRow("130 in") << "130" << "in" << 150.0 << true << true;
    QTest::newRow("130 out") << "130" << "out" << 125.0 << true << true;
    // 6400 is the last level, so the zoom stays there and the zoom-in button is disabled; 10 is
    // the same limit at the lower end.
    QTest::newRow("6400 in") << "6400" << "in" << 6400.0 << false << true;
    QTest::newRow("10 out") << "10" << "out" << 10.0 << true << false;
    // Typed values are limited to the range 10 to 6400, so 5 becomes 10 and, further down, 9000
    // becomes 6400.
    QTest::newRow("typed 5") << "100" << "type:5" << 10.0 << true << false;
    QTest::newRow("typed 3") << "100" << "type:3" << 10.0 << true << false;
    // A value inside the range is taken as typed and not moved to the nearest level.
    QTest::newRow("typed 12") << "100" << "type:12" << 12.0 << true << true;
    QTest::newRow("typed 80") << "100" << "type:80" << 80.0 << true << true;
    QTest::newRow("typed 1") << "100" << "type:1" << 10.0 << true << false;
    QTest::newRow("typed 9000") << "100" << "type:9000" << 6400.0 << false << true;
    QTest::newRow("typed 150%") << "100" << "type:150%" << 150.0 << true << true;
    QTest::newRow("typed 150") << "130" << "type:150" << 150.0 << true << true;
    QTest::newRow("letters") << "130" << "type:abc" << 130.0 << true << true;
    // Qt's number parsing accepts "nan" and "inf" as doubles, so a successful parse is not enough
    // for a valid zoom; the old 130 has to remain.
    QTest::newRow("nan") << "130" << "type:nan" << 130.0 << true << true;
    QTest::newRow("inf") << "130" << "type:inf" << 130.0 << true << true;
    QTest::newRow("ctrl wheel up") << "100" << "wheel:ctrl:120" << 125.0 << true << true;
    QTest::newRow("ctrl wheel down") << "100" << "wheel:ctrl:-120" << 75.0 << true << true;
    // Ctrl has to be the only modifier; with Shift added the wheel leaves the zoom alone.
    QTest::newRow("ctrl shift wheel") << "100" << "wheel:ctrlshift:120" << 100.0 << true << true;
    QTest::newRow("plain wheel") << "100" << "wheel::120" << 100.0 << true << true;
    // clang-format on
}

// Plays one row: sets the start zoom by typing, performs the step, then checks that the viewer,
// the stored percentage, the field's text and both buttons agree on the result.
void MainWindowTest::zoom()
{
    QFETCH(QString, start);
    QFETCH(QString, step);
    QFETCH(double, percent);
    QFETCH(bool, inEnabled);
    QFETCH(bool, outEnabled);
    Window w;
    showWithPage(w);
    Ui::MainWindow* ui = form(w);
    // Keyboard focus can be given only inside an active window, so typing has to wait for the
    // activation.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));

    // Typed key by key, as a user types: what the field holds then is what goes to the zoom.
    auto type = [&](const QString& text) {
        ui->cmbZoomLevel->setFocus();
        QTRY_VERIFY(ui->cmbZoomLevel->hasFocus());
        QLineEdit* field = ui->cmbZoomLevel->lineEdit();
        field->selectAll();
        // Backspace removes the selected old text, so the new text is typed into an empty field,
        // one key at a time.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        // Fails if the combo box has completed or altered the text while it was typed; Return
        // would then apply another value than the row names.
        QCOMPARE(field->text(), text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    type(start);
    QCOMPARE(ui->graphicsViewer->getZoom() * 100, start.toDouble());

    if (step == "in") {
        QTest::mouseClick(ui->btnZoomIn, Qt::LeftButton);
    } else if (step == "out") {
        QTest::mouseClick(ui->btnZoomOut, Qt::LeftButton);
    } else if (step.startsWith("type:")) {
        // Drops the five characters of "type:", so "type:150%" types "150%".
        type(step.mid(5));
    } else {
        // "wheel:ctrl:120" gives the parts wheel, ctrl and 120. The plain "wheel::120" keeps an
        // empty middle part, which falls through to no modifier.
        const QStringList parts = step.split(':');
        Qt::KeyboardModifiers mods = parts[1] == "ctrl"        ? Qt::ControlModifier
                                     : parts[1] == "ctrlshift" ? Qt::ControlModifier | Qt::ShiftModifier
                                                               : Qt::NoModifier;
        // The application's modifier state comes from the keyboard, as a user's held keys give it.
        QTest::keyPress(w.window.get(), Qt::Key_Control, mods);
        QCOMPARE(QGuiApplication::keyboardModifiers(), mods);
        // The turn is given as an angle delta, where 120 is one notch of a usual wheel; the pixel
        // delta is left empty.
        QWheelEvent wheel(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, parts[2].toInt()),
                          Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.window.get(), &wheel);
        // The window may take the event only when it zooms; otherwise it stays unaccepted and can
        // still serve for scrolling.
        QCOMPARE(wheel.isAccepted(), mods == Qt::ControlModifier);
        // Releasing the key resets the application-wide modifier state, which would otherwise
        // reach the next row.
        QTest::keyRelease(w.window.get(), Qt::Key_Control, Qt::NoModifier);
    }
    // QCOMPARE compares doubles with a small tolerance, which is needed because a factor such as
    // 1.3 times 100 need not give exactly 130.
    QCOMPARE(ui->graphicsViewer->getZoom() * 100, percent);
    QCOMPARE(zoomPercentage(w), percent);
    QCOMPARE(ui->cmbZoomLevel->currentText(), QString::number(percent, 'f', 2) + "%");
    QCOMPARE(ui->btnZoomIn->isEnabled(), inEnabled);
    QCOMPARE(ui->btnZoomOut->isEnabled(), outEnabled);
}

// With no page on display a change of level must not reach the viewer. Index 7 is the 200 % entry,
// yet the factor stays 1.0 and the percentage 100.
void MainWindowTest::zoomLevelBeforeFirstPageDoesNothing()
{
    Window w;
    Ui::MainWindow* ui = form(w);
    ui->cmbFitDoc->setCurrentIndex(0);
    ui->cmbZoomLevel->setCurrentIndex(7);
    QCOMPARE(ui->graphicsViewer->getZoom(), 1.0);
    QCOMPARE(zoomPercentage(w), 100.0);
}

// Follows the fit modes through everything that changes the available space or leaves the mode: a
// window resize, the sliding details panel, a zoom step and the choice of the default size.
void MainWindowTest::fitModes()
{
    Window w;
    showWithPage(w);
    Ui::MainWindow* ui = form(w);
    GraphicsImageViewer* viewer = ui->graphicsViewer;
    ui->cmbFitDoc->setCurrentIndex(2);
    QCOMPARE(viewer->getZoom(), viewer->getFitWidthZoom());
    QCOMPARE(zoomPercentage(w), viewer->getZoom() * 100);
    // The fit follows the window's size.
    const double before = viewer->getZoom();
    w->resize(w->width() + 200, w->height());
    QTRY_VERIFY(viewer->getZoom() > before);
    QCOMPARE(viewer->getZoom(), viewer->getFitWidthZoom());
    // Every step of the details panel's animation refits the narrower page.
    QList<double> steps;
    // Records the viewer's zoom at each value of the animation. The test object is the
    // connection's context, which allows the connection to be cut by it below.
    connect(&detailsAnimation(w), &QVariantAnimation::valueChanged, this, [&] { steps << viewer->getZoom(); });
    QMetaObject::invokeMethod(w.window.get(), "slideDocumentDetails", Q_ARG(bool, true));
    QTRY_COMPARE(ui->docDetailsGroup->width(), 300);
    QTRY_COMPARE(viewer->getZoom(), viewer->getFitWidthZoom());
    // More than two records show that the page was refitted on the way and not just at both ends.
    QVERIFY(steps.size() > 2);
    QVERIFY(viewer->getZoom() < steps.first());
    // The lambda holds a reference to steps, which is destroyed before the window and its
    // animation, so recording is ended here.
    detailsAnimation(w).disconnect(this);

    ui->cmbFitDoc->setCurrentIndex(1);
    // The whole page fits only at the smaller of the two factors; the larger would push it out of
    // the view in one direction.
    QCOMPARE(viewer->getZoom(), std::min(viewer->getFitWidthZoom(), viewer->getFitHeightZoom()));
    // Zoom in steps from the fitted zoom.
    const double fitted = zoomPercentage(w);
    QTest::mouseClick(ui->btnZoomIn, Qt::LeftButton);
    QVERIFY(zoomPercentage(w) > fitted);
    // A zoom step ends the fit mode, so the box returns to the default entry while the stepped
    // zoom stays.
    QCOMPARE(ui->cmbFitDoc->currentIndex(), 0);

    // The user's choice of the default size resets to 100 %; the window's own reset keeps the zoom.
    ui->cmbFitDoc->setCurrentIndex(2);
    // Setting the index from code emits currentIndexChanged but not activated, which Qt reserves
    // for a choice by the user. That is why the fitted zoom survives here and the next step
    // invokes activated by hand.
    ui->cmbFitDoc->setCurrentIndex(0);
    QVERIFY(viewer->getZoom() != 1.0);
    QMetaObject::invokeMethod(ui->cmbFitDoc, "activated", Q_ARG(int, 0));
    QCOMPARE(viewer->getZoom(), 1.0);
    QCOMPARE(ui->cmbZoomLevel->currentText(), QString("100.00%"));
}

// A requested page of -1 means that no page request may go out. Rows start on page 2 with page 1
// cached for the first document, so going to the start needs no request while going to the end
// asks for page 3.
void MainWindowTest::keys_data()
{
    QTest::addColumn<int>("document");
    QTest::addColumn<bool>("infoLoaded");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<int>("nextDocument");
    QTest::addColumn<int>("requestedPage");
    QTest::addColumn<QString>("pageField");
    QTest::addColumn<double>("percent");
    const auto seq = [](QKeySequence::StandardKey key) { return QKeySequence(key); };
    // clang-format off
    QTest::newRow("zoom in") << 0 << true << seq(QKeySequence::ZoomIn) << 0 << -1 << "2" << 125.0;
    QTest::newRow("zoom out") << 0 << true << seq(QKeySequence::ZoomOut) << 0 << -1 << "2" << 75.0;
    // The next document's information is loaded but its first page is not cached, so the switch
    // asks for page 1 directly.
    QTest::newRow("next document") << 0 << true << seq(QKeySequence::NextChild) << 1 << 1 << "1" << 100.0;
    QTest::newRow("previous document") << 2 << true << seq(QKeySequence::PreviousChild) << 1 << 1 << "1" << 100.0;
    QTest::newRow("previous at the first") << 0 << true << seq(QKeySequence::PreviousChild) << 0 << -1 << "2" << 100.0;
    QTest::newRow("next at the last") << 4 << true << seq(QKeySequence::NextChild) << 4 << -1 << "1" << 100.0;
    QTest::newRow("start") << 0 << true << seq(QKeySequence::MoveToStartOfDocument) << 0 << -1 << "1" << 100.0;
    QTest::newRow("end") << 0 << true << seq(QKeySequence::MoveToEndOfDocument) << 0 << 3 << "3" << 100.0;
    // Without information the number of pages is unknown, so the key can neither move nor ask for
    // anything and the field keeps its 2.
    QTest::newRow("end before information") << 1 << false << seq(QKeySequence::MoveToEndOfDocument) << 1 << -1 << "2" << 100.0;
    // Document 3 cannot be viewed; it has page 0, and neither key may change that or send a
    // request.
    QTest::newRow("start unviewable") << 3 << true << seq(QKeySequence::MoveToStartOfDocument) << 3 << -1 << "0" << 100.0;
    QTest::newRow("end unviewable") << 3 << true << seq(QKeySequence::MoveToEndOfDocument) << 3 << -1 << "0" << 100.0;
    // clang-format on
}

// Prepares the row's document, sends one key sequence and compares the current document, the
// requested pages, the page field and the zoom.
void MainWindowTest::keys()
{
    QFETCH(int, document);
    QFETCH(bool, infoLoaded);
    QFETCH(QKeySequence, key);
    QFETCH(int, nextDocument);
    QFETCH(int, requestedPage);
    QFETCH(QString, pageField);
    QFETCH(double, percent);
    Window w;
    showWithPage(w);
    Ui::MainWindow* ui = form(w);
    // The first document has three pages; page 1 is cached, page 2 on display.
    documents(w).getDocs()[0]->setCurrentPage(2);
    // Setting the text from code fires none of the signals for finished editing, so this alone
    // does not make the window change the page.
    ui->leCurrentPage->setText("2");
    // The first document is skipped because showWithPage() has already given it three pages;
    // loading it again would set two.
    for (DocItem* doc : documents(w).getDocs().mid(1))
        if (infoLoaded && doc->isViewable())
            loadInfo(doc, 2);
    ui->docsViewer->selectDocumentId(document);
    QCoreApplication::processEvents();
    // Selecting the row's document may itself have sent requests, and just those caused by the key
    // are to be judged.
    w.fake->requests.clear();

    dialogtest::LogLines log;
    QTest::keySequence(w.window.get(), key);
    QCoreApplication::processEvents();
    // The log line shows that the key reached the window; rows that expect no change would
    // otherwise pass even if it had been lost.
    QVERIFY(log.all().contains(QStringLiteral("Key with number %1 was pressed").arg(key[0].key())));

    QCOMPARE(documents(w).getCurrentDocIndex(), nextDocument);
    QList<int> pages;
    for (const auto& request : w.fake->requests)
        if (request.kind == RequestKind::GetDocumentPage)
            pages << request.page;
    QCOMPARE(pages, requestedPage < 0 ? QList<int>() : QList<int>{requestedPage});
    QCOMPARE(ui->leCurrentPage->text(), pageField);
    QCOMPARE(zoomPercentage(w), percent);
}

// An empty list is a valid one but leaves no current document, so the navigation keys must do
// nothing and the index stays -1.
void MainWindowTest::keysWithoutDocument()
{
    Window w(2, QStringLiteral("[]"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // Events are processed with the flag set, so an error box that the show may bring up returns
    // at once.
    MsgBox::setToTerminate(true);
    QCoreApplication::processEvents();
    MsgBox::setToTerminate(false);
    w.fake->requests.clear();
    for (auto key : {QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument, QKeySequence::NextChild})
        QTest::keySequence(w.window.get(), QKeySequence(key));
    QCoreApplication::processEvents();
    QCOMPARE(w.fake->requests.size(), 0);
    QCOMPARE(documents(w).getCurrentDocIndex(), -1);
}

// The field counts from 1 and the index from 0, so "02" selects index 1 and is rewritten as "2".
void MainWindowTest::documentField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("field");
    // clang-format off
    QTest::newRow("02") << "02" << 1 << "2";
    QTest::newRow("5") << "5" << 4 << "5";
    QTest::newRow("current") << "1" << 0 << "1";
    // Numbers outside 1 to 5 and texts that are not numbers leave the document as it is, and the
    // field goes back to its number.
    QTest::newRow("0") << "0" << 0 << "1";
    QTest::newRow("above") << "6" << 0 << "1";
    QTest::newRow("letters") << "x2" << 0 << "1";
    // clang-format on
}

void MainWindowTest::documentField()
{
    QFETCH(QString, typed);
    QFETCH(int, current);
    QFETCH(QString, field);
    Window w;
    showWithPage(w);
    Ui::MainWindow* ui = form(w);
    ui->leCurDoc->setText(typed);
    // setText() does not emit this signal, so the end of the user's editing is played by hand.
    emit ui->leCurDoc->editingFinished();
    QCoreApplication::processEvents();
    QCOMPARE(documents(w).getCurrentDocIndex(), current);
    QCOMPARE(ui->leCurDoc->text(), field);
    QCOMPARE(ui->lblTotalDocs->text(), QString("5"));
    // Looks at the button's state below the tool group only, so the result does not depend on
    // whether the whole group is disabled, for example while an answer is awaited.
    QCOMPARE(ui->btnPrevDoc->isEnabledTo(ui->widgetTopGroup), current > 0);
    QCOMPARE(ui->btnNextDoc->isEnabledTo(ui->widgetTopGroup), current < 4);
}

void MainWindowTest::pageField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("requested");
    // Only whether this text is empty counts: a non-empty one means that the error box is
    // expected.
    QTest::addColumn<QString>("error");
    // clang-format off
    QTest::newRow("shown page") << "1" << -1 << "";
    QTest::newRow("page 3") << "3" << 3 << "";
    QTest::newRow("0") << "0" << -1 << "0";
    QTest::newRow("negative") << "-2" << -1 << "-2";
    QTest::newRow("above") << "4" << -1 << "4";
    QTest::newRow("letters") << "two" << -1 << "two";
    // clang-format on
}

// A valid new page goes out as a request and stays in the field; the page already shown causes no
// request, and a wrong entry brings the error message and puts the shown page back.
void MainWindowTest::pageField()
{
    QFETCH(QString, typed);
    QFETCH(int, requested);
    QFETCH(QString, error);
    Window w;
    showWithPage(w);
    Ui::MainWindow* ui = form(w);
    ui->leCurrentPage->setText(typed);
    dialogtest::LogLines log;
    // The box would wait for the user; while ending a session it returns at once.
    MsgBox::setToTerminate(true);
    emit ui->leCurrentPage->returnPressed();
    MsgBox::setToTerminate(false);
    QList<int> pages;
    for (const auto& request : w.fake->requests)
        pages << request.page;
    QCOMPARE(pages, requested < 0 ? QList<int>() : QList<int>{requested});
    QCOMPARE(log.all().contains("Showing error with message: PageDoesNotExist"), !error.isEmpty());
    QCOMPARE(ui->leCurrentPage->text(), requested < 0 ? QString("1") : typed);
    // The focus leaves the field in every case, rejected input included, so that following keys go
    // to the viewer.
    QVERIFY(ui->graphicsViewer->hasFocus());
}

// Each document remembers its own page, and cached pages are shown without asking the server
// again.
void MainWindowTest::returningToADocument()
{
    Window w;
    showWithPage(w);
    Ui::MainWindow* ui = form(w);
    auto image = std::make_unique<QImage>(windowtest::pageImage(2));
    w->_pageCache.insert(PageImageKey{"doc-1", 2}, image, false);
    // Page 2 has just been put into the cache, so the step forward changes the field but sends
    // nothing.
    QMetaObject::invokeMethod(w.window.get(), "on_btnNextPage_clicked");
    QCOMPARE(w.fake->requests.size(), 0);
    QCOMPARE(ui->leCurrentPage->text(), QString("2"));
    QVERIFY(ui->btnPreviousPage->isEnabled());

    // Another document without information asks for it; coming back shows the last page from the cache.
    ui->docsViewer->selectDocumentId(1);
    QCoreApplication::processEvents();
    QCOMPARE(w.fake->requests.size(), 1);
    QCOMPARE(w.fake->requests[0].kind, RequestKind::GetDocumentInfo);
    QCOMPARE(w.fake->requests[0].docId, QString("doc-2"));
    w->hideWaitDialog();
    ui->docsViewer->selectDocumentId(0);
    QCoreApplication::processEvents();
    // Still the one request for the other document's information: the return to page 2 was served
    // from the cache.
    QCOMPARE(w.fake->requests.size(), 1);
    QCOMPARE(ui->leCurrentPage->text(), QString("2"));
    QCOMPARE(ui->leCurDoc->text(), QString("1"));

    // A forced change asks the server even for a cached page.
    w->changePageTo(2, true);
    QCOMPARE(w.fake->requests.size(), 2);
    QCOMPARE(w.fake->requests[1].kind, RequestKind::GetDocumentPage);
    QCOMPARE(w.fake->requests[1].page, 2);
}

// A document that cannot be viewed stands on page 0, asks for nothing and disables the page
// controls, which must come back with the next viewable document.
void MainWindowTest::unviewableDocument()
{
    Window w;
    showWithPage(w);
    Ui::MainWindow* ui = form(w);
    ui->docsViewer->selectDocumentId(3);
    QCoreApplication::processEvents();
    QCOMPARE(w.fake->requests.size(), 0);
    QCOMPARE(ui->leCurrentPage->text(), QString("0"));
    QCOMPARE(ui->lblTotalPages->text(), QString::number(documents(w).getCurrentDoc()->getTotalPages()));
    QCOMPARE(documents(w).getCurrentDoc()->getCurrentPage(), 0);
    QVERIFY(!ui->pageControlGroup->isEnabled());
    // Back on a viewable document the page controls work again.
    ui->docsViewer->selectDocumentId(0);
    QCoreApplication::processEvents();
    QVERIFY(ui->pageControlGroup->isEnabled());
}

// The page buttons over the viewer page like the tool bar's.
void MainWindowTest::viewerPageButtons()
{
    Window w;
    showWithPage(w);
    auto image = std::make_unique<QImage>(windowtest::pageImage(2));
    // With both pages cached, moving forward and back has to work without a single request, which
    // the last check confirms.
    w->_pageCache.insert(PageImageKey{"doc-1", 2}, image, false);
    emit form(w)->graphicsViewer->nextPage();
    QCOMPARE(form(w)->leCurrentPage->text(), QString("2"));
    emit form(w)->graphicsViewer->previousPage();
    QCOMPARE(form(w)->leCurrentPage->text(), QString("1"));
    QCOMPARE(w.fake->requests.size(), 0);
}

void MainWindowTest::signatureDrawnRedraws_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<bool>("redrawn");
    QTest::newRow("generation 3") << 3 << true;
    QTest::newRow("generation 2") << 2 << false;
}

// The viewer tells that it drew a visible signature: a generation-3 window shows the cached page again.
void MainWindowTest::signatureDrawnRedraws()
{
    QFETCH(int, generation);
    QFETCH(bool, redrawn);
    Window w(generation);
    showWithPage(w);
    auto red = std::make_unique<QImage>(windowtest::pageImage(1));
    red->fill(Qt::red);
    // The key is already cached from showWithPage(), and this time the red image takes its place.
    // The viewer keeps showing the old image until the window loads the page again.
    w->_pageCache.insert(PageImageKey{"doc-1", 1}, red, true);
    GraphicsImageViewer* viewer = form(w)->graphicsViewer;
    emit viewer->visualSignatureDrawn();
    QCoreApplication::processEvents();
    const QImage shown = viewer->viewport()->grab().toImage();
    // The middle of the viewport lies on the page, so its colour tells which image is drawn: red
    // after a reload, the former page otherwise.
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(Qt::red), redrawn);
}

// The border band is 6 pixels wide: x from 0 to 5 counts as left, and from W - 6 = 894 as right.
// The rows on both sides of each limit pin it down.
void MainWindowTest::hoverCursors_data()
{
    QTest::addColumn<int>("frameWidth");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("cursor");
    const int W = 900, H = 500;
    // clang-format off
    QTest::newRow("inside") << W << QPoint(100, 100) << int(Qt::ArrowCursor);
    QTest::newRow("left 5") << W << QPoint(5, 100) << int(Qt::SizeHorCursor);
    QTest::newRow("left 6") << W << QPoint(6, 100) << int(Qt::ArrowCursor);
    QTest::newRow("right") << W << QPoint(W - 6, 100) << int(Qt::SizeHorCursor);
    QTest::newRow("right 7 off") << W << QPoint(W - 7, 100) << int(Qt::ArrowCursor);
    QTest::newRow("top") << W << QPoint(100, 0) << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << W << QPoint(100, H - 1) << int(Qt::SizeVerCursor);
    QTest::newRow("top left") << W << QPoint(2, 2) << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom left") << W << QPoint(2, H - 3) << int(Qt::SizeBDiagCursor);
    QTest::newRow("top right") << W << QPoint(W - 2, 2) << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom right") << W << QPoint(W - 2, H - 3) << int(Qt::SizeFDiagCursor);
    // In a frame 8 pixels wide, x = 3 lies in the left band (below 6) and in the right band (from
    // 2), and the cursor is still horizontal.
    QTest::newRow("narrow middle") << 8 << QPoint(3, 100) << int(Qt::SizeHorCursor);
    // Where both side bands match, the bottom edge acts as the bottom right corner and the top
    // edge, in the next row, as the top left. Both have the same diagonal, so the order in which
    // the corners are tested matters.
    QTest::newRow("narrow bottom") << 8 << QPoint(3, H - 2) << int(Qt::SizeFDiagCursor);
    QTest::newRow("narrow top") << 8 << QPoint(3, 1) << int(Qt::SizeFDiagCursor);
    // clang-format on
}

void MainWindowTest::hoverCursors()
{
    QFETCH(int, frameWidth);
    QFETCH(QPoint, position);
    QFETCH(int, cursor);
    Window w;
    w->setGeometry(100, 100, 900, 500);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QFrame* frame = form(w)->frame;
    QCOMPARE(frame->size(), QSize(900, 500));
    // A frame narrower than twice the band cannot come from the window's minimum size; the hover
    // reads the frame's own width.
    if (frameWidth != 900)
        frame->resize(frameWidth, 500);
    // Sends a hover with no button down; the position is inside the frame and its global
    // counterpart matches it.
    sendMouse(frame, QEvent::MouseMove, position, frame->mapToGlobal(position));
    QCOMPARE(int(frame->cursor().shape()), cursor);
    // Entering the content resets the cursor.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(form(w)->mainWindowWidget, &enter);
    QCOMPARE(frame->cursor().shape(), Qt::ArrowCursor);
}

// A drag takes effect once the pointer is at least 5 pixels from the reference point, and each
// step that resizes makes its own position the new reference. The local point stays fixed in these
// events while the global one moves.
void MainWindowTest::borderResize()
{
    Window w;
    w->setGeometry(100, 100, 900, 500);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QFrame* frame = form(w)->frame;
    const QPoint local(2, 200);
    const QPoint global = frame->mapToGlobal(local);
    sendMouse(frame, QEvent::MouseMove, local, global);
    sendMouse(frame, QEvent::MouseButtonPress, local, global, Qt::LeftButton);
    sendMouse(frame, QEvent::MouseMove, local, global + QPoint(-4, 0));
    // Four pixels are below the limit; the fifth, in the next step, moves the left edge to 95 and
    // widens the window to 905, so the right edge stays in place.
    QCOMPARE(w->geometry(), QRect(100, 100, 900, 500));
    sendMouse(frame, QEvent::MouseMove, local, global + QPoint(-5, 0));
    QCOMPARE(w->geometry(), QRect(95, 100, 905, 500));
    // The new position is the reference of the next step.
    sendMouse(frame, QEvent::MouseMove, local, global + QPoint(-9, 0));
    // From the new reference at -5 this is a move of only 4 pixels, so nothing changes.
    QCOMPARE(w->geometry(), QRect(95, 100, 905, 500));
    sendMouse(frame, QEvent::MouseMove, local, global + QPoint(-11, 3));
    // -11 is 6 pixels past the reference at -5, so x goes from 95 to 89 and the width from 905 to
    // 911. The 3 pixels downwards do not count on a side edge.
    QCOMPARE(w->geometry(), QRect(89, 100, 911, 500));
    sendMouse(frame, QEvent::MouseButtonRelease, local, global + QPoint(-11, 0), Qt::LeftButton);
    sendMouse(frame, QEvent::MouseMove, local, global + QPoint(-40, 0));
    // After the release the same kind of move must no longer resize the window.
    QCOMPARE(w->geometry(), QRect(89, 100, 911, 500));

    // A corner needs both moves to reach the band.
    const QPoint corner(910, 499);
    // The frame is now 911 x 500, so the point (910, 499) is its last pixel and lies in the bottom
    // right corner.
    const QPoint cornerGlobal = frame->mapToGlobal(corner);
    sendMouse(frame, QEvent::MouseMove, corner, cornerGlobal);
    QCOMPARE(frame->cursor().shape(), Qt::SizeFDiagCursor);
    sendMouse(frame, QEvent::MouseButtonPress, corner, cornerGlobal, Qt::LeftButton);
    sendMouse(frame, QEvent::MouseMove, corner, cornerGlobal + QPoint(20, 4));
    // 20 pixels across would be enough, but 4 down are not, and neither dimension may change on
    // its own.
    QCOMPARE(w->geometry(), QRect(89, 100, 911, 500));
    sendMouse(frame, QEvent::MouseMove, corner, cornerGlobal + QPoint(20, 10));
    // The step that was held back did not move the reference, so the full 20 and 10 pixels from
    // the press are added.
    QCOMPARE(w->geometry(), QRect(89, 100, 931, 510));
    sendMouse(frame, QEvent::MouseButtonRelease, corner, cornerGlobal, Qt::LeftButton);

    // A right-button press starts no resize.
    sendMouse(frame, QEvent::MouseMove, local, frame->mapToGlobal(local));
    sendMouse(frame, QEvent::MouseButtonPress, local, frame->mapToGlobal(local), Qt::RightButton);
    sendMouse(frame, QEvent::MouseMove, local, frame->mapToGlobal(local) + QPoint(-30, 0));
    QCOMPARE(w->geometry(), QRect(89, 100, 931, 510));
}

// Dragging the left edge inwards must stop at the minimum width and must not push the whole window
// to the right.
void MainWindowTest::leftEdgeStopsAtMinimumWidth()
{
    Window w;
    w->setGeometry(100, 100, 856, 500);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QFrame* frame = form(w)->frame;
    const QPoint local(1, 200);
    const QPoint global = frame->mapToGlobal(local);
    sendMouse(frame, QEvent::MouseMove, local, global);
    sendMouse(frame, QEvent::MouseButtonPress, local, global, Qt::LeftButton);
    sendMouse(frame, QEvent::MouseMove, local, global + QPoint(10, 0));
    // The window starts 10 pixels above the minimum of 846, and this drag uses them up: x becomes
    // 110 and the right edge stays.
    QCOMPARE(w->geometry(), QRect(110, 100, 846, 500));
    sendMouse(frame, QEvent::MouseMove, local, global + QPoint(30, 0));
    QCOMPARE(w->geometry(), QRect(110, 100, 846, 500));
    // QRect::right() is left + width - 1, so 110 + 846 - 1 = 955, the same as 100 + 856 - 1 at the
    // start.
    QCOMPARE(w->geometry().right(), 955);
}

// Maximising is done by setting the geometry, so the window has to keep the normal geometry, the
// frame's style and the button's icon in step by itself.
void MainWindowTest::maximiseTwiceAndRestore()
{
    Window w;
    const QRect normal(100, 100, 900, 500);
    w->setGeometry(normal);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    auto* bar = form(w)->frame->findChild<TitleBar*>();
    auto* maxBtn = bar->findChild<QPushButton*>("maxBtn");
    // Taken before the first maximise, so that the later checks can tell the maximise icon from
    // the restore icon.
    const QImage maximiseIcon = maxBtn->icon().pixmap(12, 12).toImage();
    // The offscreen screen may be narrower than the window's minimum width.
    const QRect screen = w->screen()->availableGeometry();
    const QRect available(screen.topLeft(), screen.size().expandedTo(w->minimumSize()));

    emit bar->doubleClickedEvent();
    QCOMPARE(w->geometry(), available);
    QCOMPARE(form(w)->frame->styleSheet(), QString("#frame { border: 1px solid black; }"));
    QVERIFY(maxBtn->icon().pixmap(12, 12).toImage() != maximiseIcon);
    // The platform's window state stays normal, so it cannot be used to find out whether the
    // window is maximised.
    QVERIFY(w->windowState() == Qt::WindowNoState);

    // A second maximise keeps the maximised geometry as the one to restore.
    w->showMaximized();
    emit bar->maximizeBtnClicked();
    QCOMPARE(w->geometry(), available);
    // The window counts as restored and has its wide border and maximise icon again, although its
    // geometry is still that of the screen.
    QVERIFY(form(w)->frame->styleSheet().contains("border-top: 8px solid qlineargradient"));
    QCOMPARE(maxBtn->icon().pixmap(12, 12).toImage(), maximiseIcon);

    // From a normal window, maximise and restore bring the geometry back.
    w->setGeometry(normal);
    w->showMaximized();
    w->showNormal();
    // Here the geometry was normal when the maximise stored it, so it comes back exactly.
    QCOMPARE(w->geometry(), normal);
    // Over a maximised window, the frame ignores the mouse.
    w->showMaximized();
    QFrame* frame = form(w)->frame;
    // In a normal window this point at x = 0 would give the horizontal resize cursor.
    sendMouse(frame, QEvent::MouseMove, QPoint(0, 100), frame->mapToGlobal(QPoint(0, 100)));
    QCOMPARE(frame->cursor().shape(), Qt::ArrowCursor);
}

void MainWindowTest::dragFromMaximised()
{
    Window w;
    w->setGeometry(100, 100, 900, 500);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    auto* bar = form(w)->frame->findChild<TitleBar*>();
    emit bar->moveVectorEvent(QVector2D(-10.5f, 2.5f));
    // The vector is subtracted from the position and the result rounded: 100 + 10.5 gives 111 and
    // 100 - 2.5 gives 98.
    QCOMPARE(w->pos(), QPoint(111, 98));

    w->showMaximized();
    // Read before the move, because the first move of the title bar restores the normal size.
    const int maximisedWidth = w->width();
    bar->setPressPosition(QVector2D(640, 12));
    emit bar->moveVectorEvent(QVector2D(3, 3));
    QCOMPARE(w->size(), QSize(900, 500));
    // The press point is moved to suit the narrower window. With a maximised width of 1800, for
    // example, the factor is 1 - 900 / 1800 = 0.5 and 640 becomes 320; the height is kept.
    QCOMPARE(bar->pressPosition(), QVector2D((1.0f - 900.0f / maximisedWidth) * 640, 12));
}

// The list is 50 wide when wrapped and 200 when open, and the details panel is 300 or 0. The shift
// image shows the direction in which the next click would move the list.
void MainWindowTest::panelModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<QString>("shiftImage");
    QTest::addColumn<int>("detailsWidth");
    // clang-format off
    QTest::newRow("wrapped") << 0 << 50 << "/shiftRight" << 0;
    QTest::newRow("opened") << 1 << 200 << "/shiftLeft" << 0;
    QTest::newRow("fullopened") << 2 << 200 << "/shiftLeft" << 300;
    // clang-format on
}

void MainWindowTest::panelModes()
{
    QFETCH(int, mode);
    QFETCH(int, listWidth);
    QFETCH(QString, shiftImage);
    QFETCH(int, detailsWidth);
    // The mode has to be committed before the window is built, since the open flag is checked on a
    // window that has not been shown yet.
    windowtest::commitProperties([&](PenvoraProperties& p) { p.setDocumentPanelMode(DocumentPanelMode(mode)); });
    Window w;
    Ui::MainWindow* ui = form(w);
    QCOMPARE(detailsOpen(w), mode == 2);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QTRY_COMPARE(ui->docsViewer->minimumWidth(), listWidth);
    QTRY_COMPARE(ui->docDetailsGroup->maximumWidth(), detailsWidth);
    // The maximum width is what gets limited, and the real width follows in a later layout pass,
    // so both are awaited separately.
    QTRY_COMPARE(ui->docDetailsGroup->width(), detailsWidth);
    QCOMPARE(iconImage(ui->btnShift->icon()), iconImage(QIcon(":/Themes/LightTheme" + shiftImage)));
    // With no current document the opened panel shows no title and no rows.
    if (mode == 2)
        QVERIFY(!ui->lblDocInfo->isVisible());
    QCOMPARE(ui->saDocDetails->findChildren<KeyValuePairWidget*>().size(), 0);

    // btnShift toggles the list.
    QTest::mouseClick(ui->btnShift, Qt::LeftButton);
    QTRY_COMPARE(ui->docsViewer->minimumWidth(), listWidth == 50 ? 200 : 50);
    QCOMPARE(iconImage(ui->btnShift->icon()),
             iconImage(QIcon(listWidth == 50 ? ":/Themes/LightTheme/shiftLeft" : ":/Themes/LightTheme/shiftRight")));
}

// Closes the panel while it is still opening. The flag must change at once, while the width
// follows with the animation.
void MainWindowTest::detailsReverseMidAnimation()
{
    Window w;
    Ui::MainWindow* ui = form(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QMetaObject::invokeMethod(w.window.get(), "slideDocumentDetails", Q_ARG(bool, true));
    QVERIFY(detailsOpen(w));
    // Waits for a moment strictly between closed and open; at either end the following step would
    // not be a reversal.
    QTRY_VERIFY(ui->docDetailsGroup->width() > 0 && ui->docDetailsGroup->width() < 300);
    QCOMPARE(detailsAnimation(w).state(), QAbstractAnimation::Running);

    // Closing a partly open panel animates from 300.
    QMetaObject::invokeMethod(w.window.get(), "slideDocumentDetails", Q_ARG(bool, false));
    QVERIFY(!detailsOpen(w));
    // The closing run starts from the full 300 whatever width the panel has reached by then.
    QCOMPARE(detailsAnimation(w).startValue().toInt(), 300);
    QCOMPARE(detailsAnimation(w).endValue().toInt(), 0);
    QTRY_COMPARE(detailsAnimation(w).state(), QAbstractAnimation::Stopped);
    QTRY_COMPARE(ui->docDetailsGroup->width(), 0);
    // Closing a closed panel does nothing.
    QMetaObject::invokeMethod(w.window.get(), "slideDocumentDetails", Q_ARG(bool, false));
    QCOMPARE(detailsAnimation(w).state(), QAbstractAnimation::Stopped);
}

// Checks the rows of the details panel for a document without information, one with it and one
// that cannot be viewed.
void MainWindowTest::detailsRows()
{
    Window w;
    Ui::MainWindow* ui = form(w);
    auto rows = [&] {
        QStringList texts;
        QList<KeyValuePairWidget*> found = ui->saDocDetails->findChildren<KeyValuePairWidget*>();
        for (KeyValuePairWidget* row : found) {
            // A row holds two text areas, first the name and then the value, which are joined here
            // as "name=value" for comparison.
            const QList<QTextEdit*> areas = row->findChildren<QTextEdit*>();
            texts << areas[0]->toPlainText() + "=" + areas[1]->toPlainText();
        }
        return texts;
    };
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    documents(w).setCurrentDocIndex(0);
    QMetaObject::invokeMethod(w.window.get(), "updateDocumentInfo");
    QCOMPARE(rows(), QStringList());
    QVERIFY(!ui->lblDocInfo->isVisible());

    loadInfo(documents(w).getCurrentDoc(), 12);
    QMetaObject::invokeMethod(w.window.get(), "updateDocumentInfo");
    // The standard rows come first and the document's own attributes after them. The tags in the
    // last value must appear as typed, so values are set as plain text and not as markup.
    QCOMPARE(rows(), (QStringList{"DocId=doc-1", "DocName=Contract 2026-114 with annexes and a very long name.pdf",
                                  "ContentType=application/pdf", "TotalPages=12",
                                  QString::fromUtf8("Customer=Mária Nováková\nHlavná 12, Bratislava"),
                                  "Reference=<b>2026/114</b>"}));
    QVERIFY(ui->lblDocInfo->isVisible());

    // A document that cannot be viewed has no content type or page rows.
    documents(w).setCurrentDocIndex(3);
    QMetaObject::invokeMethod(w.window.get(), "updateDocumentInfo");
    // No events are processed between the update and this look at the children, so the rows of the
    // previous document have to leave the panel immediately.
    QCOMPARE(rows(), (QStringList{"DocId=doc-4", "DocName=Archive of signed papers.zip"}));
}

// The info button of another document selects it and opens the panel; that of the current document
// switches the panel between open and closed, and so the same click has two effects.
void MainWindowTest::infoButtonsToggleDetails()
{
    Window w;
    Ui::MainWindow* ui = form(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    ui->docsViewer->selectDocumentId(0);
    // One request comes from the first show and one from selecting a document whose information is
    // not loaded yet.
    QTRY_COMPARE(w.fake->requests.size(), 2);
    auto buttons = ui->docsViewer->findChildren<DocumentButton*>();
    // Another document's info button selects it and opens the panel.
    QTest::mouseClick(buttons[2]->getInfoButton(), Qt::LeftButton);
    QCOMPARE(documents(w).getCurrentDocIndex(), 2);
    QVERIFY(detailsOpen(w));
    QTRY_COMPARE(ui->docDetailsGroup->width(), 300);
    // The current document's info button toggles it.
    QTest::mouseClick(buttons[2]->getInfoButton(), Qt::LeftButton);
    QVERIFY(!detailsOpen(w));
    QTRY_COMPARE(ui->docDetailsGroup->width(), 0);
    QTest::mouseClick(buttons[2]->getInfoButton(), Qt::LeftButton);
    QTRY_COMPARE(ui->docDetailsGroup->width(), 300);
    QTest::mouseClick(ui->btnDetailsClose, Qt::LeftButton);
    QVERIFY(!detailsOpen(w));
    QTRY_COMPARE(ui->docDetailsGroup->width(), 0);
}

// The list's scroll bar is mirrored by a separate one, and each has to follow the other in range,
// page step and value.
void MainWindowTest::sideListScrollBarMirror()
{
    QJsonArray docs;
    // Forty documents make the list longer than the window, so that there is something to scroll.
    for (int i = 0; i < 40; ++i)
        docs.append(
            QJsonObject{{"docId", QString::number(i)}, {"docName", QString("Doc %1").arg(i)}, {"viewable", true}});
    Window w(2, QString::fromUtf8(QJsonDocument(docs).toJson()));
    Ui::MainWindow* ui = form(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // The change by one pixel causes a resize event, and with it a fresh look at whether the bar
    // is needed.
    w->resize(w->width(), w->height() + 1);
    QScrollBar* own = ui->docsViewer->verticalScrollBar();
    QTRY_VERIFY(own->maximum() > 0);
    QTRY_VERIFY(ui->docsViewerScrollBar->isVisible());
    QCOMPARE(ui->docsViewerScrollBar->maximum(), own->maximum());
    QCOMPARE(ui->docsViewerScrollBar->pageStep(), own->pageStep());
    // Sets the value first on the mirror and then on the list's own bar, to prove that the link
    // works in both directions.
    ui->docsViewerScrollBar->setValue(30);
    QCOMPARE(own->value(), 30);
    own->setValue(12);
    QCOMPARE(ui->docsViewerScrollBar->value(), 12);

    // A short list needs no bar.
    Window few;
    few->show();
    QVERIFY(QTest::qWaitForWindowExposed(few.window.get()));
    QTRY_VERIFY(!form(few)->docsViewerScrollBar->isVisible());
}

// The left margin of the page controls is 0 in a narrow window and grows with the available width
// in a wide one.
void MainWindowTest::pageControlsMargin()
{
    Window w;
    Ui::MainWindow* ui = form(w);
    w->setGeometry(0, 0, 846, 500);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QTRY_COMPARE(ui->pageControlGroup->contentsMargins().left(), 0);

    w->resize(1260, 700);
    // Works out the margin from the current widths. If half the viewer is narrower than the sign
    // button plus 257, it is 0. Otherwise, with a viewer 1000 wide, a list group of 200, no
    // details and a document group of 300, it is 500 + 200 - 300 - 281 = 119; a negative result
    // counts as 0.
    auto expected = [&] {
        const int half = ui->graphicsViewer->width() / 2;
        if (half < ui->btnSign->width() + 257)
            return 0;
        return std::max(0, half + ui->docViewGroup->width() + ui->docDetailsGroup->width() - ui->documentGroup->width()
                               - 281);
    };
    QTRY_VERIFY(ui->pageControlGroup->contentsMargins().left() > 0);
    // The lambda is evaluated again on every attempt, so both sides settle together while the
    // layout is still moving.
    QTRY_COMPARE(ui->pageControlGroup->contentsMargins().left(), expected());
}

// Compares a signing window with a view-only one: the button is hidden, but its group keeps the
// width, so the zoom controls do not shift.
void MainWindowTest::viewOnlyKeepsSignPlace()
{
    Window signing;
    signing->show();
    QVERIFY(QTest::qWaitForWindowExposed(signing.window.get()));
    const QRect zoomPlace = form(signing)->zoomGroup->geometry();

    // The first window was built before this change and stays a signing window, which gives the
    // reference values.
    windowtest::commitProperties([](PenvoraProperties& p) { p.setViewOnly(true); });
    Window viewing;
    viewing->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewing.window.get()));
    QVERIFY(!form(viewing)->btnSign->isVisible());
    QCOMPARE(form(viewing)->signGroup->width(), form(signing)->signGroup->width());
    QCOMPARE(form(viewing)->zoomGroup->geometry(), zoomPlace);
}

void MainWindowTest::parentLookup()
{
    // With no main window the lookup falls back to the application's active window; as soon as one
    // has been built it is returned, even before it is shown.
    QCOMPARE(MainWindow::getWidgetForChildWindows(), QApplication::activeWindow());
    Window w;
    QCOMPARE(MainWindow::getWidgetForChildWindows(), w.window.get());
}

// Provides main() with a QApplication and runs the slots. The moc output has to be included after
// it because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
