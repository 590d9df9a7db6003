/*
 * Checks the signature rectangle that a user draws, moves and resizes on a page: its allowed state
 * changes, geometry, button layout, hit tests, conversion to PDF units and rendered look. Helpers
 * bring a fresh object to a state, initialize it with a page image and draw a rectangle, so a test
 * starts from one known shape. Expected values are given in image coordinates and shifted by the
 * scene margin when passed in. Button sizes depend on the screen ratio taken from the environment,
 * so a run covers one ratio. Data functions supply the rows that the test of the same name
 * fetches.
 */
#include "core/appexception.h"
#include "protocol/visualsignature.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <functional>

using S = VisualSignatureState;
// Lets the enum travel through QVariant, which the test columns of this type rely on. The macro
// specializes a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(VisualSignatureState)

namespace {

// The image starts 15 units into the scene on both axes. Adding this turns image coordinates into
// scene coordinates, so image point (20, 30) is scene point (35, 45).
const QPointF margin(15, 15);

// Every message of the process while it lives, as "type|text".
class LogCapture
{
public:
    // The handler found at construction is kept and put back by the destructor, so captures that
    // overlap must end in reverse order of their creation.
    LogCapture() { _previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(_previous); }
    // Static because a Qt message handler is a plain function without an object. The list
    // therefore outlives a capture, and a test has to clear it before it counts lines.
    static QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Messages are stored and not passed on to the previous handler, so nothing logged during
        // a capture shows up in the normal test output.
        lines << QString::number(type) + QLatin1Char('|') + message;
    }
    QtMessageHandler _previous;
};
QStringList LogCapture::lines;

// Gives readable row names for the transition table.
const char* name(S state)
{
    // Indexed by the numeric value of the state without a range check, so the order must match the
    // enum: value 4 gives "drawn" and value 13 "approved". A state added to the enum needs an
    // entry here and a higher limit in the transition loops.
    static const char* const names[] = {"notRequired",
                                        "required",
                                        "readyToBeDrawn",
                                        "isBeingDrawn",
                                        "drawn",
                                        "moving",
                                        "resizingTopLeft",
                                        "resizingTopRight",
                                        "resizingBottomLeft",
                                        "resizingBottomRight",
                                        "clickedApprove",
                                        "clickedNext",
                                        "clickedRemove",
                                        "approved"};
    return names[static_cast<int>(state)];
}

// Brings a new record to the state along allowed changes.
void reach(VisualSignature& vs, S state)
{
    // Expects a new object, which starts in notRequired. Only required, readyToBeDrawn and
    // approved check where they are entered from, so those get a path of their own; the rest can
    // be set directly from notRequired.
    switch (state) {
    case S::notRequired:
        break;
    case S::required:
        vs.setState(S::required);
        break;
    case S::readyToBeDrawn:
        vs.setState(S::required);
        vs.setState(S::readyToBeDrawn);
        break;
    case S::approved:
        // approved can be entered from drawn alone, so drawn has to come first.
        vs.setState(S::drawn);
        vs.setState(S::approved);
        break;
    default:
        vs.setState(state);
    }
}

// Ready for drawing on an image of width by height pixels shown at the zoom.
void prepare(VisualSignature& vs, int height = 100, int width = 200, double zoom = 1.0)
{
    // initialize throws in any state but readyToBeDrawn, so the state must be reached first. The
    // object has to be new, because readyToBeDrawn itself cannot be set back to required.
    reach(vs, S::readyToBeDrawn);
    vs.initialize(1, zoom, height, width);
}

// Draws the rectangle, given in image coordinates, from its top-left corner.
void draw(VisualSignature& vs, QRectF rect, int height = 100, int width = 200, double zoom = 1.0)
{
    prepare(vs, height, width, zoom);
    // A failed check here returns from this helper only; the calling test is marked as failed but
    // goes on with its next line.
    QVERIFY(vs.startDraw(rect.topLeft() + margin));
    QVERIFY(vs.updateDraw(rect.bottomRight() + margin));
}

// The rectangle's edges in image coordinates, whatever the flags.
QRectF edges(VisualSignature& vs)
{
    // getPosition is used for the top-left corner because, unlike getTopLeft, it still answers
    // after initialize has dropped the flags.
    const QPointF topLeft = vs.getPosition() - margin;
    QPointF bottomRight(-1, -1);
    vs.getBottomRight(&bottomRight);
    return QRectF(topLeft, bottomRight - margin);
}

// The ratio the run should have, read from the variable Qt itself uses for scaling; without it the
// ratio is 1. The button tests compute their expected sizes from this value.
double expectedRatio()
{
    const QString value = qEnvironmentVariable("QT_SCALE_FACTOR");
    return value.isEmpty() ? 1.0 : value.toDouble();
}

const QColor pageColour(Qt::white);
const QColor backgroundColour(0xd8, 0xd8, 0xd8);

// A page image of 300 by 200 pixels with a few lines of "text".
QPixmap pageImage()
{
    // The bars give the page some detail under the half-covered area, and their places are known,
    // so colour samples can be taken between them.
    QImage page(300, 200, QImage::Format_RGB32);
    page.fill(pageColour);
    QPainter painter(&page);
    // Bars start at y 20, 32, 44 and so on up to 92, each 4 pixels high. The integer division
    // varies their length: y 20 gives 1 and a width of 210, y 32 gives 2 and 160, y 44 gives 3 % 3
    // = 0 and 260.
    for (int y = 20; y < 100; y += 12)
        painter.fillRect(20, y, 260 - (y / 12 % 3) * 50, 4, QColor(0x90, 0x90, 0x90));
    return QPixmap::fromImage(page);
}

// The rectangle on the page as the page viewer shows it in the state: scene units are device pixels,
// the page 15 units from the origin, the buttons drawn at the control scale.
QImage render(VisualSignature& vs)
{
    const QPixmap page = pageImage();
    // The margin is added on both sides, so the 300 by 200 page gives a scene of 330 by 230.
    QGraphicsScene scene(0, 0, page.width() + 30, page.height() + 30);
    scene.setBackgroundBrush(backgroundColour);
    scene.addPixmap(page)->setOffset(15, 15);

    const S state = vs.getState();
    QPointF topLeft;
    QPointF bottomRight;
    vs.getTopLeft(&topLeft);
    vs.getBottomRight(&bottomRight);
    // The area pixmap has a fixed size of 50 by 50 and is stretched to the rectangle, so the
    // aspect ratio is ignored on purpose.
    const QSize size(qRound(bottomRight.x() - topLeft.x()), qRound(bottomRight.y() - topLeft.y()));
    scene.addPixmap(vs.getAreaPixmap().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
        ->setPos(vs.getPosition());

    const bool approved = state == S::approved;
    if (state == S::drawn || approved) {
        // The full 450 pixel image is placed with the control scale as its device pixel ratio,
        // which shrinks it in the scene: 450 / 18 = 25 units at ratio 1, and 450 / 9 = 50 units at
        // ratio 2.
        const auto show = [&](VisualSignatureButton* button, bool disabled) {
            QPixmap pixmap = button->getPixmap(false, disabled);
            pixmap.setDevicePixelRatio(VisualSignature::getControlScale());
            scene.addPixmap(pixmap)->setPos(button->getPosition());
        };
        // The move and resize handles belong to the drawn state alone; an approved rectangle shows
        // just the three controls.
        if (!approved) {
            show(vs.getMoveButton(), false);
            show(vs.getResizeBottomRightButton(), false);
            show(vs.getResizeBottomLeftButton(), false);
            show(vs.getResizeTopRightButton(), false);
            show(vs.getResizeTopLeftButton(), false);
        }
        // Items of equal depth stack in the order they are added, so the controls come after the
        // handles and cover them where both overlap. The flags swap on approval: approve and
        // remove become disabled, next becomes enabled.
        show(vs.getApproveButton(), approved);
        show(vs.getRemoveButton(), approved);
        show(vs.getNextButton(), !approved);
    }

    // The image is as large as the scene rectangle, so one scene unit maps to one pixel and scene
    // positions can be used directly as pixel positions. A new QImage is uninitialized; the
    // background brush fills it.
    QImage image(scene.sceneRect().size().toSize(), QImage::Format_RGB32);
    QPainter painter(&image);
    scene.render(&painter);
    return image;
}

// The share of the pixels in the square that differ between the two renderings.
double changedShare(const QImage& a, const QImage& b, QRectF square)
{
    // Fractional squares are widened to whole pixels: edges at 132.5 and 157.5 become the 26
    // columns from 132 to 157. The intersection keeps pixel() in range for buttons that reach past
    // the image. Both images must have the same size.
    const QRect pixels = square.toAlignedRect().intersected(a.rect());
    int changed = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    }
    // A square that lies wholly outside the image counts as unchanged, which also avoids a
    // division by zero.
    return pixels.isEmpty() ? 0 : double(changed) / (pixels.width() * pixels.height());
}

using ButtonGetter = std::function<VisualSignatureButton*(VisualSignature&)>;
using ButtonTest = std::function<bool(const VisualSignature&, QPointF)>;

// One row per button, tying together its getter, its hit test and the resource names of its two
// looks, so that tests can loop over the buttons.
struct ButtonEntry
{
    const char* name;
    ButtonGetter get;
    ButtonTest over;
    // True for approve, remove and next, which isOverControlButton has to report; false for the
    // move and resize handles, which belong to isOverResizeOrMoveButton.
    bool control;
    const char* image;
    // Equal to the normal image for buttons without a look of their own when disabled; just
    // approve and next have one.
    const char* disabledImage;
};

const QList<ButtonEntry>& buttons()
{
    // Built once and returned by reference, so each entry keeps its address.
    // eachButtonHasItsOwnHitTest tells entries apart by comparing those addresses.
    static const QList<ButtonEntry> list = {
        {"move", &VisualSignature::getMoveButton, &VisualSignature::isOverMoveButton, false, "move", "move"},
        {"top-left", &VisualSignature::getResizeTopLeftButton, &VisualSignature::isOverResizeTopLeftButton, false,
         "resize-topleft", "resize-topleft"},
        {"bottom-left", &VisualSignature::getResizeBottomLeftButton, &VisualSignature::isOverResizeBottomLeftButton,
         false, "resize-bottomleft", "resize-bottomleft"},
        {"top-right", &VisualSignature::getResizeTopRightButton, &VisualSignature::isOverResizeTopRightButton, false,
         "resize-topright", "resize-topright"},
        {"bottom-right", &VisualSignature::getResizeBottomRightButton, &VisualSignature::isOverResizeBottomRightButton,
         false, "resize-bottomright", "resize-bottomright"},
        {"approve", &VisualSignature::getApproveButton, &VisualSignature::isOverApproveButton, true, "approve",
         "approveDisabled"},
        {"remove", &VisualSignature::getRemoveButton, &VisualSignature::isOverRemoveButton, true, "remove", "remove"},
        {"next", &VisualSignature::getNextButton, &VisualSignature::isOverNextButton, true, "next", "nextDisabled"},
    };
    return list;
}

const ButtonEntry& button(const QString& buttonName)
{
    for (const ButtonEntry& entry : buttons()) {
        if (buttonName == QLatin1String(entry.name))
            return entry;
    }
    // An unknown name is a mistake in the test data; qFatal ends the process, so no return value
    // is needed after it.
    qFatal("no button %s", qPrintable(buttonName));
}

}

// Qt Test runs the private slots in the order they are declared, with initTestCase first, and
// treats a slot ending in _data as the source of rows for its namesake. The tests build their own
// VisualSignature objects, so their order does not matter apart from that first step.
class VisualSignatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stateTransitions_data();
    void stateTransitions();
    void stateChangeLogLine();
    void restoreSwapsWithPressedControl();
    void initializeOnlyWhenReadyToBeDrawn();
    void initializeKeepsEdgesAndDropsFlags();
    void screenMetrics();
    void buttonLayout_data();
    void buttonLayout();
    void hitBox_data();
    void hitBox();
    void eachButtonHasItsOwnHitTest();
    void noHitBeforeInitialize();
    void buttonPixmaps();
    void initializeLoadsButtonImages();
    void areaPixmapShowsSize();
    void startDraw_data();
    void startDraw();
    void updateDraw_data();
    void updateDraw();
    void updateDrawNeedsStart();
    void bigEnough_data();
    void bigEnough();
    void moveTo_data();
    void moveTo();
    void resize_data();
    void resize();
    void setZoomRescales();
    void zeroZoomBecomesOne_data();
    void zeroZoomBecomesOne();
    void pdfUserUnits_data();
    void pdfUserUnits();
    void renderedStates();
};

// If a check fails here, Qt Test runs none of the test functions. The translation is needed by the
// tests that compare translated messages, and the screen must really have the ratio from which the
// expected button sizes are computed.
void VisualSignatureTest::initTestCase()
{
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), expectedRatio());
}

// Builds a row for each of the 14 x 14 = 196 pairs of states, with the expected refusal text, or
// an empty text where the change is allowed.
void VisualSignatureTest::stateTransitions_data()
{
    QTest::addColumn<S>("from");
    QTest::addColumn<S>("to");
    QTest::addColumn<QString>("refusal");

    // Both texts are compared letter for letter with the exception's message, so the spelling has
    // to stay exactly as it is thrown.
    const QString prohibited = QStringLiteral("Explicitly seting this state is prohibited");
    const QString unexpected = QStringLiteral("Unexpected state of visual signature!");
    // Maps a guarded target state to the states it may be entered from. A state is not listed as
    // its own source, so approved to approved is refused, while an unguarded target such as drawn
    // accepts every source, itself included.
    const QMap<S, QList<S>> guarded = {
        {S::required, {S::notRequired}},
        {S::readyToBeDrawn, {S::required, S::isBeingDrawn, S::drawn, S::approved}},
        {S::approved, {S::drawn}},
    };
    for (int f = 0; f <= 13; ++f) {
        for (int t = 0; t <= 13; ++t) {
            const S from = static_cast<S>(f);
            const S to = static_cast<S>(t);
            QString refusal;
            // notRequired is tested first because it is refused from everywhere, even from itself,
            // and with a message of its own.
            if (to == S::notRequired)
                refusal = prohibited;
            else if (guarded.contains(to) && !guarded[to].contains(from))
                refusal = unexpected;
            QTest::addRow("%s -> %s", name(from), name(to)) << from << to << refusal;
        }
    }
}

void VisualSignatureTest::stateTransitions()
{
    QFETCH(S, from);
    QFETCH(S, to);
    QFETCH(QString, refusal);

    VisualSignature vs;
    reach(vs, from);
    QCOMPARE(vs.getState(), from);
    if (refusal.isEmpty()) {
        vs.setState(to);
        QCOMPARE(vs.getState(), to);
        // Going back is not subject to the guards of setState: it returns even to notRequired,
        // which setState refuses.
        vs.restorePreviousState();
        QCOMPARE(vs.getState(), from);
        return;
    }
    try {
        vs.setState(to);
        QFAIL("the change was accepted");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), refusal);
        QCOMPARE(e.getGeneralMessage(), QObject::tr("GeneralExceptionMessage"));
        // Without a loaded translation tr() returns its key, and the comparison above could pass
        // with two untranslated texts. This line makes sure a real translation was found.
        QVERIFY(e.getGeneralMessage() != QLatin1String("GeneralExceptionMessage"));
    }
    // A refused change must leave the current state as it was.
    QCOMPARE(vs.getState(), from);
    // The refused change still recorded the state as the previous one.
    vs.restorePreviousState();
    QCOMPARE(vs.getState(), from);
}

void VisualSignatureTest::stateChangeLogLine()
{
    VisualSignature vs;
    // Done before the capture starts, so that just the step to approved is recorded.
    vs.setState(S::drawn);
    LogCapture capture;
    LogCapture::lines.clear();
    vs.setState(S::approved);
    QCOMPARE(LogCapture::lines,
             QStringList{QString::number(QtDebugMsg) + QStringLiteral("|VS - Changing state from drawn to approved")});

    // Neither a refused change nor restorePreviousState writes a line; an accepted setState does.
    LogCapture::lines.clear();
    QVERIFY_THROWS_EXCEPTION(AppException, vs.setState(S::approved));
    QVERIFY_THROWS_EXCEPTION(AppException, vs.setState(S::notRequired));
    vs.restorePreviousState();
    QCOMPARE(LogCapture::lines, QStringList());
}

void VisualSignatureTest::restoreSwapsWithPressedControl()
{
    VisualSignature vs;
    vs.setState(S::drawn);
    vs.setState(S::clickedApprove);
    vs.restorePreviousState();
    QCOMPARE(vs.getState(), S::drawn);
    // The call exchanges current and previous state instead of walking back through a history, so
    // a second call returns to clickedApprove.
    vs.restorePreviousState();
    QCOMPARE(vs.getState(), S::clickedApprove);
}

void VisualSignatureTest::initializeOnlyWhenReadyToBeDrawn()
{
    for (S state : {S::notRequired, S::required, S::drawn, S::approved}) {
        VisualSignature vs;
        reach(vs, state);
        try {
            vs.initialize(3, 1.0, 100, 200);
            QFAIL("initialized outside readyToBeDrawn");
        } catch (const AppException& e) {
            QCOMPARE(e.getMessage(), QStringLiteral("Unexpected state of visual signature!"));
            QCOMPARE(e.getGeneralMessage(), QObject::tr("GeneralExceptionMessage"));
        }
        // -1 stands for no page yet. A refused initialize must leave both the page and the state
        // alone.
        QCOMPARE(vs.getPage(), -1);
        QCOMPARE(vs.getState(), state);
    }

    VisualSignature vs;
    QCOMPARE(vs.getPage(), -1);
    vs.setState(S::required);
    vs.setState(S::readyToBeDrawn);
    vs.initialize(3, 1.0, 100, 200);
    QCOMPARE(vs.getPage(), 3);
    QCOMPARE(vs.getState(), S::readyToBeDrawn);
    // initialize also records readyToBeDrawn as the previous state. Otherwise this step would lead
    // back to required, the state before it.
    vs.restorePreviousState();
    QCOMPARE(vs.getState(), S::readyToBeDrawn);
}

void VisualSignatureTest::initializeKeepsEdgesAndDropsFlags()
{
    VisualSignature vs;
    draw(vs, QRectF(QPointF(20, 30), QPointF(90, 95)));
    // A second initialize is accepted here because startDraw and updateDraw leave the state at
    // readyToBeDrawn.
    vs.initialize(2, 1.0, 100, 200);

    // A value no real corner has, so that the comparison below shows the getters left their output
    // untouched when they returned false.
    QPointF out(-7, -7);
    QVERIFY(!vs.getTopLeft(&out));
    QVERIFY(!vs.getBottomRight(&out));
    QCOMPARE(out, QPointF(-7, -7));
    // The old rectangle measured 70 by 65, which would be big enough; the answer is false because
    // the flags are gone, although the edges are still stored.
    QVERIFY(!vs.isBigEnough());
    QCOMPARE(vs.getPosition(), QPointF(35, 45));
}

void VisualSignatureTest::screenMetrics()
{
    const double ratio = expectedRatio();
    QCOMPARE(VisualSignature::GetScreenPixelRatio(), ratio);
    // The control scale shrinks as the ratio grows, so a 450 pixel button image takes 25, 37.5 or
    // 50 units at the ratios 1, 1.5 and 2.
    QCOMPARE(VisualSignature::getControlScale(), 18 / ratio);
    QCOMPARE(VisualSignature::getButtonSpace(), 3 * ratio);
}

void VisualSignatureTest::buttonLayout_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QPointF>("position");

    // The rectangle (100, 100)-(200, 160); a button is 25 x ratio units wide.
    struct Row
    {
        double ratio;
        const char* button;
        QPointF position;
    };
    // In scene units the rectangle is (115, 115)-(215, 175) with its centre at (165, 145). Corner
    // handles are centred on their corner with exact halves: 115 - 12.5 = 102.5 at ratio 1. The
    // move handle is shifted by whole units instead, 13, 19 and 25, which gives 165 - 13 = 152.
    // The controls form a column to the right, with remove centred on the rectangle's height.
    const Row rows[] = {
        {1, "move", {152, 132}},
        {1, "top-left", {102.5, 102.5}},
        {1, "bottom-left", {102.5, 162.5}},
        {1, "top-right", {202.5, 102.5}},
        {1, "bottom-right", {202.5, 162.5}},
        {1, "approve", {222.5, 104.5}},
        {1, "remove", {222.5, 132.5}},
        {1, "next", {222.5, 160.5}},
        {1.5, "move", {146, 126}},
        {1.5, "top-left", {96.25, 96.25}},
        {1.5, "bottom-left", {96.25, 156.25}},
        {1.5, "top-right", {196.25, 96.25}},
        {1.5, "bottom-right", {196.25, 156.25}},
        {1.5, "approve", {226.25, 84.75}},
        {1.5, "remove", {226.25, 126.25}},
        {1.5, "next", {226.25, 167.75}},
        {2, "move", {140, 120}},
        {2, "top-left", {90, 90}},
        {2, "bottom-left", {90, 150}},
        {2, "top-right", {190, 90}},
        {2, "bottom-right", {190, 150}},
        {2, "approve", {230, 64}},
        {2, "remove", {230, 120}},
        {2, "next", {230, 176}},
    };
    for (const Row& row : rows) {
        // The exact comparison works because 1, 1.5 and 2 have exact binary values. Another ratio
        // adds no rows.
        if (row.ratio == expectedRatio())
            QTest::addRow("%s at %g", row.button, row.ratio) << QString::fromLatin1(row.button) << row.position;
    }
}

void VisualSignatureTest::buttonLayout()
{
    QFETCH(QString, buttonName);
    QFETCH(QPointF, position);

    VisualSignature vs;
    draw(vs, QRectF(QPointF(100, 100), QPointF(200, 160)), 300, 400);
    // draw leaves the state at readyToBeDrawn; updateDraw alone has already laid out the buttons.
    QCOMPARE(button(buttonName).get(vs)->getPosition(), position);
}

void VisualSignatureTest::hitBox_data()
{
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<bool>("over");

    // 450 / (18 / ratio), rounded: 25, 37.5 -> 38, 50.
    const double side = qRound(25 * expectedRatio());
    // All four edges belong to the hit box, so offsets 0 and side both count as hits, and a
    // hundredth of a unit beyond them does not.
    QTest::newRow("top-left corner") << QPointF(0, 0) << true;
    QTest::newRow("inside") << QPointF(side / 2, side / 3) << true;
    QTest::newRow("on the right edge") << QPointF(side, side / 2) << true;
    QTest::newRow("on the bottom edge") << QPointF(side / 2, side) << true;
    QTest::newRow("bottom-right corner") << QPointF(side, side) << true;
    QTest::newRow("right of the edge") << QPointF(side + 0.01, side / 2) << false;
    QTest::newRow("below the edge") << QPointF(side / 2, side + 0.01) << false;
    QTest::newRow("left of the square") << QPointF(-0.01, side / 2) << false;
    QTest::newRow("above the square") << QPointF(side / 2, -0.01) << false;
    QTest::newRow("far outside") << QPointF(500, 500) << false;
}

void VisualSignatureTest::hitBox()
{
    QFETCH(QPointF, offset);
    QFETCH(bool, over);

    VisualSignature vs;
    draw(vs, QRectF(QPointF(100, 100), QPointF(200, 160)), 300, 400);
    QCOMPARE(vs.isOverMoveButton(vs.getMoveButton()->getPosition() + offset), over);

    // At the image's corner the top-left handle reaches into the scene's margin and is hit there too.
    VisualSignature corner;
    draw(corner, QRectF(QPointF(0, 0), QPointF(100, 80)), 300, 400);
    // The handle is centred on the image corner at (15, 15), so at ratio 1 it starts at (2.5,
    // 2.5), within the margin. Unlike the start of a drawing, a hit there is not limited to the
    // image.
    const QPointF handle = corner.getResizeTopLeftButton()->getPosition();
    QVERIFY(handle.x() < 15 && handle.y() < 15);
    QCOMPARE(corner.isOverResizeTopLeftButton(handle + offset), over);
}

void VisualSignatureTest::eachButtonHasItsOwnHitTest()
{
    VisualSignature vs;
    draw(vs, QRectF(QPointF(100, 100), QPointF(200, 160)), 300, 400);
    const double halfSide = 12.5 * expectedRatio();
    for (const ButtonEntry& target : buttons()) {
        // Centres are used because neighbouring buttons may overlap at their edges: the approve
        // control reaches over part of the top-right handle, but a centre lies in one button
        // alone.
        const QPointF centre = target.get(vs)->getPosition() + QPointF(halfSide, halfSide);
        for (const ButtonEntry& entry : buttons())
            QVERIFY2(entry.over(vs, centre) == (&entry == &target),
                     qPrintable(QString::fromLatin1(target.name) + " vs " + entry.name));
        QCOMPARE(vs.isOverControlButton(centre), target.control);
        QCOMPARE(vs.isOverResizeOrMoveButton(centre), !target.control);
        QVERIFY(vs.isOverButton(*target.get(vs), centre));
    }
}

void VisualSignatureTest::noHitBeforeInitialize()
{
    // Without the icon size a button's square has no area.
    VisualSignature vs;
    // A button's own position is a hit once the size is known, since the top-left corner belongs
    // to the box. Before initialize even that point has to miss.
    QVERIFY(!vs.isOverMoveButton(vs.getMoveButton()->getPosition()));
    QVERIFY(!vs.isOverControlButton(QPointF(0, 0)));
    QVERIFY(!vs.isOverResizeOrMoveButton(QPointF(0, 0)));
}

void VisualSignatureTest::buttonPixmaps()
{
    // Neither square nor of the target size, to show that the button stretches its image to a
    // square without keeping the aspect ratio.
    QPixmap wide(300, 120);
    wide.fill(Qt::blue);
    QPixmap square(450, 450);
    square.fill(Qt::green);
    const VisualSignatureButton button(wide, square);

    const struct
    {
        // Chooses the 45 pixel version instead of the 450 pixel one.
        bool small;
        bool disabled;
        int side;
        QColor colour;
    } cases[] = {{true, false, 45, Qt::blue},
                 {false, false, 450, Qt::blue},
                 {true, true, 45, Qt::green},
                 {false, true, 450, Qt::green}};
    for (const auto& c : cases) {
        const QPixmap pixmap = button.getPixmap(c.small, c.disabled);
        QCOMPARE(pixmap.size(), QSize(c.side, c.side));
        // The last corner pixel would keep another colour if the image were fitted in with its
        // aspect ratio kept: 300 by 120 would then fill just part of the square.
        QCOMPARE(pixmap.toImage().pixelColor(c.side - 1, c.side - 1), c.colour);
    }

    VisualSignatureButton positioned(wide, square);
    positioned.setPosition(QPointF(3.5, 4.25));
    VisualSignatureButton copy(positioned);
    QCOMPARE(copy.getPosition(), QPointF(3.5, 4.25));
    QCOMPARE(copy.getPixmap(false, true).toImage().pixelColor(0, 0), QColor(Qt::green));

    const VisualSignatureButton missing(QStringLiteral(":/no/such.png"), QStringLiteral(":/no/such2.png"));
    // An image that cannot be loaded results in a null pixmap for either size and look, not in an
    // exception.
    QVERIFY(missing.getPixmap(false, false).isNull());
    QVERIFY(missing.getPixmap(true, true).isNull());
    QCOMPARE(VisualSignatureButton().getPosition(), QPointF(0, 0));
}

void VisualSignatureTest::initializeLoadsButtonImages()
{
    VisualSignature vs;
    // The images are loaded by initialize and not by the constructor, so all of them are null at
    // first.
    for (const ButtonEntry& entry : buttons())
        QVERIFY(entry.get(vs)->getPixmap(false, false).isNull());

    prepare(vs);
    const auto resource = [](const char* name, int side) {
        const QPixmap image(QStringLiteral(":/Resources/VisualSignature/%1.png").arg(QLatin1String(name)));
        // The images are compared pixel by pixel, so the scaling here has to use the same mode as
        // the button's own; smooth scaling would give different edge pixels.
        return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation).toImage();
    };
    for (const ButtonEntry& entry : buttons()) {
        const VisualSignatureButton* button = entry.get(vs);
        for (int side : {450, 45}) {
            const bool small = side == 45;
            QCOMPARE(button->getPixmap(small, false).size(), QSize(side, side));
            QCOMPARE(button->getPixmap(small, true).size(), QSize(side, side));
            QVERIFY2(button->getPixmap(small, false).toImage() == resource(entry.image, side), entry.name);
            QVERIFY2(button->getPixmap(small, true).toImage() == resource(entry.disabledImage, side), entry.name);
        }
    }
    // Proves that the resources differ. If they were alike, the comparisons above could not notice
    // two images being mixed up.
    QVERIFY(resource("approve", 450) != resource("approveDisabled", 450));
    QVERIFY(resource("resize-topleft", 450) != resource("resize-topright", 450));
}

void VisualSignatureTest::areaPixmapShowsSize()
{
    // Samples the centre pixel and asks for red to lead both other channels by more than 40, which
    // leaves room for changes in the exact shade.
    const auto reddish = [](const QPixmap& pixmap) {
        const QColor c = pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
        return c.red() > c.green() + 40 && c.red() > c.blue() + 40;
    };
    VisualSignature vs;
    prepare(vs);
    // With no second corner yet, the rectangle counts as too small and the area is red.
    QVERIFY(vs.startDraw(QPointF(20, 20)));
    const QPixmap started = vs.getAreaPixmap();
    QCOMPARE(started.size(), QSize(50, 50));
    QVERIFY(reddish(started));

    QVERIFY(vs.updateDraw(QPointF(90, 90)));
    const QPixmap big = vs.getAreaPixmap();
    QCOMPARE(big.size(), QSize(50, 50));
    QVERIFY(!reddish(big));

    // The target is the opposite corner, so the resize stops at the minimum of 50 by 50. A side of
    // exactly 50 is still too small, and the area turns red again.
    vs.resizeTopLeft(QPointF(90, 90));
    QVERIFY(reddish(vs.getAreaPixmap()));
}

void VisualSignatureTest::startDraw_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("scenePos");
    QTest::addColumn<bool>("accepted");

    // The image is 200 by 100 either way: 200 x 100 pixels at zoom 1 or 100 x 50 at zoom 2.
    for (double zoom : {1.0, 2.0}) {
        // The corners of the image are part of it; its size is the pixel size times the zoom, so
        // both zooms accept the same scene points.
        QTest::addRow("image's top-left corner, zoom %g", zoom) << zoom << QPointF(15, 15) << true;
        QTest::addRow("image's bottom-right corner, zoom %g", zoom) << zoom << QPointF(215, 115) << true;
        QTest::addRow("left of the image, zoom %g", zoom) << zoom << QPointF(14.9, 50) << false;
        QTest::addRow("right of the image, zoom %g", zoom) << zoom << QPointF(216, 50) << false;
        QTest::addRow("above the image, zoom %g", zoom) << zoom << QPointF(100, 14.9) << false;
        QTest::addRow("below the image, zoom %g", zoom) << zoom << QPointF(100, 115.1) << false;
    }
}

void VisualSignatureTest::startDraw()
{
    QFETCH(double, zoom);
    QFETCH(QPointF, scenePos);
    QFETCH(bool, accepted);

    VisualSignature vs;
    prepare(vs, qRound(100 / zoom), qRound(200 / zoom), zoom);
    QCOMPARE(vs.startDraw(scenePos), accepted);
    QPointF topLeft(-1, -1);
    QCOMPARE(vs.getTopLeft(&topLeft), accepted);
    // On success the top-left corner is the very point that was passed in, in scene coordinates;
    // on failure the output keeps its preset value.
    QCOMPARE(topLeft, accepted ? scenePos : QPointF(-1, -1));
    QPointF bottomRight(-1, -1);
    // The bottom-right corner becomes known with the first updateDraw, so its getter returns false
    // in both cases.
    QVERIFY(!vs.getBottomRight(&bottomRight));
    QCOMPARE(bottomRight, QPointF(-1, -1));
}

void VisualSignatureTest::updateDraw_data()
{
    QTest::addColumn<QPointF>("anchor");
    QTest::addColumn<QPointF>("corner");
    QTest::addColumn<QRectF>("rect");

    // Anchor and corner in image coordinates, on an image of 200 by 100.
    QTest::newRow("down and right, fractions kept")
        << QPointF(10.7, 20.6) << QPointF(80.3, 90.9) << QRectF(QPointF(10.7, 20.6), QPointF(80.3, 90.9));
    // The corner is clamped to (0, 0) first and then becomes the top-left one, while the anchor
    // takes over as bottom-right.
    QTest::newRow("up and left of the image clamps to its corner")
        << QPointF(10, 10) << QPointF(-10, -10) << QRectF(QPointF(0, 0), QPointF(10, 10));
    // Going left of or above the anchor turns it into the bottom-right corner, and it loses its
    // fraction: (10.7, 20.6) becomes (10, 20). The new top-left corner keeps its own.
    QTest::newRow("up and left, anchor truncated")
        << QPointF(10.7, 20.6) << QPointF(5.2, 8.4) << QRectF(QPointF(5.2, 8.4), QPointF(10, 20));
    // The pointer is above but to the right, so the x order stays, yet both x edges are truncated:
    // 10.7 to 10 and 12.3 to 12.
    QTest::newRow("straight up truncates the x edges too")
        << QPointF(10.7, 20.6) << QPointF(12.3, 8.4) << QRectF(QPointF(10, 8.4), QPointF(12, 20));
    // Here the y order stays and both y edges keep their fractions, so the two axes are not
    // treated alike.
    QTest::newRow("left and down, only the right edge truncated")
        << QPointF(10.7, 20.6) << QPointF(5.2, 30.4) << QRectF(QPointF(5.2, 20.6), QPointF(10, 30.4));
    QTest::newRow("beyond the bottom-right clamps to the image")
        << QPointF(150.5, 60.5) << QPointF(400, 300) << QRectF(QPointF(150.5, 60.5), QPointF(200, 100));
    QTest::newRow("a point") << QPointF(40, 40) << QPointF(40, 40) << QRectF(QPointF(40, 40), QPointF(40, 40));
}

void VisualSignatureTest::updateDraw()
{
    QFETCH(QPointF, anchor);
    QFETCH(QPointF, corner);
    QFETCH(QRectF, rect);

    VisualSignature vs;
    prepare(vs);
    QVERIFY(vs.startDraw(anchor + margin));
    QVERIFY(vs.updateDraw(corner + margin));
    QPointF topLeft;
    QPointF bottomRight;
    QVERIFY(vs.getTopLeft(&topLeft));
    QVERIFY(vs.getBottomRight(&bottomRight));
    QCOMPARE(topLeft - margin, rect.topLeft());
    QCOMPARE(bottomRight - margin, rect.bottomRight());
    // clampToImage takes scene coordinates and returns image coordinates, limited to 0..200 and
    // 0..100: the corner (400, 300) comes back as (200, 100).
    QCOMPARE(vs.clampToImage(corner + margin), QPointF(qBound(0.0, corner.x(), 200.0), qBound(0.0, corner.y(), 100.0)));

    // The next step starts again from the anchor, not from the last corner.
    QVERIFY(vs.updateDraw(anchor + QPointF(60, 60) + margin));
    // The exact anchor returns as the top-left corner, fractions included, so an earlier
    // truncation affected the edges but not the stored anchor.
    QCOMPARE(edges(vs).topLeft(), anchor);
}

void VisualSignatureTest::updateDrawNeedsStart()
{
    VisualSignature vs;
    prepare(vs);
    QVERIFY(!vs.updateDraw(QPointF(50, 50)));
    // x 5 lies in the margin, left of the image, so the start is refused and updateDraw still has
    // nothing to work from.
    QVERIFY(!vs.startDraw(QPointF(5, 50)));
    QVERIFY(!vs.updateDraw(QPointF(50, 50)));

    QVERIFY(vs.startDraw(QPointF(20, 20)));
    QVERIFY(vs.updateDraw(QPointF(100, 100)));
    // A failed start clears both flags of the drawing before it.
    QVERIFY(!vs.startDraw(QPointF(500, 20)));
    QPointF out;
    QVERIFY(!vs.getBottomRight(&out));
    QVERIFY(!vs.updateDraw(QPointF(100, 100)));
}

void VisualSignatureTest::bigEnough_data()
{
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<bool>("big");

    // Both sides must be strictly greater than 50: 50.5 passes, and exactly 50 fails even when the
    // other side is longer.
    QTest::newRow("60 by 60") << QSizeF(60, 60) << true;
    QTest::newRow("50.5 by 50.5") << QSizeF(50.5, 50.5) << true;
    QTest::newRow("exactly 50 wide") << QSizeF(50, 60) << false;
    QTest::newRow("exactly 50 high") << QSizeF(60, 50) << false;
    QTest::newRow("10 by 10") << QSizeF(10, 10) << false;
}

void VisualSignatureTest::bigEnough()
{
    QFETCH(QSizeF, size);
    QFETCH(bool, big);

    VisualSignature vs;
    draw(vs, QRectF(QPointF(20, 20), size));
    QCOMPARE(vs.isBigEnough(), big);

    // A drawing that has only started is never big enough.
    vs.initialize(1, 1.0, 100, 200);
    // The old edges survive initialize, so the answer must depend on the flags and not just on the
    // stored size.
    QVERIFY(vs.startDraw(QPointF(20, 20)));
    QVERIFY(!vs.isBigEnough());
}

void VisualSignatureTest::moveTo_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QPointF>("scenePos");
    QTest::addColumn<QRectF>("moved");

    // On an image of 200 by 100; rectangles in image coordinates.
    const QRectF r(0, 0, 60, 40);
    // The position becomes the centre of the rectangle: scene (115, 65) is image (100, 50), and
    // subtracting half of 60 by 40 gives the corner (70, 30).
    QTest::newRow("centred inside") << r << QPointF(115, 65) << QRectF(70, 30, 60, 40);
    QTest::newRow("pushed in at the top-left") << r << QPointF(15, 15) << QRectF(0, 0, 60, 40);
    // Scene x 44.5 is image x 29.5, so the left edge would fall at -0.5 and is pushed to 0. The
    // size stays the same, as it does whenever a move is limited.
    QTest::newRow("half a unit beyond the left edge") << r << QPointF(44.5, 65) << QRectF(0, 30, 60, 40);
    QTest::newRow("pushed in at the bottom-right") << r << QPointF(300, 300) << QRectF(140, 60, 60, 40);
    // A rectangle as wide as the image has one possible x position, 0, while y can still change.
    QTest::newRow("as wide as the image") << QRectF(0, 0, 200, 40) << QPointF(15, 65) << QRectF(0, 30, 200, 40);
    QTest::newRow("fractions kept") << r << QPointF(100.25, 55.5) << QRectF(55.25, 20.5, 60, 40);
}

void VisualSignatureTest::moveTo()
{
    QFETCH(QRectF, rect);
    QFETCH(QPointF, scenePos);
    QFETCH(QRectF, moved);

    VisualSignature vs;
    draw(vs, rect);
    // The distance between handle and rectangle is stored first, to show after the move that the
    // buttons were laid out again and not left behind.
    const QPointF handleOffset = vs.getMoveButton()->getPosition() - vs.getPosition();
    vs.moveTo(scenePos);
    QCOMPARE(edges(vs), moved);
    QPointF topLeft;
    QVERIFY(vs.getTopLeft(&topLeft));
    // The rows all use a height of 40, so the expected answer is false throughout.
    QVERIFY(vs.isBigEnough() == (moved.width() > 50 && moved.height() > 50));
    // The buttons went with the rectangle.
    QCOMPARE(vs.getMoveButton()->getPosition() - vs.getPosition(), handleOffset);
}

void VisualSignatureTest::resize_data()
{
    // clang-format off
    QTest::addColumn<QString>("corner");
    QTest::addColumn<QPointF>("scenePos");
    QTest::addColumn<QRectF>("resized");
    QTest::addColumn<bool>("big");

    // From (60, 20)-(140, 80) on an image of 200 by 100, in image coordinates.
    QTest::newRow("top-left out") << "top-left" << QPointF(35, 25) << QRectF(QPointF(20, 10), QPointF(140, 80)) << true;
    // A side cannot become shorter than 50, and the corner opposite the dragged one stays fixed.
    // With that corner at (140, 80), the dragged one stops at (90, 30).
    QTest::newRow("top-left onto the opposite corner")
        << "top-left" << QPointF(155, 95) << QRectF(QPointF(90, 30), QPointF(140, 80)) << false;
    QTest::newRow("top-left beyond the image") << "top-left" << QPointF(0, 0)
                                               << QRectF(QPointF(0, 0), QPointF(140, 80)) << true;
    QTest::newRow("top-right out") << "top-right" << QPointF(195, 20)
                                   << QRectF(QPointF(60, 5), QPointF(180, 80)) << true;
    // Each axis is limited by itself: scene (100, 20) is image (85, 5), so x stops at 60 + 50 =
    // 110 while y follows to 5.
    QTest::newRow("top-right limit on x only")
        << "top-right" << QPointF(100, 20) << QRectF(QPointF(60, 5), QPointF(110, 80)) << false;
    QTest::newRow("bottom-left out") << "bottom-left" << QPointF(25, 110)
                                     << QRectF(QPointF(10, 20), QPointF(140, 95)) << true;
    // Scene y 40 is image y 25, just 5 below the top edge at 20, so the bottom edge stops at 70
    // while x follows to 10.
    QTest::newRow("bottom-left limit on y only")
        << "bottom-left" << QPointF(25, 40) << QRectF(QPointF(10, 20), QPointF(140, 70)) << false;
    QTest::newRow("bottom-right beyond the image")
        << "bottom-right" << QPointF(400, 400) << QRectF(QPointF(60, 20), QPointF(200, 100)) << true;
    QTest::newRow("bottom-right onto the opposite corner")
        << "bottom-right" << QPointF(0, 0) << QRectF(QPointF(60, 20), QPointF(110, 70)) << false;
    // clang-format on
}

void VisualSignatureTest::resize()
{
    QFETCH(QString, corner);
    QFETCH(QPointF, scenePos);
    QFETCH(QRectF, resized);
    QFETCH(bool, big);

    VisualSignature vs;
    draw(vs, QRectF(QPointF(60, 20), QPointF(140, 80)));
    // The keys must match the names in the rows. For an unknown one value() would return a null
    // member pointer, and calling through that is undefined.
    const QMap<QString, void (VisualSignature::*)(QPointF)> operations = {
        {"top-left", &VisualSignature::resizeTopLeft},
        {"top-right", &VisualSignature::resizeTopRight},
        {"bottom-left", &VisualSignature::resizeBottomLeft},
        {"bottom-right", &VisualSignature::resizeBottomRight},
    };
    QPointF bottomRight;
    QVERIFY(vs.getBottomRight(&bottomRight));
    const QPointF handleOffset = vs.getResizeBottomRightButton()->getPosition() - bottomRight;
    (vs.*operations.value(corner))(scenePos);
    QCOMPARE(edges(vs), resized);
    QCOMPARE(vs.isBigEnough(), big);
    QVERIFY(vs.getBottomRight(&bottomRight));
    QCOMPARE(vs.getResizeBottomRightButton()->getPosition() - bottomRight, handleOffset);
}

void VisualSignatureTest::setZoomRescales()
{
    VisualSignature vs;
    prepare(vs, 100, 200);
    QVERIFY(vs.startDraw(QPointF(25, 35)));
    // Only started: nothing has laid out the buttons yet.
    QVERIFY(!vs.setZoom(1.0));
    // setZoom returned false because the zoom was already 1, and the buttons keep their default
    // position until a second corner exists.
    QCOMPARE(vs.getMoveButton()->getPosition(), QPointF(0, 0));

    QVERIFY(vs.updateDraw(QPointF(75, 95)));
    QVERIFY(vs.setZoom(2.0));
    // The edges at zoom 1 were (10, 20)-(60, 80); in image coordinates they double, while the
    // scene margin keeps its size.
    QCOMPARE(edges(vs), QRectF(QPointF(20, 40), QPointF(120, 160)));
    QCOMPARE(vs.clampToImage(QPointF(1000, 1000)), QPointF(400, 200));
    const double half = 12.5 * expectedRatio();
    // The button size does not follow the zoom, only the corner on which the handle is centred
    // does.
    QCOMPARE(vs.getResizeTopLeftButton()->getPosition(), QPointF(20 - half, 40 - half) + margin);

    // The anchor stays where the drawing started at the old zoom.
    QVERIFY(vs.updateDraw(QPointF(300, 150)));
    // Scene (300, 150) is image (285, 135). The top-left corner is (10, 20) again and not the
    // rescaled (20, 40).
    QCOMPARE(edges(vs), QRectF(QPointF(10, 20), QPointF(285, 135)));

    QVERIFY(vs.setZoom(0.5));
    // The limits are worked out from the original 200 by 100 pixels, not from the enlarged size,
    // so zoom 0.5 gives 100 by 50.
    QCOMPARE(vs.clampToImage(QPointF(1000, 1000)), QPointF(100, 50));
}

void VisualSignatureTest::zeroZoomBecomesOne_data()
{
    // Each row names one operation that replaces a zoom of 0 by 1 before it works with it.
    QTest::addColumn<int>("operation");
    QTest::newRow("clampToImage") << 0;
    QTest::newRow("startDraw") << 1;
    QTest::newRow("getPosition") << 2;
    QTest::newRow("hit test") << 3;
    QTest::newRow("moveTo") << 4;
    QTest::newRow("resizeBottomRight") << 5;
}

void VisualSignatureTest::zeroZoomBecomesOne()
{
    QFETCH(int, operation);

    VisualSignature vs;
    prepare(vs, 100, 200, 0.0);
    switch (operation) {
    case 0:
        vs.clampToImage(QPointF(20, 20));
        break;
    case 1:
        vs.startDraw(QPointF(20, 20));
        break;
    case 2:
        vs.getPosition();
        break;
    case 3:
        vs.isOverNextButton(QPointF(20, 20));
        break;
    case 4:
        vs.moveTo(QPointF(20, 20));
        break;
    case 5:
        vs.resizeBottomRight(QPointF(20, 20));
        break;
    }
    // setZoom returns false when the zoom does not change, so false for 1.0 shows that the
    // operation had already replaced the 0.
    QVERIFY(!vs.setZoom(1.0));

    VisualSignature untouched;
    prepare(untouched, 100, 200, 0.0);
    // The counterpart: initialize by itself leaves the 0 in place, so setting 1.0 is still a
    // change.
    QVERIFY(untouched.setZoom(1.0));
}

void VisualSignatureTest::pdfUserUnits_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("rezoom");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QRectF>("expected");

    // A page of 800 by 1100 pixels; the expected x1, y2 and x2, y1 as the rectangle's corners.
    const QRectF pdf(QPointF(60.015, 675.169), QPointF(210.053, 750.188));
    // Lengths are divided by the zoom and by 1.333: 80 / 1.333 = 60.015. PDF y values count up
    // from the bottom of the page, so the upper edge at 100 pixels gives (1100 - 100) / 1.333 =
    // 750.188. A rezoom of 0 means that the zoom is not changed after drawing.
    QTest::newRow("drawn at zoom 1") << 1.0 << 0.0 << QRectF(QPointF(80, 100), QPointF(280, 200)) << pdf;
    QTest::newRow("drawn at zoom 2") << 2.0 << 0.0 << QRectF(QPointF(160, 200), QPointF(560, 400)) << pdf;
    QTest::newRow("drawn at zoom 1, shown at 2") << 1.0 << 2.0 << QRectF(QPointF(80, 100), QPointF(280, 200)) << pdf;
    QTest::newRow("drawn at zoom 0.5, shown at 1.5") << 0.5 << 1.5 << QRectF(QPointF(40, 50), QPointF(140, 100)) << pdf;
    QTest::newRow("whole page") << 1.0 << 0.0 << QRectF(0, 0, 800, 1100)
                                << QRectF(QPointF(0, 0), QPointF(800 / 1.333, 1100 / 1.333));
}

void VisualSignatureTest::pdfUserUnits()
{
    QFETCH(double, zoom);
    QFETCH(double, rezoom);
    QFETCH(QRectF, rect);
    QFETCH(QRectF, expected);

    VisualSignature vs;
    draw(vs, rect, 1100, 800, zoom);
    if (rezoom != 0)
        QVERIFY(vs.setZoom(rezoom));
    const PositionInPdfUserUnits position = vs.toPdfUserUnits();
    // The expected values are written with three decimals, hence the tolerance.
    QVERIFY2(qAbs(position.x1 - expected.left()) < 1e-3, qPrintable(QString::number(position.x1)));
    QVERIFY2(qAbs(position.x2 - expected.right()) < 1e-3, qPrintable(QString::number(position.x2)));
    // y1 belongs to the upper edge and is the larger value, which is why it is compared with
    // bottom(), the larger y of the QRectF.
    QVERIFY2(qAbs(position.y1 - expected.bottom()) < 1e-3, qPrintable(QString::number(position.y1)));
    QVERIFY2(qAbs(position.y2 - expected.top()) < 1e-3, qPrintable(QString::number(position.y2)));
}

void VisualSignatureTest::renderedStates()
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
    QVERIFY(QDir().mkpath(folder));
    // The ratio is part of the file name, so runs at different ratios do not overwrite each
    // other's images.
    const QString suffix = QStringLiteral("-ratio%1.png").arg(expectedRatio());

    bool saved = true;
    const auto shot = [&](VisualSignature& signature, S state, const char* name) {
        signature.setState(state);
        const QImage image = render(signature);
        // save() stands before the flag in the condition, so every image is still written after an
        // earlier one failed. The result is collected because QVERIFY cannot be used in a lambda
        // that returns a value.
        saved = image.save(folder + QStringLiteral("/visualsignature-%1").arg(QLatin1String(name)) + suffix) && saved;
        return image;
    };

    VisualSignature small;
    draw(small, QRectF(40, 30, 45, 35), 200, 300);
    // 45 by 35 is below the minimum on both sides, so the area is red; in this state no buttons
    // are shown.
    const QImage tooSmall = shot(small, S::isBeingDrawn, "too-small");
    VisualSignature vs;
    draw(vs, QRectF(60, 50, 140, 80), 200, 300);
    const QImage drawn = shot(vs, S::drawn, "drawn");
    // Has to follow the drawn shot, since approved is refused from any other state.
    const QImage approved = shot(vs, S::approved, "approved");
    // moving can be entered from approved, and render adds no buttons for it. The same rectangle
    // without buttons is the baseline for the comparisons below.
    const QImage bare = shot(vs, S::moving, "moving");
    VisualSignature corner;
    draw(corner, QRectF(0, 0, 120, 70), 200, 300);
    shot(corner, S::drawn, "corner");
    QVERIFY(saved);

    // Each button covers its square in the drawn state; the handles are gone once approved (the
    // approve control overlaps a corner of the top-right one), and approve and next change their look.
    const double side = 25 * expectedRatio();
    for (const ButtonEntry& entry : buttons()) {
        const QRectF square(entry.get(vs)->getPosition(), QSizeF(side, side));
        QVERIFY2(changedShare(drawn, bare, square) > 0.4, entry.name);
        if (!entry.control) {
            // The limit allows for the controls that overlap a handle. By the layout at ratio 1,
            // approve covers about 5 by 13 units of the 25 by 25 handle, roughly a tenth.
            QVERIFY2(changedShare(approved, bare, square) < 0.25, entry.name);
            continue;
        }
        QVERIFY2(changedShare(approved, bare, square) > 0.4, entry.name);
        // remove uses the same image whether enabled or disabled, so its square must stay nearly
        // unchanged on approval.
        const bool newLook = QByteArray(entry.name) != "remove";
        QVERIFY2((changedShare(approved, drawn, square) > 0.1) == newLook, entry.name);
    }
    // Area samples between the page's text lines and away from the handles.
    const QColor red = tooSmall.pixelColor(75, 55);
    // Scene point (75, 55) lies between the bars that start at y 47 and 59, so the sample is the
    // area's tint over plain white.
    QVERIFY(red.red() > red.green() + 40 && red.red() > red.blue() + 40);
    // Scene point (110, 105) lies between the bars at 95 and 107 and left of the move handle,
    // which starts at x 120 even at ratio 2.
    const QColor area = drawn.pixelColor(110, 105);
    QVERIFY(area.blue() > area.red() + 20 && area != pageColour);
}

QTEST_MAIN(VisualSignatureTest)
#include "tst_visualsignature.moc"
