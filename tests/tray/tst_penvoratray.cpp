/*
 * Drives a real PenvoraTray through its context menu and checks the menu layout, the autostart
 * entry and the life of its message boxes. Trays come from makeTray(), which swaps the update
 * timers for manual ones and returns to the shared work directory. The tests observe the result in
 * three places: the captured log, the files on disk and the visible MsgBox windows. initTestCase()
 * must redirect the directories before the first tray is built, and cleanup() resets what would
 * otherwise leak into the next test.
 */
#include "PenvoraTray/penvoratray.h"
#include "core/penvoradir.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsupport.h"
#include "tests/tray/traytestsupport.h"
#include "tests/updater/updatefixture.h"
#include "ui/msgbox.h"

#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Separators become "-", so one list comparison covers both order and grouping. A submenu shows up
// as its title alone and is checked separately.
QStringList texts(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions())
        result << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

// Hidden boxes are skipped, because a closed box may still exist as a widget until it is deleted.
QList<MsgBox*> openBoxes()
{
    QList<MsgBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<MsgBox*>(widget); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Position 4 is Settings, with separators counted: About, separator, updates, Diagnostics,
// Settings. Adding an entry above it shifts this index and those in menuLayout().
QAction* startupEntry(QMenu* menu)
{
    return menu->actions().at(4)->menu()->actions().value(0);
}

}

class PenvoraTrayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void menuLayout();
    void firstRunTurnsAutostartOnOnce();
    void openingTheMenuReadsTheAutostartState();
    void aboutBoxIsReusedWhileOpen();
    void aboutWithoutConfigurationShowsNothing();
    void destructionEndsOpenBoxes();

private:
    std::unique_ptr<PenvoraTray> makeTray();

    QTemporaryDir _dir;
    QString _work;
    // Held by pointer so that capturing starts in initTestCase() and not when the test object is
    // built.
    std::unique_ptr<testsupport::LogCapture> _log;
    // Belongs to the test object and so outlives the trays, which are local to the test functions.
    traytest::ManualTimers _timers;
};

void PenvoraTrayTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    _log = std::make_unique<testsupport::LogCapture>();
    // Must be set before a tray exists, so that per-user configuration found through this variable
    // lands in the temporary directory.
    qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
    // The tests compare English menu and log texts, so they depend on this translation being
    // installed.
    QVERIFY(testsupport::installTranslation(QStringLiteral("PenvoraTray_en")));
    QVERIFY(updatefixture::isolate(_dir.path()));
    // Read after isolate(), so it is the directory in force from then on.
    _work = QDir::currentPath();
}

void PenvoraTrayTest::cleanup()
{
    // The flag is static and would carry over to the next test's boxes.
    MsgBox::setToTerminate(false);
    // aboutWithoutConfigurationShowsNothing() runs right after a test that writes a configuration
    // and needs it gone.
    QFile::remove(_work + QStringLiteral("/Penvora.conf"));
}

std::unique_ptr<PenvoraTray> PenvoraTrayTest::makeTray()
{
    UpdateSchedule schedule;
    schedule.startTimer = _timers.starter();
    auto tray = std::make_unique<PenvoraTray>(nullptr, QStringLiteral("en"), schedule);
    // Set again after construction, so that a test starts in _work whatever the constructor did to
    // the current directory.
    QDir::setCurrent(_work);
    return tray;
}

void PenvoraTrayTest::menuLayout()
{
    const auto tray = makeTray();
    QMenu* menu = tray->contextMenu();
    QVERIFY(menu);
    QCOMPARE(texts(menu), (QStringList{QStringLiteral("&About"), QStringLiteral("-"),
                                       QStringLiteral("&Check for updates"), QStringLiteral("&Diagnostics"),
                                       QStringLiteral("Settings"), QStringLiteral("-"), QStringLiteral("&Quit")}));
    QCOMPARE(texts(menu->actions().at(3)->menu()),
             (QStringList{QStringLiteral("Turn logging &on"), QStringLiteral("&Browse logs")}));
    QCOMPARE(texts(menu->actions().at(4)->menu()), QStringList{QStringLiteral("Start with the system")});
    QVERIFY(startupEntry(menu)->isCheckable());
    QCOMPARE(tray->toolTip(), QStringLiteral("Tarnwick Penvora"));
    QVERIFY(!tray->icon().isNull());
    // Building the tray does not show the icon; that is left to its owner.
    QVERIFY(!tray->isVisible());
}

void PenvoraTrayTest::firstRunTurnsAutostartOnOnce()
{
    // Without the stamp and the entry the next start counts as the first, whatever earlier trays
    // in this run left behind.
    QFile::remove(PenvoraDir::runtime() + QStringLiteral("firstrun.stamp"));
    QFile::remove(traytest::autostartEntryPath());
    _log->clear();
    {
        const auto tray = makeTray();
        QVERIFY(_log->messages().contains(QStringLiteral("Penvora Tray is running for the first time")));
        QVERIFY(QFile::exists(PenvoraDir::runtime() + QStringLiteral("firstrun.stamp")));
        const QStringList entry = traytest::autostartEntry();
        QVERIFY2(entry.contains(QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath())),
                 qPrintable(entry.join(QLatin1Char('\n'))));
        QVERIFY(entry.contains(QStringLiteral("X-Tarnwick-Penvora-StartupApproved=020000000000000000000000")));
        // The menu is never opened here, so the signal is sent by hand; the check mark is
        // refreshed in response to it.
        Q_EMIT tray->contextMenu()->aboutToShow();
        QVERIFY(startupEntry(tray->contextMenu())->isChecked());
        // Switches autostart off, as the user would. This is the choice that the second start
        // below has to respect.
        startupEntry(tray->contextMenu())->trigger();
        QVERIFY(traytest::autostartEntry().contains(QStringLiteral("Hidden=true")));
    }
    // cleanup() runs only after the whole function, but a second tray is started within this one.
    MsgBox::setToTerminate(false);
    _log->clear();
    // A later start leaves the user's choice alone.
    const auto tray = makeTray();
    QVERIFY(!_log->messages().contains(QStringLiteral("Penvora Tray is running for the first time")));
    // The first start wrote a value beginning with 02. Finding 03 here shows that the second start
    // did not switch autostart on again.
    QVERIFY(traytest::autostartEntry().contains(
        QStringLiteral("X-Tarnwick-Penvora-StartupApproved=030000000000000000000000")));
}

void PenvoraTrayTest::openingTheMenuReadsTheAutostartState()
{
    const auto tray = makeTray();
    QAction* entry = startupEntry(tray->contextMenu());
    // An unreadable state would show a modal box; this keeps it to its log line.
    MsgBox::setToTerminate(true);
    // Going on, off and on again covers a change in both directions, so a check mark left from the
    // previous round cannot pass.
    for (const bool enabled : {true, false, true}) {
        QFile file(traytest::autostartEntryPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // These values differ from the two expected in the first-run test, so reading has to cope
        // with more than what the tray writes itself.
        file.write(QStringLiteral("[Desktop Entry]\nExec=\"%1\"\nX-Tarnwick-Penvora-StartupApproved=%2\n")
                       .arg(QCoreApplication::applicationFilePath(),
                            enabled ? "060000000000000000000000" : "070000000000000000000000")
                       .toUtf8());
        // Flushes the text to disk before the tray reads the file.
        file.close();
        // Makes sure the activation line found below comes from this round.
        _log->clear();
        Q_EMIT tray->contextMenu()->aboutToShow();
        QVERIFY(_log->messages().contains(QStringLiteral("Penvora Tray was activated")));
        QCOMPARE(entry->isChecked(), enabled);
        QVERIFY(_log->messages().filter(QStringLiteral("Showing error")).isEmpty());
    }
}

void PenvoraTrayTest::aboutBoxIsReusedWhileOpen()
{
    QVERIFY(updatefixture::writeConfig(_work, QStringLiteral("http://127.0.0.1:1/v.xml"), QStringLiteral("2.6.1.7"),
                                       QStringLiteral("http://127.0.0.1:1/p.msi")));
    const auto tray = makeTray();
    QAction* about = tray->contextMenu()->actions().at(0);
    about->trigger();
    QCOMPARE(openBoxes().size(), 1);
    MsgBox* box = openBoxes().first();
    QCOMPARE(box->windowTitle(), QStringLiteral("Tarnwick Penvora"));
    QVERIFY(!box->findChildren<QLabel*>().isEmpty());
    bool versionShown = false;
    for (const QLabel* label : box->findChildren<QLabel*>())
        versionShown = versionShown || label->text() == QStringLiteral("Tarnwick Penvora<br>Version 2.6.1");
    QVERIFY(versionShown);
    // Kept for looking at; the result of save() is not checked, so a failed write does not fail
    // the test.
    box->grab().save(QDir(testsupport::binDir()).filePath(QStringLiteral("../tests/tray-about.png")));

    about->trigger();
    // Same pointer and still one box: the second trigger neither stacks another box nor replaces
    // the first.
    QCOMPARE(openBoxes(), QList<MsgBox*>{box});

    const QPointer<MsgBox> first = box;
    box->close();
    // Deletion may wait for the event loop, which QTRY_VERIFY keeps running. Once the box is gone,
    // the trigger below must create a new one rather than use the old pointer.
    QTRY_VERIFY(first.isNull());
    about->trigger();
    QCOMPARE(openBoxes().size(), 1);
}

void PenvoraTrayTest::aboutWithoutConfigurationShowsNothing()
{
    const auto tray = makeTray();
    _log->clear();
    tray->showAbout();
    QVERIFY(openBoxes().isEmpty());
    QVERIFY(!_log->messages().filter(QStringLiteral("Unable to find Penvora config in: ") + _work).isEmpty());
}

void PenvoraTrayTest::destructionEndsOpenBoxes()
{
    QVERIFY(updatefixture::writeConfig(_work, QStringLiteral("http://127.0.0.1:1/v.xml"), QStringLiteral("2.6.1"),
                                       QStringLiteral("http://127.0.0.1:1/p.msi")));
    auto tray = makeTray();
    tray->showAbout();
    // value(0) gives null for an empty list, so a missing box fails the check below instead of
    // crashing.
    const QPointer<MsgBox> box = openBoxes().value(0);
    QVERIFY(box);
    tray.reset();
    // Checked without running the event loop: the box must be gone by the time the destructor
    // returns.
    QVERIFY(box.isNull());
}

QTEST_MAIN(PenvoraTrayTest)
#include "tst_penvoratray.moc"
