/*
 * Checks a graphics scene that draws a ring of bars and turns them step by step. The tests build a
 * ring on the stack or heap, collect its items through the static helper bars(), and compare
 * geometry, colours and rotation with fixed numbers. A bar's place in the ring is read from the
 * number at the end of its "id" property, because the scene's item order is not relied on.
 * Rotation is driven in two ways: directly through advance(), and by letting the event loop run.
 */
#include "tests/ui/uitestsupport.h"
#include "ui/widgets/circleanimation.h"

#include <QGraphicsView>
#include <QPointer>
#include <QtTest>

class CircleAnimationTest : public QObject
{
    Q_OBJECT

private slots:
    void bars_data();
    void bars();
    void ringGeometry();
    void themeColours_data();
    void themeColours();
    void turnsOnItsOwn();
    void scaleHidesAndShows();
    void diesWithParent();

private:
    // Stands outside the slots section, so Qt Test does not run it as a test. It shares its name
    // with the slot bars() and is told apart by its argument.
    static QList<BasicGraphicsAnimItem*> bars(CircleAnimation& ring);
};

QList<BasicGraphicsAnimItem*> CircleAnimationTest::bars(CircleAnimation& ring)
{
    QList<BasicGraphicsAnimItem*> result;
    // An item of another type gives a null entry instead of being left out, so the size of the
    // list still equals the number of items in the scene.
    for (QGraphicsItem* item : ring.items(Qt::AscendingOrder))
        result.append(dynamic_cast<BasicGraphicsAnimItem*>(item));
    return result;
}

void CircleAnimationTest::bars_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<qreal>>("rotations");
    QTest::addColumn<qreal>("step");
    QTest::newRow("ten bars") << 10 << QList<qreal>{0, 36, 72, 108, 144, 180, 216, 252, 288, 324} << 36.0;
    // The step is 360 / 7 in whole degrees, which is 51. Seven bars then cover 357 degrees, and
    // the gap between the last and the first is 54 instead of 51.
    QTest::newRow("seven: integer step leaves a gap") << 7 << QList<qreal>{0, 51, 102, 153, 204, 255, 306} << 51.0;
    // A count of zero or less gives an empty ring, so the step in these two rows is not used.
    QTest::newRow("none") << 0 << QList<qreal>{} << 0.0;
    QTest::newRow("negative") << -3 << QList<qreal>{} << 0.0;
    // In whole numbers 360 / 361 is 0: the 361 bars lie on top of each other and advance() leaves
    // them where they are.
    QTest::newRow("above 360: no turn") << 361 << QList<qreal>(361, 0.0) << 0.0;
}

void CircleAnimationTest::bars()
{
    QFETCH(int, count);
    QFETCH(QList<qreal>, rotations);
    QFETCH(qreal, step);
    CircleAnimation ring(nullptr, QSizeF(32, 32), count);
    QList<BasicGraphicsAnimItem*> items = bars(ring);
    // The sizes have to agree first, since the loops below index `rotations` with positions from
    // `items`.
    QCOMPARE(items.size(), rotations.size());
    // "circleItem" has 10 characters, so mid(10) leaves the number. The comparison is numeric
    // because as text "circleItem10" would come before "circleItem2".
    std::sort(items.begin(), items.end(), [](auto* a, auto* b) {
        return a->property("id").toString().mid(10).toInt() < b->property("id").toString().mid(10).toInt();
    });
    for (int i = 0; i < items.size(); ++i) {
        QVERIFY(items[i]);
        QCOMPARE(items[i]->objectName(), QString("animItem"));
        QCOMPARE(items[i]->property("id").toString(), QString("circleItem%1").arg(i));
        QCOMPARE(items[i]->rotation(), rotations[i]);
    }
    // One advance() turns a bar by one step. The angle is not wrapped at 360: with ten bars the
    // last one goes from 324 to 396.
    ring.advance();
    ring.advance();
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(items[i]->rotation(), rotations[i] + 2 * step);
}

void CircleAnimationTest::ringGeometry()
{
    CircleAnimation ring(nullptr, QSizeF(32, 32), 10);
    for (BasicGraphicsAnimItem* bar : bars(ring)) {
        // For a size of 32 and ten bars, the bar is 32 / 4 = 8 long and 32 / 10 = 3.2 thick. It
        // turns around a point half the size away, at 16, and at half its own thickness, 1.6.
        QCOMPARE(bar->path().boundingRect(), QRectF(0, 0, 8, 3.2));
        QCOMPARE(bar->transformOriginPoint(), QPointF(16, 1.6));
        // The bar is both a widget and a graphics item, so the base has to be named. Its widget
        // side stays hidden; the scene draws the graphics item.
        QVERIFY(bar->QWidget::isHidden());
    }
    // The bars are spokes around (16, 1.6): inner ends 8 and outer ends 16 from it.
    const QRectF ring_bounds = ring.itemsBoundingRect();
    QVERIFY(qAbs(ring_bounds.center().x() - 16) < 0.5);
    QVERIFY(qAbs(ring_bounds.center().y() - 1.6) < 0.5);
    // Two opposite bars span 2 * 16 = 32, and the outline adds a little, hence a range instead of
    // an exact width.
    QVERIFY(ring_bounds.width() > 31 && ring_bounds.width() < 34);
}

void CircleAnimationTest::themeColours_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QList<QColor>>("colours");
    QTest::newRow("light") << uitest::lightTheme
                           << QList<QColor>{QColor(254, 240, 185), QColor(254, 229, 135), QColor(254, 214, 60),
                                            QColor(254, 209, 37), QColor(254, 204, 11)};
    QTest::newRow("dark") << uitest::darkTheme
                          << QList<QColor>{QColor(86, 86, 86), QColor(101, 101, 101), QColor(118, 118, 118),
                                           QColor(171, 171, 171), QColor(211, 211, 211)};
}

// Bars 1 to 4 take the theme's four stronger colours, the others its base colour, and each bar
// is filled and outlined with its colour.
void CircleAnimationTest::themeColours()
{
    QFETCH(QString, theme);
    QFETCH(QList<QColor>, colours);
    uitest::applyTheme(theme);
    CircleAnimation ring(nullptr, QSizeF(32, 32), 10);
    for (BasicGraphicsAnimItem* bar : bars(ring)) {
        const int index = bar->property("id").toString().mid(10).toInt();
        const QColor expected = index >= 1 && index <= 4 ? colours[index] : colours[0];
        QCOMPARE(bar->brushColor(), expected);
        QCOMPARE(bar->brush().style(), Qt::SolidPattern);
        QCOMPARE(bar->pen().color(), expected);
        QCOMPARE(bar->pen().widthF(), 1.0);
        QCOMPARE(bar->pen().capStyle(), Qt::SquareCap);
        QCOMPARE(bar->pen().joinStyle(), Qt::BevelJoin);
    }
    // The style sheet belongs to the application, so it is cleared to keep the theme out of the
    // tests that follow.
    qApp->setStyleSheet(QString());
}

void CircleAnimationTest::turnsOnItsOwn()
{
    CircleAnimation ring(nullptr, QSizeF(32, 32), 10);
    // value(0) gives null for an empty list, where operator[] would be out of range; the next line
    // then reports it.
    BasicGraphicsAnimItem* first = bars(ring).value(0);
    QVERIFY(first);
    const qreal start = first->rotation();
    // Nothing here calls advance(), so the turn has to come from the ring itself while the macro
    // runs the event loop. 72 degrees are two steps of 36, which shows that it keeps turning after
    // the first.
    QTRY_VERIFY_WITH_TIMEOUT(first->rotation() >= start + 72, 2000);
    // The poll may notice the change late, after three or more steps, so only a whole multiple of
    // 36 is required.
    QCOMPARE(std::fmod(first->rotation() - start, 36.0), 0.0);
}

void CircleAnimationTest::scaleHidesAndShows()
{
    CircleAnimation ring(nullptr, QSizeF(32, 32), 10);
    BasicGraphicsAnimItem* bar = bars(ring).value(0);
    QVERIFY(bar);
    // setProperty() returns true only for a declared property, so this also proves that "scale" is
    // one. A scale of 0.5 hides the graphics item and 0.8 shows it again; the values between them
    // are not pinned down here.
    QVERIFY(bar->setProperty("scale", 0.5));
    QVERIFY(!bar->QGraphicsItem::isVisible());
    QVERIFY(bar->setProperty("scale", 0.8));
    QVERIFY(bar->QGraphicsItem::isVisible());
    QCOMPARE(bar->property("scale").toReal(), 0.8);
    QVERIFY(bar->setProperty("brushColor", QColor(Qt::red)));
    QCOMPARE(bar->brush().color(), QColor(Qt::red));
    // With several base classes, the path item part can lie at another address than the object
    // itself. The cast by name has to return that adjusted address, as static_cast does.
    QCOMPARE(bar->qt_metacast("QGraphicsPathItem"), static_cast<void*>(static_cast<QGraphicsPathItem*>(bar)));
}

void CircleAnimationTest::diesWithParent()
{
    auto* owner = new QObject;
    QPointer<CircleAnimation> ring = new CircleAnimation(owner, QSizeF(32, 32), 10);
    QGraphicsView view;
    view.setScene(ring);
    // A view does not own its scene, so the ring goes with its QObject parent while the view still
    // shows it. QPointer turns null when the object is destroyed.
    delete owner;
    QVERIFY(ring.isNull());
}

QTEST_MAIN(CircleAnimationTest)
#include "tst_circleanimation.moc"
