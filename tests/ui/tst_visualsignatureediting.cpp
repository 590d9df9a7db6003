/*
 * Drives a page viewer with mouse events and checks what happens to the signature rectangle: its
 * state, its corners, the scene items, the cursor and the signals sent. Editing builds a viewer
 * with a document ready for drawing, and its helpers bring the rectangle to the drawn or approved
 * state from which a test starts. A drag advances in timer steps, so the tests run the event loop
 * until the corners arrive before they release the button. Signals and message box texts go into
 * one shared log, which keeps their order; tests clear it after the setup so that only the events
 * under test are compared.
 */
#include "core/appexception.h"
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "tests/ui/viewertestsupport.h"
#include "ui/msgbox.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Lets QTest columns and QFETCH carry the state, which they store in a QVariant.
Q_DECLARE_METATYPE(VisualSignatureState)

using viewertest::centreOf;
using viewertest::cursorScenePos;
using viewertest::mouseAt;

namespace {

// Answers every message box that opens while it lives and keeps its texts.
class BoxAnswerer
{
public:
    // The list is borrowed and must outlive this object. Passing Editing::log puts the box texts
    // between the signal names in the order they came.
    explicit BoxAnswerer(QStringList* log) : _log(log)
    {
        // Polling lets a box be answered from inside the call that opened it, as long as that call
        // runs the event loop.
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // Gives null when no box is registered, so a tick without a box does nothing.
            MsgBox* box = MsgBox::_msgBoxInstances.value(0);
            if (!box || !box->isVisible())
                return;
            // Read before the click, since the click may close the box and its label with it.
            _log->append("box: " + box->findChild<QLabel*>("lblInfo")->text());
            box->findChild<QPushButton*>("btnOK")->click();
        });
        _timer.start();
    }

private:
    QTimer _timer;
    QStringList* _log;
};

// A viewer with editing enabled, showing a page larger than its viewport at the top-left, so that
// scene points map to whole viewport pixels at ratio 1 and 2.
class Editing
{
public:
    // The connections come last, after the page has been shown, so redraws made during the setup
    // do not reach the log.
    explicit Editing(double zoom = 1.0) : window(viewertest::pageImage(800, 1100), &document), viewer(window.viewer)
    {
        document.getVisualSignature()->setState(VisualSignatureState::required);
        // In this state a press on the page starts a rectangle; the "ready" rows of the tests
        // begin here.
        document.getVisualSignature()->setState(VisualSignatureState::readyToBeDrawn);
        viewer.enableVisualSignature();
        viewer.resize(700, 500);
        viewer.show();
        window.showPage(zoom);
        // With both scroll bars at their start, the points the tests use, up to (600, 400), lie
        // inside the 700 x 500 view.
        viewer.scrollToTop();
        viewer.horizontalScrollBar()->setValue(0);
        // Makes one slot per signal that appends the given name, whatever arguments the signal
        // has.
        const auto record = [this](const QString& name) { return [this, name] { log << name; }; };
        QObject::connect(&viewer, &GraphicsImageViewer::approveClicked, record("approveClicked"));
        QObject::connect(&viewer, &GraphicsImageViewer::removeClicked, record("removeClicked"));
        QObject::connect(&viewer, &GraphicsImageViewer::nextDocThatNeedsVisualSignatureClicked,
                         record("nextDocThatNeedsVisualSignatureClicked"));
        QObject::connect(&viewer, &GraphicsImageViewer::visualSignatureDrawn, record("visualSignatureDrawn"));
    }

    VisualSignature* signature() { return document.getVisualSignature(); }
    VisualSignatureState state() { return signature()->getState(); }

    // Drags a rectangle from one scene point to another, waiting for the drawing timer to follow.
    bool draw(QPointF from, QPointF to)
    {
        mouseAt(viewer, QEvent::MouseButtonPress, from);
        // A press that did not start a rectangle, for example one beside the page, ends here
        // instead of waiting for corners that never come.
        if (state() != VisualSignatureState::isBeingDrawn)
            return false;
        mouseAt(viewer, QEvent::MouseMove, to);
        // The cursor stands on whole device-independent pixels, so the end is read back from it
        // rather than taken from the requested point.
        const QPointF end = cursorScenePos(viewer);
        // The corners are expected in order whatever the direction of the drag: from (320, 260) to
        // (120, 140) gives top-left (120, 140) and bottom-right (320, 260).
        const QPointF first(qMin(from.x(), end.x()), qMin(from.y(), end.y()));
        const QPointF second(qMax(from.x(), end.x()), qMax(from.y(), end.y()));
        QPointF topLeft;
        QPointF bottomRight;
        // Runs the event loop so that the drawing timer can fire, and gives up after the default
        // timeout. Both corners must match exactly, so a step on the way there does not end the
        // wait.
        if (!QTest::qWaitFor([&] {
                return signature()->getTopLeft(&topLeft) && signature()->getBottomRight(&bottomRight)
                       && topLeft == first && bottomRight == second;
            }))
            return false;
        mouseAt(viewer, QEvent::MouseButtonRelease, to);
        // True means that the drag was carried out, not that the rectangle was kept: one that is
        // too small is dropped on release, so callers check the state themselves.
        return true;
    }

    // Draws 200 x 100 scene units, the size on which later expectations rest. A failed check here
    // marks the test as failed but returns only from this helper, not from the test.
    void drawDefault()
    {
        QVERIFY(draw(QPointF(100, 100), QPointF(300, 200)));
        QCOMPARE(state(), VisualSignatureState::drawn);
    }

    void approve()
    {
        // One point serves press and release, since a click counts only when both fall on the same
        // control. The rectangle must have been drawn, as the button lies beside it.
        const QPointF at = centreOf(signature()->getApproveButton());
        mouseAt(viewer, QEvent::MouseButtonPress, at);
        mouseAt(viewer, QEvent::MouseButtonRelease, at);
        QCOMPARE(state(), VisualSignatureState::approved);
    }

    // A target of the table: a control or handle by name, a point of the page away from the rectangle,
    // or a point beside the page image.
    QPointF target(const QString& name)
    {
        // The controls and handles follow the rectangle, so their centres are valid only for its
        // present place; ask again after a move or resize.
        VisualSignature* s = signature();
        if (name == "approve")
            return centreOf(s->getApproveButton());
        if (name == "remove")
            return centreOf(s->getRemoveButton());
        if (name == "next")
            return centreOf(s->getNextButton());
        if (name == "move")
            return centreOf(s->getMoveButton());
        if (name == "topLeft")
            return centreOf(s->getResizeTopLeftButton());
        if (name == "topRight")
            return centreOf(s->getResizeTopRightButton());
        if (name == "bottomLeft")
            return centreOf(s->getResizeBottomLeftButton());
        if (name == "bottomRight")
            return centreOf(s->getResizeBottomRightButton());
        // Left of and below the default rectangle, which spans (100, 100) to (300, 200), and so
        // clear of its handles.
        if (name == "page")
            return QPointF(60, 400);
        // Any other name ends up here, "beside" among them. The page image starts at 15 in the
        // scene, so 6 is outside it.
        return QPointF(6, 6);
    }

    // The order of these members matters: the window is built with the document's address and the
    // viewer refers into the window. In reverse, the window is destroyed before the document it
    // uses.
    DocItem document;
    viewertest::Window window;
    GraphicsImageViewer& viewer;
    // Signal names in the order of emission, with box texts in between when a BoxAnswerer writes
    // to it.
    QStringList log;
};

// Counts the mouse events that reach a widget, replays included.
class MouseDeliveries : public QObject
{
public:
    // The filter sits in front of the widget, so an event is counted even if the viewer puts it
    // off and handles it later.
    explicit MouseDeliveries(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove)
            ++count;
        // Not consumed: the event goes on to the widget, and counting changes nothing in its
        // handling.
        return false;
    }
};

// Queues the event instead of delivering it at once, so several can wait while an earlier one is
// being handled. The queue takes ownership of the event. Here buttons holds what is down after the
// event: the left button for a press, none for a release.
void postMouse(GraphicsImageViewer& viewer, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    QCoreApplication::postEvent(viewer.viewport(),
                                new QMouseEvent(type, QPointF(local), viewer.viewport()->mapToGlobal(QPointF(local)),
                                                Qt::LeftButton, buttons, Qt::NoModifier));
}

// The side of a control in scene units, which are device pixels: 25 at ratio 1, 50 at ratio 2, and
// 37.5 rounded to 38 at ratio 1.5.
int controlSide()
{
    return qRound(25 * GraphicsImageViewer::getPixelRatio());
}

}

// QtTest calls the private slots in turn, with init() and cleanup() around each data row. Each
// test builds its own viewer, so no row depends on the one before.
class VisualSignatureEditingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stateTable_data();
    void stateTable();
    void bigEnough_data();
    void bigEnough();
    void sceneItems();
    void cursors_data();
    void cursors();
    void placementInPdfUserUnits_data();
    void placementInPdfUserUnits();
    void movingFollowsTheCursor();
    void rectangleOnAnotherPageIsNotShown();
    void fastClicksDoNotReenter();
    void deferredEventsWaitForABox();
    void failuresRestoreTheState();
    void withoutEditingThePageIsDragged();

private:
    // Set once in initTestCase(); it selects the rows of bigEnough() that can run.
    qreal _ratio = 1;
};

void VisualSignatureEditingTest::initTestCase()
{
    qRegisterMetaType<VisualSignatureState>();
    // The expected box texts are the English ones, so without the translation the comparisons
    // would not match. A failure here keeps the tests from running.
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    _ratio = GraphicsImageViewer::getPixelRatio();
}

void VisualSignatureEditingTest::init()
{
    // Set anew for each row, so that a theme change in one cannot reach the next.
    uitest::applyTheme(uitest::lightTheme);
}

void VisualSignatureEditingTest::cleanup()
{
    // A box left behind would be the first in the list and would be taken by the next test for its
    // own.
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
}

// Each row names a start state, the targets of press and release, the state after each of them,
// and the log entries of the release. For "drawn: remove released on approve" the press gives
// clickedRemove and the release on another control takes it back to drawn.
void VisualSignatureEditingTest::stateTable_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("release");
    QTest::addColumn<VisualSignatureState>("afterPress");
    QTest::addColumn<VisualSignatureState>("afterRelease");
    QTest::addColumn<QStringList>("events");
    using S = VisualSignatureState;
    // Almost every release redraws the rectangle, even one that changes nothing.
    const QStringList redrawn = {"visualSignatureDrawn"};
    const QString required = "box: Approve the placement of the signature on this document first.";
    const QString already = "box: The placement of the signature has already been approved.";
    // clang-format off
    QTest::newRow("ready: press on the page") << "ready" << "page" << "page" << S::isBeingDrawn << S::readyToBeDrawn << redrawn;
    // Outside the page nothing is started, so the state stays as it was.
    QTest::newRow("ready: press beside the page") << "ready" << "beside" << "beside" << S::readyToBeDrawn << S::readyToBeDrawn << redrawn;
    // The receiver of approveClicked is told before the rectangle is redrawn, and the order is
    // part of the check.
    QTest::newRow("drawn: approve") << "drawn" << "approve" << "approve" << S::clickedApprove << S::approved << QStringList({"approveClicked", "visualSignatureDrawn"});
    QTest::newRow("drawn: remove") << "drawn" << "remove" << "remove" << S::clickedRemove << S::readyToBeDrawn << redrawn;
    // Before approval, next opens a box and sends no signal, and the click falls back to drawn.
    QTest::newRow("drawn: next") << "drawn" << "next" << "next" << S::clickedNext << S::drawn << QStringList({required, "visualSignatureDrawn"});
    QTest::newRow("drawn: move handle") << "drawn" << "move" << "move" << S::moving << S::drawn << redrawn;
    QTest::newRow("drawn: top-left handle") << "drawn" << "topLeft" << "topLeft" << S::resizingTopLeft << S::drawn << redrawn;
    QTest::newRow("drawn: top-right handle") << "drawn" << "topRight" << "topRight" << S::resizingTopRight << S::drawn << redrawn;
    QTest::newRow("drawn: bottom-left handle") << "drawn" << "bottomLeft" << "bottomLeft" << S::resizingBottomLeft << S::drawn << redrawn;
    QTest::newRow("drawn: bottom-right handle") << "drawn" << "bottomRight" << "bottomRight" << S::resizingBottomRight << S::drawn << redrawn;
    QTest::newRow("drawn: press on the page") << "drawn" << "page" << "page" << S::drawn << S::drawn << redrawn;
    // The next three rows cancel a click by releasing elsewhere: neither the pressed control nor
    // the one under the release acts.
    QTest::newRow("drawn: remove released on approve") << "drawn" << "remove" << "approve" << S::clickedRemove << S::drawn << redrawn;
    QTest::newRow("drawn: approve released on next") << "drawn" << "approve" << "next" << S::clickedApprove << S::drawn << redrawn;
    QTest::newRow("drawn: approve released on the page") << "drawn" << "approve" << "page" << S::clickedApprove << S::drawn << redrawn;
    // A second approval is answered with a box; approveClicked is not sent again.
    QTest::newRow("approved: approve") << "approved" << "approve" << "approve" << S::clickedApprove << S::approved << QStringList({already, "visualSignatureDrawn"});
    // Only the removal of an approved rectangle sends removeClicked; in the drawn state it goes
    // with a redraw alone.
    QTest::newRow("approved: remove") << "approved" << "remove" << "remove" << S::clickedRemove << S::readyToBeDrawn << QStringList({"removeClicked", "visualSignatureDrawn"});
    // The one row without a redraw: the signal is all that the release produces.
    QTest::newRow("approved: next") << "approved" << "next" << "next" << S::clickedNext << S::approved << QStringList({"nextDocThatNeedsVisualSignatureClicked"});
    // An approved rectangle shows no handles, so a press where one used to be leaves the state
    // alone.
    QTest::newRow("approved: move handle") << "approved" << "move" << "move" << S::approved << S::approved << redrawn;
    QTest::newRow("approved: corner handle") << "approved" << "bottomRight" << "bottomRight" << S::approved << S::approved << redrawn;
    QTest::newRow("approved: next released beside") << "approved" << "next" << "beside" << S::clickedNext << S::approved << redrawn;
    // clang-format on
}

void VisualSignatureEditingTest::stateTable()
{
    QFETCH(QString, start);
    QFETCH(QString, press);
    QFETCH(QString, release);
    QFETCH(VisualSignatureState, afterPress);
    QFETCH(VisualSignatureState, afterRelease);
    QFETCH(QStringList, events);

    Editing editing;
    // An approved start passes through drawn as well, since there must be a rectangle to approve.
    if (start != "ready")
        editing.drawDefault();
    if (start == "approved")
        editing.approve();
    QPointF topLeft;
    QPointF bottomRight;
    // The results are ignored because a "ready" start has no rectangle yet; the corners are
    // compared below only for rows that have one.
    editing.signature()->getTopLeft(&topLeft);
    editing.signature()->getBottomRight(&bottomRight);

    // Resolved before the press, while the rectangle is at rest, so that a step of the drag cannot
    // shift the point aimed at.
    const QPointF releaseAt = editing.target(release);
    mouseAt(editing.viewer, QEvent::MouseButtonPress, editing.target(press));
    QCOMPARE(editing.state(), afterPress);
    // Drops the entries of the setup and the press; the events column covers the release only.
    editing.log.clear();
    {
        // Lives just for the release, so its timer has stopped before the log is compared.
        BoxAnswerer answerer(&editing.log);
        mouseAt(editing.viewer, QEvent::MouseButtonRelease, releaseAt);
    }
    QCOMPARE(editing.state(), afterRelease);
    // Timer steps of a drag add their own redraws before the release's.
    if (press != release || afterPress < VisualSignatureState::moving
        || afterPress > VisualSignatureState::resizingBottomRight)
        QCOMPARE(editing.log, events);
    else
        QCOMPARE(editing.log.last(), events.last());

    QPointF corner;
    if (afterRelease == VisualSignatureState::readyToBeDrawn) {
        // Removed or too small: the rectangle is gone, and the next one can be drawn.
        QVERIFY(!editing.signature()->getTopLeft(&corner));
    } else if (afterPress == afterRelease || afterPress >= VisualSignatureState::clickedApprove) {
        // Clicks, cancelled clicks and ignored presses must leave both corners exactly where they
        // were.
        QVERIFY(editing.signature()->getTopLeft(&corner));
        QCOMPARE(corner, topLeft);
        QVERIFY(editing.signature()->getBottomRight(&corner));
        QCOMPARE(corner, bottomRight);
    }
}

// A side must be more than 50 scene units at either ratio. The area column names the expected
// picture, and an empty one means that no rectangle is left.
void VisualSignatureEditingTest::bigEnough_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("side");
    QTest::addColumn<VisualSignatureState>("state");
    QTest::addColumn<QString>("area");
    // The cursor moves in whole device-independent pixels, that is 2 scene units at ratio 2.
    // clang-format off
    QTest::newRow("1: 50 is too small") << 1.0 << 50 << VisualSignatureState::readyToBeDrawn << "";
    QTest::newRow("1: 51 is enough") << 1.0 << 51 << VisualSignatureState::drawn << ":/Resources/VisualSignature/area.png";
    QTest::newRow("2: 50 is too small") << 2.0 << 50 << VisualSignatureState::readyToBeDrawn << "";
    QTest::newRow("2: 52 is enough") << 2.0 << 52 << VisualSignatureState::drawn << ":/Resources/VisualSignature/area.png";
    // clang-format on
}

void VisualSignatureEditingTest::bigEnough()
{
    QFETCH(qreal, ratio);
    QFETCH(int, side);
    QFETCH(VisualSignatureState, state);
    QFETCH(QString, area);
    // The ratio is fixed for the whole process, so one run covers the rows of one ratio and skips
    // the others.
    if (ratio != _ratio)
        QSKIP("a row for the other device pixel ratio");
    Editing editing;
    const QPointF from(100, 100);
    // Holds for the sides that are too small too, as draw() reports the drag and not its outcome.
    QVERIFY(editing.draw(from, from + QPointF(side, side)));
    QCOMPARE(editing.state(), state);
    QPointF corner;
    if (area.isEmpty()) {
        QVERIFY(!editing.signature()->getTopLeft(&corner));
        // Just the page is left: the area, its handles and its controls are gone.
        QCOMPARE(editing.viewer.scene()->items().size(), 1);
        return;
    }
    QVERIFY(editing.signature()->getBottomRight(&corner));
    QCOMPARE(corner, from + QPointF(side, side));
    // Compared as images, because QPixmap has no comparison of its own.
    QCOMPARE(editing.signature()->getAreaPixmap().toImage(), QPixmap(area).toImage());

    // Made smaller by the release point after the last step: still drawn, with the red area.
    Editing shrunk;
    mouseAt(shrunk.viewer, QEvent::MouseButtonPress, from);
    mouseAt(shrunk.viewer, QEvent::MouseMove, from + QPointF(side, side));
    // A timer step must have seen the full side before the release. With a side of 51 the corner
    // reaches 151, past the limit of 150; the release at (140, 140) then leaves a rectangle of 40
    // x 40.
    QVERIFY(QTest::qWaitFor([&] { return shrunk.signature()->getBottomRight(&corner) && corner.x() > from.x() + 50; }));
    mouseAt(shrunk.viewer, QEvent::MouseButtonRelease, from + QPointF(40, 40));
    QCOMPARE(shrunk.state(), VisualSignatureState::drawn);
    // Measures the rectangle as it is now, 40 x 40, so it can be false although the state is
    // drawn.
    QVERIFY(!shrunk.signature()->isBigEnough());
    QCOMPARE(shrunk.signature()->getAreaPixmap().toImage(),
             QPixmap(":/Resources/VisualSignature/areared.png").toImage());
}

void VisualSignatureEditingTest::sceneItems()
{
    Editing editing;
    editing.drawDefault();
    VisualSignature* signature = editing.signature();
    // Ascending order lists the bottom item first, so an index here is also the place in the
    // stack.
    const QList<QGraphicsItem*> items = editing.viewer.scene()->items(Qt::AscendingOrder);
    // The page, the area, five handles and three controls, later ones on top.
    QCOMPARE(items.size(), 10);
    const auto pixmapItem = [&](int index) { return qgraphicsitem_cast<QGraphicsPixmapItem*>(items.at(index)); };
    QPointF topLeft;
    QPointF bottomRight;
    signature->getTopLeft(&topLeft);
    signature->getBottomRight(&bottomRight);
    QCOMPARE(pixmapItem(1)->pos(), topLeft);
    QCOMPARE(pixmapItem(1)->boundingRect().size(), QSizeF(200, 100));
    // Must match the order in which the viewer adds its items: the first entry is scene item 2,
    // the last is item 9.
    const QList<VisualSignatureButton*> drawnOrder = {signature->getMoveButton(),
                                                      signature->getResizeBottomRightButton(),
                                                      signature->getResizeBottomLeftButton(),
                                                      signature->getResizeTopRightButton(),
                                                      signature->getResizeTopLeftButton(),
                                                      signature->getApproveButton(),
                                                      signature->getRemoveButton(),
                                                      signature->getNextButton()};
    for (int i = 0; i < drawnOrder.size(); ++i) {
        QGraphicsPixmapItem* item = pixmapItem(2 + i);
        QCOMPARE(item->pos(), drawnOrder.at(i)->getPosition());
        // 25 device-independent pixels at every ratio and zoom.
        QCOMPARE(item->boundingRect().size(), QSizeF(controlSide(), controlSide()));
        QCOMPARE(item->transformationMode(), Qt::SmoothTransformation);
        QImage image = item->pixmap().toImage();
        // Brings the scene's picture back to ratio 1, so that it is compared pixel for pixel with
        // the button's own.
        image.setDevicePixelRatio(1);
        // While the rectangle is drawn, the second argument is true for next alone, which is entry
        // 7.
        QCOMPARE(image, drawnOrder.at(i)->getPixmap(false, i == 7).toImage());
    }

    editing.approve();
    const QList<QGraphicsItem*> approved = editing.viewer.scene()->items(Qt::AscendingOrder);
    // The page, the area and the three controls; the five handles have gone, so the controls now
    // start at index 2.
    QCOMPARE(approved.size(), 5);
    // The flags are the reverse of the drawn state: true for approve and remove, false for next.
    const QList<std::pair<VisualSignatureButton*, bool>> controls = {{signature->getApproveButton(), true},
                                                                     {signature->getRemoveButton(), true},
                                                                     {signature->getNextButton(), false}};
    for (int i = 0; i < controls.size(); ++i) {
        QImage image = qgraphicsitem_cast<QGraphicsPixmapItem*>(approved.at(2 + i))->pixmap().toImage();
        image.setDevicePixelRatio(1);
        QCOMPARE(image, controls.at(i).first->getPixmap(false, controls.at(i).second).toImage());
    }

    // A zoom change rescales the rectangle and redraws it.
    editing.window.refreshes = 0;
    editing.viewer.setZoom(2.0);
    QVERIFY(editing.window.refreshes > 0);
    // Item 1 is the area: 200 x 100 at zoom 1 becomes 400 x 200 at zoom 2.
    QCOMPARE(qgraphicsitem_cast<QGraphicsPixmapItem*>(editing.viewer.scene()->items(Qt::AscendingOrder).at(1))
                 ->boundingRect()
                 .size(),
             QSizeF(400, 200));
}

void VisualSignatureEditingTest::cursors_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("over");
    QTest::addColumn<int>("shape");
    // clang-format off
    QTest::newRow("ready") << "ready" << "page" << int(Qt::CrossCursor);
    QTest::newRow("drawn over the move handle") << "drawn" << "move" << int(Qt::OpenHandCursor);
    QTest::newRow("drawn over a corner") << "drawn" << "topRight" << int(Qt::OpenHandCursor);
    QTest::newRow("drawn over a control") << "drawn" << "remove" << int(Qt::PointingHandCursor);
    QTest::newRow("drawn elsewhere") << "drawn" << "page" << int(Qt::ArrowCursor);
    // The handle is no longer in the scene, but its centre can still be asked for; the cursor
    // there must stay an arrow.
    QTest::newRow("approved over a hidden handle") << "approved" << "move" << int(Qt::ArrowCursor);
    QTest::newRow("approved over a control") << "approved" << "next" << int(Qt::PointingHandCursor);
    // clang-format on
}

void VisualSignatureEditingTest::cursors()
{
    QFETCH(QString, start);
    QFETCH(QString, over);
    QFETCH(int, shape);
    Editing editing;
    if (start != "ready")
        editing.drawDefault();
    if (start == "approved")
        editing.approve();
    mouseAt(editing.viewer, QEvent::MouseMove, editing.target(over));
    // Read from the viewport, the widget over which the mouse moves and whose cursor is shown.
    QCOMPARE(int(editing.viewer.viewport()->cursor().shape()), shape);
}

// The same scene points at different zooms lie at different places of the page, so the rows show
// that the zoom is divided out.
void VisualSignatureEditingTest::placementInPdfUserUnits_data()
{
    QTest::addColumn<double>("zoom");
    QTest::newRow("zoom 1") << 1.0;
    QTest::newRow("zoom 1.5") << 1.5;
    QTest::newRow("zoom 0.5") << 0.5;
}

void VisualSignatureEditingTest::placementInPdfUserUnits()
{
    QFETCH(double, zoom);
    Editing editing(zoom);
    QSignalSpy approvals(&editing.viewer, &GraphicsImageViewer::approveClicked);
    // Dragged from bottom-right to top-left: the corners come out ordered.
    const QPointF from(320, 260);
    const QPointF to(120, 140);
    QVERIFY(editing.draw(from, to));
    QCOMPARE(editing.state(), VisualSignatureState::drawn);
    editing.approve();
    // The click on approve must send its signal once, neither lost nor repeated.
    QCOMPARE(approvals.count(), 1);

    // A page of 800 x 1100 image pixels is 800 / 1.333 user units wide; y counts from the bottom.
    const double unit = 1.333 * zoom;
    const double pageHeight = 1100 / 1.333;
    const PositionInPdfUserUnits position = editing.signature()->toPdfUserUnits();
    QVERIFY(qAbs(position.x1 - (to.x() - 15) / unit) < 1e-3);
    QVERIFY(qAbs(position.x2 - (from.x() - 15) / unit) < 1e-3);
    // The first corner is the upper one, and as y counts upwards, y1 is larger than y2. At zoom 1
    // they are 825.21 - 93.77 = 731.43 and 825.21 - 183.80 = 641.41.
    QVERIFY(qAbs(position.y1 - (pageHeight - (to.y() - 15) / unit)) < 1e-3);
    QVERIFY(qAbs(position.y2 - (pageHeight - (from.y() - 15) / unit)) < 1e-3);
}

void VisualSignatureEditingTest::movingFollowsTheCursor()
{
    Editing editing;
    editing.drawDefault();
    mouseAt(editing.viewer, QEvent::MouseButtonPress, editing.target("move"));
    QCOMPARE(editing.state(), VisualSignatureState::moving);
    // The handle's picture at cursor size becomes the cursor over the page.
    QCOMPARE(editing.viewer.viewport()->cursor().shape(), Qt::BitmapCursor);
    // Larger than the 25 of a handle in the scene, so the cursor has a picture of its own size.
    QCOMPARE(editing.viewer.viewport()->cursor().pixmap().size(), QSize(45, 45));

    // The rectangle follows in timer steps, centred on the cursor, size kept.
    mouseAt(editing.viewer, QEvent::MouseMove, QPointF(416, 316));
    QPointF topLeft;
    // Half of 200 x 100 is (100, 50), so a cursor at (416, 316) puts the top-left corner at (316,
    // 266) and the bottom-right one at (516, 366).
    QVERIFY(QTest::qWaitFor([&] { return editing.signature()->getTopLeft(&topLeft) && topLeft == QPointF(316, 266); }));
    mouseAt(editing.viewer, QEvent::MouseButtonRelease, QPointF(416, 316));
    QCOMPARE(editing.state(), VisualSignatureState::drawn);
    QPointF bottomRight;
    QVERIFY(editing.signature()->getBottomRight(&bottomRight));
    QCOMPARE(bottomRight, QPointF(516, 366));

    // The handle moved along with the rectangle, so its centre is asked for anew. Pulling it to
    // (600, 400) must move this corner alone and leave the top-left one at (316, 266).
    mouseAt(editing.viewer, QEvent::MouseButtonPress, editing.target("bottomRight"));
    QCOMPARE(editing.state(), VisualSignatureState::resizingBottomRight);
    mouseAt(editing.viewer, QEvent::MouseMove, QPointF(600, 400));
    QVERIFY(QTest::qWaitFor(
        [&] { return editing.signature()->getBottomRight(&bottomRight) && bottomRight == QPointF(600, 400); }));
    mouseAt(editing.viewer, QEvent::MouseButtonRelease, QPointF(600, 400));
    QCOMPARE(editing.state(), VisualSignatureState::drawn);
    QVERIFY(editing.signature()->getTopLeft(&topLeft));
    QCOMPARE(topLeft, QPointF(316, 266));
}

void VisualSignatureEditingTest::rectangleOnAnotherPageIsNotShown()
{
    Editing editing;
    editing.drawDefault();
    // The rectangle remembers the page it was drawn on, and that page decides whether it is shown.
    QCOMPARE(editing.signature()->getPage(), 1);
    // The current page is set before the page is shown, because the scene is filled according to
    // it. Going back to page 1 brings all ten items back, so the rectangle was hidden and not
    // lost.
    editing.document.setCurrentPage(2);
    editing.window.showPage(1.0);
    QCOMPARE(editing.viewer.scene()->items().size(), 1);
    editing.document.setCurrentPage(1);
    editing.window.showPage(1.0);
    QCOMPARE(editing.viewer.scene()->items().size(), 10);
}

void VisualSignatureEditingTest::fastClicksDoNotReenter()
{
    Editing editing;
    editing.drawDefault();
    editing.log.clear();
    // Lives until the end of the test, since the box opens only when the queued events are
    // handled.
    BoxAnswerer answerer(&editing.log);
    // Two clicks on approve queued at once: the second is handled only after the first has finished,
    // although the first lets the event loop run while it updates the cursor.
    const QPointF at = centreOf(editing.signature()->getApproveButton());
    const QPoint local = editing.viewer.mapFromScene(at);
    // Keeps the real cursor at the place the events name, in case a position is read from it.
    QCursor::setPos(editing.viewer.viewport()->mapToGlobal(local));
    // Queues press, release, press, release without running the event loop in between, so the
    // second click is already waiting when the first is handled.
    for (int i = 0; i < 2; ++i) {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QCoreApplication::postEvent(editing.viewer.viewport(),
                                        new QMouseEvent(type, QPointF(local),
                                                        editing.viewer.viewport()->mapToGlobal(QPointF(local)),
                                                        Qt::LeftButton, buttons, Qt::NoModifier));
        }
    }
    // Two entries per click. The first click approves and redraws; the second finds the state
    // approved, so its box and a redraw follow.
    QTRY_COMPARE(editing.log.size(), 4);
    QCOMPARE(editing.log,
             QStringList({"approveClicked", "visualSignatureDrawn",
                          "box: The placement of the signature has already been approved.", "visualSignatureDrawn"}));
    QCOMPARE(editing.state(), VisualSignatureState::approved);
}

void VisualSignatureEditingTest::deferredEventsWaitForABox()
{
    // Next pressed before the placement is approved, the hand moving a pixel during the press and
    // after the release: the move lets the event loop run, so the release and the last move come while
    // it is handled. The release then opens its box; the last move waits for the box and is handled
    // once after it, instead of going round the event loop all the time the box is open.
    Editing editing;
    editing.drawDefault();
    editing.log.clear();
    const QPoint at = editing.viewer.mapFromScene(centreOf(editing.signature()->getNextButton()));
    QCursor::setPos(editing.viewer.viewport()->mapToGlobal(at));
    // The move that the platform makes of the cursor's jump goes first.
    QCoreApplication::processEvents();
    // Installed after the pending events have been handled, so the move caused by the cursor's
    // jump is not counted.
    MouseDeliveries deliveries(editing.viewer.viewport());
    // Negative until the measurement has been made; this also keeps the timer from measuring a
    // second time.
    int whileOpen = -1;
    QTimer watch;
    // Fires on each pass of the event loop, so the box is found soon after it opens.
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        MsgBox* box = MsgBox::_msgBoxInstances.value(0);
        if (!box || !box->isVisible() || whileOpen >= 0)
            return;
        editing.log.append("box: " + box->findChild<QLabel*>("lblInfo")->text());
        // An event that kept putting itself back in the queue would be delivered again and again
        // during these passes. The difference must be 0.
        const int before = deliveries.count;
        for (int pass = 0; pass < 50; ++pass)
            QCoreApplication::processEvents();
        whileOpen = deliveries.count - before;
        box->findChild<QPushButton*>("btnOK")->click();
    });
    watch.start();
    postMouse(editing.viewer, QEvent::MouseButtonPress, at, Qt::LeftButton);
    // One pixel to the side is still well within the control, so the release counts as a click on
    // next.
    postMouse(editing.viewer, QEvent::MouseMove, at + QPoint(1, 0), Qt::LeftButton);
    postMouse(editing.viewer, QEvent::MouseButtonRelease, at + QPoint(1, 0), Qt::NoButton);
    postMouse(editing.viewer, QEvent::MouseMove, at + QPoint(2, 0), Qt::NoButton);
    // The four events, and once more the release and the last move, which came during the first move.
    QTRY_VERIFY(whileOpen >= 0);
    QTRY_COMPARE(deliveries.count, 6);
    QCOMPARE(whileOpen, 0);
    // One box and then one redraw: the replayed release was handled a single time.
    QCOMPARE(editing.log, QStringList({"box: Approve the placement of the signature on this document first.",
                                       "visualSignatureDrawn"}));
    QCOMPARE(editing.state(), VisualSignatureState::drawn);
    // Nothing is left over to go round.
    QCoreApplication::processEvents();
    QCOMPARE(deliveries.count, 6);
}

void VisualSignatureEditingTest::failuresRestoreTheState()
{
    // A refused state change inside a release: the receiver of approveClicked() asks for a state
    // that may never be set. The release is undone, the process goes on.
    Editing editing;
    editing.drawDefault();
    // Connected after the slot that logs, and run while the release is still being handled, so the
    // refusal occurs in the middle of it.
    QObject::connect(&editing.viewer, &GraphicsImageViewer::approveClicked, &editing.viewer,
                     [&] { editing.signature()->setState(VisualSignatureState::notRequired); });
    const QPointF at = centreOf(editing.signature()->getApproveButton());
    mouseAt(editing.viewer, QEvent::MouseButtonPress, at);
    // Also demands the message: the test fails if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Explicitly seting this state is prohibited"));
    mouseAt(editing.viewer, QEvent::MouseButtonRelease, at);
    // Undone means back to the state before the release, which is the one the press had set.
    QCOMPARE(editing.state(), VisualSignatureState::clickedApprove);
    // Released away from the controls, the click is undone as any other.
    mouseAt(editing.viewer, QEvent::MouseButtonRelease, editing.target("page"));
    QCOMPARE(editing.state(), VisualSignatureState::drawn);

    // A timer step whose redraw fails leaves the rectangle where it was.
    Editing moving;
    moving.drawDefault();
    mouseAt(moving.viewer, QEvent::MouseButtonPress, moving.target("move"));
    QPointF before;
    QVERIFY(moving.signature()->getTopLeft(&before));
    // Moves the cursor without sending an event, so the next step has somewhere new to go and a
    // successful one would shift the corners.
    QCursor::setPos(moving.viewer.viewport()->mapToGlobal(moving.viewer.mapFromScene(QPointF(500, 400))));
    // Serves as the context of the throwing slot: deleting it removes the connection.
    auto failing = std::make_unique<QObject>();
    QObject::connect(&moving.viewer, &GraphicsImageViewer::visualSignatureDrawn, failing.get(),
                     [] { throw AppException("redraw failed", PENVORA_SITE, QString()); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("redraw failed"));
    // Runs the step directly instead of waiting for the timer, so the failure falls exactly where
    // its warning is expected.
    moving.viewer.updateVisualSignature();
    QPointF after;
    QVERIFY(moving.signature()->getTopLeft(&after));
    // The step moves the rectangle before it redraws, so the old corner must be put back when the
    // redraw throws. The drag itself goes on.
    QCOMPARE(after, before);
    QCOMPARE(moving.state(), VisualSignatureState::moving);
    // Must come before the release, which redraws as well and would meet the same exception.
    failing.reset();
    mouseAt(moving.viewer, QEvent::MouseButtonRelease, QPointF(500, 400));
    QCOMPARE(moving.state(), VisualSignatureState::drawn);

    // No page shown: the press that would start a rectangle is refused with its log line.
    Editing pageless;
    pageless.viewer.displayUnviewablePage(false);
    // The refusal is reported twice, first as a critical message with exactly this text and then
    // as a warning that contains it.
    QTest::ignoreMessage(QtCriticalMsg, "VS - The argument _shownImage is missing.");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("The argument _shownImage is missing."));
    mouseAt(pageless.viewer, QEvent::MouseButtonPress, QPointF(60, 60));
    // The refused press leaves the state unchanged, so a rectangle can still be started once a
    // page is shown.
    QCOMPARE(pageless.state(), VisualSignatureState::readyToBeDrawn);
}

void VisualSignatureEditingTest::withoutEditingThePageIsDragged()
{
    DocItem document;
    // Much taller than the 400 pixels of the view, so there is room to scroll.
    viewertest::Window window(viewertest::pageImage(800, 3000), &document);
    GraphicsImageViewer& viewer = window.viewer;
    viewer.setDragMode(QGraphicsView::ScrollHandDrag);
    viewer.resize(600, 400);
    viewer.show();
    // Editing is never enabled here, so a press belongs to the hand drag of the view and not to a
    // rectangle.
    window.showPage(1.0);
    viewer.scrollToTop();
    const QPoint from(200, 300);
    QCursor::setPos(viewer.viewport()->mapToGlobal(from));
    QTest::mousePress(viewer.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QCOMPARE(viewer.viewport()->cursor().shape(), Qt::ClosedHandCursor);
    // A move during a drag has no button of its own but reports the left one as held. It lives on
    // the stack because sendEvent() does not take ownership.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), viewer.viewport()->mapToGlobal(QPointF(200, 100)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewer.viewport(), &move);
    // Dragging up by 200 pixels, from y 300 to y 100, pulls the page up, and the scroll bar leaves
    // its start.
    QVERIFY(viewer.verticalScrollBar()->value() > 0);
    QTest::mouseRelease(viewer.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    // The whole drag has left the signature untouched, in the state of a new document.
    QCOMPARE(document.getVisualSignature()->getState(), VisualSignatureState::notRequired);
}

QTEST_MAIN(VisualSignatureEditingTest)
#include "tst_visualsignatureediting.moc"
