/*
 * Checks that a PIN can be asked for from the GUI thread, where the launcher opens the form
 * directly, and from a pool thread, where it emits a signal and the worker waits for the answer.
 * The worker tests start a PoolCall and then spin the event loop with QTRY_VERIFY, because the
 * form can run only while the GUI thread handles events; results are read once the call has
 * finished. The global terminationRequested flag is shared by the tests, so it is reset before and
 * after each one.
 */
#include "core/terminationrequested.h"
#include "core/appexception.h"
#include "tests/ui/pintestsupport.h"
#include "ui/pinformlauncher.h"

using pintest::Close;

namespace {

// Counts a launcher's signals on the thread that emits them.
struct Emissions
{
    // Atomic because a pool thread increments the counts while the test thread owns and reads
    // them.
    std::atomic<int> pin{0};
    std::atomic<int> contextPin{0};
    // The lambdas keep a pointer to this object, so it must stay alive for as long as the launcher
    // may emit.
    void watch(PinFormLauncher& launcher)
    {
        QObject::connect(&launcher, &PinFormLauncher::launchPinFormSignal, [this] { ++pin; });
        QObject::connect(&launcher, &PinFormLauncher::launchContextPinFormSignal, [this] { ++contextPin; });
    }
};

}

class PinFormLauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void guiThreadOpensDirectly();
    void poolThreadGetsTypedPin_data();
    void poolThreadGetsTypedPin();
    void contextPinWritesSaveStateBack();
    void secondRequestDoesNotHang();
    void terminationEndsTheWait();
    void noFormAfterTermination();
};

void PinFormLauncherTest::init()
{
    terminationRequested = false;
}

void PinFormLauncherTest::cleanup()
{
    terminationRequested = false;
    // Waits for a form that is still closing, so that the next test does not start with one open.
    QTRY_VERIFY(!PinForm::_instance);
}

void PinFormLauncherTest::guiThreadOpensDirectly()
{
    PinFormLauncher launcher(pintest::slot(), pintest::token(), "PIN");
    Emissions emissions;
    emissions.watch(launcher);
    pintest::whenFormOpens({"1234", Close::Ok});
    QCOMPARE(launcher.getPin(), QString("1234"));
    // No signal means that the form was opened without the hand-over a worker needs.
    QCOMPARE(emissions.pin.load(), 0);

    PinFormLauncher refused(pintest::slot(), pintest::token(), "PIN");
    QString refusal;
    // The second launcher asks from inside the first one's open form, on the same thread, so it
    // has to throw at once instead of waiting for that form to go.
    pintest::whenFormOpens({"", Close::Cancel, -1, [&](PinForm*) {
                                try {
                                    refused.getPin();
                                } catch (const AppException& e) {
                                    refusal = e.getMessage();
                                }
                            }});
    PinFormLauncher first(pintest::slot(), pintest::token(), "PIN");
    QVERIFY(first.getPin().isNull());
    QCOMPARE(refusal, QString("PinForm is already opened!"));
}

void PinFormLauncherTest::poolThreadGetsTypedPin_data()
{
    // clang-format off
    QTest::addColumn<Close>("how");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("null");
    QTest::newRow("typed and confirmed") << Close::Ok << "246810" << false;
    QTest::newRow("cancelled") << Close::Cancel << "" << true;
    // clang-format on
}

void PinFormLauncherTest::poolThreadGetsTypedPin()
{
    QFETCH(Close, how);
    QFETCH(QString, result);
    QFETCH(bool, null);
    // A marker that is never dereferenced. It differs from null and from busyWindow, so the
    // comparison at the end holds only if the callback ran.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    QWidget busyWindow;
    busyWindow.setAccessibleName("MainWindowPkcs11");
    pintest::whenFormOpens({"246810", how, -1, [&](PinForm* form) { parent = form->parentWidget(); }});
    QString pin = "unset";
    Emissions emissions;
    dialogtest::PoolCall call([&] {
        PinFormLauncher launcher(pintest::slot(), pintest::token(), "PIN");
        emissions.watch(launcher);
        pin = launcher.getPin();
    });
    QTRY_VERIFY(call.finished());
    QCOMPARE(pin, result);
    QCOMPARE(pin.isNull(), null);
    QCOMPARE(emissions.pin.load(), 1);
    QCOMPARE(emissions.contextPin.load(), 0);
    QCOMPARE(parent, &busyWindow);
}

void PinFormLauncherTest::contextPinWritesSaveStateBack()
{
    bool shownChecked = false;
    // The 0 clears the box: true goes in, the form opens ticked, and false must come back through
    // the worker's pointer.
    pintest::whenFormOpens({"1357", Close::Ok, 0, [&](PinForm* form) {
                                shownChecked = form->findChild<QCheckBox*>("chbSavePIN")->isChecked();
                            }});
    QString pin;
    bool savePin = true;
    Emissions emissions;
    dialogtest::PoolCall call([&] {
        PinFormLauncher launcher(pintest::slot(), pintest::token(), "PIN");
        emissions.watch(launcher);
        pin = launcher.getContextPin(&savePin);
    });
    QTRY_VERIFY(call.finished());
    QVERIFY(shownChecked);
    QCOMPARE(pin, QString("1357"));
    QVERIFY(!savePin);
    QCOMPARE(emissions.contextPin.load(), 1);
    QCOMPARE(emissions.pin.load(), 0);
}

// A second worker asks while the first one's form is open: it gets the refusal at once, and the
// first form goes on.
void PinFormLauncherTest::secondRequestDoesNotHang()
{
    std::atomic<bool> secondAsking{false};
    QString secondRefusal;
    QString firstPin;
    std::unique_ptr<dialogtest::PoolCall> second;
    // The second worker is started only once the first form is open, which fixes the order of the
    // two requests. QTRY_VERIFY runs the event loop inside the callback, so the second request can
    // be handled while the first form is still up.
    pintest::whenFormOpens({"8642", Close::Ok, -1, [&](PinForm* form) {
                                second = std::make_unique<dialogtest::PoolCall>([&] {
                                    PinFormLauncher launcher(pintest::slot(), pintest::token(), "PIN");
                                    secondAsking = true;
                                    try {
                                        launcher.getPin();
                                    } catch (const AppException& e) {
                                        secondRefusal = e.getMessage();
                                    }
                                });
                                QTRY_VERIFY(second->finished());
                                QVERIFY(PinForm::_instance == form && form->isVisible());
                            }});
    dialogtest::PoolCall first([&] {
        PinFormLauncher launcher(pintest::slot(), pintest::token(), "PIN");
        firstPin = launcher.getPin();
    });
    QTRY_VERIFY(first.finished());
    QVERIFY(secondAsking);
    QCOMPARE(secondRefusal, QString("PinForm is already opened!"));
    QCOMPARE(firstPin, QString("8642"));
}

void PinFormLauncherTest::terminationEndsTheWait()
{
    // Types but does not close the form, unlike the whenFormOpens scripts. The 1111 is thus still
    // unconfirmed when the flag is set and must be dropped: the result is null.
    dialogtest::whenReady(pintest::formOpen, [&] {
        QTest::keyClicks(dialogtest::openModal<PinForm>()->findChild<QLineEdit*>("lePin"), "1111");
        terminationRequested = true;
    });
    QString pin = "unset";
    dialogtest::PoolCall call([&] {
        PinFormLauncher launcher(pintest::slot(), pintest::token(), "PIN");
        pin = launcher.getPin();
    });
    // Nobody confirms the form: only the flag can end the wait.
    QTRY_VERIFY(call.finished());
    QVERIFY(pin.isNull());
    QVERIFY(!PinForm::_instance);
    QVERIFY(!QApplication::activeModalWidget());
}

void PinFormLauncherTest::noFormAfterTermination()
{
    // No script is registered, so nothing would close a form opened here. Both threads must get
    // null without one, and savePin keeps its true because no box state is written back.
    terminationRequested = true;
    PinFormLauncher onGui(pintest::slot(), pintest::token(), "PIN");
    QVERIFY(onGui.getPin().isNull());
    QString pin = "unset";
    bool savePin = true;
    dialogtest::PoolCall call([&] {
        PinFormLauncher launcher(pintest::slot(), pintest::token(), "PIN");
        pin = launcher.getContextPin(&savePin);
    });
    QTRY_VERIFY(call.finished());
    QVERIFY(pin.isNull());
    QVERIFY(savePin);
    QVERIFY(!PinForm::_instance);
}

QTEST_MAIN(PinFormLauncherTest)
#include "tst_pinformlauncher.moc"
