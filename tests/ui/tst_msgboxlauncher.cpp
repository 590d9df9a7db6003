/*
 * Checks that MsgBoxLauncher lets a worker thread show a message box on the GUI thread and wait
 * for its answer. PoolCall runs the launcher on a worker, while the test thread keeps the event
 * loop going with QTRY macros and a queued action finds the modal box, records it and clicks OK.
 * That action has to be queued before the call starts waiting for an answer. Two global switches,
 * terminationRequested and the terminate flag of MsgBox, decide whether a box opens at all, and
 * init resets both before each test.
 */
#include "core/terminationrequested.h"
#include "core/appexception.h"
#include "tests/support/testsupport.h"
#include "tests/ui/dialogtestsupport.h"
#include "ui/msgbox.h"
#include "ui/msgboxlauncher.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

struct Seen
{
    QString caption;
    QString text;
    bool detailsButton = false;
    QString details;
};

// Copies the values out, because the box is gone by the time the test compares them.
Seen look(MsgBox* box)
{
    return {box->windowTitle(), box->findChild<QLabel*>("lblInfo")->text(),
            !box->findChild<QPushButton*>("btnDetails")->isHidden(), box->detailsText()};
}

// Clicks OK on the next box that opens, after `delayMs`, recording what it showed.
void clickOkWhenOpen(Seen* seen, int delayMs = 0)
{
    // The action looks the box up again itself, as the condition only reports that one is open.
    dialogtest::whenReady([] { return dialogtest::openModal<MsgBox>() != nullptr; },
                          [seen, delayMs] {
                              MsgBox* box = dialogtest::openModal<MsgBox>();
                              *seen = look(box);
                              // With the box as context the click is dropped if the box is
                              // destroyed before the delay is over.
                              QTimer::singleShot(delayMs, box, [box] {
                                  QTest::mouseClick(box->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
                              });
                          });
}

// Has both texts, so the box shows the general one and offers a details button.
AppException withGeneral()
{
    return AppException("Unable to read the certificate list", PENVORA_SITE, "The certificates could not be read.");
}

}

class MsgBoxLauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void blocksUntilClosed();
    void exceptionChoosesTheBox_data();
    void exceptionChoosesTheBox();
    void refusedBoxesDoNotBlock();
    void terminationFlagSkipsExceptionBox();
    void terminationEndsTheWait();
    void guiThreadReturnsAtOnce();
};

void MsgBoxLauncherTest::initTestCase()
{
    QVERIFY(testsupport::installTranslation("Penvora_en"));
}

void MsgBoxLauncherTest::init()
{
    // Both switches outlive a test, and either one left set would keep the next test's boxes from
    // opening.
    terminationRequested = false;
    MsgBox::setToTerminate(false);
}

void MsgBoxLauncherTest::cleanup()
{
    // Waits instead of checking once, since the worker can be released slightly before the box has
    // left the list.
    QTRY_VERIFY(MsgBox::_msgBoxInstances.isEmpty());
}

void MsgBoxLauncherTest::blocksUntilClosed()
{
    QWidget parent;
    Seen seen;
    // The delay keeps the box open long enough to observe the worker while it is blocked.
    clickOkWhenOpen(&seen, 300);
    QElapsedTimer clock;
    clock.start();
    dialogtest::PoolCall call([&parent] {
        MsgBoxLauncher launcher(&parent);
        launcher.showError("Tarnwick Penvora", "The PIN is incorrect.");
    });
    // 150 ms is half the delay. The wait runs events, so the box can open, yet the call must not
    // have finished.
    QTest::qWait(150);
    QVERIFY(!call.finished());
    QTRY_VERIFY(call.finished());
    // The click comes no earlier than 300 ms after the box was found, so a shorter time would mean
    // that the worker had not waited for it.
    QVERIFY(clock.elapsed() >= 300);
    QCOMPARE(seen.caption, QString("Tarnwick Penvora"));
    QCOMPARE(seen.text, QString("The PIN is incorrect."));
    QVERIFY(!seen.detailsButton);
}

void MsgBoxLauncherTest::exceptionChoosesTheBox_data()
{
    // clang-format off
    QTest::addColumn<QSharedPointer<AppException>>("exception");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("detailsButton");
    QTest::addColumn<bool>("warned");
    QTest::newRow("general message: details pane")
        << QSharedPointer<AppException>::create(withGeneral()) << "The certificates could not be read." << true << false;
    QTest::newRow("message only")
        << QSharedPointer<AppException>::create("Token removed", PENVORA_SITE, QString()) << "Token removed" << false
        << false;
    QTest::newRow("neither: general text and a warning")
        << QSharedPointer<AppException>::create(QString(), PENVORA_SITE, QString())
        << "An unexpected error occurred." << false << true;
    // clang-format on
}

void MsgBoxLauncherTest::exceptionChoosesTheBox()
{
    QFETCH(QSharedPointer<AppException>, exception);
    QFETCH(QString, text);
    QFETCH(bool, detailsButton);
    QFETCH(bool, warned);
    // The row's text is only a marker here; the expected text is looked up in the installed
    // translation.
    if (text == "An unexpected error occurred.")
        text = QObject::tr("GeneralExceptionMessage");
    Seen seen;
    QStringList logAtClose;
    dialogtest::LogLines log;
    dialogtest::whenReady([] { return dialogtest::openModal<MsgBox>() != nullptr; },
                          [&] {
                              MsgBox* box = dialogtest::openModal<MsgBox>();
                              seen = look(box);
                              // A snapshot of the log while the box is still open, used below to
                              // check when the warning is written.
                              logAtClose = log.all();
                              QTest::mouseClick(box->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
                          });
    // The lambda holds its own shared pointer, so the exception lives as long as the worker needs
    // it.
    dialogtest::PoolCall call([exception] {
        MsgBoxLauncher launcher(nullptr);
        launcher.showError("Tarnwick Penvora", *exception);
    });
    QTRY_VERIFY(call.finished());
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.detailsButton, detailsButton);
    if (detailsButton)
        QCOMPARE(seen.details, exception->getDetails(true));
    const QString warning = "Missing detail message and general message in exception. Wrong usage of AppException!";
    QCOMPARE(log.all().contains(warning), warned);
    // The warning may appear only after the user has closed the box, so it must be missing from
    // the snapshot even in the row that expects it.
    QVERIFY(!logAtClose.contains(warning));
}

// While message boxes are being ended no box opens, and the worker is released at once.
void MsgBoxLauncherTest::refusedBoxesDoNotBlock()
{
    // Set before the worker starts, so both requests meet the flag already set.
    MsgBox::setToTerminate(true);
    dialogtest::PoolCall call([] {
        MsgBoxLauncher launcher(nullptr);
        launcher.showError("Tarnwick Penvora", "first");
        launcher.showErrorWithDetails("Tarnwick Penvora", "second", "details");
    });
    // Nobody answers a box here: the call can only finish if none was opened.
    QTRY_VERIFY(call.finished());
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
}

void MsgBoxLauncherTest::terminationFlagSkipsExceptionBox()
{
    // This switch is checked before the GUI thread is involved, unlike the terminate flag of
    // MsgBox in the test above.
    terminationRequested = true;
    dialogtest::LogLines log;
    dialogtest::PoolCall call([] {
        MsgBoxLauncher launcher(nullptr);
        launcher.showError("Tarnwick Penvora", withGeneral());
    });
    // The GUI thread handles no events meanwhile, so the call finishes only if it never waits on it.
    QDeadlineTimer deadline(10000);
    // Sleeping does not process events, unlike the QTRY macros used elsewhere. The deadline of 10
    // seconds turns a worker that does wait into a failure instead of a hang.
    while (!call.finished() && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(call.finished());
    // MsgBox::showError for an exception also logs a "Terminating" line; its absence shows that
    // the request stopped in the launcher.
    QCOMPARE(log.all(), QStringList{"Show AppException"});
}

// The session ends while a worker's box is open: the box closes and the worker goes on.
void MsgBoxLauncherTest::terminationEndsTheWait()
{
    // The flag is set only once the box is open, so the worker is already waiting at that moment.
    dialogtest::whenReady([] { return dialogtest::openModal<MsgBox>() != nullptr; },
                          [] { terminationRequested = true; });
    dialogtest::PoolCall call([] {
        MsgBoxLauncher launcher(nullptr);
        launcher.showError("Tarnwick Penvora", "The PIN is incorrect.");
        // A later request of the same worker opens nothing.
        launcher.showError("Tarnwick Penvora", "The PIN is incorrect.");
    });
    // Nobody clicks: only the flag can end the wait.
    QTRY_VERIFY(call.finished());
    // Covers both requests: the first box has closed and the second never opened.
    QVERIFY(!QApplication::activeModalWidget());
}

void MsgBoxLauncherTest::guiThreadReturnsAtOnce()
{
    {
        // This launcher is destroyed at the end of the scope, before any event has been handled,
        // and its request has to die with it.
        MsgBoxLauncher dropped(nullptr);
        dropped.showError("Tarnwick Penvora", "never shown");
    }
    Seen seen;
    {
        // This one must stay alive until the box has been answered, so the waits are inside its
        // scope.
        MsgBoxLauncher kept(nullptr);
        // Returned with no box open yet: it did not run the box's own loop here.
        kept.showError("Tarnwick Penvora", "shown later");
        QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
        clickOkWhenOpen(&seen);
        // The box opens only now, when the wait lets the event loop handle the request.
        QTRY_COMPARE(seen.text, QString("shown later"));
        QTRY_VERIFY(MsgBox::_msgBoxInstances.isEmpty());
    }
    // Runs events a little longer, with both launchers gone, so that anything still queued is
    // handled before the test ends.
    QTest::qWait(50);
    QCOMPARE(seen.text, QString("shown later"));
}

QTEST_MAIN(MsgBoxLauncherTest)
#include "tst_msgboxlauncher.moc"
