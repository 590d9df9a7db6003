/*
 * Sends messages through Qt's logging functions, or straight to the logger's handler, and checks
 * what lands on disk. A regular file at the log path is the switch for logging, so tests create,
 * rename or remove it around their messages. Paths lie under a temporary data directory set once
 * at the start; init() clears the log path and the environment variable, and cleanup() takes the
 * handler out again. The last tests cover the text limit and the UTF-8 size count, which need no
 * file.
 */
#include "core/logger.h"
#include "core/penvoradir.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/syscall.h>
#include <unistd.h>

class LoggerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void nothingBeforeRegistrationOrWithoutFile();
    void directoryAtLogPathIsNoFile();
    void lineFormat();
    void linesEndInOneLineFeed();
    void typeLetters_data();
    void typeLetters();
    void contextWithoutNames();
    void fileSwitchesLoggingOnAndOff();
    void environmentVariableFollowsTheSwitch();
    void environmentValueFromOutsideStays();
    void threadsWriteWholeLines();
    void fatalEndsProcessAfterItsLine();
    void limitedText_data();
    void limitedText();
    void utf8SizeIsThatOfToUtf8_data();
    void utf8SizeIsThatOfToUtf8();

private:
    QStringList lines() const;
    void createLogFile() const;

    QTemporaryDir _home;
    QString _logDir;
    QString _logFile;
};

// XDG_DATA_HOME must be set before PenvoraDir::runtime() is asked, or the paths would not lie in
// the temporary directory.
void LoggerTest::initTestCase()
{
    qputenv("XDG_DATA_HOME", (_home.path() + QStringLiteral("/share")).toUtf8());
    _logDir = PenvoraDir::runtime() + QStringLiteral("Logs/");
    _logFile = _logDir + QStringLiteral("TestLog.txt");
    QVERIFY(QDir().mkpath(_logDir));
}

// A test may leave a file or a directory at the log path, so both removals are tried. The
// environment variable belongs to the whole process and would otherwise carry over from the test
// before.
void LoggerTest::init()
{
    QFile::remove(_logFile);
    QDir(_logFile).removeRecursively();
    qunsetenv("LUMTREE11_LOG_FILE_PATH");
}

void LoggerTest::cleanup()
{
    Logger::unregisterHandler();
}

// The line feed after the last line leaves an empty last part, which is dropped, so two ended
// lines give two entries. An empty file and one that cannot be opened both give an empty list.
QStringList LoggerTest::lines() const
{
    QFile file(_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

// Creating the file is what turns logging on. A failed QVERIFY leaves only this helper; the
// calling test runs on with the failure recorded.
void LoggerTest::createLogFile() const
{
    QFile file(_logFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void LoggerTest::nothingBeforeRegistrationOrWithoutFile()
{
    createLogFile();
    qInfo("not registered yet");
    QCOMPARE(lines(), QStringList());
    QFile::remove(_logFile);

    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    QCOMPARE(Logger::_logFileFullPath, _logFile);
    QCOMPARE(Logger::_certStoreLogFileFullPath, _logDir + QStringLiteral("CertStoreLog.txt"));
    QCOMPARE(Logger::getLogFileDir(), _logDir);
    QVERIFY(!Logger::isEnabled());
    qInfo("no file");
    // The message must not create the file, since that would switch logging on.
    QVERIFY(!QFile::exists(_logFile));
}

void LoggerTest::directoryAtLogPathIsNoFile()
{
    QVERIFY(QDir().mkpath(_logFile));
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    QVERIFY(!Logger::isEnabled());
    qInfo("into a directory");
    QVERIFY(QFileInfo(_logFile).isDir());
}

void LoggerTest::lineFormat()
{
    createLogFile();
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    // Built by hand so that file, line and function are known. The %1 in the text must survive: if
    // the line were put together with chained QString::arg() calls, a later one would replace it.
    QMessageLogger("some/file.cpp", 383, "void Some::function(int)").warning("Hello %s", "100%1 world");
    const QStringList written = lines();
    QCOMPARE(written.size(), 1);
    const QRegularExpression format(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) - (\\d+) - (\\d+) - W - Hello 100%1 world - at "
                       "void Some::function\\(int\\) in some/file\\.cpp line 383$"));
    const QRegularExpressionMatch match = format.match(written.first());
    QVERIFY2(match.hasMatch(), qPrintable(written.first()));
    QCOMPARE(match.captured(2).toLongLong(), QCoreApplication::applicationPid());
    QCOMPARE(match.captured(3).toLongLong(), static_cast<qint64>(::syscall(SYS_gettid)));
    const QDateTime time = QDateTime::fromString(match.captured(1), Qt::ISODate);
    QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

// Text mode would end each line in CR LF on Windows; the bytes on disk must be the same everywhere.
void LoggerTest::linesEndInOneLineFeed()
{
    // On Unix the Text flag changes no bytes, so the check of the file below could not notice it;
    // hence the look at the flag itself.
    QVERIFY(!Logger::logFileOpenMode.testFlag(QIODevice::Text));
    createLogFile();
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    qInfo("first");
    qInfo("second");
    QFile file(_logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.count('\n'), 2);
    QVERIFY(!bytes.contains('\r'));
    QVERIFY(bytes.endsWith('\n'));
}

void LoggerTest::typeLetters_data()
{
    // clang-format off
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("letter");
    QTest::newRow("debug") << int(QtDebugMsg) << "D";
    QTest::newRow("warning") << int(QtWarningMsg) << "W";
    QTest::newRow("critical") << int(QtCriticalMsg) << "C";
    QTest::newRow("info") << int(QtInfoMsg) << "I";
    QTest::newRow("unknown type") << 17 << "?";
    // clang-format on
}

void LoggerTest::typeLetters()
{
    QFETCH(int, type);
    QFETCH(QString, letter);
    createLogFile();
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    // Called directly, as Qt's logging functions offer no way to send an unknown type such as 17.
    Logger::customMessageHandler(static_cast<QtMsgType>(type), QMessageLogContext("f.cpp", 1, "fn", nullptr),
                                 QStringLiteral("m"));
    QCOMPARE(lines().size(), 1);
    // Sections count from 0: time, process, thread, then the type letter as number 3.
    QCOMPARE(lines().first().section(QStringLiteral(" - "), 3, 3), letter);
}

void LoggerTest::contextWithoutNames()
{
    createLogFile();
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    Logger::customMessageHandler(QtInfoMsg, QMessageLogContext(), QStringLiteral("bare"));
    QVERIFY2(lines().value(0).endsWith(QStringLiteral(" - I - bare - at  in  line 0")), qPrintable(lines().value(0)));
}

// The handler is registered once and has to notice for itself, between messages, that the file has
// appeared or gone.
void LoggerTest::fileSwitchesLoggingOnAndOff()
{
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    qInfo("off");
    createLogFile();
    qInfo("on one");
    qInfo("on two");
    // A handle that is already open follows the file to its new name. If the handler went on
    // writing through one, "off again" would end up in the renamed file and the count below would
    // be 3.
    QVERIFY(QFile::rename(_logFile, _logFile + QStringLiteral(".old")));
    qInfo("off again");
    QVERIFY(!QFile::exists(_logFile));
    QFile old(_logFile + QStringLiteral(".old"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(old.readAll());
    // Removed before the checks, because a failing check returns at once and init() does not clear
    // this name.
    old.remove();
    QCOMPARE(text.count(QLatin1Char('\n')), 2);
    QVERIFY(text.contains(QStringLiteral(" - I - on one - ")));
    QVERIFY(text.contains(QStringLiteral(" - I - on two - ")));
}

void LoggerTest::environmentVariableFollowsTheSwitch()
{
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    qInfo("off");
    QVERIFY(!qEnvironmentVariableIsSet("LUMTREE11_LOG_FILE_PATH"));
    createLogFile();
    qInfo("on");
    // The variable holds the path of the certificate store log, not that of the log written here.
    QCOMPARE(qEnvironmentVariable("LUMTREE11_LOG_FILE_PATH"), _logDir + QStringLiteral("CertStoreLog.txt"));
    QFile::remove(_logFile);
    qInfo("off");
    QVERIFY(!qEnvironmentVariableIsSet("LUMTREE11_LOG_FILE_PATH"));
}

// Switching on keeps a value that is already set. Switching off removes it all the same and does
// not bring the outside value back.
void LoggerTest::environmentValueFromOutsideStays()
{
    qputenv("LUMTREE11_LOG_FILE_PATH", "/elsewhere/module.log");
    createLogFile();
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    qInfo("on");
    QCOMPARE(qEnvironmentVariable("LUMTREE11_LOG_FILE_PATH"), QStringLiteral("/elsewhere/module.log"));
    QFile::remove(_logFile);
    qInfo("off removes it, whoever set it");
    QVERIFY(!qEnvironmentVariableIsSet("LUMTREE11_LOG_FILE_PATH"));
}

void LoggerTest::threadsWriteWholeLines()
{
    createLogFile();
    Logger::registerHandler(QStringLiteral("TestLog.txt"));
    const int perThread = 10000;
    auto writer = [perThread](char name) {
        return QThread::create([perThread, name] {
            for (int i = 0; i < perThread; ++i)
                qInfo("thread %c line %d", name, i);
        });
    };
    std::unique_ptr<QThread> a(writer('a')), b(writer('b'));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));

    const QStringList written = lines();
    // Two threads with 10000 messages each must give 20000 lines; lost or joined lines would make
    // it fewer. Lines mixed into each other fail the pattern below.
    QCOMPARE(written.size(), 2 * perThread);
    const QRegularExpression whole(
        QStringLiteral("^\\S+ - \\d+ - \\d+ - I - thread [ab] line \\d+ - at .* line \\d+$"));
    int a_count = 0;
    for (const QString& line : written) {
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        a_count += line.contains(QStringLiteral("thread a")) ? 1 : 0;
    }
    QCOMPARE(a_count, perThread);
}

// A fatal message ends the process, so a separate program sends it. loggerchild must lie beside
// the test binary, and it inherits XDG_DATA_HOME from this process.
void LoggerTest::fatalEndsProcessAfterItsLine()
{
    const QString childLog = _logDir + QStringLiteral("ChildLog.txt");
    QFile::remove(childLog);
    // The file must exist before the child starts, or the child would log nothing. The temporary
    // QFile closes it at the end of the statement.
    QVERIFY(QFile(childLog).open(QIODevice::WriteOnly));
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/loggerchild"), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QFile log(childLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList written = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two lines: nothing may follow the fatal one.
    QCOMPARE(written.size(), 2);
    QVERIFY(written[0].contains(QStringLiteral(" - I - before fatal - ")));
    QVERIFY(written[1].contains(QStringLiteral(" - F - fatal message - ")));
}

void LoggerTest::limitedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    // The limit counts UTF-8 bytes. The fixed sizes 65535 and 65538 further down fit a limit of
    // 65536 and have to change with it.
    const qsizetype limit = Logger::loggedTextLimit;
    const QString a(limit, QLatin1Char('a'));
    const QString euro = QStringLiteral("\u20ac");
    // clang-format off
    QTest::newRow("short, as it is") << QStringLiteral("{\"id\":1}") << QStringLiteral("{\"id\":1}");
    QTest::newRow("exactly the limit") << a << a;
    // The number is the size of the whole text, here 65537, not that of the part kept.
    QTest::newRow("one byte more") << a + QLatin1Char('b') << a + QStringLiteral(" ... (%1 bytes)").arg(limit + 1);
    QTest::newRow("10 MiB") << QString(10 << 20, QLatin1Char('x'))
                            << QString(limit, QLatin1Char('x')) + QStringLiteral(" ... (10485760 bytes)");
    // 21846 three-byte characters: 65538 bytes; the head keeps the 21845 whole ones (65535 bytes)
    QTest::newRow("never half a character") << euro.repeated(21846)
                                            << euro.repeated(21845) + QStringLiteral(" ... (65538 bytes)");
    // 65534 letters and a surrogate pair are 65536 UTF-16 units but 65538 bytes. A count of units
    // would leave the text whole; the count of bytes drops the pair, both halves together.
    QTest::newRow("a pair counts four bytes") << a.left(limit - 2) + QStringLiteral("\U0001F511")
                                              << a.left(limit - 2) + QStringLiteral(" ... (65538 bytes)");
    // clang-format on
}

void LoggerTest::limitedText()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(Logger::limitedText(text), logged);
    QCOMPARE(Logger::limitedText(text.toUtf8()), logged);
}

// toUtf8() is the yardstick for broken UTF-16 too: whatever it writes for a lone surrogate, the
// count must match it.
void LoggerTest::utf8SizeIsThatOfToUtf8_data()
{
    QTest::addColumn<QString>("text");
    const QChar high(0xD83D);
    const QChar low(0xDD11);
    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII, Latin, euro, pair") << QStringLiteral("a\u00e9\u20ac\U0001F511");
    QTest::newRow("lone high") << QString(high) + QLatin1Char('x');
    QTest::newRow("lone high at the end") << QStringLiteral("x") + high;
    QTest::newRow("lone low") << QString(low) + QLatin1Char('x');
    QTest::newRow("low before high") << QString(low) + high;
    // The first high surrogate stands alone and the next two units form the pair, so the count
    // must not skip a unit after a lone high.
    QTest::newRow("pair after a lone high") << QString(high) + high + low;
    // The last two-byte character, then the first and last three-byte ones: 2 + 3 + 3 bytes.
    QTest::newRow("U+07FF, U+0800, U+FFFF") << QStringLiteral("\u07ff\u0800\uffff");
    // Long enough for the count eight units at a time, over several of its blocks, with a tail.
    QTest::newRow("every kind, long")
        << (QStringLiteral("a\u00e9\u20ac\U0001F511\u07ff\u0800\uffff") + high + QLatin1Char('x') + low).repeated(20000)
               + high;
    // 196613 units: 196608 is a multiple of eight, so five remain for the tail.
    QTest::newRow("ASCII, long") << QString(3 * 65536 + 5, QLatin1Char('a'));
    // The first surrogates far in: a pair across two blocks of the count, then a lone low in the tail.
    QTest::newRow("surrogates only far in") << QString(2 * 65536 - 1, QLatin1Char('a')) + high + low
                                                   + QString(65536, QLatin1Char('b')) + low + QLatin1Char('c');
}

void LoggerTest::utf8SizeIsThatOfToUtf8()
{
    QFETCH(QString, text);
    QCOMPARE(Logger::utf8Size(text), text.toUtf8().size());
}

QTEST_GUILESS_MAIN(LoggerTest)
#include "tst_logger.moc"
