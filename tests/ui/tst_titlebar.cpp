/*
 * Tests the title bar widget by itself: which parts a mask leaves visible, how a press and the
 * moves after it become a move vector, which signals the buttons and a double click emit, and
 * which theme its images come from. Every test builds its own bar, so only the theme path is
 * shared; it is light from initTestCase on, and a test that changes it puts it back. Mouse input
 * goes either straight to a widget, which keeps fractional positions, or through the shown window,
 * where Qt chooses the receiving widget.
 */
#include "tests/ui/uitestsupport.h"
#include "ui/widgets/titlebar.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

// Lets the enum be a column type in the visibleElements data table.
Q_DECLARE_METATYPE(TitleBar::TitleBarElement)

namespace {

// visibleParts reports names in this order, so the expected lists in the data rows must follow it
// too.
const QStringList parts = {"iconLbl",       "centerInfo", "pipeOwner1Lbl", "pipesIconLbl",
                           "pipeOwner2Lbl", "minBtn",     "maxBtn",        "closeBtn"};

QStringList visibleParts(TitleBar& bar)
{
    QStringList visible;
    for (const QString& name : parts) {
        auto* widget = bar.findChild<QWidget*>(name);
        // isVisibleTo tells whether the part would show if the bar were shown, so the bar can stay
        // hidden; a part inside a hidden container counts as hidden. A name that is not found is
        // left out, so a comparison with the full list also proves that every part exists.
        if (widget && widget->isVisibleTo(&bar))
            visible << name;
    }
    return visible;
}

// Delivers the event synchronously and without the window system. The left button counts as held
// by default, so a MouseMove sent this way is a drag.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons = Qt::LeftButton)
{
    // In Qt a move event is caused by no button; the held ones are given in buttons alone.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// QIcon has no comparison of its own, so icons are compared by their pixels at one fixed size.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(12, 12)).toImage();
}

}

class TitleBarTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newBarShowsEverything();
    void visibleElements_data();
    void visibleElements();
    void pressPositionIsRounded_data();
    void pressPositionIsRounded();
    void dragEmitsPressMinusCurrent();
    void movesWithoutPressOrFromButtonsEmitNothing();
    void buttonsEmitTheirSignals_data();
    void buttonsEmitTheirSignals();
    void doubleClickUpdatesPressFirst();
    void maximizedIcon();
    void imagesComeFromTheThemeAtConstruction();
};

void TitleBarTest::initTestCase()
{
    // Set before the first bar is built, since a bar takes its images at construction.
    uitest::applyTheme(uitest::lightTheme);
}

void TitleBarTest::newBarShowsEverything()
{
    TitleBar bar;
    QCOMPARE(visibleParts(bar), parts);
    // Setting this mask on a new bar must change nothing: all eight parts stay visible.
    bar.setVisibleElements(static_cast<TitleBar::TitleBarElement>(0x111111));
    QCOMPARE(visibleParts(bar), parts);
    QCOMPARE(bar.objectName(), QString("TitleBar"));
    for (const char* name : {"minBtn", "maxBtn", "closeBtn"})
        QCOMPARE(bar.findChild<QPushButton*>(name)->property("titleBarBtn").toBool(), true);
}

void TitleBarTest::visibleElements_data()
{
    QTest::addColumn<TitleBar::TitleBarElement>("mask");
    QTest::addColumn<QStringList>("visible");
    QTest::newRow("dialogs: close only") << TitleBar::CloseBtn << QStringList{"closeBtn"};
    // The centre brings the first name with it, while the second name appears only together with
    // the pipes icon, as the next row shows.
    QTest::newRow("updater: icon, first name, close")
        << (TitleBar::IconLbl | TitleBar::CenterInfo | TitleBar::CloseBtn)
        << QStringList{"iconLbl", "centerInfo", "pipeOwner1Lbl", "closeBtn"};
    QTest::newRow("busy window: no buttons")
        << (TitleBar::IconLbl | TitleBar::CenterInfo | TitleBar::PipesIcon)
        << QStringList{"iconLbl", "centerInfo", "pipeOwner1Lbl", "pipesIconLbl", "pipeOwner2Lbl"};
    QTest::newRow("pipes without centre show nothing of it") << TitleBar::PipesIcon << QStringList{};
    QTest::newRow("centre alone shows the first name")
        << TitleBar::CenterInfo << QStringList{"centerInfo", "pipeOwner1Lbl"};
    QTest::newRow("window buttons") << (TitleBar::MinBtn | TitleBar::MaxBtn) << QStringList{"minBtn", "maxBtn"};
}

void TitleBarTest::visibleElements()
{
    QFETCH(TitleBar::TitleBarElement, mask);
    QFETCH(QStringList, visible);
    TitleBar bar;
    bar.setVisibleElements(mask);
    QCOMPARE(visibleParts(bar), visible);
    // Parts hidden by the first mask must come back, so hiding is reversible on the same bar.
    bar.setVisibleElements(static_cast<TitleBar::TitleBarElement>(0x111111));
    QCOMPARE(visibleParts(bar), parts);
}

void TitleBarTest::pressPositionIsRounded_data()
{
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QVector2D>("stored");
    QTest::newRow("halves up") << QPointF(10.6, 3.5) << QVector2D(11, 4);
    QTest::newRow("below halves down") << QPointF(10.4, 3.49) << QVector2D(10, 3);
    // Halves go away from zero on both sides: 3.5 becomes 4, -2.5 becomes -3 and -0.5 becomes -1.
    QTest::newRow("negative halves away from zero") << QPointF(-2.5, -0.5) << QVector2D(-3, -1);
}

void TitleBarTest::pressPositionIsRounded()
{
    QFETCH(QPointF, press);
    QFETCH(QVector2D, stored);
    TitleBar bar;
    // A bar that was never pressed reports the origin.
    QCOMPARE(bar.pressPosition(), QVector2D(0, 0));
    sendMouse(&bar, QEvent::MouseButtonPress, press);
    QCOMPARE(bar.pressPosition(), stored);
}

void TitleBarTest::dragEmitsPressMinusCurrent()
{
    TitleBar bar;
    QSignalSpy spy(&bar, SIGNAL(moveVectorEvent(QVector2D)));
    sendMouse(&bar, QEvent::MouseButtonPress, QPointF(10.2, 10.0));
    sendMouse(&bar, QEvent::MouseMove, QPointF(25.5, 3.6));
    QCOMPARE(spy.count(), 1);
    // Both ends are rounded before subtracting: the press (10.2, 10.0) is stored as (10, 10) and
    // the move to (25.5, 3.6) counts as (26, 4), giving (-16, 6). The vector points from the
    // cursor back to the press, so a drag to the right has a negative x.
    QCOMPARE(spy[0][0].value<QVector2D>(), QVector2D(10 - 26, 10 - 4));

    // A position set from outside replaces the pressed one for the moves that follow: (100, 5)
    // minus (40, 5) is (60, 0).
    bar.setPressPosition(QVector2D(100, 5));
    QCOMPARE(bar.pressPosition(), QVector2D(100, 5));
    sendMouse(&bar, QEvent::MouseMove, QPointF(40, 5));
    QCOMPARE(spy[1][0].value<QVector2D>(), QVector2D(60, 0));
}

void TitleBarTest::movesWithoutPressOrFromButtonsEmitNothing()
{
    TitleBar bar;
    bar.resize(600, 48);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QWindow* window = bar.windowHandle();
    QSignalSpy spy(&bar, SIGNAL(moveVectorEvent(QVector2D)));
    // No button has been pressed yet, so hovering over the bar must not move anything.
    QTest::mouseMove(window, QPoint(200, 20));
    QTest::mouseMove(window, QPoint(250, 25));
    QCOMPARE(spy.count(), 0);

    auto* close = bar.findChild<QPushButton*>("closeBtn");
    // Events sent to the window need window coordinates, so the button's centre is mapped into the
    // bar, which is the window here.
    const QPoint onButton = close->mapTo(&bar, close->rect().center());
    // A drag that starts on a button belongs to the button, even when the cursor then leaves it
    // for the bar.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onButton);
    QTest::mouseMove(window, QPoint(200, 10));
    QTest::mouseMove(window, QPoint(150, 12));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
    QCOMPARE(spy.count(), 0);

    // The same kind of drag started on the bar itself does emit, which proves that the zero counts
    // above are not due to events failing to arrive. (200, 20) minus (150, 12) gives (50, 8).
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
    QTest::mouseMove(window, QPoint(150, 12));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].value<QVector2D>(), QVector2D(50, 8));
}

void TitleBarTest::buttonsEmitTheirSignals_data()
{
    // clang-format off
    QTest::addColumn<QString>("button");
    // Holds the text made by the SIGNAL macro, which QSignalSpy accepts once it is turned back
    // into a C string.
    QTest::addColumn<QString>("signal");
    QTest::newRow("close") << "closeBtn" << SIGNAL(closeBtnClicked());
    QTest::newRow("maximize") << "maxBtn" << SIGNAL(maximizeBtnClicked());
    QTest::newRow("minimize") << "minBtn" << SIGNAL(minimalizeBtnClicked());
    // clang-format on
}

void TitleBarTest::buttonsEmitTheirSignals()
{
    QFETCH(QString, button);
    QFETCH(QString, signal);
    TitleBar bar;
    QSignalSpy spy(&bar, signal.toLatin1().constData());
    // A single click on a button must not also count as a double click on the bar.
    QSignalSpy others(&bar, SIGNAL(doubleClickedEvent()));
    QTest::mouseClick(bar.findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(others.count(), 0);
}

void TitleBarTest::doubleClickUpdatesPressFirst()
{
    TitleBar bar;
    bar.resize(600, 48);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QVector2D pressAtDoubleClick;
    // Reads the position while the signal is being emitted, so the check fails if the bar stores
    // it only afterwards.
    connect(&bar, &TitleBar::doubleClickedEvent, this, [&] { pressAtDoubleClick = bar.pressPosition(); });
    QSignalSpy spy(&bar, SIGNAL(doubleClickedEvent()));
    QTest::mouseDClick(bar.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 17));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(pressAtDoubleClick, QVector2D(120, 17));
}

void TitleBarTest::maximizedIcon()
{
    TitleBar bar;
    auto* max = bar.findChild<QPushButton*>("maxBtn");
    const QImage maximize = iconImage(QIcon(uitest::lightTheme + "/maximize"));
    const QImage restore = iconImage(QIcon(uitest::lightTheme + "/restore"));
    // If the two theme images were equal, the comparisons below would pass whatever icon the
    // button had.
    QVERIFY(maximize != restore);
    QCOMPARE(iconImage(max->icon()), maximize);
    bar.setMaximized(true);
    QCOMPARE(iconImage(max->icon()), restore);
    bar.setMaximized(false);
    QCOMPARE(iconImage(max->icon()), maximize);
}

void TitleBarTest::imagesComeFromTheThemeAtConstruction()
{
    UiTheme::setPath(uitest::darkTheme);
    TitleBar dark;
    // Switched back before any check, because a failing check leaves the function and would keep
    // the dark path for later tests. It also shows that the finished bar keeps its dark images
    // when the path changes.
    UiTheme::setPath(uitest::lightTheme);
    const QImage darkClose = iconImage(QIcon(uitest::darkTheme + "/close"));
    // Guards the next comparison: it proves something only if the two themes' close images differ.
    QVERIFY(darkClose != iconImage(QIcon(uitest::lightTheme + "/close")));
    QCOMPARE(iconImage(dark.findChild<QPushButton*>("closeBtn")->icon()), darkClose);
    QCOMPARE(dark.findChild<QLabel*>("iconLbl")->pixmap().size(), QSize(151, 38));
    QCOMPARE(dark.findChild<QLabel*>("pipesIconLbl")->pixmap().toImage(),
             QPixmap(uitest::darkTheme + "/connection").toImage());
}

QTEST_MAIN(TitleBarTest)
#include "tst_titlebar.moc"
