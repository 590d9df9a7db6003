/*
 * Checks how VisualSignature behaves when Qt has no screen: each use that needs one must log a
 * critical message and throw an AppException with the same text. The expected text is built once
 * in initTestCase from the installed translation and shared through _message, so that step has to
 * succeed before the others mean anything. The table-driven test covers single calls, and the last
 * test looks at which edges can still be read after a layout has thrown.
 */
#include "core/appexception.h"
#include "protocol/visualsignature.h"
#include "tests/support/testsupport.h"

#include <QtTest>

#include <functional>

// Without a GUI application there is no primary screen.
class VisualSignatureNoScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyScreenUseThrows_data();
    void everyScreenUseThrows();
    void layoutFailureLeavesEdges();

private:
    QString _message;
};

void VisualSignatureNoScreenTest::initTestCase()
{
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    _message = QObject::tr("ArgumentNull").arg(QStringLiteral("screen"));
    // tr returns the key itself when it finds no translation, so this keeps the later comparisons
    // from running against a bare key.
    QVERIFY(!_message.startsWith(QLatin1String("ArgumentNull")));
    QVERIFY(_message.contains(QLatin1String("screen")));
}

void VisualSignatureNoScreenTest::everyScreenUseThrows_data()
{
    using Use = std::function<void()>;
    QTest::addColumn<Use>("use");
    QTest::newRow("pixel ratio") << Use([] { VisualSignature::GetScreenPixelRatio(); });
    QTest::newRow("control scale") << Use([] { VisualSignature::getControlScale(); });
    QTest::newRow("button space") << Use([] { VisualSignature::getButtonSpace(); });
    QTest::newRow("hit test") << Use([] { VisualSignature().isOverApproveButton(QPointF(20, 20)); });
    QTest::newRow("combined hit test") << Use([] { VisualSignature().isOverResizeOrMoveButton(QPointF(20, 20)); });
    QTest::newRow("layout") << Use([] { VisualSignature().updateButtonPositions(); });
}

void VisualSignatureNoScreenTest::everyScreenUseThrows()
{
    using Use = std::function<void()>;
    QFETCH(Use, use);

    // Registered before the call, and binding: the test also fails if this exact message never
    // arrives.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("VS - ") + _message));
    try {
        use();
        QFAIL("no exception without a screen");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), _message);
        QCOMPARE(e.getGeneralMessage(), QObject::tr("GeneralExceptionMessage"));
        QVERIFY(e.generalMessageExists());
    }
}

void VisualSignatureNoScreenTest::layoutFailureLeavesEdges()
{
    VisualSignature vs;
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("VS - ") + _message));
    QVERIFY(vs.startDraw(QPointF(15, 15)));
    // The new edge is stored before the layout throws, so the bottom right corner reads back as
    // (15.5, 15.75).
    QVERIFY_THROWS_EXCEPTION(AppException, vs.updateDraw(QPointF(15.5, 15.75)));
    QPointF bottomRight;
    QVERIFY(vs.getBottomRight(&bottomRight));
    QCOMPARE(bottomRight, QPointF(15.5, 15.75));

    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("VS - ") + _message));
    // After a failed moveTo neither edge may be readable, not even the one updateDraw had set,
    // while the position is still reported.
    QVERIFY_THROWS_EXCEPTION(AppException, vs.moveTo(QPointF(15, 15)));
    QPointF topLeft;
    QVERIFY(!vs.getTopLeft(&topLeft));
    QVERIFY(!vs.getBottomRight(&bottomRight));
    QCOMPARE(vs.getPosition(), QPointF(15, 15));

    // A fresh object in each round keeps the first failure from influencing the second.
    for (auto resize : {&VisualSignature::resizeTopLeft, &VisualSignature::resizeBottomRight}) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("VS - ") + _message));
        VisualSignature other;
        QVERIFY_THROWS_EXCEPTION(AppException, (other.*resize)(QPointF(15, 15)));
        QVERIFY(!other.getTopLeft(&topLeft));
        QVERIFY(!other.getBottomRight(&bottomRight));
    }
}

QTEST_GUILESS_MAIN(VisualSignatureNoScreenTest)
#include "tst_visualsignaturenoscreen.moc"
