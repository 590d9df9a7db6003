/*
 * Drives PenvoraPkcs11 with signed requests against a SoftHSM token and checks what comes back on
 * its two paths. A call that is refused early throws, and failure turns the exception into text to
 * compare; an accepted call returns at once and answers later through a finished signal with an
 * error and a response, which needs a running event loop. The usual order is therefore spy, nonce,
 * signed request, call, wait. The nonce belongs to one service object, while properties set
 * through one object hold for those made later, so the cases share the minimal display time.
 */
#include "core/appexception.h"
#include "pkcs11/penvorapkcs11.h"
#include "pkcs11/ui/mainwindowpkcs11.h"
#include "tests/core/tokenuser.h"
#include "tests/pkcs11/operationdocuments.h"
#include "tests/pkcs11/servicerequests.h"
#include "tests/pkcs11/tokenrequests.h"
#include "tests/support/softhsmtoken.h"
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <cstdio>
#include <functional>

using docs::Version;

namespace {

// The message of the call's AppException, or a null string when it passed.
QString failure(const std::function<void()>& call)
{
    // Only AppException becomes text; an exception of another type leaves this helper. A call that
    // passes gives a null string, which is why success is compared with QString().
    try {
        call();
        return QString();
    } catch (const AppException& e) {
        return e.getMessage();
    }
}

// The library argument is what servicerequests::library makes of a path, not the path itself. Note
// that docs::request takes library and nonce in the opposite order.
QString getSlotsRequest(const QString& nonce, const QString& library)
{
    return docs::request(Version::V2026, docs::getSlots(), library, nonce);
}

// Hidden windows are skipped, so a window that is closed but not yet deleted counts as gone. Gives
// null when none is visible, which the cases use to check that a call left no window behind.
MainWindowPkcs11* openWindow()
{
    MainWindowPkcs11* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindowPkcs11*>(widget); window && window->isVisible())
            found = window;
    return found;
}

}

// Qt Test runs initTestCase first and then the slots in the order declared here. Each case makes
// its own service, so a nonce, a running operation or a termination does not carry over; the token
// and the stored properties do.
class PenvoraPkcs11Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nonceIsFreshAndSingleUse();
    void getSlotsOnSoftHsm();
    void refusedSigners_data();
    void refusedSigners();
    void failedCallsRollBack();
    void userChoosesTheModule();
    void pinPromptOfTheRunningOperation();
    void resultWaitsForTheMinimalDisplayTime();
    void terminationWaitsForTheOperation();
    void terminationWhenIdle();
    void destroyedWhileTheOperationRuns();

private:
    void setProperties(int minimalTime);
    // A GetSlots request for SoftHSM2 signed by signer2 with a fresh nonce of service.
    QString freshGetSlots(PenvoraPkcs11& service, const QString& library = QString());
    // Created with the test object, so it exists before initTestCase checks it, and it stays until
    // after the last case.
    testsupport::SoftHsmToken _token;
};

void PenvoraPkcs11Test::initTestCase()
{
    QVERIFY(_token.isValid());
    QVERIFY(QDir::setCurrent(testsupport::binDir()));
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    // With zero, results are not held back for the window's sake. The case about the display time
    // raises it to 2000 and sets it to zero again at its end.
    setProperties(0);
}

void PenvoraPkcs11Test::setProperties(int minimalTime)
{
    // This object is gone when the method returns; the cases rely on the values reaching services
    // made afterwards.
    PenvoraPkcs11 service;
    QString properties =
        servicerequests::json({{QStringLiteral("MinimalWindowDisplayTime"), minimalTime},
                               {QStringLiteral("ResponseSigningCertificate"), servicerequests::signingCertificate()}});
    QCOMPARE(failure([&] { service.setProperty(properties); }), QString());
}

QString PenvoraPkcs11Test::freshGetSlots(PenvoraPkcs11& service, const QString& library)
{
    // Tests for null, not for empty: a null library stands for the SoftHSM module, while an empty
    // string passed on purpose would go into the request as it is.
    const QString module =
        library.isNull() ? servicerequests::library(testsupport::SoftHsmToken::modulePath()) : library;
    // Asking for a nonce makes the service's earlier one useless, so a request built here has to
    // be used before the next nonce is generated.
    return servicerequests::signedRequest(getSlotsRequest(service.generateNonce(), module));
}

void PenvoraPkcs11Test::nonceIsFreshAndSingleUse()
{
    PenvoraPkcs11 service;
    const QString first = service.generateNonce();
    // Lowercase hex in groups of 8, 4, 4, 4 and 12. The anchors also rule out the braces that
    // QUuid writes by default.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                 .match(first)
                 .hasMatch(),
             qPrintable(first));
    const QString second = service.generateNonce();
    QVERIFY(first != second);
    // A module that does not exist stops a call just after the nonce check.
    // NoUsablePkcs11LibraryFound is thus the sign that the nonce was accepted, without any
    // operation being started.
    const QString missing = servicerequests::library(QStringLiteral("/nonexistent/module.so"));
    // Only the last nonce counts, and it counts once; a failure past the check has used it up.
    QCOMPARE(failure([&] { service.getSlots(servicerequests::signedRequest(getSlotsRequest(first, missing))); }),
             QObject::tr("CommunicationMismatchNonce"));
    // The refused try with first has not spent second: this call gets past the nonce check and
    // fails at the module.
    QCOMPARE(failure([&] { service.getSlots(servicerequests::signedRequest(getSlotsRequest(second, missing))); }),
             QStringLiteral("NoUsablePkcs11LibraryFound"));
    QCOMPARE(failure([&] { service.getSlots(servicerequests::signedRequest(getSlotsRequest(second, missing))); }),
             QObject::tr("CommunicationMismatchNonce"));
}

void PenvoraPkcs11Test::getSlotsOnSoftHsm()
{
    PenvoraPkcs11 service;
    // The spy records only what is emitted after it is connected, so it is made before the call.
    QSignalSpy finished(&service, &PenvoraPkcs11::getSlotsFinished);
    const QString nonce = service.generateNonce();
    const QString request = servicerequests::signedRequest(
        getSlotsRequest(nonce, servicerequests::library(testsupport::SoftHsmToken::modulePath())));
    QCOMPARE(failure([&] { service.getSlots(request); }), QString());
    // Checked before any event is processed: the window is already visible when getSlots returns,
    // while the answer is still to come.
    QVERIFY(openWindow());
    QCOMPARE(openWindow()->geometry().center(), QGuiApplication::primaryScreen()->geometry().center());
    QVERIFY(finished.wait(30000));
    // wait succeeds on one signal or more, so the exact count is checked separately.
    QCOMPARE(finished.size(), 1);
    const QString error = finished.first().at(0).toString();
    const QString response = finished.first().at(1).toString();
    QCOMPARE(error, QString());
    QCOMPARE(tokenrequests::schemaErrors(Version::V2026, response), QString());
    QVERIFY(response.contains(nonce));
    QVERIFY(response.contains(QStringLiteral("Penvora Test")));
    QVERIFY(!openWindow());

    // The same signed request again: checked, parsed and refused for its used nonce.
    QCOMPARE(failure([&] { service.getSlots(request); }), QObject::tr("CommunicationMismatchNonce"));
    service.generateNonce();
    // The signed text still carries the old nonce, so generating a new one does not make the
    // request usable again.
    QCOMPARE(failure([&] { service.getSlots(request); }), QObject::tr("CommunicationMismatchNonce"));
    QVERIFY(!openWindow());
}

// Each row names a signer refused for a different reason; refusedSigners expects the same message
// for all of them.
void PenvoraPkcs11Test::refusedSigners_data()
{
    // clang-format off
    QTest::addColumn<QString>("signer");
    QTest::newRow("untrusted CA") << "untrusted";
    QTest::newRow("without the policy") << "nopol2";
    QTest::newRow("expired") << "expired2";
    // clang-format on
}

void PenvoraPkcs11Test::refusedSigners()
{
    QFETCH(QString, signer);
    PenvoraPkcs11 service;
    // One nonce serves both requests below. Generating another for the second would hide whether
    // the refused call had used this one up.
    const QString nonce = service.generateNonce();
    const QString missing = servicerequests::library(QStringLiteral("/nonexistent/module.so"));
    QCOMPARE(
        failure([&] { service.getSlots(servicerequests::signedRequest(getSlotsRequest(nonce, missing), signer)); }),
        QObject::tr("CommunicationMismatchUnstrustedServer"));
    QVERIFY(!openWindow());
    // Refused before its nonce was looked at, so the nonce is still good.
    QCOMPARE(failure([&] { service.getSlots(servicerequests::signedRequest(getSlotsRequest(nonce, missing))); }),
             QStringLiteral("NoUsablePkcs11LibraryFound"));
}

void PenvoraPkcs11Test::failedCallsRollBack()
{
    PenvoraPkcs11 service;
    QSignalSpy finished(&service, &PenvoraPkcs11::getSlotsFinished);
    // The first 20 characters are the fixed part of the message; the detail after them is not
    // compared.
    QCOMPARE(failure([&] { service.getSlots(QStringLiteral("bm90IGEgQ01TIG1lc3NhZ2U=")); }).left(20),
             QStringLiteral("Unable to parse CMS:"));
    // Properly signed, so it passes the signature check and fails only when the content is read.
    // It needs no nonce, as it does not get that far.
    QCOMPARE(failure([&] { service.getSlots(servicerequests::signedRequest(QStringLiteral("<Text/>"))); }),
             QStringLiteral("Invalid XML namespace!"));
    QCOMPARE(failure([&] {
                 // A nonce of the right form that this service did not generate. The service has
                 // not generated any at this point, so having none to compare with must also end
                 // in a refusal.
                 service.getSlots(servicerequests::signedRequest(
                     getSlotsRequest(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                     servicerequests::library(QStringLiteral("/nonexistent")))));
             }),
             QObject::tr("CommunicationMismatchNonce"));
    // No usable module: the window came and went again.
    QCOMPARE(failure([&] {
                 // freshGetSlots runs first, as the argument, so the nonce is good and the call
                 // gets as far as looking for the module.
                 service.getSlots(freshGetSlots(service, servicerequests::library(QStringLiteral("/nonexistent"))));
             }),
             QStringLiteral("NoUsablePkcs11LibraryFound"));
    QVERIFY(!openWindow());
    // None of them left an operation running.
    QCOMPARE(failure([&] { service.getSlots(freshGetSlots(service)); }), QString());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toString(), QString());
}

// A picture of the whole screen, where a screenshot folder is named.
static void saveScreen(const QString& name)
{
    const QString folder = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Runs the event loop for a moment so that windows just shown are painted before the screen is
    // grabbed.
    QTest::qWait(300);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QLatin1Char('/') + name;
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    // Output to a pipe is buffered; the flush makes the path appear at once among the test's other
    // output.
    std::fflush(stdout);
}

void PenvoraPkcs11Test::userChoosesTheModule()
{
    PenvoraPkcs11 service;
    QSignalSpy finished(&service, &PenvoraPkcs11::getSlotsFinished);
    // The same missing module makes getSlots throw in the other cases. With true as the second
    // argument the call passes and a file dialog opens instead.
    const QString manual = servicerequests::library(QStringLiteral("/nonexistent/module.so"), true);
    // Runs one whole operation: start, checks while the dialog is open, the given answer, then the
    // result, which stays in the spy for the caller to take. The "x" given to getCertificates is
    // no signed message, so the refusal for a running operation has to come before any parsing.
    const auto choose = [&](const std::function<void(QFileDialog*)>& answer) {
        QCOMPARE(failure([&] { service.getSlots(freshGetSlots(service, manual)); }), QString());
        MainWindowPkcs11* window = openWindow();
        QVERIFY(window);
        auto* dialog = window->findChild<QFileDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        // All three on the screen, however small or scaled it is.
        for (QWidget* shown : {static_cast<QWidget*>(window), static_cast<QWidget*>(dialog),
                               static_cast<QWidget*>(dialog->findChild<QMessageBox*>())})
            QVERIFY2(uitest::offScreen(shown).isEmpty(), qPrintable(uitest::offScreen(shown)));
        saveScreen(QStringLiteral("module-choice.png"));
        // While the user chooses, the operation counts as running.
        QCOMPARE(failure([&] { service.getCertificates(QStringLiteral("x")); }),
                 QStringLiteral("Another asynchronous method is already running"));
        QString properties = servicerequests::json(
            {{QStringLiteral("ResponseSigningCertificate"), servicerequests::signingCertificate()}});
        QCOMPARE(failure([&] { service.setProperty(properties); }),
                 QStringLiteral("Properties cannot be modified while application window is visible"));
        answer(dialog);
        // wait counts only signals that arrive after it begins, so the result must come through
        // the event loop once answer has returned.
        QVERIFY(finished.wait(30000));
        QVERIFY(!openWindow());
    };

    choose([](QFileDialog* dialog) { dialog->reject(); });
    // takeFirst also removes the entry, so the next round's result is again the first.
    QCOMPARE(finished.takeFirst(), QVariantList({QStringLiteral("UserRejectedFileDialog"), QString()}));

    choose([](QFileDialog* dialog) {
        dialog->selectFile(testsupport::SoftHsmToken::modulePath());
        // QFileDialog::accept is protected but QDialog::accept is public. The call is virtual, so
        // the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    QList<QVariant> answer = finished.takeFirst();
    QCOMPARE(answer.at(0).toString(), QString());
    // The response names the module the user picked, not the missing one from the request.
    QVERIFY(answer.at(1).toString().contains(testsupport::SoftHsmToken::modulePath()));

    QTemporaryDir dir;
    const QString notAModule = dir.filePath(QStringLiteral("notamodule.so"));
    QFile file(notAModule);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a module") > 0);
    // Closing writes the buffered bytes out, so the file has its content before it is chosen.
    file.close();
    choose([&](QFileDialog* dialog) {
        dialog->selectFile(notAModule);
        static_cast<QDialog*>(dialog)->accept();
    });
    answer = finished.takeFirst();
    // The call has long returned, so a file that cannot be used as a module is reported through
    // the signal and not thrown. Only the presence of an error is checked, not its wording.
    QVERIFY(!answer.at(0).toString().isEmpty());
    QCOMPARE(answer.at(1).toString(), QString());
}

void PenvoraPkcs11Test::pinPromptOfTheRunningOperation()
{
    const QString listing = QString::fromUtf8(_token.pkcs11Tool({QStringLiteral("-L")}));
    // Starts at the line with the token's label and skips as few lines as possible to the next
    // serial number. With several slots listed, a greedy match would take the serial of the last
    // one.
    const QString serial =
        QRegularExpression(QStringLiteral("token label\\s*: Penvora Test\\n(?:.*\\n)*?\\s*serial num\\s*: (\\S+)"))
            .match(listing)
            .captured(1);
    QVERIFY2(!serial.isEmpty(), qPrintable(listing));
    PenvoraPkcs11 service;
    QSignalSpy finished(&service, &PenvoraPkcs11::getCertificatesFinished);
    tokenuser::TokenUser user;
    // The PIN is handed over before the call, because the prompt comes up while wait runs the
    // event loop and the test can do nothing else then.
    user.type(QString::fromLatin1(_token.pin()));
    const QString nonce = service.generateNonce();
    const QString request = docs::request(
        Version::V2026, tokenrequests::getCertificates(Version::V2026, serial, QStringLiteral("Penvora Test")),
        tokenrequests::library(Version::V2026, testsupport::SoftHsmToken::modulePath(), true), nonce);
    QCOMPARE(failure([&] { service.getCertificates(servicerequests::signedRequest(request)); }), QString());
    QVERIFY(finished.wait(60000));
    // Exactly one entry: the PIN was asked for once and no other form appeared.
    QCOMPARE(user.forms, QStringList{QStringLiteral("form: Enter PIN")});
    QCOMPARE(finished.first().at(0).toString(), QString());
    const QString response = finished.first().at(1).toString();
    QCOMPARE(tokenrequests::schemaErrors(Version::V2026, response), QString());
    QVERIFY(response.contains(nonce));
    QVERIFY(!openWindow());
}

void PenvoraPkcs11Test::resultWaitsForTheMinimalDisplayTime()
{
    setProperties(2000);
    PenvoraPkcs11 service;
    QSignalSpy finished(&service, &PenvoraPkcs11::getSlotsFinished);
    // Built before the clock starts, so the time spent on signing cannot count towards the 2000
    // milliseconds.
    const QString request = freshGetSlots(service);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failure([&] { service.getSlots(request); }), QString());
    QVERIFY(finished.wait(30000));
    QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(finished.first().at(0).toString(), QString());
    setProperties(0);
}

void PenvoraPkcs11Test::terminationWaitsForTheOperation()
{
    PenvoraPkcs11 service;
    QSignalSpy finished(&service, &PenvoraPkcs11::getSlotsFinished);
    QSignalSpy ready(&service, &PenvoraPkcs11::readyToTerminate);
    QCOMPARE(failure([&] { service.getSlots(freshGetSlots(service)); }), QString());
    service.beginTermination();
    // With an operation running, beginTermination returns without the signal; it comes only once
    // the operation has ended.
    QCOMPARE(ready.size(), 0);
    QVERIFY(ready.wait(30000));
    // Leaves time for a second readyToTerminate or a late result, so that the two counts below
    // mean something. The operation's answer is dropped, not delivered.
    QTest::qWait(200);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(finished.size(), 0);
    QVERIFY(!openWindow());

    const QString terminating = QStringLiteral("The PenvoraPkcs11 is terminating!");
    QCOMPARE(failure([&] { service.beginTermination(); }), terminating);
    QCOMPARE(failure([&] { service.generateNonce(); }), terminating);
    QCOMPARE(failure([&] { service.bringToFront(); }), terminating);
    // The argument is no valid request, so the refusal for termination must come before it is
    // looked at.
    QCOMPARE(failure([&] { service.createObject(QStringLiteral("x")); }), terminating);
    // The second beginTermination threw and did not announce readiness again.
    QCOMPARE(ready.size(), 1);
}

void PenvoraPkcs11Test::terminationWhenIdle()
{
    PenvoraPkcs11 service;
    QSignalSpy ready(&service, &PenvoraPkcs11::readyToTerminate);
    // Without a window, bringToFront simply passes.
    QCOMPARE(failure([&] { service.bringToFront(); }), QString());
    service.beginTermination();
    // With nothing running the signal is emitted inside beginTermination itself, so there is no
    // wait here.
    QCOMPARE(ready.size(), 1);
}

void PenvoraPkcs11Test::destroyedWhileTheOperationRuns()
{
    // The task keeps its record and manager, so it finishes on its own and its answer is dropped.
    auto* service = new PenvoraPkcs11();
    // Made with new so that it can be destroyed in the middle of the operation, before any event
    // is processed.
    QCOMPARE(failure([&] { service->getSlots(freshGetSlots(*service)); }), QString());
    delete service;
    QVERIFY(!openWindow());
    // Lets the abandoned task finish before the next service uses the same token.
    QThreadPool::globalInstance()->waitForDone();
    // Then delivers whatever the task posted, now that its service is gone.
    QTest::qWait(100);

    // A new service must start and finish an operation as usual, with nothing left over from the
    // abandoned one.
    PenvoraPkcs11 next;
    QSignalSpy finished(&next, &PenvoraPkcs11::getSlotsFinished);
    QCOMPARE(failure([&] { next.getSlots(freshGetSlots(next)); }), QString());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toString(), QString());
}

// The cases show widgets, so they need the QApplication this macro creates in a widgets build; the
// guiless variant would not do.
QTEST_MAIN(PenvoraPkcs11Test)
#include "tst_penvorapkcs11.moc"
