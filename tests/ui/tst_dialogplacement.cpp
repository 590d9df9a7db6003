/*
 * Tests the two calculations that place a dialog: over a parent window, and centred in a given
 * area. Both are checked with tables of plain numbers, and no dialog is shown. overParent()
 * returns only a position and depends on the screen, so its test first confirms the screen size
 * that the rows assume. centredIn() returns a rectangle and may also shrink the size to fit the
 * area.
 */
#include "tests/ui/dialogtestsupport.h"
#include "ui/dialogplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

using dialogtest::ParentWindow;

class DialogPlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void overParent_data();
    void overParent();
    void centredIn_data();
    void centredIn();
};

void DialogPlacementTest::overParent_data()
{
    QTest::addColumn<QPoint>("parentAt");
    QTest::addColumn<QSize>("parentHint");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("expected");
    // The offscreen screen offers 800 x 800 at the origin.
    // clang-format off
    QTest::newRow("over the middle, as computed") << QPoint(100, 40) << QSize(600, 400) << QSize(301, 201)
                                                  << QPoint(100 + 300 - 150, 40 + 200 - 100);
    // By the rule x would be 500 + 400 - 207 = 693, and the dialog would end at 1108. It is moved
    // left to 800 - 415 = 385, while y stays as computed.
    QTest::newRow("parent past the right edge") << QPoint(500, 100) << QSize(800, 450) << QSize(415, 128)
                                                << QPoint(800 - 415, 100 + 225 - 64);
    // The rule gives y = -300 + 200 - 100 = -200, which becomes 0; x fits and stays at 150.
    QTest::newRow("parent above the top") << QPoint(0, -300) << QSize(600, 400) << QSize(300, 200)
                                          << QPoint(150, 0);
    // Both directions need a move: the rule gives (-250, 800), and the lowest place for a height
    // of 200 is 600.
    QTest::newRow("parent past the bottom left") << QPoint(-400, 700) << QSize(600, 400) << QSize(300, 200)
                                                 << QPoint(0, 600);
    // 900 does not fit into 800 in either direction. The top left corner is then kept on the
    // screen, and the right and bottom edges run over.
    QTest::newRow("dialog larger than the screen") << QPoint(0, 0) << QSize(600, 400) << QSize(900, 900)
                                                   << QPoint(0, 0);
    // clang-format on
}

// Over the parent as the dialogs' own rule computes it, moved onto the screen's free area only where
// the rule would leave part of the dialog off it.
void DialogPlacementTest::overParent()
{
    QFETCH(QPoint, parentAt);
    QFETCH(QSize, parentHint);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, expected);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
    ParentWindow parent;
    // The position is computed from the size hint, so the parent is neither resized nor shown.
    parent.hint = parentHint;
    parent.move(parentAt);
    QCOMPARE(DialogPlacement::overParent(&parent, dialog.width(), dialog.height()), expected);
}

void DialogPlacementTest::centredIn_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("expected");
    // The test function repeats this area, so both have to change together. In the first row y is
    // 30 + 370 / 2 - 185 / 2 = 30 + 185 - 92, which gives the 93; halving the difference of the
    // heights instead would give 92.
    const QRect area(0, 30, 640, 370);
    // clang-format off
    QTest::newRow("fits") << QSize(486, 185) << QRect(77, 30 + 93, 486, 185);
    QTest::newRow("wider and taller than the area") << QSize(682, 398) << area;
    // Each direction is treated on its own: the width is cut from 760 to 640, while the height
    // stays 100 and is centred at 30 + 185 - 50.
    QTest::newRow("wider only") << QSize(760, 100) << QRect(0, 30 + 135, 640, 100);
    // clang-format on
}

void DialogPlacementTest::centredIn()
{
    QFETCH(QSize, size);
    QFETCH(QRect, expected);
    QCOMPARE(DialogPlacement::centredIn(size, QRect(0, 30, 640, 370)), expected);
}

QTEST_MAIN(DialogPlacementTest)
#include "tst_dialogplacement.moc"
