/*
 * Drives the tray's update schedule with a date and timers that the tests control, against a local
 * update server and a stub in place of the updater program. A test picks the served version file,
 * makes a tray, then fires the pending timer by hand and looks at the next delay, the error count
 * and the last check date. The stub records its calls in the work folder and takes its exit code,
 * delay or crash from files there. The date, timers and log are shared by all tests, so init and
 * cleanup reset them between tests.
 */
#include "PenvoraTray/penvoratray.h"
#include "core/penvoradir.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsupport.h"
#include "tests/tray/traytestsupport.h"
#include "tests/updater/updatefixture.h"

#include <QtTest>

#include <memory>

class UpdateScheduleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void oneCheckPerDay();
    void failuresRetryOnceAndShowTheWindowOncePerMonth();
    void updaterCrashIsNoExitCode();
    void checkVersionWhileTheUpdaterRunsStartsNoSecond();
    void updaterThatCannotStartIsLogged();
    void unknownCodeIsLoggedAndClosesTheDay();
    // Last: once the application is told to exit, no later event loop of the thread runs.
    void newerVersionHandsOverToTheUpdaterWhoseExitTrayEndsTheTray();

private:
    void makeTray();
    void serve(const QString& versionFile);
    bool fireAndWait();
    QString stamp() const;

    QTemporaryDir _dir;
    // The folder the server hands out; _work is the current folder, with the configuration, the
    // updater stub and the stub's control files.
    QString _root;
    QString _work;
    std::unique_ptr<testsupport::LogCapture> _log;
    updatefixture::UpdateServer _server;
    traytest::ManualTimers _timers;
    QDate _today;
    // Declared last so that it is destroyed first: its schedule uses _today and _timers.
    std::unique_ptr<PenvoraTray> _tray;
};

void UpdateScheduleTest::initTestCase()
{
    // A skip here skips every test of the class, as without the key no version file could be
    // signed.
    if (updatefixture::signingKey().isEmpty())
        QSKIP("A release key is built in; its private half is not here to sign with");
    QVERIFY(_dir.isValid());
    _log = std::make_unique<testsupport::LogCapture>();
    qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
    QVERIFY(testsupport::installTranslation(QStringLiteral("PenvoraTray_en")));
    _root = _dir.filePath(QStringLiteral("www"));
    QVERIFY(QDir().mkpath(_root));
    QVERIFY(updatefixture::isolate(_dir.path()));
    // Taken after isolate, so that it names the folder that is current from then on.
    _work = QDir::currentPath();
    QVERIFY(_server.start(_root));
    for (const QString& version : {QStringLiteral("2.6.1"), QStringLiteral("2.6.2")})
        QVERIFY(
            updatefixture::writeSigned(_root, version + QStringLiteral(".xml"), updatefixture::versionFile(version)));
    QVERIFY(traytest::writeUpdaterStub(_work));
}

void UpdateScheduleTest::init()
{
    _today = QDate::currentDate();
    for (const QString& name : {QStringLiteral("updater-calls.txt"), QStringLiteral("updater-exit"),
                                QStringLiteral("updater-sleep"), QStringLiteral("updater-crash")})
        QFile::remove(_work + QLatin1Char('/') + name);
    // Without the stamp, the month's one window is still to be shown.
    QFile::remove(stamp());
    _log->clear();
}

void UpdateScheduleTest::cleanup()
{
    // The tray goes before the timers are replaced, since its schedule holds a starter taken from
    // them.
    _tray.reset();
    MsgBox::setToTerminate(false);
    _timers = traytest::ManualTimers();
}

void UpdateScheduleTest::makeTray()
{
    UpdateSchedule schedule;
    // Reads _today at each call, so a test moves the tray to another day by assigning to it.
    schedule.today = [this] { return _today; };
    schedule.startTimer = _timers.starter();
    _tray = std::make_unique<PenvoraTray>(nullptr, QStringLiteral("en"), schedule);
    // The tray moves to its program's folder; the configuration and the updater are the test's.
    QDir::setCurrent(_work);
    // Lets events posted while the tray was made run before a test looks at the timers.
    QTest::qWait(0);
}

// The configured version stays 2.6.1, so the file name decides the result: 2.6.1.xml is up to
// date, 2.6.2.xml is newer, and missing.xml does not exist on the server, so the check fails.
void UpdateScheduleTest::serve(const QString& versionFile)
{
    QVERIFY(updatefixture::writeConfig(_work, _server.url(QLatin1Char('/') + versionFile), QStringLiteral("2.6.1"),
                                       _server.url(QStringLiteral("/Penvora.msi"))));
}

// Fires the pending timer and waits until the schedule has armed the next one.
bool UpdateScheduleTest::fireAndWait()
{
    if (!_timers.fireNext())
        return false;
    return QTest::qWaitFor([this] { return !_timers.pending().isEmpty(); }, 20000);
}

QString UpdateScheduleTest::stamp() const
{
    return PenvoraDir::runtime() + QStringLiteral("update.stamp");
}

void UpdateScheduleTest::oneCheckPerDay()
{
    serve(QStringLiteral("2.6.1.xml"));
    makeTray();
    // Three delays recur in these tests: 900000 comes before a day's check, 30000 before a retry,
    // and 21600000 once the day is closed.
    QCOMPARE(_timers.pending(), QList<int>{900000});
    QVERIFY(!_tray->lastCheckDate().isValid());

    QVERIFY(fireAndWait());
    QVERIFY(_log->messages().contains(QStringLiteral("PenvoraUpdater thinks Penvora has actual version")));
    QCOMPARE(_timers.pending(), QList<int>{21600000});
    QCOMPARE(_tray->lastCheckDate(), _today);

    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{21600000});

    // On a new day the long timer does not check at once; it arms the short delay, and the check
    // comes when that one fires.
    _today = _today.addDays(1);
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{900000});
    QVERIFY(traytest::updaterCalls(_work).isEmpty());
}

void UpdateScheduleTest::failuresRetryOnceAndShowTheWindowOncePerMonth()
{
    serve(QStringLiteral("missing.xml"));
    makeTray();
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{30000});
    QCOMPARE(_tray->errors(), 1);
    // A date that is not valid means the day is still open, so the retry is allowed.
    QVERIFY(!_tray->lastCheckDate().isValid());

    // The second failure closes the day; without a month stamp the window shows and the count resets.
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{21600000});
    QCOMPARE(_tray->errors(), 0);
    QVERIFY(QFile::exists(stamp()));
    QTRY_COMPARE(traytest::updaterCalls(_work), QStringList{QStringLiteral("-len -g")});

    // Another day of the stamp's month: one retry, then no window.
    _today = QDate(_today.year(), _today.month(), _today.day() == 1 ? 2 : 1);
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{900000});
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{30000});
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{21600000});
    // With the month's stamp in place no window shows, and so the count is not reset: 0 becomes 1,
    // then 2 after the retry.
    QCOMPARE(_tray->errors(), 2);

    // Above the limit a failing day is not retried.
    _today = QDate(_today.year(), _today.month(), _today.day() == 1 ? 2 : 1);
    QVERIFY(fireAndWait());
    // The first firing arms the check and this one fails it. The count goes from 2 to 3, and the
    // day closes without the 30000 retry.
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{21600000});
    QCOMPARE(_tray->errors(), 3);
    // Gives an updater started by mistake time to record its call before the calls are counted.
    QTest::qWait(300);
    QCOMPARE(traytest::updaterCalls(_work).size(), 1);

    // In another month the stamp is remade and the window shows again.
    _today = _today.addMonths(1);
    QVERIFY(fireAndWait());
    QVERIFY(fireAndWait());
    QCOMPARE(_timers.pending(), QList<int>{21600000});
    QCOMPARE(_tray->errors(), 0);
    QTRY_COMPARE(traytest::updaterCalls(_work).size(), 2);
}

void UpdateScheduleTest::newerVersionHandsOverToTheUpdaterWhoseExitTrayEndsTheTray()
{
    serve(QStringLiteral("2.6.2.xml"));
    QVERIFY(updatefixture::writeFile(_work + QStringLiteral("/updater-exit"), "4"));
    makeTray();
    QEventLoop loop;
    // Sets a limit to the wait. The tray's own exit ends the loop with 0, so 99 can only mean that
    // it never came.
    QTimer::singleShot(20000, &loop, [&loop] { loop.exit(99); });
    _timers.fireNext();
    QCOMPARE(loop.exec(), 0);
    QCOMPARE(traytest::updaterCalls(_work), QStringList{QStringLiteral("-len -g")});
    const QStringList messages = _log->messages();
    QVERIFY(messages.contains(QStringLiteral("PenvoraUpdater found new version of Penvora")));
    QVERIFY(messages.contains(QStringLiteral("PenvoraUpdater returned code to exit PenvoraTray")));
}

void UpdateScheduleTest::updaterCrashIsNoExitCode()
{
    // The exit code that ends the tray is set as well, so a crash taken for a normal end would
    // show.
    QVERIFY(updatefixture::writeFile(_work + QStringLiteral("/updater-exit"), "4"));
    QVERIFY(updatefixture::writeFile(_work + QStringLiteral("/updater-crash"), ""));
    makeTray();
    // Event loops the tray's own exit would end (with 0): one until the crash is logged, one a little after it.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (_log->messages().contains(QStringLiteral("PenvoraUpdater crashed")))
            loop.exit(99);
    });
    poll.start(50);
    // 98 means the crash was never logged, 99 that it was, and 0 that the tray ended the
    // application.
    QTimer::singleShot(20000, &loop, [&loop] { loop.exit(98); });
    _tray->checkNewVersionGui();
    QCOMPARE(loop.exec(), 99);
    poll.stop();
    QEventLoop after;
    QTimer::singleShot(300, &after, [&after] { after.exit(99); });
    QCOMPARE(after.exec(), 99);
    QVERIFY(!_log->messages().contains(QStringLiteral("PenvoraUpdater returned code to exit PenvoraTray")));
}

void UpdateScheduleTest::checkVersionWhileTheUpdaterRunsStartsNoSecond()
{
    // Keeps the stub running long enough for the second call to find it still there.
    QVERIFY(updatefixture::writeFile(_work + QStringLiteral("/updater-sleep"), "1"));
    makeTray();
    _today = _today.addDays(-3);
    _tray->checkNewVersionGui();
    // The first call is made three days back and the second two days back. The last check date
    // must be the later one, so the second call closes its day although it starts nothing.
    _today = _today.addDays(1);
    _tray->checkNewVersionGui();
    QCOMPARE(_tray->lastCheckDate(), _today);
    QTRY_VERIFY_WITH_TIMEOUT(
        _log->messages().contains(QStringLiteral("PenvoraUpdater thinks Penvora has actual version")), 20000);
    QCOMPARE(traytest::updaterCalls(_work), QStringList{QStringLiteral("-len -g")});
    QCOMPARE(_log->messages().count(QStringLiteral("Starting PenvoraUpdater in GUI mode")), 1);
}

void UpdateScheduleTest::updaterThatCannotStartIsLogged()
{
    makeTray();
    // The updater is looked for in the current folder, and this one has no stub.
    QDir::setCurrent(_dir.path());
    _tray->checkNewVersionGui();
    QDir::setCurrent(_work);
    QTRY_VERIFY(!_log->messages().filter(QStringLiteral("Unable to start PenvoraUpdater: ")).isEmpty());
    // An updater that fails to start still closes the day, so it is not tried again on each timer.
    QCOMPARE(_tray->lastCheckDate(), _today);
}

void UpdateScheduleTest::unknownCodeIsLoggedAndClosesTheDay()
{
    makeTray();
    // Drops the timer armed when the tray was made, so that the list below holds only what
    // updaterFinished arms.
    _timers = traytest::ManualTimers();
    _tray->updaterFinished(7);
    QTest::qWait(0);
    QVERIFY(_log->messages().contains(QStringLiteral("PenvoraUpdater exited with unknown code: 7")));
    QCOMPARE(_tray->lastCheckDate(), _today);
    QCOMPARE(_timers.pending(), QList<int>{21600000});
}

QTEST_MAIN(UpdateScheduleTest)
#include "tst_updateschedule.moc"
