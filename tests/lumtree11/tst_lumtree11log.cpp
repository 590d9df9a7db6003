/*
 * Tests what the module writes to its log file, and what it prints to standard error when that
 * file cannot be used. The environment variable has to be set before the LoadedModule is created,
 * because the module reads it once per load; cleanup() unsets it after each test. After some calls
 * the file is read back, linePattern splits each line into its parts, and messages() keeps the
 * text that the tests compare. A log that cannot be opened makes the entry points fail, so those
 * tests fetch them by symbol name.
 */
#include "lumtree11harness.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace lumtree11test;

namespace {

const char* variable = "LUMTREE11_LOG_FILE_PATH";

// date time - level - process id - thread id - message - file::function::line
const QRegularExpression linePattern(QStringLiteral(
    "^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) - ([DINEA]) - 0x([0-9A-F]{8}) - 0x([0-9A-F]{8}) - (.*) - "
    "([^ :]+)::(\\S+)::(\\d+)$"));

QStringList messages(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines) {
        // The message group is greedy and the parts after it are anchored to the end of the line,
        // so a message that itself contains " - " stays whole.
        const QRegularExpressionMatch match = linePattern.match(line);
        // A line that does not fit is marked and kept, so the list still has one entry per line
        // and the bad line shows up in the failed comparison.
        result << (match.hasMatch() ? match.captured(5) : QStringLiteral("<malformed> ") + line);
    }
    return result;
}

}

class Lumtree11LogTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void bannerAndCallLines();
    void unloadWithoutFinalize();
    void variableReadOncePerLoad();
    void noLog_data();
    void noLog();
    void unusablePath_data();
    void unusablePath();
    void fileWrittenByAnother();
    void linesFromThreadsStayWhole();
};

// Qt Test calls this after a failed test too, so an early return from a QVERIFY cannot leave the
// variable set for the next one.
void Lumtree11LogTest::cleanup()
{
    qunsetenv(variable);
}

void Lumtree11LogTest::bannerAndCallLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("CertStoreLog.txt");
    {
        // Content from before the load has to survive as the first line, which shows that the log
        // appends and does not truncate.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("earlier line\n");
    }
    qputenv(variable, path.toLocal8Bit());
    {
        LoadedModule module;
        QVERIFY(module.functions());
        QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
        CK_SLOT_INFO info;
        QCOMPARE(module->C_GetSlotInfo(7, &info), CKR_SLOT_ID_INVALID);
        QCOMPARE(module->C_Finalize(nullptr), CKR_OK);
    }
    const QStringList lines = fileLines(path);
    QVERIFY(lines.size() > 5);
    QCOMPARE(lines.first(), QStringLiteral("earlier line"));
    const QStringList logged = lines.mid(1);
    // Eight upper-case hex digits with leading zeros, as in the log: process 4660 becomes
    // 00001234.
    const QString pid = QStringLiteral("%1").arg(QCoreApplication::applicationPid(), 8, 16, QLatin1Char('0')).toUpper();
    for (const QString& line : logged) {
        const QRegularExpressionMatch match = linePattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QCOMPARE(match.captured(2), QStringLiteral("I"));
        QCOMPARE(match.captured(3), pid);
    }
    const QStringList text = messages(logged);
    const QString stars(79, QLatin1Char('*'));
    // The second line is compared with itself here because its last part varies; the pattern below
    // checks it. value() gives an empty string if the log is too short, where an index would
    // assert.
    QCOMPARE(text.mid(0, 6),
             QStringList({stars, text.value(1), stars, "Successfully initialized logging into file " + path,
                          "C_GetFunctionList entered", "C_GetFunctionList exited with CKR_OK (0x00000000)"}));
    QVERIFY2(QRegularExpression("^Lumtree11 1\\.8 \\(\\S+\\)$").match(text.value(1)).hasMatch(),
             qPrintable(text.value(1)));
    // Group 7 is the function name, and index 4 is the "C_GetFunctionList entered" line that
    // follows the four banner lines.
    QCOMPARE(linePattern.match(logged.value(4)).captured(7), QStringLiteral("C_GetFunctionList"));

    // The exact lines after the first six, in order. The managers are created slot, session,
    // object and destroyed in reverse, so a changed order or an extra log line in these calls
    // fails the test.
    const QStringList expectedCalls = {
        "C_Initialize entered",
        "Creating SlotManager",
        "Initializing SlotManager",
        "Successfully registered slot with handle 0x00000001",
        "Creating SessionManager",
        "Initializing SessionManager",
        "Creating ObjectManager",
        "Initializing ObjectManager",
        "Opening \"CurrentUser\\My\" certificate store",
        "Reading \"CurrentUser\\My\" certificate store",
        "**********",
        "C_Initialize exited with CKR_OK (0x00000000)",
        "C_GetSlotInfo entered",
        "C_GetSlotInfo exited with CKR_SLOT_ID_INVALID (0x00000003)",
        "C_Finalize entered",
        "Destroying ObjectManager",
        "Closing \"CurrentUser\\My\" certificate store",
        "Destroying SessionManager",
        "Destroying SlotManager",
        "C_Finalize exited with CKR_OK (0x00000000)",
    };
    QCOMPARE(text.mid(6), expectedCalls);
}

void Lumtree11LogTest::unloadWithoutFinalize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    qputenv(variable, path.toLocal8Bit());
    LoadedModule module;
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    QVERIFY(module.unload());
    const QStringList text = messages(fileLines(path));
    // Without C_Finalize the unload has to destroy the managers, and the log must still be open
    // while they go, or these last lines would be lost.
    QCOMPARE(text.mid(text.size() - 2), QStringList({"Destroying SessionManager", "Destroying SlotManager"}));
}

void Lumtree11LogTest::variableReadOncePerLoad()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.txt");
    const QString second = dir.filePath("second.txt");
    qputenv(variable, first.toLocal8Bit());
    {
        LoadedModule module;
        QVERIFY(module.functions());
        // The log is already running at this point, so the new value must have no effect until the
        // module is loaded again.
        qputenv(variable, second.toLocal8Bit());
        CK_INFO info;
        QCOMPARE(module->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
        QVERIFY(!QFile::exists(second));
    }
    QVERIFY(messages(fileLines(first)).contains("C_GetInfo exited with CKR_CRYPTOKI_NOT_INITIALIZED (0x00000190)"));
    LoadedModule reloaded;
    QVERIFY(reloaded.functions());
    QVERIFY(messages(fileLines(second)).contains("C_GetFunctionList entered"));
}

// An empty value counts as no value: both rows expect a working module and not a word on standard
// error.
void Lumtree11LogTest::noLog_data()
{
    QTest::addColumn<bool>("set");
    QTest::newRow("unset") << false;
    QTest::newRow("empty") << true;
}

void Lumtree11LogTest::noLog()
{
    QFETCH(bool, set);
    if (set)
        qputenv(variable, QByteArray());
    // Starts before the load, so that output from loading and unloading is caught as well.
    StandardErrorCapture capture;
    {
        LoadedModule module;
        QVERIFY(module.functions());
        QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        QCOMPARE(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        QCOMPARE(module->C_Finalize(nullptr), CKR_OK);
    }
    QCOMPARE(capture.finish(), QByteArray());
}

// %1 stands for the temporary folder, which exists only once the test runs and is filled into both
// columns there.
void Lumtree11LogTest::unusablePath_data()
{
    // clang-format off
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("report");
    QTest::newRow("double quotes") << "\"%1/log.txt\""
                                   << "Value of LUMTREE11_LOG_FILE_PATH environment variable needs to be provided without enclosing quotes";
    QTest::newRow("apostrophes") << "'%1/log.txt'"
                                 << "Value of LUMTREE11_LOG_FILE_PATH environment variable needs to be provided without enclosing quotes";
    QTest::newRow("missing folder") << "%1/missing/log.txt" << "Unable to open file %1/missing/log.txt";
    // clang-format on
}

void Lumtree11LogTest::unusablePath()
{
    QFETCH(QString, value);
    QFETCH(QString, report);
    QTemporaryDir dir;
    qputenv(variable, value.arg(dir.path()).toLocal8Bit());
    StandardErrorCapture capture;
    LoadedModule module;
    QVERIFY(module.isLoaded());
    // The library loads, but its function list is refused, so the functions below are fetched by
    // symbol name.
    QVERIFY(!module.functions());
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(module.symbol("C_GetFunctionList"));
    auto initialize = reinterpret_cast<CK_C_Initialize>(module.symbol("C_Initialize"));
    auto getInfo = reinterpret_cast<CK_C_GetInfo>(module.symbol("C_GetInfo"));
    auto login = reinterpret_cast<CK_C_Login>(module.symbol("C_Login"));
    CK_FUNCTION_LIST* list = nullptr;
    CK_INFO info;
    // The second round shows that the failure lasts for the whole load. The single report counted
    // below shows that it is printed only once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(getFunctionList(&list), CKR_GENERAL_ERROR);
        QCOMPARE(initialize(nullptr), CKR_GENERAL_ERROR);
        QCOMPARE(getInfo(&info), CKR_GENERAL_ERROR);
        // With a usable log C_Login answers CKR_FUNCTION_NOT_SUPPORTED, so the failed log takes
        // precedence even over fixed answers.
        QCOMPARE(login(1, CKU_USER, nullptr, 0), CKR_GENERAL_ERROR);
    }
    QVERIFY(!list);
    const QStringList reports = QString::fromLocal8Bit(capture.finish()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(reports.size(), 1);
    const QRegularExpression reportPattern(
        QStringLiteral("^0x[0-9A-F]{8} - 0x[0-9A-F]{8} - (.*) - [^ :]+::Logger::init::\\d+$"));
    const QRegularExpressionMatch match = reportPattern.match(reports.first());
    QVERIFY2(match.hasMatch(), qPrintable(reports.first()));
    // Uses replace() because the reports about quotes contain no %1, and arg() prints a warning
    // when it finds no place marker.
    QCOMPARE(match.captured(1), QString(report).replace("%1", dir.path()));
    QVERIFY(QDir(dir.path()).isEmpty());
}

void Lumtree11LogTest::fileWrittenByAnother()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    // Another load of the module, here in the same process, holds the file for writing.
    const int holder = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    QVERIFY(holder >= 0);
    // An flock lock belongs to the open file description, so a second open in this same process
    // conflicts with it as another process would. LOCK_NB makes a lock that is already taken fail
    // at once instead of hanging the test.
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    qputenv(variable, path.toLocal8Bit());
    StandardErrorCapture capture;
    {
        LoadedModule module;
        QVERIFY(module.isLoaded());
        QVERIFY(!module.functions());
    }
    ::close(holder);
    QVERIFY(capture.finish().contains("Unable to open file " + path.toLocal8Bit()));
    // Closing the descriptor released the lock, so a new load can take the same file.
    LoadedModule afterRelease;
    QVERIFY(afterRelease.functions());
}

void Lumtree11LogTest::linesFromThreadsStayWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    qputenv(variable, path.toLocal8Bit());
    {
        LoadedModule module;
        CK_FUNCTION_LIST* f = module.functions();
        QVERIFY(f);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The module is never initialised, so each call returns at once with the same error
            // and leaves an exit line that can be counted: 8 threads times 200 calls make 1600.
            threads.emplace_back([f] {
                CK_INFO info;
                for (int call = 0; call < 200; ++call)
                    f->C_GetInfo(&info);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    QSet<QString> threadIds;
    int calls = 0;
    for (const QString& line : fileLines(path)) {
        const QRegularExpressionMatch match = linePattern.match(line);
        // Text from two threads mixed within a line would break the pattern, and a lost line would
        // show in the count below.
        QVERIFY2(match.hasMatch(), qPrintable(line));
        threadIds.insert(match.captured(4));
        calls += match.captured(5) == QStringLiteral("C_GetInfo exited with CKR_CRYPTOKI_NOT_INITIALIZED (0x00000190)");
    }
    QCOMPARE(calls, 8 * 200);
    // The main thread adds an id of its own through the C_GetFunctionList lines, so there can be
    // more than eight.
    QVERIFY(threadIds.size() >= 8);
}

QTEST_GUILESS_MAIN(Lumtree11LogTest)
#include "tst_lumtree11log.moc"
