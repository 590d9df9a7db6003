/*
 * Checks the two wrappers that stop exceptions at the edge of a call: atBoundary logs a warning
 * and runs a failure handler, runRecoverable logs an info message and returns false. The tests
 * throw an AppException, standard exceptions or an int inside them and compare the log, the
 * handler's calls and the return value. Both wrappers are also run in the mode that catches
 * AppException alone and lets the rest through. Expected messages are registered with QTest before
 * the call that logs them, and a registered message that does not arrive fails the test.
 */
#include "core/appexception.h"
#include "core/boundary.h"

#include <QtTest>

#include <stdexcept>

class BoundaryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureIsLoggedByKind_data();
    void failureIsLoggedByKind();
    void successRunsNoFailure();
    void failingFailureIsContained();
    void failureLearnsTheAppException();
    void recoverableFailureIsLoggedAsInfo();
    void appExceptionOnlyLetsOthersPass();
};

namespace {
// File, line and function are fixed, so two calls give the same details and a test can predict the
// log line by building a second sample.
AppException sampleAppException()
{
    return AppException(QStringLiteral("The token is gone"), QStringLiteral("token.cpp"), 12,
                        QStringLiteral("void Token::read()"), QString());
}

[[noreturn]] void throwAppException()
{
    throw sampleAppException();
}

// Kinds of failure: 0 an AppException, 1 a standard exception, 2 bad_alloc, anything else an int.
[[noreturn]] void throwOfKind(int kind)
{
    // No case needs a break, since each one throws.
    switch (kind) {
    case 0:
        throwAppException();
    case 1:
        throw std::runtime_error("pipe closed");
    case 2:
        throw std::bad_alloc();
    default:
        throw 7;
    }
}
}

void BoundaryTest::failureIsLoggedByKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("logged");
    // clang-format off
    QTest::newRow("AppException with details") << 0 << "The token is gone";
    // The line is built from the exception's type and its what() text.
    QTest::newRow("standard exception by type") << 1 << "Caught std::runtime_error - pipe closed";
    // The second half is what() of bad_alloc, a text that comes from the standard library and here
    // equals the type name.
    QTest::newRow("bad_alloc by type") << 2 << "Caught std::bad_alloc - std::bad_alloc";
    // Kind 3 falls to the default branch and throws the int 7; the log names the type, not the
    // value.
    QTest::newRow("anything else") << 3 << "Caught unknown exception of type int";
    // clang-format on
}

void BoundaryTest::failureIsLoggedByKind()
{
    QFETCH(int, kind);
    QFETCH(QString, logged);
    if (kind == 0) // The details carry the location; the message starts the line.
        logged = sampleAppException().getDetails(true);
    // A plain string must match the whole message, so extra text in the log line would fail the
    // row.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
    // A counter rather than a flag, so that a handler run twice is noticed too.
    int failures = 0;
    atBoundary(
        "void Slot::run()", [&] { throwOfKind(kind); }, [&] { ++failures; });
    QCOMPARE(failures, 1);
}

void BoundaryTest::successRunsNoFailure()
{
    bool ran = false;
    int failures = 0;
    atBoundary(
        "void Slot::run()", [&] { ran = true; }, [&] { ++failures; });
    QVERIFY(ran);
    QCOMPARE(failures, 0);
}

void BoundaryTest::failingFailureIsContained()
{
    // The handler itself throws. Both exceptions are logged, and the test passes only if the
    // second one does not leave atBoundary either.
    QTest::ignoreMessage(QtWarningMsg, "Caught std::logic_error - first");
    QTest::ignoreMessage(QtWarningMsg, "Caught std::runtime_error - second");
    atBoundary(
        "void Slot::run()", [] { throw std::logic_error("first"); }, [] { throw std::runtime_error("second"); });
}

void BoundaryTest::failureLearnsTheAppException()
{
    // The start value tells a handler that was not called from one that was called with null.
    QString message = QStringLiteral("not called");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("The token is gone")));
    atBoundary(
        "void Slot::run()", [] { throwAppException(); },
        [&](const AppException* failure) { message = failure ? failure->getMessage() : QStringLiteral("null"); });
    QCOMPARE(message, QStringLiteral("The token is gone"));

    QTest::ignoreMessage(QtWarningMsg, "Caught std::runtime_error - pipe closed");
    // The same handler gets a null pointer when the failure is not an AppException, so it has to
    // test the pointer before using it.
    atBoundary(
        "void Slot::run()", [] { throw std::runtime_error("pipe closed"); },
        [&](const AppException* failure) { message = failure ? failure->getMessage() : QStringLiteral("null"); });
    QCOMPARE(message, QStringLiteral("null"));
}

void BoundaryTest::recoverableFailureIsLoggedAsInfo()
{
    // A step that runs through logs nothing and says so.
    bool after = false;
    QVERIFY(runRecoverable("void Loop::next()", [&] { after = true; }));
    QVERIFY(after);

    QTest::ignoreMessage(QtInfoMsg, qPrintable("Recoverable exception: " + sampleAppException().getDetails(true)));
    // Registered twice because each registration absorbs one message, and both kind 1 and kind 3
    // log this text. Unlike atBoundary, the line names neither type nor what().
    QTest::ignoreMessage(QtInfoMsg, "Unidentified recoverable exception");
    QTest::ignoreMessage(QtInfoMsg, "Unidentified recoverable exception");
    for (const int kind : {0, 1, 3})
        QVERIFY(!runRecoverable("void Loop::next()", [&] { throwOfKind(kind); }));
}

void BoundaryTest::appExceptionOnlyLetsOthersPass()
{
    const auto throwRuntimeError = [] { throw std::runtime_error("pipe closed"); };
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral("^Recoverable exception: AppException: The token is gone")));
    QVERIFY(!runRecoverable<Caught::AppExceptionOnly>("void Loop::next()", [] { throwAppException(); }));
    // In this mode the runtime_error passes through to the caller instead of becoming a false
    // return value.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             runRecoverable<Caught::AppExceptionOnly>("void Loop::next()", throwRuntimeError));

    int failures = 0;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^AppException: The token is gone")));
    atBoundary<Caught::AppExceptionOnly>(
        "void Task::run()", [] { throwAppException(); }, [&] { ++failures; });
    QCOMPARE(failures, 1);
    // The handler is not run for an exception that passes through, so the count stays at 1 here
    // and at the end.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, atBoundary<Caught::AppExceptionOnly>(
                                                     "void Task::run()", throwRuntimeError, [&] { ++failures; }));
    // The AppException is logged before its answer fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^AppException: The token is gone")));
    // An exception thrown by the handler leaves atBoundary as well in this mode, whereas the
    // default mode contains it.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             atBoundary<Caught::AppExceptionOnly>(
                                 "void Task::run()", [] { throwAppException(); }, throwRuntimeError));
    QCOMPARE(failures, 1);
}

QTEST_GUILESS_MAIN(BoundaryTest)
#include "tst_boundary.moc"
