/*
 * Runs signing sessions through a MainWindow, from the press on Sign over the certificate dialog
 * and the PIN to the signature and the end of the session. A fake communication manager records
 * the window's requests, a SoftHSM token signs, and OpenSSL checks the result against the
 * certificate the window chose. The token work runs off the GUI thread, so tests wait on the event
 * loop or hold the task with atomic flags. Dialogs block the call that opens them; their answers
 * must therefore be armed before that call. showReady() brings a window past its start, and
 * cleanup() lets running tasks finish before it takes away what they use.
 */
#include "core/terminationrequested.h"
#include "core/appexception.h"
#include "core/pkcs11certstore.h"
#include "tests/support/softhsmtoken.h"
#include "tests/ui/certdialogtestsupport.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/mainwindowtestsupport.h"
#include "tests/ui/pintestsupport.h"
#include "tests/ui/signingtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/certdialog.h"
#include "ui/closedialog.h"
#include "ui/msgbox.h"
#include "ui/waitdialog.h"
#include "ui/widgets/graphicsimageviewer.h"
#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QScreen>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

using namespace signingtest;
using windowtest::Window;

namespace {

// Under a real X server the whole screen, for the eye: nothing is compared.
void shoot(const QString& name)
{
    // Without the variable, or on another platform than xcb, this returns at once, so ordinary
    // runs take no pictures.
    const QString dir = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR");
    if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // The directory has to exist before the picture is saved, because saving does not create it.
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Closes the next message box and tells its text.
int shots = 0;

// Arms the answer and returns; the box is handled later, while an event loop runs. The string must
// still exist then, so callers pass a local and keep the test running until the box has closed. It
// stays empty if no box comes, which makes the later comparison fail.
void answerMsgBox(QString* message)
{
    dialogtest::whenReady(
        [] { return !MsgBox::_msgBoxInstances.isEmpty() && MsgBox::_msgBoxInstances.last()->isVisible(); },
        [message] {
            MsgBox* box = MsgBox::_msgBoxInstances.last();
            // The wait turns the event loop, which lets the box be painted before its picture is
            // taken.
            QTest::qWait(150);
            // The count runs on across tests, giving box-1, box-2 and so on, so a later picture
            // does not overwrite an earlier one of the same run.
            shoot(QStringLiteral("box-") + QString::number(++shots));
            *message = box->findChild<QLabel*>(QStringLiteral("lblInfo"))->text();
            box->close();
        });
}

// Closes every message box that opens while it lives and keeps its text.
class BoxWatcher
{
public:
    // Polls every 10 ms from the event loop, including the loop of a blocking box, so it can close
    // a box from within that box's own wait. The timer is a member and stops with the watcher, so
    // the captured pointer is not used afterwards.
    BoxWatcher()
    {
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // value(0) gives a null pointer for an empty list instead of failing. It takes the
            // oldest box, while answerMsgBox() takes the newest; if several are open, the others
            // follow on later ticks.
            MsgBox* box = MsgBox::_msgBoxInstances.value(0);
            // A box that is closed but still listed is passed over, so its text is not recorded
            // twice.
            if (!box || !box->isVisible())
                return;
            texts << box->findChild<QLabel*>(QStringLiteral("lblInfo"))->text();
            box->close();
        });
        _timer.start(10);
    }
    // Tests compare this with an empty list to prove that the user saw no box, after turning the
    // event loop so that a late one could still appear.
    QStringList texts;

private:
    QTimer _timer;
};

}

// QTest runs initTestCase() once, and init() and cleanup() around each data row. The token is
// therefore shared by the whole run, while stores, log and global flags start anew for each row.
class MainWindowSigningTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void singleSignsAllDocumentsOnce();
    void batchSignsEachDocumentAndCancelStopsAfterCurrent();
    void tokenErrorKeepsSessionOpen();
    void withoutSuccessBoxSessionStillEnds();
    void otherExceptionInTaskEndsWait();
    void deleteWhenIdleWaitsForTask();
    void taskEndingAfterSessionStaysSilent_data();
    void taskEndingAfterSessionStaysSilent();
    void rejectedCertDialogRequestsNothing();
    void hostCloseDuringOwnDialog_data();
    void hostCloseDuringOwnDialog();
    void hostCloseEndsPinForm();
    void closeQuestion_data();
    void closeQuestion();
    void nextPendingDocument_data();
    void nextPendingDocument();
    void viewerControlsReachWindow_data();
    void viewerControlsReachWindow();

private:
    // Holds the stores that init() commits, and those that withoutSuccessBoxSessionStillEnds()
    // adds from its own commit. cleanup() unloads and deletes them.
    QList<Pkcs11CertStore*> _stores;
    // Shows the window as after its proving data: the host's part of the start is done.
    void showReady(Window& w);
    // Sign pressed and the certificate confirmed: the SignInit request is out and its wait dialog up.
    void startSigning(Window& w);

    std::unique_ptr<testsupport::SoftHsmToken> _token;
    // Made anew for each test, so that a search for a line cannot be satisfied by an earlier
    // session.
    std::unique_ptr<dialogtest::LogLines> _log;
};

void MainWindowSigningTest::initTestCase()
{
    // A failed check here keeps QTest from running the tests, none of which could sign without the
    // token and its signer certificate.
    _token = std::make_unique<testsupport::SoftHsmToken>();
    QVERIFY(_token->isValid());
    QVERIFY(putSignerCertificate(*_token));
    uitest::applyTheme(uitest::lightTheme);
}

void MainWindowSigningTest::init()
{
    // The flag and the close dialog's answer are global and outlive a window.
    // deleteWhenIdleWaitsForTask(), for one, leaves the flag set, and the next test would begin as
    // a terminated session.
    terminationRequested = false;
    CloseDialog::resetIsPositive();
    windowtest::commitProperties([](PenvoraProperties& properties) {
        QString stores = QStringLiteral("SoftHSM|") + testsupport::SoftHsmToken::modulePath();
        properties.setSigningCertificateStores(stores);
    });
    // Read after the commit, so that these are the stores the test's windows will use.
    _stores = PenvoraProperties::instance()->getSigningCertificateStores();
    _log = std::make_unique<dialogtest::LogLines>();
}

void MainWindowSigningTest::cleanup()
{
    // A task that still runs may use a token library or write a log line, so the pool is drained
    // before the log goes and the libraries are unloaded.
    QThreadPool::globalInstance()->waitForDone();
    _log.reset();
    for (Pkcs11CertStore* store : _stores)
        store->unloadLibrary();
    // A commit does not free the stores it replaces (a test may commit others): the stores made for
    // this test go once its window has gone.
    windowtest::commitProperties();
    // Deleted after the commit above, when the current properties no longer refer to them.
    qDeleteAll(_stores);
    _stores.clear();
}

// Waits for the one request that the window sends at its start, then closes its wait dialog and
// forgets the request. Tests that follow can count requests from zero.
void MainWindowSigningTest::showReady(Window& w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QTRY_COMPARE(w.fake->requests.size(), 1);
    w->hideWaitDialog();
    w.fake->requests.clear();
}

void MainWindowSigningTest::startSigning(Window& w)
{
    // Compared with the count before, so the helper also works for a later attempt in the same
    // window: the second call in otherExceptionInTaskEndsWait() goes from 1 to 2.
    const int inits = requestsOf(w.fake, RequestKind::SignInit).size();
    // Armed before the click, because the click returns only after the certificate dialog has
    // closed. That is also why the request can be checked right after it without waiting.
    whenCertDialogOpensConfirm();
    QTest::mouseClick(w->ui->btnSign, Qt::LeftButton);
    QCOMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), inits + 1);
    QVERIFY(w->_waitDialog);
}

void MainWindowSigningTest::singleSignsAllDocumentsOnce()
{
    Window w(2, threeDocuments());
    // With a single signature, one SignInit and one SignFinish cover the three documents; the
    // counts further down rely on this.
    w.fake->signatureType = SignatureType::Single;
    showReady(w);
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    QStringList configurations;
    // The signal is overloaded, and qOverload picks the variant that carries the text to be saved
    // rather than the host's answer.
    connect(w.window.get(), qOverload<QString>(&MainWindow::saveConfigurationEvent), this,
            [&](const QString& data) { configurations << data; });

    whenCertDialogOpensConfirm();
    QTest::mouseClick(w->ui->btnSign, Qt::LeftButton);
    const auto inits = requestsOf(w.fake, RequestKind::SignInit);
    QCOMPARE(inits.size(), 1);
    const X509Certificate2Ultra certificate = w->getCertificate();
    QVERIFY(!certificate.isNull());
    // The server gets the chosen certificate as PEM text, so the request must match the
    // certificate that the window reports.
    QCOMPARE(inits[0].text, QString::fromUtf8(certificate.toPem()));
    QVERIFY(_log->all().contains("Show wait dialog with message: " + translated("PanelWaitTextForSignInit")));
    // Confirming the certificate has already sent the configuration, before anything is signed.
    QCOMPARE(configurations.size(), 1);

    // Both answers are armed before the round: the PIN form and the success box open while
    // signRound() is running.
    pintest::whenFormOpens({QString::fromLatin1(_token->pin()), pintest::Close::Ok});
    QString success;
    answerMsgBox(&success);
    const QByteArray data("three documents, one signature");
    const QString signature = signRound(w, data, "signed-all");
    QVERIFY(!signature.isEmpty());
    // Equal to its own lower-case form, so the signature text contains no upper-case letters.
    QCOMPARE(signature, signature.toLower());
    // Checks the signature independently of the window, over the same data and with the
    // certificate chosen in the dialog.
    QVERIFY(opensslVerifies(signature, data, certificate));

    QCOMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), 1);
    QCOMPARE(requestsOf(w.fake, RequestKind::SignFinish).size(), 1);
    QCOMPARE(success, translated("SigningSuccessfulDialogTextMultiDoc"));
    QCOMPARE(terminated.size(), 1);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    // A single signature does not send the configuration again.
    QCOMPARE(configurations.size(), 1);
    // The PIN must not reach the log at any step of the session, so the whole log is searched.
    for (QString line : _log->all())
        QVERIFY2(!line.contains(QString::fromLatin1(_token->pin())), qPrintable(line));

    // The signed window closes without the question and reports success.
    QVERIFY(w->closeClick());
    QCOMPARE(w.fake->finished, QList<bool>{true});
}

void MainWindowSigningTest::batchSignsEachDocumentAndCancelStopsAfterCurrent()
{
    Window w(2, threeDocuments());
    // In a batch each document has its own SignInit and SignFinish, so the test plays one round
    // per document.
    w.fake->signatureType = SignatureType::Batch;
    showReady(w);
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    QStringList configurations;
    connect(w.window.get(), qOverload<QString>(&MainWindow::saveConfigurationEvent), this,
            [&](const QString& data) { configurations << data; });

    whenCertDialogOpensConfirm();
    QTest::mouseClick(w->ui->btnSign, Qt::LeftButton);
    const X509Certificate2Ultra certificate = w->getCertificate();
    QVERIFY(!certificate.isNull());
    // The two numbers fill the placeholders of the message: document 1 of 3.
    QVERIFY(_log->all().contains("Show wait dialog with message: "
                                 + translated("PanelWaitTextForSignInitDoc").arg(1).arg(3)));
    QVERIFY(w->_waitDialog);
    // Turns the event loop so that the wait dialog is painted before the picture.
    QTest::qWait(100);
    shoot(QStringLiteral("batch-progress"));

    // The PIN is asked once, with the choice to keep it for the batch.
    PinTyper typer(QString::fromLatin1(_token->pin()), [](PinForm*) {
        QTest::qWait(150);
        shoot(QStringLiteral("pin-form"));
    });
    const QByteArray first("document 1");
    const QString firstSignature = signRound(w, first, "signed-1");
    QVERIFY(opensslVerifies(firstSignature, first, certificate));
    // The second SignInit follows from the end of the first round, without another click, so the
    // test waits for it on the event loop.
    QTRY_COMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), 2);
    QVERIFY(_log->all().contains("Show wait dialog with message: "
                                 + translated("PanelWaitTextForSignInitDoc").arg(2).arg(3)));

    // Cancel during the second document: it is still signed, then the batch stops.
    QVERIFY(w->_waitDialog);
    QMetaObject::invokeMethod(w->_waitDialog, "cancelOperation");
    // Cancelling only notes the wish at this point: the SignInit of document 2 is already out, and
    // its round is carried through.
    QVERIFY(w->_signingInterrupted);
    QString canceled;
    // Armed before the round because the box about the cancelled operation opens when that round
    // ends.
    answerMsgBox(&canceled);
    const QByteArray second("document 2");
    const QString secondSignature = signRound(w, second, "signed-2");
    QVERIFY(opensslVerifies(secondSignature, second, certificate));
    QCOMPARE(canceled, translated("OperationCanceled"));
    // Still 2: the third document was not requested after the cancel.
    QCOMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), 2);
    // A cancelled batch does not end the session; the window stays open for another try.
    QCOMPARE(terminated.size(), 0);
    // The flag is cleared again, so that the next press of Sign does not begin as an interrupted
    // batch.
    QVERIFY(!w->_signingInterrupted);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    QVERIFY(w->isVisible());
    QCOMPARE(pintest::formOpen(), false);

    // Sign again signs the third document only.
    whenCertDialogOpensConfirm();
    QTest::mouseClick(w->ui->btnSign, Qt::LeftButton);
    // From 2 to 3 in one step, with the message counting document 3 of 3: the two signed documents
    // keep their signatures and are not requested again.
    QCOMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), 3);
    QVERIFY(_log->all().contains("Show wait dialog with message: "
                                 + translated("PanelWaitTextForSignInitDoc").arg(3).arg(3)));
    QString success;
    answerMsgBox(&success);
    const QByteArray third("document 3");
    const QString thirdSignature = signRound(w, third, "signed-3");
    QVERIFY(opensslVerifies(thirdSignature, third, certificate));
    // One SignFinish per document, including the one signed after the cancel.
    QCOMPARE(requestsOf(w.fake, RequestKind::SignFinish).size(), 3);
    QCOMPARE(success, translated("SigningSuccessfulDialogTextMultiDoc"));
    QCOMPARE(terminated.size(), 1);

    // Two confirmations and the end, which carries the store's save-PIN choice.
    QCOMPARE(configurations.size(), 3);
    // Undoes the encoding in reverse order: Base64, then UTF-8, then the serialized form.
    const Configuration last =
        Configuration::deserialize(QString::fromUtf8(QByteArray::fromBase64(configurations.last().toLatin1())));
    QCOMPARE(last.savePinOption, w->_selectedStore->getSavePinOption());
    // The search is made in the decoded bytes, because a PIN inside the Base64 text would not be
    // recognizable.
    for (const QString& configuration : configurations)
        QVERIFY(!QByteArray::fromBase64(configuration.toLatin1()).contains(_token->pin()));
    for (const QString& line : _log->all())
        QVERIFY2(!line.contains(QString::fromLatin1(_token->pin())), qPrintable(line));
}

void MainWindowSigningTest::tokenErrorKeepsSessionOpen()
{
    // Covers the failing attempt and the one after it, whichever of them asks for the PIN.
    PinTyper typer(QString::fromLatin1(_token->pin()));
    Window w(2, threeDocuments());
    showReady(w);
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    whenCertDialogOpensConfirm();
    QTest::mouseClick(w->ui->btnSign, Qt::LeftButton);
    QCOMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), 1);

    // The token cannot sign with an algorithm it does not know: its box, then the wait ends.
    QString error;
    answerMsgBox(&error);
    // The second argument replaces the algorithm that the helper would otherwise name; the rest of
    // the answer is well formed.
    w->processSignInitResponse(signInitAnswer("data", QStringLiteral("1.2.3.4")));
    // The failure is reported from a task, so the box appears only once the event loop runs.
    QTRY_VERIFY(!error.isEmpty());
    QTRY_VERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    // A failed signature must not be sent: the server sees the SignInit and nothing more.
    QVERIFY(requestsOf(w.fake, RequestKind::SignFinish).isEmpty());
    QCOMPARE(terminated.size(), 0);
    QVERIFY(w->ui->btnSign->isEnabled());

    // Sign works again.
    whenCertDialogOpensConfirm();
    QTest::mouseClick(w->ui->btnSign, Qt::LeftButton);
    // The count covers both attempts: one from the failure and one from this click.
    QCOMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), 2);
    QString success;
    answerMsgBox(&success);
    const QByteArray data("after the error");
    const QString signature = signRound(w, data, "signed");
    // The certificate is read again, since it was confirmed anew for this attempt.
    QVERIFY(opensslVerifies(signature, data, w->getCertificate()));
    QCOMPARE(terminated.size(), 1);
}

void MainWindowSigningTest::withoutSuccessBoxSessionStillEnds()
{
    // The stores are set again together with the switched-off success box, because this commit
    // takes the place of the one made in init().
    windowtest::commitProperties([](PenvoraProperties& properties) {
        QString stores = QStringLiteral("SoftHSM|") + testsupport::SoftHsmToken::modulePath();
        properties.setSigningCertificateStores(stores);
        properties.setShowSuccessDialog(false);
    });
    // Handed to cleanup(), which otherwise would unload and delete only the stores of the first
    // commit.
    _stores += PenvoraProperties::instance()->getSigningCertificateStores();
    Window w(2, threeDocuments());
    showReady(w);
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    startSigning(w);

    // In place before the round, to catch a box that should not come and to keep it from blocking.
    BoxWatcher boxes;
    PinTyper typer(QString::fromLatin1(_token->pin()));
    QVERIFY(!signRound(w, "no box at the end", "signed-all").isEmpty());
    QCOMPARE(terminated.size(), 1);
    QVERIFY(w->_signedOk);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    // Runs what is still queued, so that a box opened late would be seen before the list is
    // compared.
    QCoreApplication::processEvents();
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY(w->closeClick());
    // Success is reported from the signature itself and does not depend on the success box having
    // been shown.
    QCOMPARE(w.fake->finished, QList<bool>{true});
}

void MainWindowSigningTest::otherExceptionInTaskEndsWait()
{
    Window w(2, threeDocuments());
    showReady(w);
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    startSigning(w);

    // Not an AppException: the task brings no result and shows no box of its own.
    w.fake->onSignInitAnswer = [] { throw std::runtime_error("token driver gave up"); };
    // Watches from before the answer is handed in, so that a box at any point of the failing task
    // is recorded.
    BoxWatcher boxes;
    w->processSignInitResponse(signInitAnswer("data"));
    // The wait dialog goes when the window learns that the task has ended; here that must happen
    // without a result.
    QTRY_VERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    QVERIFY(!w->_waitDialog);
    QVERIFY(_log->all().contains("The signing task failed: token driver gave up"));
    QVERIFY(requestsOf(w.fake, RequestKind::SignFinish).isEmpty());
    QCOMPARE(terminated.size(), 0);
    QCOMPARE(boxes.texts, QStringList());
    // The controls were to be locked only for the time of the task, so a failure must give them
    // back.
    QVERIFY(w->ui->widgetTopGroup->isEnabled());
    QVERIFY(w->ui->btnSign->isEnabled());

    // Sign is usable again and signs.
    w.fake->onSignInitAnswer = nullptr;
    startSigning(w);
    PinTyper typer(QString::fromLatin1(_token->pin()));
    const QByteArray data("after the failed task");
    QVERIFY(opensslVerifies(signRound(w, data, "signed"), data, w->getCertificate()));
    QCOMPARE(terminated.size(), 1);
}

void MainWindowSigningTest::deleteWhenIdleWaitsForTask()
{
    // Without a task the window goes at the next turn of the event loop.
    QPointer<MainWindow> idle = Window(2, threeDocuments()).window.release();
    idle->deleteWhenIdle();
    // Still there right after the call: even an idle window is not destroyed inside
    // deleteWhenIdle().
    QVERIFY(idle);
    QTRY_VERIFY(!idle);

    Window w(2, threeDocuments());
    showReady(w);
    startSigning(w);
    // The task holds on until the test lets it go, then fails as one cut off by the end of the session.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    w.fake->onSignInitAnswer = [entered, release] {
        entered->store(true);
        // At most 3000 steps of 10 ms, about 30 seconds, so a test that fails before releasing the
        // task cannot hold cleanup() for good.
        for (int i = 0; i < 3000 && !release->load(); ++i)
            QThread::msleep(10);
        throw AppException(QStringLiteral("session ended"), PENVORA_SITE, QString());
    };
    w->processSignInitResponse(signInitAnswer("data"));
    // From here on the task is known to be inside the hook, so the window is truly busy when it is
    // handed over.
    QTRY_VERIFY(entered->load());

    // As the end of a session does it: the flag first, then the window is handed over.
    terminationRequested = true;
    QPointer<MainWindow> window = w.window.release();
    window->deleteWhenIdle();
    // The call came back while the task still runs: the GUI thread did not wait for it.
    QVERIFY(window->_signingWatcher.isRunning());
    // The event loop runs for 200 ms, in which an idle window would have gone as the first one
    // did. This one must stay, because its task still uses it.
    QTest::qWait(200);
    QVERIFY(window);

    release->store(true);
    QTRY_VERIFY(!window);
    // filter() finds the text inside longer lines; the task's exception is still logged although
    // the session has ended.
    QVERIFY(!_log->all().filter("session ended").isEmpty());
}

void MainWindowSigningTest::taskEndingAfterSessionStaysSilent_data()
{
    QTest::addColumn<bool>("fails");
    // Without a failure the hook returns and the task goes on towards the signing, where it must
    // notice the ended session itself. With one, the exception ends it earlier.
    QTest::newRow("answer checked") << false;
    QTest::newRow("token error") << true;
}

// The host closed the window while the task ran, without terminating, or a next session has cleared
// the termination flag since: the window waits for its task, which must not reach the host or the user.
void MainWindowSigningTest::taskEndingAfterSessionStaysSilent()
{
    QFETCH(bool, fails);
    Window w(2, threeDocuments());
    showReady(w);
    startSigning(w);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    w.fake->onSignInitAnswer = [entered, release, fails] {
        entered->store(true);
        for (int i = 0; i < 3000 && !release->load(); ++i)
            QThread::msleep(10);
        if (fails)
            throw AppException(QStringLiteral("token removed"), PENVORA_SITE, QString());
    };
    w->processSignInitResponse(signInitAnswer("data"));
    QTRY_VERIFY(entered->load());

    // The window closes while its task runs and reports an unsigned session at once, without
    // waiting for the task.
    QVERIFY(w->close());
    QCOMPARE(w.fake->finished, QList<bool>{false});
    QPointer<MainWindow> window = w.window.release();
    window->deleteWhenIdle();
    // With the flag still false, the silence checked below has to come from the window's own
    // closed state.
    QVERIFY(!terminationRequested);

    // Both helpers stand ready for something that should not happen: if a box or a PIN form
    // opened, it would be answered and counted instead of blocking the test.
    BoxWatcher boxes;
    PinTyper typer(QString::fromLatin1(_token->pin()));
    release->store(true);
    // Given 30 seconds, since the window goes only after the released task has run to its end.
    QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
    QVERIFY(!_log->all().contains("Requesting sign finish"));
    QCoreApplication::processEvents();
    QCOMPARE(boxes.texts, QStringList());
    // Nothing is signed for a session that has ended: no PIN is asked.
    QCOMPARE(typer.prompts, 0);
    // Expected in the row without a failure only: an exception from the hook ends the task before
    // it reaches the check that writes this line.
    QCOMPARE(_log->all().contains("The session has ended before the signing: nothing is signed"), !fails);
}

// The host closes the window while the PIN form of its signing is open: the form ends with the session,
// nothing is signed or sent, and no box is shown.
void MainWindowSigningTest::hostCloseEndsPinForm()
{
    Window w(2, threeDocuments());
    showReady(w);
    startSigning(w);
    BoxWatcher boxes;
    bool closed = false;
    // close() is called while the form is open, so the form has to give way to the window's end
    // and not to an answer of the user.
    dialogtest::whenReady([] { return PinForm::_instance && PinForm::_instance->isVisible(); },
                          [&] { closed = w->close(); });
    w->processSignInitResponse(signInitAnswer("data"));
    // Becomes true once the form was up and close() has returned true, so the checks below do not
    // run too early.
    QTRY_VERIFY(closed);
    QCOMPARE(w.fake->finished, QList<bool>{false});
    // The form must be gone before the window is handed over for deletion.
    QTRY_VERIFY(!PinForm::_instance);
    QPointer<MainWindow> window = w.window.release();
    window->deleteWhenIdle();
    QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
    QVERIFY(!_log->all().contains("Requesting sign finish"));
    QCoreApplication::processEvents();
    QCOMPARE(boxes.texts, QStringList());
}

void MainWindowSigningTest::rejectedCertDialogRequestsNothing()
{
    Window w(2, threeDocuments());
    showReady(w);
    // Two steps are armed before the click: the first picks store 0 once the dialog is open, the
    // second rejects the dialog once its certificates are listed.
    dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; },
                          [] { certtest::activate(certtest::storeBox(*dialogtest::openModal<CertDialog>()), 0); });
    dialogtest::whenReady(certDialogListed, [&] { w->rejectCertDialog(); });
    QTest::mouseClick(w->ui->btnSign, Qt::LeftButton);
    QVERIFY(!w->_certDialog);
    // showReady() emptied the list, so this shows that a rejected dialog sends nothing at all.
    QVERIFY(w.fake->requests.isEmpty());
    QVERIFY(_log->all().contains("Cert dialog cancelled"));
    // Without a dialog the call does nothing.
    w->rejectCertDialog();
}

void MainWindowSigningTest::hostCloseDuringOwnDialog_data()
{
    // Each row names another place where the window waits in a nested event loop: a question, a
    // box raised while an answer is processed, and the certificate dialog.
    QTest::addColumn<QString>("dialog");
    QTest::newRow("close question") << "question";
    QTest::newRow("error box of an answer") << "box";
    QTest::newRow("certificate dialog") << "certificate";
}

// The host closes and releases the window, without terminating, from a message that arrives while the
// window waits for one of its own dialogs: the window goes only once that wait has returned, and the
// host's close asks nothing.
void MainWindowSigningTest::hostCloseDuringOwnDialog()
{
    QFETCH(QString, dialog);
    Window w(2, threeDocuments());
    showReady(w);
    FakeCommunicationManager* fake = w.fake;
    // From here the test plays the host: nothing but deleteWhenIdle() ends the window's life.
    QPointer<MainWindow> window = w.window.release();
    bool waiting = false;
    bool goneWhileWaiting = false;
    // Notes at the moment of destruction whether the dialog step was still on the stack. Deletion
    // then would leave the waiting method running in a destroyed window.
    connect(window, &QObject::destroyed, this, [&] { goneWhileWaiting = waiting; });
    bool closed = false;
    const auto hostCloses = [&] {
        // Queued, so that the close arrives as an event of its own in the dialog's loop, as a
        // message from the host would, and not inside the helper's callback.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                closed = window->close();
                window->deleteWhenIdle();
            },
            Qt::QueuedConnection);
    };

    waiting = true;
    if (dialog == "question") {
        dialogtest::whenReady([] { return CloseDialog::_instance && CloseDialog::_instance->isVisible(); }, hostCloses);
        bool result = false;
        // The call returns after the host's close has ended the question. It must give true,
        // because the window is closed even though the user chose nothing.
        QMetaObject::invokeMethod(window, "closeClick", Q_RETURN_ARG(bool, result));
        QVERIFY(result);
    } else if (dialog == "box") {
        // The user closes the box after the host's close.
        dialogtest::whenReady([] { return !MsgBox::_msgBoxInstances.isEmpty(); },
                              [&] {
                                  // The host's close is queued first, and the box is closed only
                                  // after closed has turned true, which fixes the order of the
                                  // two.
                                  hostCloses();
                                  dialogtest::whenReady([&] { return closed; },
                                                        [] { MsgBox::_msgBoxInstances.last()->close(); });
                              });
        QString broken = pageAnswer("not an image", 1, QStringLiteral("doc-1"));
        // The exception leaves the method after its box has closed, so the window must still exist
        // while it passes through.
        QVERIFY_THROWS_EXCEPTION(AppException, window->processGetDocumentPageResponse(broken));
    } else {
        dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; }, hostCloses);
        QTest::mouseClick(window->ui->btnSign, Qt::LeftButton);
        // The click has returned, the dialog is gone with the host's close, and no certificate was
        // taken on to a SignInit.
        QVERIFY(!window->_certDialog);
        QVERIFY(requestsOf(fake, RequestKind::SignInit).isEmpty());
    }
    waiting = false;

    QVERIFY(closed);
    QVERIFY(!goneWhileWaiting);
    // The wait is over but the event loop has not turned again, so the window must still exist; it
    // goes in the last check.
    QVERIFY(window);
    // One entry proves that the end was reported once, although in the question row both the
    // user's and the host's close were under way.
    QCOMPARE(fake->finished, QList<bool>{false});
    QTRY_VERIFY(!window);
}

void MainWindowSigningTest::closeQuestion_data()
{
    QTest::addColumn<bool>("viewOnly");
    QTest::addColumn<bool>("signedOk");
    QTest::addColumn<bool>("byHost");
    // 1 presses Yes and 0 presses No, while -1 means that no question may appear.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    // clang-format off
    QTest::newRow("view only")           << true  << false << false << -1 << true;
    QTest::newRow("signed")              << false << true  << false << -1 << true;
    QTest::newRow("closed by host")      << false << false << true  << -1 << true;
    QTest::newRow("asked, yes")          << false << false << false << 1  << true;
    QTest::newRow("asked, no")           << false << false << false << 0  << false;
    // clang-format on
}

void MainWindowSigningTest::closeQuestion()
{
    QFETCH(bool, viewOnly);
    QFETCH(bool, signedOk);
    QFETCH(bool, byHost);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    // Committed before the window is made, so that it starts with the setting of the row.
    windowtest::commitProperties([&](PenvoraProperties& properties) { properties.setViewOnly(viewOnly); });
    Window w(2, threeDocuments());
    showReady(w);
    // Set directly, which gives the state after a signature without running one.
    w->_signedOk = signedOk;
    bool asked = false;
    // Armed only for the rows that expect a question; in the others nothing would answer it.
    if (answer >= 0)
        dialogtest::whenReady([] { return CloseDialog::_instance && CloseDialog::_instance->isVisible(); },
                              [&] {
                                  asked = true;
                                  QTest::mouseClick(
                                      CloseDialog::_instance->findChild<QPushButton*>(answer ? "btnYes" : "btnNo"),
                                      Qt::LeftButton);
                              });
    // The two ways to close differ here: closeClick() is the user's way and may ask, close() is
    // the host's and must not.
    const bool result = byHost ? w->close() : w->closeClick();
    QCOMPARE(result, closed);
    QCOMPARE(asked, answer >= 0);
    QCOMPARE(w->isVisible(), !closed);
    // A close reports once, with the signed state: true in the row "signed", false in "closed by
    // host". After No nothing is reported.
    QCOMPARE(w.fake->finished, closed ? QList<bool>{signedOk} : QList<bool>{});
}

void MainWindowSigningTest::nextPendingDocument_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<int>("current");
    // The index expected after the call, or -1 when no other document is pending and the
    // certificate dialog opens instead.
    QTest::addColumn<int>("selected");
    const int none = int(VisualSignatureState::notRequired);
    const int ready = int(VisualSignatureState::readyToBeDrawn);
    const int done = int(VisualSignatureState::approved);
    // clang-format off
    QTest::newRow("first pending after")       << QList<int>{ready, none, ready, ready} << 0 << 2;
    // Nothing follows index 3, so the search turns to those before it. Of 0 and 1 the later one is
    // taken, not the first of the list.
    QTest::newRow("last pending before")       << QList<int>{ready, ready, none, done}  << 3 << 1;
    // The current document does not count although it is pending: 3 needs no signature, which
    // leaves 0.
    QTest::newRow("current pending and last")  << QList<int>{ready, none, ready, none}  << 2 << 0;
    QTest::newRow("only current pending")      << QList<int>{none, ready, done, none}   << 1 << -1;
    QTest::newRow("none pending")              << QList<int>{none, done, done, none}    << 0 << -1;
    // clang-format on
}

void MainWindowSigningTest::nextPendingDocument()
{
    QFETCH(QList<int>, states);
    QFETCH(int, current);
    QFETCH(int, selected);
    // A document gets a visible signature unless its row state is notRequired; the exact state is
    // set later on the window's own items.
    QJsonArray docs;
    for (int i = 0; i < states.size(); ++i)
        docs.append(QJsonObject{{"docId", QStringLiteral("doc-%1").arg(i)},
                                {"docName", QStringLiteral("Document %1.pdf").arg(i)},
                                {"viewable", true},
                                {"visibleSignature", states[i] != int(VisualSignatureState::notRequired)}});
    Window w(3, QString::fromUtf8(QJsonDocument(docs).toJson(QJsonDocument::Compact)));
    showReady(w);
    QList<DocItem*> items = w->_documents.getDocs();
    for (int i = 0; i < states.size(); ++i) {
        VisualSignature* signature = items[i]->getVisualSignature();
        if (states[i] == int(VisualSignatureState::readyToBeDrawn))
            signature->setState(VisualSignatureState::readyToBeDrawn);
        if (states[i] == int(VisualSignatureState::approved)) {
            // Approved is reached by way of drawn, in two steps.
            signature->setState(VisualSignatureState::drawn);
            signature->setState(VisualSignatureState::approved);
        }
    }
    w->_documents.setCurrentDocIndex(current);
    QCoreApplication::processEvents();
    // Switching the document may have put up a wait dialog, which must be gone before the next
    // step.
    w->hideWaitDialog();
    bool dialogOpened = false;
    // With no other document pending the call opens the certificate dialog and blocks in it;
    // rejecting the dialog lets it return.
    if (selected < 0)
        dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; },
                              [&] {
                                  dialogOpened = true;
                                  dialogtest::openModal<CertDialog>()->reject();
                              });
    w->onVisualSignatureNextClicked();
    QCOMPARE(dialogOpened, selected < 0);
    // Without another pending document the window stays at the current one.
    QTRY_COMPARE(w->_documents.getCurrentDocIndex(), selected < 0 ? current : selected);
}

void MainWindowSigningTest::viewerControlsReachWindow_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("approve") << "approve";
    QTest::newRow("remove") << "remove";
    QTest::newRow("next") << "next";
}

// The controls beside a visible signature in the viewer of a generation-3 window.
void MainWindowSigningTest::viewerControlsReachWindow()
{
    QFETCH(QString, control);
    Window w(3, threeDocuments(true));
    showReady(w);
    // Index 1 is the second document, whose id is doc-2, as the recorded request must show.
    w->_documents.setCurrentDocIndex(1);
    QCoreApplication::processEvents();
    w->hideWaitDialog();
    // Changing the document may send requests of its own; they are dropped so that the count below
    // covers the control alone.
    w.fake->requests.clear();
    GraphicsImageViewer* viewer = w->ui->graphicsViewer;
    if (control == "next") {
        // No other document waits for its signature: on to the certificate.
        bool opened = false;
        dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; },
                              [&] {
                                  opened = true;
                                  dialogtest::openModal<CertDialog>()->reject();
                              });
        // The signal is emitted directly, so the test covers the path from the viewer to the
        // window and not the button that starts it.
        emit viewer->nextDocThatNeedsVisualSignatureClicked();
        QVERIFY(opened);
        return;
    }
    if (control == "approve")
        emit viewer->approveClicked();
    else
        emit viewer->removeClicked();
    // Approving and removing both send their placement within the emission, so no waiting is
    // needed.
    const auto placements = requestsOf(w.fake, RequestKind::SetPdfSignatureAppearance);
    QCOMPARE(placements.size(), 1);
    QCOMPARE(placements[0].docId, QStringLiteral("doc-2"));
    const VisualSignature* signature = w->_documents.getCurrentDoc()->getVisualSignature();
    // Removing is expressed as page 0, approving as the page on which the signature stands.
    QCOMPARE(placements[0].page, control == "remove" ? 0 : signature->getPage());
    if (control == "remove")
        QCOMPARE(placements[0].position.x2 - placements[0].position.x1, 0.0);
}

QTEST_MAIN(MainWindowSigningTest)
#include "tst_mainwindowsigning.moc"
