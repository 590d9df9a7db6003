/*
 * Checks how the module hands out, describes and closes sessions. Session handles are positions in
 * a table that start at 1; a closed position is reused, lowest first, before the table grows. Each
 * test gets a freshly loaded and initialised module with a log file in its own temporary folder,
 * so handle numbers start from 1 and some tests can read the log as evidence. The log variable is
 * set before the module is loaded, and the module is destroyed before the folder.
 */
#include "lumtree11harness.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace lumtree11test;

namespace {

const char* variable = "LUMTREE11_LOG_FILE_PATH";
// The number of sessions that can be open at once, 1,048,577 in decimal. It is also the highest
// handle handed out.
constexpr CK_ULONG tableLimit = 0x100001;

}

class Lumtree11SessionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void handlesAreReusedLowestFirst();
    void openFlags_data();
    void openFlags();
    void openNeedsHandlePointer();
    void closeInvalid_data();
    void closeInvalid();
    void closeAllSessions();
    void sessionInfoNeedsBuffer();
    void sessionCountLimit();

private:
    // Returns 0 when opening fails. That is no valid session handle, so comparing the result with
    // an expected handle also checks for success.
    CK_SESSION_HANDLE open(CK_FLAGS flags = CKF_SERIAL_SESSION);
    // Declared before _module, so that even without cleanup the module is destroyed first and the
    // folder holding its log afterwards.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<LoadedModule> _module;
};

// QtTest calls this before each test function and, for data-driven tests, before each row, so no
// row inherits sessions from the one before.
void Lumtree11SessionsTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    qputenv(variable, _dir->filePath("log.txt").toLocal8Bit());
    _module = std::make_unique<LoadedModule>();
    QVERIFY(_module->functions());
    QCOMPARE((*_module)->C_Initialize(nullptr), CKR_OK);
}

// The reverse order of init: the module goes first, because its log file lies in the folder that
// _dir removes.
void Lumtree11SessionsTest::cleanup()
{
    _module.reset();
    qunsetenv(variable);
    _dir.reset();
}

CK_SESSION_HANDLE Lumtree11SessionsTest::open(CK_FLAGS flags)
{
    CK_SESSION_HANDLE handle = 0;
    const CK_RV rv = (*_module)->C_OpenSession(1, flags, nullptr, nullptr, &handle);
    return rv == CKR_OK ? handle : 0;
}

void Lumtree11SessionsTest::handlesAreReusedLowestFirst()
{
    QCOMPARE(open(), CK_SESSION_HANDLE(1));
    QCOMPARE(open(), CK_SESSION_HANDLE(2));
    QCOMPARE(open(), CK_SESSION_HANDLE(3));
    QCOMPARE((*_module)->C_CloseSession(3), CKR_OK);
    QCOMPARE((*_module)->C_CloseSession(1), CKR_OK);
    // Positions 1 and 3 are free here. Although 3 was closed first, 1 is handed out first, then 3,
    // and only then does the table grow to 4.
    QCOMPARE(open(), CK_SESSION_HANDLE(1));
    QCOMPARE(open(), CK_SESSION_HANDLE(3));
    QCOMPARE(open(), CK_SESSION_HANDLE(4));

    QStringList logged;
    for (const QString& line : fileLines(_dir->filePath("log.txt"))) {
        // A log line's fields are separated by " - ", and the fifth one, index 4, holds the
        // message. Reopening handles 1 and 3 adds no such line, so six remain from nine successful
        // calls.
        if (line.contains("session with handle"))
            logged << line.section(" - ", 4, 4);
    }
    // Only a growing table logs the opening.
    QCOMPARE(logged, QStringList({"Opened session with handle 0x00000001", "Opened session with handle 0x00000002",
                                  "Opened session with handle 0x00000003", "Closed session with handle 0x00000003",
                                  "Closed session with handle 0x00000001", "Opened session with handle 0x00000004"}));
}

void Lumtree11SessionsTest::openFlags_data()
{
    QTest::addColumn<CK_FLAGS>("flags");
    QTest::addColumn<CK_RV>("expected");
    QTest::addColumn<CK_STATE>("state");
    QTest::addColumn<CK_FLAGS>("infoFlags");
    QTest::newRow("serial") << CK_FLAGS(CKF_SERIAL_SESSION) << CK_RV(CKR_OK) << CK_STATE(1)
                            << CK_FLAGS(CKF_SERIAL_SESSION);
    QTest::newRow("serial rw") << CK_FLAGS(CKF_SERIAL_SESSION | CKF_RW_SESSION) << CK_RV(CKR_OK) << CK_STATE(3)
                               << CK_FLAGS(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    // The extra bit does not prevent opening, but it is not stored either: the session's flags
    // come back without it.
    QTest::newRow("serial with other bits")
        << CK_FLAGS(CKF_SERIAL_SESSION | 0x100) << CK_RV(CKR_OK) << CK_STATE(1) << CK_FLAGS(CKF_SERIAL_SESSION);
    // CKF_SERIAL_SESSION is required, whatever else is set. The state and flags in the refused
    // rows are fillers, as openFlags returns before comparing them.
    QTest::newRow("rw alone") << CK_FLAGS(CKF_RW_SESSION) << CK_RV(CKR_SESSION_PARALLEL_NOT_SUPPORTED) << CK_STATE(0)
                              << CK_FLAGS(0);
    QTest::newRow("none") << CK_FLAGS(0) << CK_RV(CKR_SESSION_PARALLEL_NOT_SUPPORTED) << CK_STATE(0) << CK_FLAGS(0);
}

void Lumtree11SessionsTest::openFlags()
{
    QFETCH(CK_FLAGS, flags);
    QFETCH(CK_RV, expected);
    QFETCH(CK_STATE, state);
    QFETCH(CK_FLAGS, infoFlags);
    CK_SESSION_HANDLE handle = 0;
    QCOMPARE((*_module)->C_OpenSession(1, flags, nullptr, nullptr, &handle), expected);
    if (expected != CKR_OK) {
        // A refused call leaves the caller's handle untouched and uses up no position, so the next
        // session still gets handle 1.
        QCOMPARE(handle, CK_SESSION_HANDLE(0));
        QCOMPARE(open(), CK_SESSION_HANDLE(1));
        return;
    }
    CK_SESSION_INFO info;
    // The fill pattern makes sure that the fields compared below were really written, above all
    // the error field expected to be 0.
    memset(&info, 0xEE, sizeof info);
    QCOMPARE((*_module)->C_GetSessionInfo(handle, &info), CKR_OK);
    QCOMPARE(info.slotID, CK_SLOT_ID(1));
    QCOMPARE(info.state, state);
    QCOMPARE(info.flags, infoFlags);
    QCOMPARE(info.ulDeviceError, CK_ULONG(0));
}

void Lumtree11SessionsTest::openNeedsHandlePointer()
{
    QCOMPARE((*_module)->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // The flags are checked first.
    QCOMPARE((*_module)->C_OpenSession(1, 0, nullptr, nullptr, nullptr), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    // Neither refused call has taken a position in the table.
    QCOMPARE(open(), CK_SESSION_HANDLE(1));
}

// The rows fit the table that closeInvalid builds, with 1 and 3 open and 2 closed: below the first
// handle, a freed position, one past the end, and the largest possible value.
void Lumtree11SessionsTest::closeInvalid_data()
{
    QTest::addColumn<CK_SESSION_HANDLE>("handle");
    QTest::newRow("0") << CK_SESSION_HANDLE(0);
    QTest::newRow("closed") << CK_SESSION_HANDLE(2);
    QTest::newRow("beyond the table") << CK_SESSION_HANDLE(4);
    QTest::newRow("all ones") << CK_SESSION_HANDLE(CK_UNAVAILABLE_INFORMATION);
}

void Lumtree11SessionsTest::closeInvalid()
{
    QFETCH(CK_SESSION_HANDLE, handle);
    QCOMPARE(open(), CK_SESSION_HANDLE(1));
    QCOMPARE(open(), CK_SESSION_HANDLE(2));
    QCOMPARE(open(), CK_SESSION_HANDLE(3));
    QCOMPARE((*_module)->C_CloseSession(2), CKR_OK);
    CK_SESSION_INFO info;
    QCOMPARE((*_module)->C_CloseSession(handle), CKR_SESSION_HANDLE_INVALID);
    QCOMPARE((*_module)->C_GetSessionInfo(handle, &info), CKR_SESSION_HANDLE_INVALID);
    // The failed calls must not have disturbed the neighbours of the closed position.
    QCOMPARE((*_module)->C_GetSessionInfo(1, &info), CKR_OK);
    QCOMPARE((*_module)->C_GetSessionInfo(3, &info), CKR_OK);
}

void Lumtree11SessionsTest::closeAllSessions()
{
    // Closing all sessions succeeds when none is open and is logged all the same, which gives the
    // first of the two lines counted at the end.
    QCOMPARE((*_module)->C_CloseAllSessions(1), CKR_OK);
    QCOMPARE(open(), CK_SESSION_HANDLE(1));
    QCOMPARE(open(CKF_SERIAL_SESSION | CKF_RW_SESSION), CK_SESSION_HANDLE(2));
    QCOMPARE(open(), CK_SESSION_HANDLE(3));
    // Leaves a gap in the table, so the next call has to cope with a position that is already
    // closed.
    QCOMPARE((*_module)->C_CloseSession(2), CKR_OK);
    QCOMPARE((*_module)->C_CloseAllSessions(1), CKR_OK);
    CK_SESSION_INFO info;
    for (CK_SESSION_HANDLE handle : {1, 2, 3}) {
        QCOMPARE((*_module)->C_GetSessionInfo(handle, &info), CKR_SESSION_HANDLE_INVALID);
        QCOMPARE((*_module)->C_CloseSession(handle), CKR_SESSION_HANDLE_INVALID);
    }
    // Numbering begins at 1 again, as it does in a new module.
    QCOMPARE(open(), CK_SESSION_HANDLE(1));
    QCOMPARE(open(), CK_SESSION_HANDLE(2));
    QVERIFY(
        fileLines(_dir->filePath("log.txt")).filter(" - Closed all sessions on slot with handle 0x00000001 - ").size()
        == 2);
}

// The session is looked up before the buffer is checked, so the same null pointer gives a
// different error once session 1 exists.
void Lumtree11SessionsTest::sessionInfoNeedsBuffer()
{
    QCOMPARE((*_module)->C_GetSessionInfo(1, nullptr), CKR_SESSION_HANDLE_INVALID);
    QCOMPARE(open(), CK_SESSION_HANDLE(1));
    QCOMPARE((*_module)->C_GetSessionInfo(1, nullptr), CKR_ARGUMENTS_BAD);
}

void Lumtree11SessionsTest::sessionCountLimit()
{
    // Without the log: a million lines would only slow this down.
    _module.reset();
    // init has already loaded a module with logging on, so the variable is cleared and a second
    // module loaded in its place.
    qunsetenv(variable);
    _module = std::make_unique<LoadedModule>();
    CK_FUNCTION_LIST* f = _module->functions();
    QVERIFY(f);
    QCOMPARE(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE handle = 0;
    for (CK_ULONG expected = 1; expected <= tableLimit; ++expected) {
        if (f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &handle) != CKR_OK || handle != expected)
            QFAIL(qPrintable(QStringLiteral("session %1 got handle %2").arg(expected).arg(handle)));
    }
    // Reset so that the check below can show that the refused call writes no handle.
    handle = 0;
    QCOMPARE(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_SESSION_COUNT);
    QCOMPARE(handle, CK_SESSION_HANDLE(0));
    // Frees one position in the middle of the full table. The next call must find exactly that
    // one, and the call after it meets the limit again.
    QCOMPARE(f->C_CloseSession(0x54321), CKR_OK);
    QCOMPARE(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_OK);
    QCOMPARE(handle, CK_SESSION_HANDLE(0x54321));
    QCOMPARE(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_SESSION_COUNT);
    // Closing everything lifts the limit and starts the numbering at 1 again, without a new
    // C_Initialize.
    QCOMPARE(f->C_CloseAllSessions(1), CKR_OK);
    QCOMPARE(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_OK);
    QCOMPARE(handle, CK_SESSION_HANDLE(1));
    QCOMPARE(f->C_Finalize(nullptr), CKR_OK);
}

QTEST_GUILESS_MAIN(Lumtree11SessionsTest)
#include "tst_lumtree11sessions.moc"
