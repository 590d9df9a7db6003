/*
 * Checks GraphicsImageViewer, the view that shows one page image at a zoom, with overlaid buttons
 * for the previous and next page and a placeholder for documents that cannot be displayed. A test
 * usually makes a DocItem and a viewertest::Window around a generated image, opens it at a fixed
 * size, calls showPage() with a zoom and then reads scene, scroll bars and button style sheets.
 * Scene sizes count in device pixels, so the expected numbers depend on the pixel ratio read once
 * in initTestCase(). Changes that come by timer or layout are polled with the QTRY macros, the
 * others are compared at once. Wheel events, the placeholder's layout and the effect of the object
 * name on the theme have tests of their own.
 */
#include "core/appexception.h"
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "tests/ui/viewertestsupport.h"

#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>

using viewertest::pageImage;

namespace {

// Index 0 is the previous button and 1 the next one. Searching direct children only keeps out
// buttons nested deeper, which would shift the indexes.
QPushButton* pageButton(GraphicsImageViewer& viewer, int index)
{
    return viewer.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly).value(index);
}

bool isHighlighted(QPushButton* button)
{
    return button->styleSheet().contains(QLatin1String("background-color: rgba(255,255,255,160); }"));
}

// Looks at the start of the sheet because the hover rule further on sets a background colour too;
// the first rule is the one for a button at rest.
bool isTransparent(QPushButton* button)
{
    return button->styleSheet().startsWith(QLatin1String("QPushButton { background-color: rgba(255,255,255,0); }"));
}

// A parent that records the wheel events its child leaves to it, as the signing window does.
class WheelSink : public QWidget
{
public:
    // Counts only what the viewer passed on; events it handles itself never arrive here.
    int received = 0;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        ++received;
        event->accept();
    }
};

}

class GraphicsImageViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void interfaceTexts();
    void geometry_data();
    void geometry();
    void zoomWithoutPageIsOnlyStored();
    void nullDocumentLeavesScene();
    void background_data();
    void background();
    void shortPageHighlightsBothButtonsThenFades();
    void wideShortPageKeepsNextButtonAboveScrollBar();
    void buttonsFollowScrollPosition();
    void disabledButtonsStayHidden();
    void ctrlWheelIsLeftToTheWindow();
    void placeholder_data();
    void placeholder();
    void objectNameReachesTheScrollBar();

private:
    qreal _ratio = 1;
};

void GraphicsImageViewerTest::initTestCase()
{
    // The placeholder test compares English texts, so the run stops here when the translation
    // cannot be loaded.
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    _ratio = GraphicsImageViewer::getPixelRatio();
    qInfo() << "device pixel ratio" << _ratio;
}

// Runs before every test function and every data row, so a test that switches to the dark theme
// does not affect the next one.
void GraphicsImageViewerTest::init()
{
    uitest::applyTheme(uitest::lightTheme);
}

void GraphicsImageViewerTest::interfaceTexts()
{
    // The signing window connects these by their texts.
    const QMetaObject& meta = GraphicsImageViewer::staticMetaObject;
    QStringList signalTexts;
    QStringList slotTexts;
    // Starting at methodOffset() skips what QGraphicsView and its bases declare. The lists are
    // compared in order, so moving a declaration in the class fails this test as well as renaming
    // one.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalTexts << QString::fromLatin1(method.methodSignature());
        else if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            slotTexts << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(signalTexts, QStringList({"previousPage()", "nextPage()", "visualSignatureDrawn()", "approveClicked()",
                                       "removeClicked()", "nextDocThatNeedsVisualSignatureClicked()"}));
    QCOMPARE(slotTexts, QStringList({"objectNameChanged(QString)", "hidePageBtns()",
                                     "verticalScrollbarValueChanged(int)", "updateVisualSignature()"}));

    GraphicsImageViewer viewer;
    // Connects by text as well, so a changed signature shows up here too.
    QSignalSpy previous(&viewer, SIGNAL(previousPage()));
    QSignalSpy next(&viewer, SIGNAL(nextPage()));
    viewer.setPreviousPageButtonEnabled(true);
    viewer.setNextPageButtonEnabled(true);
    // click() needs an enabled button but not a visible one, so the viewer is never shown in this
    // test.
    pageButton(viewer, 0)->click();
    QCOMPARE(previous.count(), 1);
    QCOMPARE(next.count(), 0);
    pageButton(viewer, 1)->click();
    QCOMPARE(next.count(), 1);
}

void GraphicsImageViewerTest::geometry_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("viewport");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QRectF>("sceneRect");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("fitWidth");
    QTest::addColumn<double>("fitHeight");
    QTest::addColumn<double>("fitPage");
    // clang-format off
    QTest::newRow("1: 600x800 at 2") << 1.0 << QSize(600, 800) << QSize(830, 630) << 2.0 << QRectF(0, 0, 1230, 1630) << 7.5 << 800.0 / 600 << 0.75 << 0.75;
    // Traced: the scene is the page plus 30 each way, 800 + 30 by 600 + 30. The offset is 15
    // divided by the zoom, here 15. Fitting leaves 30 of the viewport free: (830 - 30) / 800 is 1
    // for the width and (630 - 30) / 600 is 1 for the height.
    QTest::newRow("1: 800 wide in 830") << 1.0 << QSize(800, 600) << QSize(830, 630) << 1.0 << QRectF(0, 0, 830, 630) << 15.0 << 1.0 << 1.0 << 1.0;
    // Here the two fits differ: (990 - 30) / 800 is 1.2 and (510 - 30) / 600 is 0.8. The whole
    // page fits only at the smaller one. At zoom 0.5 the offset doubles to 30.
    QTest::newRow("1: width 1.2, height 0.8") << 1.0 << QSize(800, 600) << QSize(990, 510) << 0.5 << QRectF(0, 0, 430, 330) << 30.0 << 1.2 << 0.8 << 0.8;
    // At ratio 2 the same viewport holds twice the device pixels, so the fits double: (830 - 30) *
    // 2 / 600 and (630 - 30) * 2 / 800. Scene and offset stay as at ratio 1.
    QTest::newRow("2: 600x800 at 2") << 2.0 << QSize(600, 800) << QSize(830, 630) << 2.0 << QRectF(0, 0, 1230, 1630) << 7.5 << 1600.0 / 600 << 1.5 << 1.5;
    QTest::newRow("2: 800 wide in 830") << 2.0 << QSize(800, 600) << QSize(830, 630) << 1.0 << QRectF(0, 0, 830, 630) << 15.0 << 2.0 << 2.0 << 2.0;
    QTest::newRow("2: width 2.4, height 1.6") << 2.0 << QSize(800, 600) << QSize(990, 510) << 0.5 << QRectF(0, 0, 430, 330) << 30.0 << 2.4 << 1.6 << 1.6;
    // clang-format on
}

void GraphicsImageViewerTest::geometry()
{
    QFETCH(qreal, ratio);
    QFETCH(QSize, image);
    QFETCH(QSize, viewport);
    QFETCH(double, zoom);
    QFETCH(QRectF, sceneRect);
    QFETCH(double, offset);
    QFETCH(double, fitWidth);
    QFETCH(double, fitHeight);
    QFETCH(double, fitPage);
    // The ratio belongs to the screen the test runs on and cannot be set per row, so half of the
    // table is skipped on each run.
    if (ratio != _ratio)
        QSKIP("a row for the other device pixel ratio");

    // Declared before the window that gets its address, and so destroyed after it.
    DocItem document;
    viewertest::Window window(pageImage(image.width(), image.height()), &document);
    GraphicsImageViewer& viewer = window.viewer;
    QVERIFY(window.open(viewer.size()));
    viewertest::setViewportSize(viewer, viewport);
    QCOMPARE(viewer.viewport()->size(), viewport);
    // Undoes the device scaling, so that one scene unit is one device pixel: at ratio 2 the view
    // shrinks the scene by half.
    QCOMPARE(viewer.transform(), QTransform::fromScale(1 / ratio, 1 / ratio));

    window.showPage(zoom);
    QGraphicsPixmapItem* page = viewertest::pageItem(viewer);
    QVERIFY(page);
    QCOMPARE(viewer.sceneRect(), sceneRect);
    // The offset is in the item's own units and is scaled with it: 7.5 at zoom 2 lands at 15 in
    // the scene.
    QCOMPARE(page->offset(), QPointF(offset, offset));
    QCOMPARE(page->scale(), zoom);
    // The page starts 15 scene units right of and below the origin.
    QCOMPARE(page->mapToScene(page->offset()), QPointF(15, 15));
    QCOMPARE(page->transformationMode(), Qt::SmoothTransformation);
    QCOMPARE(viewer.getZoom(), zoom);

    // Fits such as 800 / 600 have no exact binary value, hence the tolerance instead of equality.
    QVERIFY(qAbs(viewer.getFitWidthZoom() - fitWidth) < 1e-9);
    QVERIFY(qAbs(viewer.getFitHeightZoom() - fitHeight) < 1e-9);
    viewer.zoomToPage();
    QVERIFY(qAbs(viewer.getZoom() - fitPage) < 1e-9);
    viewer.zoomToWidth();
    QVERIFY(qAbs(viewer.getZoom() - fitWidth) < 1e-9);
    // A fitted page fills the viewport's width but for 30 device-independent pixels.
    QVERIFY(qAbs((viewer.sceneRect().width() - 30) / ratio - (viewport.width() - 30)) < 1e-6);
    viewer.resetZoom();
    QCOMPARE(viewer.getZoom(), 1.0);
    QCOMPARE(viewer.sceneRect(), QRectF(0, 0, image.width() + 30, image.height() + 30));

    // A new page comes at scale 1 until the next zoom.
    viewer.setImage(pageImage(image.width(), image.height()), &document);
    QCOMPARE(viewertest::pageItem(viewer)->scale(), 1.0);
    QCOMPARE(viewertest::pageItem(viewer)->offset(), QPointF(0, 0));
}

void GraphicsImageViewerTest::zoomWithoutPageIsOnlyStored()
{
    GraphicsImageViewer viewer;
    const QBrush brush = viewer.backgroundBrush();
    viewer.setZoom(2.5);
    QCOMPARE(viewer.getZoom(), 2.5);
    QVERIFY(viewer.scene()->items().isEmpty());
    QCOMPARE(viewer.backgroundBrush(), brush);
    // Without a page there is no size to fit, so both calls must leave the stored 2.5 alone.
    viewer.zoomToWidth();
    viewer.zoomToPage();
    QCOMPARE(viewer.getZoom(), 2.5);
}

void GraphicsImageViewerTest::nullDocumentLeavesScene()
{
    DocItem document;
    viewertest::Window window(pageImage(600, 800), &document);
    window.showPage(1.0);
    QGraphicsPixmapItem* page = viewertest::pageItem(window.viewer);
    const QRectF sceneRect = window.viewer.sceneRect();
    // Has to be announced before the call: the expected critical message is then swallowed, and
    // the test fails if it never comes.
    QTest::ignoreMessage(QtCriticalMsg, "VS - The argument document is missing.");
    try {
        window.viewer.setImage(pageImage(100, 100), nullptr);
        // Reached only if nothing was thrown; QFAIL records the failure and returns from the test,
        // so the catch below does not see it.
        QFAIL("setImage took a null document");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), QString("The argument document is missing."));
        QVERIFY(e.generalMessageExists());
    }
    QCOMPARE(window.viewer.scene()->items().size(), 1);
    // Compares the item's address: the old page must still be there, not a new item with the same
    // look. The document therefore has to be checked before the scene is cleared.
    QCOMPARE(viewertest::pageItem(window.viewer), page);
    QCOMPARE(window.viewer.sceneRect(), sceneRect);
}

void GraphicsImageViewerTest::background_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QColor>("page");
    QTest::addColumn<QColor>("placeholder");
    // Only the light theme tells a page from the placeholder by its background; the dark one uses
    // the same grey for both.
    QTest::newRow("light") << uitest::lightTheme << QColor("#999") << QColor("#f6f6f6");
    QTest::newRow("dark") << uitest::darkTheme << QColor(54, 54, 54) << QColor(54, 54, 54);
}

void GraphicsImageViewerTest::background()
{
    QFETCH(QString, theme);
    QFETCH(QColor, page);
    QFETCH(QColor, placeholder);
    uitest::applyTheme(theme);
    DocItem document;
    viewertest::Window window(pageImage(600, 800), &document);
    window.showPage(1.0);
    QCOMPARE(window.viewer.backgroundBrush().color(), page);
    window.viewer.displayUnviewablePage(false);
    QCOMPARE(window.viewer.backgroundBrush().color(), placeholder);
    // Going back to a page must also bring back the page's background, so the brush is set on each
    // change of content.
    window.showPage(1.0);
    QCOMPARE(window.viewer.backgroundBrush().color(), page);
}

void GraphicsImageViewerTest::shortPageHighlightsBothButtonsThenFades()
{
    DocItem document;
    viewertest::Window window(pageImage(300, 200), &document);
    GraphicsImageViewer& viewer = window.viewer;
    QVERIFY(window.open(QSize(600, 500)));
    QPushButton* previous = pageButton(viewer, 0);
    QPushButton* next = pageButton(viewer, 1);
    viewer.setPreviousPageButtonEnabled(true);
    viewer.setNextPageButtonEnabled(true);
    window.showPage(1.0);
    // With an empty scroll range the view is at the top and at the bottom at once, which is why
    // both buttons are highlighted.
    QCOMPARE(viewer.verticalScrollBar()->minimum(), viewer.verticalScrollBar()->maximum());
    QVERIFY(previous->isVisible());
    QVERIFY(next->isVisible());
    QVERIFY(isHighlighted(previous));
    QVERIFY(isHighlighted(next));
    QVERIFY(previous->styleSheet().contains(uitest::lightTheme + "/previousBig"));
    QVERIFY(next->styleSheet().contains(uitest::lightTheme + "/nextBig"));

    // The page fits: no horizontal scroll bar, and the next button sits on the view's lower edge.
    const int width = viewer.width() - viewer.verticalScrollBar()->width();
    // isVisibleTo() asks whether the bar would show along with the viewer, whatever the state of
    // the windows above it.
    QVERIFY(!viewer.horizontalScrollBar()->isVisibleTo(&viewer));
    QCOMPARE(previous->geometry(), QRect(0, 0, width, previous->height()));
    // The next button hangs from the lower edge: in a view 500 high, a button of 80 starts at 420.
    // Both buttons end where the vertical scroll bar begins.
    QCOMPARE(next->geometry(), QRect(0, viewer.height() - next->height(), width, next->height()));
    QVERIFY(previous->height() >= 80);

    // The highlight goes by itself after a while, so the style is polled rather than read once.
    QTRY_VERIFY(isTransparent(next) && isTransparent(previous));
    // Still there on hover and clickable.
    QVERIFY(previous->isVisible());
    QVERIFY(next->isVisible());
    QVERIFY(next->styleSheet().contains("QPushButton:hover { image: url(" + uitest::lightTheme
                                        + "/nextBig);background-color: rgba(255,255,255,96); }"));
    QSignalSpy nextPage(&viewer, &GraphicsImageViewer::nextPage);
    // A faded button must still take the click and send nextPage, although it draws nothing at
    // rest.
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(nextPage.count(), 1);
}

void GraphicsImageViewerTest::wideShortPageKeepsNextButtonAboveScrollBar()
{
    DocItem document;
    viewertest::Window window(pageImage(1500, 200), &document);
    GraphicsImageViewer& viewer = window.viewer;
    QVERIFY(window.open(QSize(600, 500)));
    QPushButton* next = pageButton(viewer, 1);
    viewer.setNextPageButtonEnabled(true);
    window.showPage(1.0);
    const QScrollBar* bar = viewer.horizontalScrollBar();
    QTRY_VERIFY(bar->isVisibleTo(&viewer));
    QVERIFY(bar->maximum() > bar->minimum());
    QVERIFY(next->isVisible());
    // bottom() is the last row inside the button, so one is added to get its lower edge, which has
    // to meet the top of the scroll bar.
    QTRY_COMPARE(next->geometry().bottom() + 1, viewer.height() - bar->height());
    // Zoomed out until it fits, the bar goes and the button comes down to the edge.
    viewer.setZoom(0.3);
    // At 0.3 the page is 450 wide and the scene 480, less than the view's 600, so there is nothing
    // left to scroll sideways.
    QTRY_VERIFY(!bar->isVisibleTo(&viewer));
    QTRY_COMPARE(next->geometry().bottom() + 1, viewer.height());
}

// With a page of 2000 in a view of 400 the two ends are apart: the top shows only the previous
// button, the bottom only the next one, and the middle neither.
void GraphicsImageViewerTest::buttonsFollowScrollPosition()
{
    DocItem document;
    viewertest::Window window(pageImage(300, 2000), &document);
    GraphicsImageViewer& viewer = window.viewer;
    QVERIFY(window.open(QSize(500, 400)));
    QPushButton* previous = pageButton(viewer, 0);
    QPushButton* next = pageButton(viewer, 1);
    viewer.setPreviousPageButtonEnabled(true);
    viewer.setNextPageButtonEnabled(true);
    window.showPage(1.0);
    viewer.scrollToTop();
    QVERIFY(previous->isVisible());
    QVERIFY(isHighlighted(previous));
    QVERIFY(!next->isVisible());
    // The hidden button is reset to its resting style too, so no old highlight is left for when it
    // comes back.
    QVERIFY(isTransparent(next));

    viewer.scrollToBottom();
    QCOMPARE(viewer.verticalScrollBar()->value(), viewer.verticalScrollBar()->maximum());
    QVERIFY(!previous->isVisible());
    QVERIFY(next->isVisible());
    QVERIFY(isHighlighted(next));

    viewer.verticalScrollBar()->setValue(viewer.verticalScrollBar()->maximum() / 2);
    QVERIFY(!previous->isVisible());
    QVERIFY(!next->isVisible());
}

void GraphicsImageViewerTest::disabledButtonsStayHidden()
{
    DocItem document;
    viewertest::Window window(pageImage(300, 200), &document);
    GraphicsImageViewer& viewer = window.viewer;
    QVERIFY(window.open(QSize(600, 500)));
    QPushButton* previous = pageButton(viewer, 0);
    QPushButton* next = pageButton(viewer, 1);
    window.showPage(1.0);
    // Both ends are visited because either would bring up its button if that were enabled.
    viewer.scrollToTop();
    viewer.scrollToBottom();
    QVERIFY(!previous->isVisible());
    QVERIFY(!next->isVisible());

    viewer.setNextPageButtonEnabled(true);
    // Works out the buttons again from the scroll position. Disabling, further down, hides the
    // button at once, and a later update must not bring it back.
    viewer.updatePageButtons();
    QVERIFY(next->isVisible());
    QVERIFY(!previous->isVisible());
    viewer.setNextPageButtonEnabled(false);
    QVERIFY(!next->isVisible());
    viewer.updatePageButtons();
    QVERIFY(!next->isVisible());
}

void GraphicsImageViewerTest::ctrlWheelIsLeftToTheWindow()
{
    // Declared first and so destroyed last: addWidget() makes the viewer a child of the sink, and
    // a parent deletes the children it still has, so the viewer must be gone by then.
    WheelSink sink;
    auto* layout = new QVBoxLayout(&sink);
    DocItem document;
    viewertest::Window window(pageImage(300, 3000), &document);
    GraphicsImageViewer& viewer = window.viewer;
    layout->addWidget(&viewer);
    sink.resize(500, 400);
    sink.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sink));
    window.showPage(1.0);
    viewer.scrollToTop();
    QScrollBar* bar = viewer.verticalScrollBar();

    // Sends one wheel step to the viewport with the given modifiers held, both in the keyboard
    // state and in the event itself.
    const auto turn = [&](Qt::KeyboardModifiers held) {
        // The viewer reads the keyboard state of the application, which key events set.
        QTest::keyPress(sink.windowHandle(), Qt::Key_Control, held);
        const QPointF at(100, 100);
        // An angle delta of -120 is one notch of a common wheel, turned so that the view scrolls
        // down.
        QWheelEvent event(at, viewer.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, held,
                          Qt::NoScrollPhase, false);
        // As from the window system: only such wheel events go on to the parent when ignored.
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(viewer.viewport(), &event);
        // Released with no modifiers so that the keyboard state is clean for the next turn.
        QTest::keyRelease(sink.windowHandle(), Qt::Key_Control, Qt::NoModifier);
    };

    turn(Qt::ControlModifier);
    // With Ctrl alone the bar stays put and the parent gets the event. With Shift added, or with
    // nothing held, the viewer scrolls and the parent's count stays at 1.
    QCOMPARE(bar->value(), bar->minimum());
    QCOMPARE(sink.received, 1);

    turn(Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(bar->value() > bar->minimum());
    QCOMPARE(sink.received, 1);

    viewer.scrollToTop();
    turn(Qt::NoModifier);
    QVERIFY(bar->value() > bar->minimum());
    QCOMPARE(sink.received, 1);
    // The wheel's scrolling takes the page buttons along.
    viewer.setPreviousPageButtonEnabled(true);
    viewer.scrollToTop();
    QVERIFY(pageButton(viewer, 0)->isVisible());
    turn(Qt::NoModifier);
    // One notch leaves the top, so the button shown there has to go without any call to
    // updatePageButtons() from outside.
    QVERIFY(!pageButton(viewer, 0)->isVisible());
}

void GraphicsImageViewerTest::placeholder_data()
{
    QTest::addColumn<bool>("viewOnly");
    QTest::addColumn<QStringList>("texts");
    // The warning about signing is the only difference: a view-only window has two texts, a
    // signing one three.
    QTest::newRow("view only") << true
                               << QStringList({"This document cannot be displayed.",
                                               "Its content can be viewed only in an application made for its type."});
    QTest::newRow("signing") << false
                             << QStringList({"This document cannot be displayed.",
                                             "Its content can be viewed only in an application made for its type.",
                                             "Sign it only if you know its content from another source."});
}

void GraphicsImageViewerTest::placeholder()
{
    QFETCH(bool, viewOnly);
    QFETCH(QStringList, texts);
    DocItem document;
    viewertest::Window window(pageImage(600, 800), &document);
    GraphicsImageViewer& viewer = window.viewer;
    window.showPage(1.5);
    viewer.displayUnviewablePage(viewOnly);
    // The placeholder leaves the stored zoom untouched.
    QCOMPARE(viewer.getZoom(), 1.5);

    QList<QGraphicsProxyWidget*> proxies;
    QGraphicsPixmapItem* icon = nullptr;
    // Ascending order follows the stacking, which for siblings of equal z is the order of
    // insertion, so the proxies line up with the expected texts.
    for (QGraphicsItem* item : viewer.scene()->items(Qt::AscendingOrder)) {
        if (auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item))
            proxies << proxy;
        else
            icon = qgraphicsitem_cast<QGraphicsPixmapItem*>(item);
    }
    QCOMPARE(proxies.size(), texts.size());
    QVERIFY(icon);
    const int side = icon->pixmap().width();
    QCOMPARE(icon->pixmap().size(), QSize(side, side));
    QCOMPARE(icon->pos(), QPointF(0, 0));

    // Sums up what the icon's side should be: text height plus 5 for each label. Three texts 17
    // high give 3 * 22, an icon of 66 by 66.
    int textHeights = 0;
    qreal widest = 0;
    // The scene counts device pixels, so the margin grows with the ratio: 15 at ratio 1, 30 at
    // ratio 2.
    const int margin = static_cast<int>(15 * _ratio);
    for (int k = 0; k < proxies.size(); ++k) {
        auto* label = qobject_cast<QLabel*>(proxies.at(k)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), texts.at(k));
        QCOMPARE(label->property("cascade").toString(), k == 0 ? QString("2") : QString("3"));
        const QFontMetrics metrics(label->font());
        QCOMPARE(label->width(), metrics.horizontalAdvance(label->text()) + 10);
        textHeights += metrics.boundingRect(label->text()).height() + 5;
        QCOMPARE(proxies.at(k)->pos().x(), qreal(side + margin));
        // Centres label k on the k-th third of the icon, in whole numbers: with a side of 66 and
        // labels 20 high, y is 11 - 10 = 1, then 23 and 45.
        QCOMPARE(proxies.at(k)->pos().y(),
                 qreal(int((side / 6) - proxies.at(k)->size().height() / 2 + k * (side / 3))));
        // Leaves out the heading at k = 0, which does not count for the scene's width.
        if (k > 0)
            widest = qMax(widest, proxies.at(k)->size().width());
    }
    QCOMPARE(side, textHeights);
    // The labels sit beside the icon, centred on its thirds; only the content and warning texts count for the width.
    QCOMPARE(viewer.sceneRect(), QRectF(0, 0, widest + side + margin, side + 2 * margin));

    // The placeholder is not a page that can be fitted, so the zoom must stay at 1.5.
    viewer.zoomToWidth();
    QCOMPARE(viewer.getZoom(), 1.5);
    window.showPage(1.0);
    QVERIFY(viewertest::pageItem(viewer));
    // The new page replaces the placeholder's scene rectangle as well: 600 + 30 by 800 + 30.
    QCOMPARE(viewer.sceneRect(), QRectF(0, 0, 630, 830));
}

void GraphicsImageViewerTest::objectNameReachesTheScrollBar()
{
    // The dark theme gives the page view's vertical scroll bar its own grey, by the view's object name,
    // which the window's form sets after the viewer is built.
    uitest::applyTheme(uitest::darkTheme);
    GraphicsImageViewer viewer;
    // Nothing is loaded, so without this policy there would be no scroll bar to look at.
    viewer.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewer.resize(300, 200);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QScrollBar* bar = viewer.verticalScrollBar();
    // Draws the bar into an image and reads a pixel at its left edge, away from the ends.
    const auto border = [bar] { return bar->grab().toImage().pixelColor(0, bar->height() / 2); };
    QCOMPARE(border(), QColor(27, 27, 27));
    // Set after the viewer is shown on purpose: Qt does not apply style sheet rules again when an
    // object name changes, so the new grey appears only if the viewer reacts to the change and has
    // its bar restyled.
    viewer.setObjectName("graphicsViewer");
    QCOMPARE(border(), QColor(130, 130, 130));
}

QTEST_MAIN(GraphicsImageViewerTest)
#include "tst_graphicsimageviewer.moc"
