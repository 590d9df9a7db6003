/*
 * Checks how an exception carries its chain of causes: the details text built from it, its passage
 * from a pool thread through a QFuture, and its survival after the original objects are gone. A
 * helper builds one chain of three levels that both the details test and the clone test read, so a
 * change to its texts or line numbers must be repeated in the expected strings. The other tests
 * build their own exceptions and share no state.
 */
#include "core/appexception.h"
#include "core/pkcs11exception.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtTest>

#include <memory>

class AppExceptionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detailsOfThreeLevelChain_data();
    void detailsOfThreeLevelChain();
    void emptyMessageAndGeneralMessage();
    void detailsWithLocationNameTheThrowSite();
    void pkcs11ExceptionCrossesThreadsThroughFuture();
    void causeOutlivesItsException();
    void cloneCopiesTheWholeChain();
};

namespace {

// The two inner exceptions are locals that die on return, so the result is usable only because the
// outer exception keeps its cause alive itself. The outermost message is empty on purpose of the
// placeholder text, and its general message must not show up in the details.
AppException threeLevels()
{
    // The code is written out in the message as well as passed as a value; the details repeat only
    // the message, so it appears once there.
    Pkcs11Exception innermost(QStringLiteral("PKCS#11 method C_Login returned error CKR_PIN_INCORRECT (0x000000a0)"),
                              CKR_PIN_INCORRECT, QStringLiteral("pkcs11library.cpp"), 10,
                              QStringLiteral("void login()"));
    AppException middle(QStringLiteral("Login failed"), innermost, QStringLiteral("store.cpp"), 20,
                        QStringLiteral("void list()"), QString());
    return AppException(QString(), middle, QStringLiteral("window.cpp"), 30, QStringLiteral("void sign()"),
                        QStringLiteral("general"));
}

}

void AppExceptionTest::detailsOfThreeLevelChain_data()
{
    QTest::addColumn<bool>("withLocation");
    QTest::addColumn<QString>("expected");
    QTest::newRow("without location")
        << false
        << QStringLiteral(
               "AppException: <No message available>\n"
               "caused by AppException: Login failed\n"
               "caused by Pkcs11Exception: PKCS#11 method C_Login returned error CKR_PIN_INCORRECT (0x000000a0)");
    // Each location goes on a line of its own, indented by two spaces, directly below its
    // exception. No line break follows the last one.
    QTest::newRow("with location")
        << true
        << QStringLiteral("AppException: <No message available>\n  at void sign() in window.cpp line 30\n"
                          "caused by AppException: Login failed\n  at void list() in store.cpp line 20\n"
                          "caused by Pkcs11Exception: PKCS#11 method C_Login returned error CKR_PIN_INCORRECT "
                          "(0x000000a0)\n  at void login() in pkcs11library.cpp line 10");
}

void AppExceptionTest::detailsOfThreeLevelChain()
{
    QFETCH(bool, withLocation);
    QFETCH(QString, expected);
    QCOMPARE(threeLevels().getDetails(withLocation), expected);
}

void AppExceptionTest::emptyMessageAndGeneralMessage()
{
    // PENVORA_SITE fills the places of file, line and function, which the helper above passes by
    // hand.
    const AppException plain(QString(), PENVORA_SITE, QString());
    // The placeholder belongs to the details text alone; the message itself stays empty.
    QCOMPARE(plain.getMessage(), QString());
    QVERIFY(!plain.generalMessageExists());
    QCOMPARE(plain.getDetails(false), QStringLiteral("AppException: <No message available>"));
    QCOMPARE(plain.getCausedBy(), nullptr);

    // Built without a general message, a Pkcs11Exception still has one of its own, unlike the
    // plain AppException above.
    const Pkcs11Exception pkcs11(QStringLiteral("m"), CKR_GENERAL_ERROR, PENVORA_SITE);
    QVERIFY(pkcs11.generalMessageExists());
    QCOMPARE(pkcs11.getGeneralMessage(), QStringLiteral("Pkcs11GeneralExceptionMessage"));
    QCOMPARE(pkcs11.getErrorCode(), CK_RV(CKR_GENERAL_ERROR));
}

void AppExceptionTest::detailsWithLocationNameTheThrowSite()
{
    try {
        throw AppException(QStringLiteral("Unable to convert OID to string"), PENVORA_SITE, QString());
    } catch (const AppException& e) {
        // The throw stands two lines above this one. A line added or removed between them shifts
        // the count and makes the comparison fail.
        const int line = __LINE__ - 2;
        const QString expected = QStringLiteral("AppException: Unable to convert OID to string\n  at %1 in %2 line %3")
                                     .arg(QString::fromUtf8(Q_FUNC_INFO), QStringLiteral(__FILE__))
                                     .arg(line);
        QCOMPARE(e.getDetails(true), expected);
    }
}

void AppExceptionTest::pkcs11ExceptionCrossesThreadsThroughFuture()
{
    // QPromise can only be moved, while the thread pool takes a callable that can be copied, hence
    // the shared pointer.
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> future = promise->future();
    QThreadPool::globalInstance()->start([promise] {
        promise->start();
        try {
            throw Pkcs11Exception(QStringLiteral("token gone"), CKR_TOKEN_NOT_PRESENT, PENVORA_SITE);
        } catch (const QException& e) {
            // The promise sees only a QException reference. Type and error code reach the other
            // thread through the virtual functions that the exception classes override.
            promise->setException(e);
        }
        // The test holds the promise as well, so no destructor ends it in time; without this call
        // the wait below would not return.
        promise->finish();
    });

    // The checks in the handler run only if something is caught. The flag turns a missing
    // exception into a failure.
    bool caughtAsPkcs11 = false;
    try {
        future.waitForFinished();
    } catch (const Pkcs11Exception& e) {
        caughtAsPkcs11 = true;
        QCOMPARE(e.getErrorCode(), CK_RV(CKR_TOKEN_NOT_PRESENT));
        QCOMPARE(e.getMessage(), QStringLiteral("token gone"));
    }
    QVERIFY(caughtAsPkcs11);

    bool caughtAsApp = false;
    try {
        // The future keeps the exception after the first rethrow and throws it again here. Caught
        // by its base class, it still reports the derived class name.
        future.result();
    } catch (const AppException& e) {
        caughtAsApp = true;
        QCOMPARE(QString::fromUtf8(e.getClassName()), QStringLiteral("Pkcs11Exception"));
    }
    QVERIFY(caughtAsApp);
}

void AppExceptionTest::causeOutlivesItsException()
{
    // Declared outside the block so that it outlives both the cause and the outer exception, which
    // are destroyed at the closing brace.
    std::unique_ptr<AppException> copy;
    {
        Pkcs11Exception cause(QStringLiteral("inner"), CKR_DEVICE_ERROR, PENVORA_SITE);
        AppException outer(QStringLiteral("outer"), cause, PENVORA_SITE, QString());
        try {
            outer.raise();
        } catch (const AppException& raised) {
            copy = std::make_unique<AppException>(raised);
        }
    }
    QVERIFY(copy->getCausedBy());
    QCOMPARE(copy->getCausedBy()->getMessage(), QStringLiteral("inner"));
    QCOMPARE(QString::fromUtf8(copy->getCausedBy()->getClassName()), QStringLiteral("Pkcs11Exception"));
    // The cast succeeds only if the cause was stored with its full type; a cause sliced to
    // AppException would have lost the error code.
    auto* pkcs11Cause = dynamic_cast<Pkcs11Exception*>(copy->getCausedBy());
    QVERIFY(pkcs11Cause);
    QCOMPARE(pkcs11Cause->getErrorCode(), CK_RV(CKR_DEVICE_ERROR));
}

void AppExceptionTest::cloneCopiesTheWholeChain()
{
    const AppException original = threeLevels();
    // The caller owns what clone() returns.
    std::unique_ptr<AppException> clone(original.clone());
    QCOMPARE(clone->getDetails(true), original.getDetails(true));
    // Equal text but different addresses on both lower levels: a clone shares no cause with its
    // original.
    QVERIFY(clone->getCausedBy() != original.getCausedBy());
    QVERIFY(clone->getCausedBy()->getCausedBy() != original.getCausedBy()->getCausedBy());

    // The copy constructor, in contrast, shares the cause, so both objects point to the same one.
    const AppException copy(original);
    QCOMPARE(copy.getCausedBy(), original.getCausedBy());
}

QTEST_GUILESS_MAIN(AppExceptionTest)
#include "tst_appexception.moc"
