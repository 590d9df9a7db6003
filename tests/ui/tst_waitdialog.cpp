/*
 * Drives WaitDialog on a ParentWindow and checks its geometry, its signals, how it ends and the
 * overlay it can lay over a widget. The registry and overlay cases allocate the dialog because
 * they check what is left after its deletion; the others keep it on the stack. The cases run in
 * one process and share the static _waitDialogInstances, so a dialog that outlived its case would
 * upset the registry checks.
 */
#include "ui/waitdialog.h"
#include "ui/widgets/circleanimation.h"
#include "ui/widgets/overlay.h"

#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/uitestsupport.h"

using dialogtest::ParentWindow;

class WaitDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void builtClosedAndPlaced();
    void escapeLeavesItOpen();
    void cancelEmitsAndStaysOpen();
    void rejectAllEndsButKeepsRegistered();
    void sizeHintFollowsSize();
    void overlayCoversAndLeaves();
    void enterOnTheFocusedCancelCancels();
};

void WaitDialogTest::builtClosedAndPlaced()
{
    ParentWindow parent;
    parent.move(100, 40);
    WaitDialog dialog(&parent, nullptr);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.size(), QSize(378, 138));
    // The offsets are those of a 378 by 138 dialog centred in an 800 by 450 area: (800 - 378) / 2
    // = 211 and (450 - 138) / 2 = 156.
    QCOMPARE(dialog.pos(), QPoint(100 + 211, 40 + 156));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    // The dialog is not shown yet, so isVisible() would be false for every child; isHidden()
    // reflects the button's own state.
    QVERIFY(dialog.findChild<QPushButton*>("btnCancel")->isHidden());
    QCOMPARE(dialog.findChild<QLabel*>("lblWaitText")->text(), QString("Please wait"));

    auto* ring = qobject_cast<CircleAnimation*>(dialog.findChild<QGraphicsView*>("gvWaitAnim")->scene());
    QVERIFY(ring);
    QCOMPARE(ring->parent(), &dialog);
    QCOMPARE(ring->items().size(), 10);

    dialog.setText("Listing certificates");
    QCOMPARE(dialog.findChild<QLabel*>("lblWaitText")->text(), QString("Listing certificates"));
}

void WaitDialogTest::escapeLeavesItOpen()
{
    ParentWindow parent;
    WaitDialog dialog(&parent, nullptr);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // QDialog answers Escape by rejecting, which would hide the dialog. Visibility is the telling
    // check, as an open dialog and a rejected one both have the result 0.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
}

void WaitDialogTest::cancelEmitsAndStaysOpen()
{
    ParentWindow parent;
    WaitDialog dialog(&parent, nullptr);
    QSignalSpy cancels(&dialog, &WaitDialog::cancelOperation);
    dialog.setCancelVisible(true);
    dialog.open();
    auto* cancel = dialog.findChild<QPushButton*>("btnCancel");
    QVERIFY(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The second click must count too: cancelling neither disables the button nor ends the dialog.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(cancels.count(), 2);
    QVERIFY(dialog.isVisible());
    dialog.setCancelVisible(false);
    QVERIFY(!cancel->isVisible());
}

void WaitDialogTest::rejectAllEndsButKeepsRegistered()
{
    // rejectAll() unregisters nothing, so the list is empty here only if earlier dialogs were
    // destroyed; the call must also cope with an empty list.
    WaitDialog::rejectAll();
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());

    ParentWindow parent;
    auto* first = new WaitDialog(&parent, nullptr);
    auto* second = new WaitDialog(&parent, nullptr);
    QCOMPARE(WaitDialog::_waitDialogInstances, (QList<WaitDialog*>{first, second}));
    QSignalSpy firstEnd(first, &QDialog::finished);
    QSignalSpy secondEnd(second, &QDialog::finished);
    first->open();
    second->open();
    WaitDialog::rejectAll();
    QCOMPARE(firstEnd.value(0).value(0).toInt(), 0);
    QCOMPARE(secondEnd.value(0).value(0).toInt(), 0);
    QVERIFY(!first->isVisible() && !second->isVisible());
    QCOMPARE(WaitDialog::_waitDialogInstances.size(), 2);
    // Destruction, not rejection, takes a dialog out of the list.
    delete first;
    QCOMPARE(WaitDialog::_waitDialogInstances, QList<WaitDialog*>{second});
    delete second;
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
}

void WaitDialogTest::sizeHintFollowsSize()
{
    ParentWindow parent;
    WaitDialog dialog(&parent, nullptr);
    QCOMPARE(dialog.sizeHint(), dialog.size());
    dialog.resize(500, 200);
    QCOMPARE(dialog.sizeHint(), QSize(500, 200));
}

void WaitDialogTest::overlayCoversAndLeaves()
{
    ParentWindow parent;
    parent.resize(640, 400);
    parent.show();
    auto* dialog = new WaitDialog(&parent, &parent);
    auto* overlay = parent.findChild<Overlay*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(overlay);
    QVERIFY(!overlay->isVisible());
    dialog->setOverlayVisible(true);
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->size(), QSize(640, 400));
    dialog->setOverlayVisible(false);
    QVERIFY(!overlay->isVisible());
    delete dialog;
    // The overlay is the parent's child, yet it has to go with the dialog.
    QVERIFY(!parent.findChild<Overlay*>());
}

void WaitDialogTest::enterOnTheFocusedCancelCancels()
{
    ParentWindow parent;
    WaitDialog dialog(&parent, nullptr);
    QSignalSpy cancels(&dialog, &WaitDialog::cancelOperation);
    // A hidden button cannot take the focus, and tabTo() and pressReturn() need the native window
    // handle, so the button is shown and the dialog opened first.
    dialog.setCancelVisible(true);
    dialog.open();
    QVERIFY(uitest::tabTo(dialog.findChild<QPushButton*>("btnCancel")));
    uitest::pressReturn(&dialog);
    QCOMPARE(cancels.count(), 1);
}

QTEST_MAIN(WaitDialogTest)
#include "tst_waitdialog.moc"
