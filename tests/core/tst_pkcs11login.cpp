/*
 * Qt Test cases that run the user and context logins of a Pkcs11Library against a scripted fake
 * module. A test passes script lines to load(), which sets up the fake, the library and an open
 * session, then queues answers on a TokenUser before calling login() or contextLogin(). Those
 * helpers run the library call on a pool thread and hand back its Failure, whose null message
 * means success. The tests then compare the forms and notices the user saw with the C_Login calls
 * the fake recorded. Typed PINs are collected across tests for a log check at the end.
 */
#include "core/terminationrequested.h"
#include "core/pkcs11library.h"
#include "tests/core/tokenuser.h"
#include "tests/support/fakepkcs11.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsupport.h"

#include <QSignalSpy>
#include <QtTest>

using testsupport::FakePkcs11;
using testsupport::LogCapture;
using tokenuser::Failure;
using tokenuser::TokenUser;

namespace {

// Has to agree with the "slot 1" line that load() puts at the head of the script.
const CK_SLOT_ID kSlot = 1;
const QString kPinIncorrect = QStringLiteral("Penvora: The %1 is incorrect. Please try again.");

// Upper-case hex of the UTF-8 bytes, the form in which the fake records a PIN.
QString pinHex(const QString& pin)
{
    return QString::fromLatin1(pin.toUtf8().toHex().toUpper());
}

// Builds the record expected from the fake for one C_Login call. The test is isNull, not isEmpty,
// so only a null QString stands for a call without a PIN. For example, user 2 with "pin-2468"
// gives len=8.
QString loginLine(int user, const QString& pin)
{
    return pin.isNull()
               ? QStringLiteral("C_Login user=%1 pin=null len=0").arg(user)
               : QStringLiteral("C_Login user=%1 pin=%2 len=%3").arg(user).arg(pinHex(pin)).arg(pin.toUtf8().size());
}

}

// The login loops against the scripted fake module, with the PIN form and the wrong-PIN box answered
// as a user would while the login waits on a pool thread.
class Pkcs11LoginTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void loggedInSessionAsksNothing();
    void wrongPinsThenRight();
    void blockedPin_data();
    void blockedPin();
    void cancel_data();
    void cancel();
    void protectedPathUserLogin();
    void singleContextLogin();
    void batchWithSavedPin();
    void batchWithoutSavedPin();
    void rejectedCachedPinAsksAgain();
    void batchOnProtectedPathShowsForm();
    void terminationWhileFormOpen();
    void otherErrorIsFailedCall();

private:
    std::unique_ptr<Pkcs11Library> load(const QStringList& script, SignatureType type = SignatureType::Single,
                                        bool savePin = false);
    Failure login(bool throwOnCancel = true);
    Failure contextLogin();

    std::unique_ptr<LogCapture> _log;
    std::unique_ptr<FakePkcs11> _fake;
    // Declared after _fake, so it is also destroyed first if cleanup() has not already released
    // both.
    std::unique_ptr<Pkcs11Library> _library;
    // Set by load() and read by login() and contextLogin(), so load() has to run first.
    CK_SESSION_HANDLE _session = 0;
    // Kept from test to test, since cleanupTestCase() reads it once after the last one. A test
    // that types a new PIN must append it here.
    QStringList _typedPins;
};

void Pkcs11LoginTest::initTestCase()
{
    _log = std::make_unique<LogCapture>();
    // The tests compare message texts word for word, so the translation has to be in place before
    // the first of them.
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
}

void Pkcs11LoginTest::init()
{
    _log->clear();
}

void Pkcs11LoginTest::cleanup()
{
    // The library goes before the fake it was loaded against. The termination flag is global, so
    // leaving it set would carry over into the next test.
    _library.reset();
    _fake.reset();
    terminationRequested = false;
}

// No PIN typed in any test reaches the log, neither as text nor as the bytes of the call. The PINs carry
// letters so that no time, process id or address in a line can hold one by chance.
void Pkcs11LoginTest::cleanupTestCase()
{
    const QString log = _log->lines().join('\n');
    // With an empty log the loop below would pass without having checked anything.
    QVERIFY(!log.isEmpty());
    for (const QString& pin : std::as_const(_typedPins)) {
        QVERIFY2(!log.contains(pin), qPrintable(pin));
        QVERIFY2(!log.contains(pinHex(pin), Qt::CaseInsensitive), qPrintable(pin));
    }
}

std::unique_ptr<Pkcs11Library> Pkcs11LoginTest::load(const QStringList& script, SignatureType type, bool savePin)
{
    // The fake must exist with its script before the library is created, because opening the
    // session already calls into the module.
    _fake = std::make_unique<FakePkcs11>(QStringList{"slot 1"} + script);
    // The two labels are the names that later fill %1 in the messages, "User PIN" for login() and
    // "Signature PIN" for contextLogin().
    auto library = std::make_unique<Pkcs11Library>(FakePkcs11::modulePath(), type, savePin, "User PIN", "Signature PIN",
                                                   QString());
    _session = library->openReadOnlySession(kSlot);
    return library;
}

Failure Pkcs11LoginTest::login(bool throwOnCancel)
{
    // Locals are taken so that [=] copies the pointer, handle and infos into the lambda rather
    // than capturing this. Slot and token info are read here, before the pool thread starts.
    Pkcs11Library* library = _library.get();
    const CK_SESSION_HANDLE session = _session;
    const Pkcs11SlotInfo slotInfo = library->getSlotInfo(kSlot);
    const Pkcs11TokenInfo tokenInfo = library->getTokenInfo(kSlot);
    return tokenuser::onPoolThread([=] { library->login(session, slotInfo, tokenInfo, throwOnCancel); });
}

Failure Pkcs11LoginTest::contextLogin()
{
    Pkcs11Library* library = _library.get();
    const CK_SESSION_HANDLE session = _session;
    const Pkcs11SlotInfo slotInfo = library->getSlotInfo(kSlot);
    const Pkcs11TokenInfo tokenInfo = library->getTokenInfo(kSlot);
    return tokenuser::onPoolThread([=] { library->contextLogin(session, slotInfo, tokenInfo); });
}

void Pkcs11LoginTest::loggedInSessionAsksNothing()
{
    _library = load({"sessionstate 3"});
    TokenUser user;
    QVERIFY(login().message.isNull());
    QVERIFY(user.forms.isEmpty());
    QVERIFY(_fake->calls("C_Login").isEmpty());
}

// The right PIN has letters outside ASCII: C_Login gets its UTF-8 bytes and their count.
void Pkcs11LoginTest::wrongPinsThenRight()
{
    // One result per call in order: the first two PINs are refused with different codes, yet both
    // lead to the same notice, and the third is accepted.
    _library = load({"rv C_Login 0xA0 0xA2 -"});
    QSignalSpy requested(_library.get(), &Pkcs11Library::pinRequestedSignal);
    const QStringList pins{"pin-1111", "pin-22222", QString::fromUtf8("p\xc3\xadn\xe2\x82\xac")};
    _typedPins << pins;
    TokenUser user;
    for (const QString& pin : pins)
        user.type(pin);

    QVERIFY(login().message.isNull());

    QCOMPARE(user.forms.size(), 3);
    QCOMPARE(user.notices, QStringList(2, kPinIncorrect.arg("User PIN")));
    QCOMPARE(_fake->calls("C_Login"),
             (QStringList{loginLine(1, pins[0]), loginLine(1, pins[1]), loginLine(1, pins[2])}));
    // The last PIN has four characters but 1 + 2 + 1 + 3 = 7 bytes, so a character count would
    // fail here.
    QVERIFY(_fake->calls("C_Login").last().endsWith("len=7"));
    // Retries while events are processed, so the count may still be rising to 3 when login() has
    // returned.
    QTRY_COMPARE(requested.count(), 3);
}

void Pkcs11LoginTest::blockedPin_data()
{
    // clang-format off
    QTest::addColumn<bool>("context");
    QTest::addColumn<QString>("pinName");
    QTest::newRow("user login") << false << "User PIN";
    QTest::newRow("context login") << true << "Signature PIN";
    // clang-format on
}

void Pkcs11LoginTest::blockedPin()
{
    QFETCH(bool, context);
    QFETCH(QString, pinName);
    _library = load({"rv C_Login 0xA4"});
    TokenUser user;
    user.type("pin-9999");
    _typedPins << "pin-9999";

    const Failure failure = context ? contextLogin() : login();

    // A blocked PIN ends the login at once: one form, no wrong-PIN notice and no second attempt.
    QCOMPARE(failure.message, QString("The %1 is blocked.").arg(pinName));
    QVERIFY(failure.generalMessage.isEmpty());
    QCOMPARE(user.forms.size(), 1);
    QVERIFY(user.notices.isEmpty());
}

void Pkcs11LoginTest::cancel_data()
{
    QTest::addColumn<bool>("context");
    QTest::addColumn<bool>("throwOnCancel");
    QTest::addColumn<bool>("onPad");
    QTest::newRow("form, listing") << false << false << false;
    QTest::newRow("form, signing") << false << true << false;
    QTest::newRow("pad, listing") << false << false << true;
    QTest::newRow("pad, signing") << false << true << true;
    // contextLogin() takes no throwOnCancel, so in the context rows the value only selects the
    // expected message.
    QTest::newRow("form, context login") << true << true << false;
    QTest::newRow("pad, context login") << true << true << true;
}

// A cancelled form and a cancel on the token's pad end the same way.
void Pkcs11LoginTest::cancel()
{
    QFETCH(bool, context);
    QFETCH(bool, throwOnCancel);
    QFETCH(bool, onPad);
    // For the pad rows a PIN is typed and C_Login itself returns the cancel code, hence one
    // recorded call. A cancelled form never gets as far as C_Login.
    _library = load(onPad ? QStringList{"rv C_Login 0x50"} : QStringList{});
    TokenUser user;
    if (onPad)
        user.type("pin-4321");
    else
        user.cancel();
    _typedPins << "pin-4321";

    const Failure failure = context ? contextLogin() : login(throwOnCancel);

    // Without throwOnCancel a cancel is silent, so the caller sees the same null message as after
    // a successful login.
    QCOMPARE(failure.message, throwOnCancel ? QString("The operation was canceled.") : QString());
    QVERIFY(failure.generalMessage.isEmpty());
    QCOMPARE(_fake->calls("C_Login").size(), onPad ? 1 : 0);
}

void Pkcs11LoginTest::protectedPathUserLogin()
{
    _library = load({"tokenflags 1 0x50c", "rv C_Login 0xA0 -"});
    TokenUser user;

    QVERIFY(login().message.isNull());

    QVERIFY(user.forms.isEmpty());
    QCOMPARE(user.notices, QStringList{kPinIncorrect.arg("User PIN")});
    // With these token flags the PIN is passed as null and no form opens. The refused first call
    // is followed by a notice and a second null call.
    QCOMPARE(_fake->calls("C_Login"), QStringList(2, loginLine(1, QString())));
}

void Pkcs11LoginTest::singleContextLogin()
{
    _library = load({});
    TokenUser user;
    user.type("pin-2468");
    _typedPins << "pin-2468";
    QVERIFY(contextLogin().message.isNull());
    QCOMPARE(user.forms.size(), 1);
    QVERIFY(user.forms.first().startsWith("form: "));
    QCOMPARE(_fake->calls("C_Login"), QStringList{loginLine(2, "pin-2468")});

    // Released before load() replaces _fake, so the old library does not outlive its fake. The
    // same TokenUser stays on, so a form count still at 1 shows that the second login opened none.
    _library.reset();
    _library = load({"tokenflags 1 0x50c"});
    QVERIFY(contextLogin().message.isNull());
    QCOMPARE(user.forms.size(), 1);
    QCOMPARE(_fake->calls("C_Login"), QStringList{loginLine(2, QString())});
}

void Pkcs11LoginTest::batchWithSavedPin()
{
    _library = load({}, SignatureType::Batch, false);
    TokenUser user;
    user.type("pin-135790", true);
    _typedPins << "pin-135790";

    // The form appears for the first document only, while C_Login is still called once per
    // document with the kept PIN. The option starts false and is turned on by the user's choice in
    // the form.
    for (int document = 0; document < 3; ++document)
        QVERIFY(contextLogin().message.isNull());

    QCOMPARE(user.forms.size(), 1);
    QVERIFY(user.forms.first().startsWith("context form: "));
    QCOMPARE(_fake->calls("C_Login"), QStringList(3, loginLine(2, "pin-135790")));
    QVERIFY(_library->getSavePinOption());
}

void Pkcs11LoginTest::batchWithoutSavedPin()
{
    // The reverse of the saved case: the option starts true, the first form turns it off, and each
    // document then asks again.
    _library = load({}, SignatureType::Batch, true);
    TokenUser user;
    user.type("pin-1001", false);
    user.type("pin-1002");
    user.type("pin-1003");
    _typedPins << "pin-1001"
               << "pin-1002"
               << "pin-1003";

    for (int document = 0; document < 3; ++document)
        QVERIFY(contextLogin().message.isNull());

    QCOMPARE(user.forms.size(), 3);
    QCOMPARE(_fake->calls("C_Login"),
             (QStringList{loginLine(2, "pin-1001"), loginLine(2, "pin-1002"), loginLine(2, "pin-1003")}));
    QVERIFY(!_library->getSavePinOption());
}

// The PIN was changed on the token after it was saved: the saved one is dropped and asked for again.
void Pkcs11LoginTest::rejectedCachedPinAsksAgain()
{
    // Four calls over three logins. The first login types old-pin and succeeds; the second reuses
    // it, is refused, shows the notice and succeeds with new-pin; the third reuses new-pin without
    // a form.
    _library = load({"rv C_Login - 0xA0 - -"}, SignatureType::Batch, true);
    TokenUser user;
    user.type("old-pin");
    user.type("new-pin");
    _typedPins << "old-pin"
               << "new-pin";

    QVERIFY(contextLogin().message.isNull());
    QVERIFY(contextLogin().message.isNull());
    QVERIFY(contextLogin().message.isNull());

    QCOMPARE(user.forms.size(), 2);
    QCOMPARE(user.notices, QStringList{kPinIncorrect.arg("Signature PIN")});
    QCOMPARE(_fake->calls("C_Login"), (QStringList{loginLine(2, "old-pin"), loginLine(2, "old-pin"),
                                                   loginLine(2, "new-pin"), loginLine(2, "new-pin")}));
}

void Pkcs11LoginTest::batchOnProtectedPathShowsForm()
{
    _library = load({"tokenflags 1 0x50c"}, SignatureType::Batch, false);
    TokenUser user;
    user.type("pin-8642");
    _typedPins << "pin-8642";
    QVERIFY(contextLogin().message.isNull());
    QCOMPARE(user.forms.size(), 1);
    // Same token flags as in singleContextLogin(), but in Batch mode the PIN comes from a form and
    // is passed to C_Login instead of null.
    QCOMPARE(_fake->calls("C_Login"), QStringList{loginLine(2, "pin-8642")});
}

void Pkcs11LoginTest::terminationWhileFormOpen()
{
    _library = load({});
    TokenUser user;
    user.onTerminate = [] { terminationRequested = true; };
    user.terminate();

    // Passes false for throwOnCancel to show that termination is still reported as a failure where
    // a plain cancel would be silent.
    const Failure failure = login(false);

    QCOMPARE(failure.message, "Penvora is terminating");
    QCOMPARE(failure.generalMessage, AppException::defaultGeneralMessage());
    QCOMPARE(user.forms.size(), 1);
    // The form must be closed by the time the login has failed, not left open as a modal window.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(_fake->calls("C_Login").isEmpty());
}

void Pkcs11LoginTest::otherErrorIsFailedCall()
{
    _library = load({"rv C_Login 0x30"});
    TokenUser user;
    user.type("pin-5555");
    _typedPins << "pin-5555";
    // A code with no handling of its own surfaces as a failed call, with the method, the error
    // name and the value in eight hex digits.
    QCOMPARE(login().message, "PKCS#11 method C_Login returned error CKR_DEVICE_ERROR (0x00000030)");
}

QTEST_MAIN(Pkcs11LoginTest)
#include "tst_pkcs11login.moc"
