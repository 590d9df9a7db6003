/*
 * Runs the menu action that starts the program with the desktop against a real autostart entry,
 * and checks both the file's text and the log. Each test begins with an empty log and no entry in
 * the test's own configuration folder. It then writes an entry or lets the action write one, and
 * reads the result back. The action's update takes the state from the file and repairs the file,
 * while setState and trigger write the choice. One test goes below the action to AutostartKey, and
 * two need a small tmpfs because they make the disk read-only or full.
 */
#include "PenvoraTray/platform/autostart.h"
#include "PenvoraTray/startupaction.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsupport.h"
#include "tests/tray/traytestsupport.h"
#include "ui/msgbox.h"

#include <QtTest>

#include <memory>

using platform::AutostartKey;
using platform::AutostartValue;

namespace {

// Creates the autostart folder if needed and replaces the entry. The written count is compared
// with the UTF-8 size, as a letter such as ž is one character but two bytes.
bool writeEntry(const QString& text)
{
    QDir().mkpath(QFileInfo(traytest::autostartEntryPath()).path());
    QFile file(traytest::autostartEntryPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// The path is put in quotes without escaping, so the comparison holds while the test program's own
// path has no character that the entry format escapes.
QString ownExec()
{
    return QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath());
}

// A missing or unreadable entry gives empty bytes, the same as an empty file; tests that care
// about the difference check for existence themselves.
QByteArray entryBytes()
{
    QFile file(traytest::autostartEntryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a desktop takes as an entry that starts this program: the entry's group first, then only
// keys, comments and blank lines, in UTF-8, with the keys that an application must have.
QString whyNoDesktopEntry(const QByteArray& bytes)
{
    // This has to come before the conversion below, which replaces invalid bytes and would hide
    // them.
    if (!QUtf8StringView(bytes).isValidUtf8())
        return QStringLiteral("not UTF-8");
    // Blank lines are dropped here, so they are never reported. An empty file gives an empty list,
    // for which value(0) is an empty string and the next check returns.
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.value(0) != QStringLiteral("[Desktop Entry]"))
        return QStringLiteral("first line: ") + lines.value(0);
    // Three forms pass: a key with an optional locale, such as Name[de]=, a comment, and a group
    // header.
    const QRegularExpression key(QStringLiteral("^[A-Za-z0-9-]+(\\[[^\\]]+\\])?=|^#|^\\[[^\\[\\]]+\\]$"));
    for (const QString& line : lines.mid(1)) {
        if (!key.match(line).hasMatch())
            return QStringLiteral("not a key: ") + line;
    }
    // Reached only when a first line exists. A repair that put a new group line above an old one
    // would show here as a count of 2.
    if (lines.count(lines.first()) != 1)
        return QStringLiteral("two entry groups");
    // Whole lines are counted, so a second Exec line with the same path fails just as a missing
    // one does.
    for (const QString& required : {QStringLiteral("Type=Application"), ownExec()}) {
        if (lines.count(required) != 1)
            return QStringLiteral("not once: ") + required;
    }
    if (lines.filter(QRegularExpression(QStringLiteral("^Name=.+"))).size() != 1)
        return QStringLiteral("no name");
    return QString();
}

}

class StartupActionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void switching();
    void approvalFlag_data();
    void approvalFlag();
    void movedProgramIsRepaired();
    void switchThatDoesNotTakeEffect();
    void pathsSurviveTheEntryFormat_data();
    void pathsSurviveTheEntryFormat();
    void brokenEntryIsRepairedIntoADesktopEntry_data();
    void brokenEntryIsRepairedIntoADesktopEntry();
    void readOnlyHomeNamesWhatFailed();
    void fullDiskLeavesTheEntryAsItWas();

private:
    // Joins the captured lines, so that a search can span a line break inside a box's text. Tests
    // use messages() where one whole message must match.
    QString log() const;
    QString configOnSmallTmpfs();
    void useOwnConfig();

    QTemporaryDir _dir;
    // Null until initTestCase has run; init and log() use it without a check.
    std::unique_ptr<testsupport::LogCapture> _log;
};

void StartupActionTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    _log = std::make_unique<testsupport::LogCapture>();
    useOwnConfig();
    QVERIFY(testsupport::installTranslation(QStringLiteral("PenvoraTray_en")));
    // Error boxes are modal; here they leave only their log line.
    MsgBox::setToTerminate(true);
}

QString StartupActionTest::log() const
{
    return _log->lines().join(QLatin1Char('\n'));
}

// Sets the folder where the entry is looked for, which is why it runs before a test touches the
// entry and again after each one.
void StartupActionTest::useOwnConfig()
{
    qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
}

// Points the user's configuration at the small tmpfs of this run; empty outside one.
QString StartupActionTest::configOnSmallTmpfs()
{
    const QString disk = testsupport::smallTmpfs();
    if (!disk.isEmpty())
        qputenv("XDG_CONFIG_HOME", disk.toUtf8());
    return disk;
}

// Runs after a failed or skipped test too, so a test that moved the configuration to the tmpfs
// does not leave it there for the next.
void StartupActionTest::cleanup()
{
    useOwnConfig();
}

// Only the folder under _dir is emptied. What an earlier test left on the tmpfs stays, and the
// tests there deal with it themselves.
void StartupActionTest::init()
{
    QDir(_dir.filePath(QStringLiteral("config"))).removeRecursively();
    _log->clear();
}

void StartupActionTest::switching()
{
    StartupAction action(nullptr);
    QCOMPARE(action.text(), QStringLiteral("Start with the system"));
    QVERIFY(action.isCheckable());
    QVERIFY(!QFile::exists(traytest::autostartEntryPath()));

    // setState writes the file. The check mark is looked at only after update below, which reads
    // the choice back from the entry.
    action.setState(true);
    QStringList entry = traytest::autostartEntry();
    QVERIFY(entry.contains(ownExec()));
    QVERIFY(entry.contains(QStringLiteral("X-Tarnwick-Penvora-StartupApproved=020000000000000000000000")));
    QVERIFY(entry.contains(QStringLiteral("Hidden=false")));
    action.update();
    QVERIFY(action.isChecked());

    // Switching off keeps the path and flips the flag only.
    action.trigger();
    QVERIFY(!action.isChecked());
    entry = traytest::autostartEntry();
    QVERIFY(entry.contains(ownExec()));
    QVERIFY(entry.contains(QStringLiteral("X-Tarnwick-Penvora-StartupApproved=030000000000000000000000")));
    QVERIFY(entry.contains(QStringLiteral("Hidden=true")));
    // startupState reads the choice from the entry, so this confirms that the written flag is
    // understood again.
    QCOMPARE(action.startupState(), Disabled);

    action.trigger();
    QCOMPARE(action.startupState(), Enabled);
    QVERIFY(_log->messages().filter(QStringLiteral("Showing error")).isEmpty());
}

// In these rows an even first byte (02, 06) means enabled and an odd one (03, 07) disabled. The
// flag is hex text, two digits to a byte: "0300" is two bytes and is accepted, "02" is one and
// gives Unknown. Without a flag line the size query itself fails.
void StartupActionTest::approvalFlag_data()
{
    // clang-format off
    QTest::addColumn<QString>("flag");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("logged");
    QTest::newRow("enabled by the system") << "060000000000000000000000" << int(Enabled) << QString();
    QTest::newRow("disabled by the system") << "070000000000000000000000" << int(Disabled) << QString();
    QTest::newRow("two bytes are enough") << "0300" << int(Disabled) << QString();
    QTest::newRow("one byte is too small") << "02" << int(Unknown) << "Registry value's size is too small";
    QTest::newRow("no flag") << QString() << int(Unknown) << "Unable to get size of registry value. System error code: 2";
    // clang-format on
}

void StartupActionTest::approvalFlag()
{
    QFETCH(QString, flag);
    QFETCH(int, state);
    QFETCH(QString, logged);
    // The Exec line is already right, so no path repair takes part and only the flag decides the
    // outcome.
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\n") + ownExec() + QLatin1Char('\n');
    if (!flag.isEmpty())
        entry += QStringLiteral("X-Tarnwick-Penvora-StartupApproved=") + flag + QLatin1Char('\n');
    QVERIFY(writeEntry(entry));
    StartupAction action(nullptr);
    // Starts from the opposite of the expected mark, so the comparison passes only if update
    // really set it. For Unknown the mark starts on and must go off.
    action.setChecked(state != Enabled);
    action.update();
    QCOMPARE(action.isChecked(), state == Enabled);
    const QStringList messages = _log->messages();
    QCOMPARE(messages.contains(QStringLiteral("Unable to get startup data")), state == Unknown);
    // Only a state that cannot be read brings up a box; a readable "disabled" is a normal answer.
    QCOMPARE(log().count(QStringLiteral("Showing error")), state == Unknown ? 1 : 0);
    if (!logged.isEmpty()) {
        QVERIFY2(messages.contains(logged), qPrintable(messages.join(QLatin1Char('\n'))));
        // The box's details say what failed and where.
        QVERIFY2(
            log().contains(QStringLiteral("Showing error with hidden message: Unable to get startup data\n") + logged),
            qPrintable(log()));
        QVERIFY2(log().contains(traytest::autostartEntryPath()), qPrintable(log()));
    }
}

void StartupActionTest::movedProgramIsRepaired()
{
    // The entry has a foreign path, a name of its own and the disabled flag. The repair may change
    // the path alone: the name must stay, and a program the user switched off must not come back
    // on.
    QVERIFY(writeEntry(QStringLiteral("[Desktop Entry]\nType=Application\nName=Mine\nExec=\"/old/place/PenvoraTray\"\n"
                                      "X-Tarnwick-Penvora-StartupApproved=030000000000000000000000\n")));
    StartupAction action(nullptr);
    action.update();
    QVERIFY(_log->messages().contains(QStringLiteral("Path is incorrect, saved: /old/place/PenvoraTray")));
    const QStringList entry = traytest::autostartEntry();
    QVERIFY(entry.contains(ownExec()));
    QVERIFY(!entry.join(QLatin1Char('\n')).contains(QStringLiteral("/old/place")));
    QVERIFY(entry.contains(QStringLiteral("Name=Mine")));
    QVERIFY(!action.isChecked());

    // Clearing the log ties the next message to the second update, which must find the path
    // repaired on disk.
    _log->clear();
    action.update();
    QVERIFY(_log->messages().contains(QStringLiteral("Penvora Tray startup path was correct")));
}

void StartupActionTest::switchThatDoesNotTakeEffect()
{
    // A file where the autostart folder belongs: nothing can be written there.
    QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("config"))));
    QFile blocker(_dir.filePath(QStringLiteral("config/autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StartupAction action(nullptr);
    // A new action is unchecked, so this trigger tries to switch on and has to create the entry.
    action.trigger();
    const QStringList messages = _log->messages();
    QVERIFY(messages.contains(QStringLiteral("Unable to set startup value")));
    QVERIFY(!messages.filter(QStringLiteral("Unable to open sub key. System error code:")).isEmpty());
    // Several messages are logged for the failure, but the user gets one box.
    QCOMPARE(log().count(QStringLiteral("Showing error")), 1);
    QVERIFY2(log().contains(QStringLiteral("Showing error with hidden message: Unable to set startup value\n")),
             qPrintable(log()));
    QVERIFY2(log().contains(traytest::autostartEntryPath() + QStringLiteral(": Not a directory")), qPrintable(log()));
}

void StartupActionTest::pathsSurviveTheEntryFormat_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/opt/penvora/PenvoraTray";
    QTest::newRow("spaces") << "/home/a b/My Programs/PenvoraTray";
    // Holds the characters that need a backslash inside a quoted Exec argument: the double quote,
    // the dollar sign, the backtick and the backslash. The \\n is a backslash and the letter n,
    // not a line break.
    QTest::newRow("shell characters") << "/home/x/\"q\" $HOME `id` \\n/PenvoraTray";
    QTest::newRow("non-ASCII") << "/home/žofia/Penvora/PenvoraTray";
    // clang-format on
}

void StartupActionTest::pathsSurviveTheEntryFormat()
{
    QFETCH(QString, path);
    const QByteArray bytes = path.toUtf8();
    // The value carries a closing zero byte, which counts in its size: the plain path has 24
    // characters, so 25 bytes are written and 25 must be reported and read back.
    std::vector<unsigned char> value(bytes.cbegin(), bytes.cend());
    value.push_back(0);
    AutostartKey key(AutostartValue::Run);
    bool created = false;
    // The key's calls return an error code, and 0 is success.
    QCOMPARE(key.create(created), 0ul);
    QCOMPARE(key.writeValue(value), 0ul);
    unsigned long size = 0;
    QCOMPARE(key.valueSize(size), 0ul);
    QCOMPARE(size, static_cast<unsigned long>(value.size()));
    std::vector<unsigned char> read;
    QCOMPARE(key.readValue(read, size), 0ul);
    QCOMPARE(read, value);

    // What a desktop reads: the string unescaped once, then the quoted argument.
    QString exec = traytest::autostartEntry().filter(QStringLiteral("Exec=")).value(0).mid(5);
    // Backslashes are escaped twice in the file, once for the quoted argument and once for the
    // string. One backslash of the path is stored as four: this step leaves two, and the loop
    // below leaves one.
    exec.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    QVERIFY(exec.startsWith(QLatin1Char('"')) && exec.endsWith(QLatin1Char('"')));
    QString unquoted;
    // The bounds leave out the surrounding quotes. A backslash is dropped and the character after
    // it taken as it is, so an escaped quote or backslash is not treated as an escape again.
    for (int i = 1; i < exec.size() - 1; ++i) {
        if (exec[i] == QLatin1Char('\\'))
            ++i;
        unquoted += exec[i];
    }
    QCOMPARE(unquoted, path);
}

void StartupActionTest::brokenEntryIsRepairedIntoADesktopEntry_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("state");
    // Holds the disabled flag. Rows that contain these keys must come out as Disabled however the
    // rest is damaged; rows without them have no choice to keep and give Unknown.
    const QByteArray keys = "Type=Application\nName=Mine\n" + ownExec().toUtf8()
                            + "\nX-Tarnwick-Penvora-StartupApproved=030000000000000000000000\nHidden=true\n";
    // clang-format off
    QTest::newRow("empty") << QByteArray() << int(Unknown);
    // Here the keys stand at the top with no group above them, and the repair has to add the group
    // line and still keep the flag.
    QTest::newRow("group line lost") << keys << int(Disabled);
    QTest::newRow("another group first") << "[Other]\nA=1\n[Desktop Entry]\n" + keys << int(Disabled);
    QTest::newRow("garbage between the keys") << "[Desktop Entry]\n\x01\xff\xfe junk\n" + keys << int(Disabled);
    // The length is given because the data has zero bytes, at which a plain conversion would stop;
    // 12 counts the literal's own closing zero. The literal is split after \x7f since the E would
    // otherwise be read as another hex digit.
    QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x00\x00=\n\xff", 12) << int(Unknown);
    // clang-format on
}

// What is no desktop entry is read as none, and the repair leaves one that a desktop starts the
// program from, with the choice the broken file still held.
void StartupActionTest::brokenEntryIsRepairedIntoADesktopEntry()
{
    QFETCH(QByteArray, content);
    QFETCH(int, state);
    // Written as raw bytes and not through writeEntry, which takes text and could not carry the
    // invalid UTF-8 of some rows.
    QVERIFY(QDir().mkpath(QFileInfo(traytest::autostartEntryPath()).path()));
    QFile file(traytest::autostartEntryPath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();

    StartupAction action(nullptr);
    // No row expects a checked action, so starting checked shows that update cleared the mark.
    action.setChecked(true);
    action.update();
    const QByteArray repaired = entryBytes();
    QVERIFY2(whyNoDesktopEntry(repaired).isEmpty(), qPrintable(whyNoDesktopEntry(repaired) + "\n" + repaired));
    // Asked after the repair, so the choice comes from the rewritten file. An entry repaired
    // without a flag still answers Unknown.
    QCOMPARE(action.startupState(), StartupState(state));
    QVERIFY(!action.isChecked());
    QCOMPARE(log().count(QStringLiteral("Showing error")), state == Unknown ? 1 : 0);

    // Switching from the menu then works as on any entry.
    action.trigger();
    QCOMPARE(action.startupState(), Enabled);
    QVERIFY(whyNoDesktopEntry(entryBytes()).isEmpty());
    QVERIFY(traytest::autostartEntry().contains(QStringLiteral("Hidden=false")));
}

// A home folder that takes no writes, as a read-only mount.
void StartupActionTest::readOnlyHomeNamesWhatFailed()
{
    const QString disk = configOnSmallTmpfs();
    if (disk.isEmpty())
        QSKIP("Runs on a small tmpfs only (tst_startupaction_fulldisk)");
    // An entry left on the tmpfs by another test would let update read it, and the first of the
    // two expected boxes would not appear.
    QVERIFY(QDir(disk + QStringLiteral("/autostart")).removeRecursively());
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), disk}), 0);
    StartupAction action(nullptr);
    action.update();
    action.trigger();
    // Writing is restored before any result is checked, because a failed check leaves the function
    // at once and would leave the disk read-only for the next test.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), disk}), 0);
    // One box for each of the two actions, each naming the entry and the reason.
    QCOMPARE(log().count(QStringLiteral("Showing error")), 2);
    const QString reason = disk + QStringLiteral("/autostart/tarnwick-penvora.desktop: Read-only file system");
    for (const QString& action :
         {QStringLiteral("Unable to get startup data"), QStringLiteral("Unable to set startup value")}) {
        // Cuts out one box: the text after its heading, up to the place in the source that the log
        // adds. Otherwise the reason in one box could satisfy the check for the other.
        const QString box = log()
                                .section(QStringLiteral("Showing error with hidden message: ") + action, 1)
                                .section(QStringLiteral(" - at "), 0, 0);
        // 30 is the Linux error number EROFS, the one whose text ends the reason.
        QVERIFY2(box.contains(QStringLiteral("System error code: 30\n") + reason), qPrintable(log()));
    }
}

void StartupActionTest::fullDiskLeavesTheEntryAsItWas()
{
    const QString disk = configOnSmallTmpfs();
    if (disk.isEmpty())
        QSKIP("Runs on a small tmpfs only (tst_startupaction_fulldisk)");
    const QString folder = QFileInfo(traytest::autostartEntryPath()).path();
    StartupAction action(nullptr);
    // The entry must exist before the disk fills, so that there is something a failed write could
    // damage.
    action.setState(true);
    action.update();
    QVERIFY(action.isChecked());
    const QByteArray before = entryBytes();
    QVERIFY(before.contains("X-Tarnwick-Penvora-StartupApproved=02"));
    QVERIFY(testsupport::fillDisk(disk));

    _log->clear();
    // The action is checked, so this tries to switch off and fails for want of space.
    action.trigger();
    QCOMPARE(entryBytes(), before);
    // Hidden files are listed too, so a temporary file left behind by the failed write would be
    // found.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("tarnwick-penvora.desktop")});
    QVERIFY(_log->messages().contains(QStringLiteral("Unable to set startup value")));
    // 28 is the Linux error number ENOSPC.
    QVERIFY(_log->messages().contains(QStringLiteral("Unable to set registry value. System error code: 28")));
    QCOMPARE(log().count(QStringLiteral("Showing error")), 1);
    QVERIFY2(log().contains(traytest::autostartEntryPath() + QStringLiteral(": No space left on device")),
             qPrintable(log()));
    QCOMPARE(action.startupState(), Enabled);

    // A first start on a full disk writes no entry rather than an empty one.
    QVERIFY(QFile::remove(traytest::autostartEntryPath()));
    // Removing the entry gave back some space, so the disk is filled again.
    QVERIFY(testsupport::fillDisk(disk));
    action.setState(true);
    QVERIFY(!QFile::exists(traytest::autostartEntryPath()));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(StartupActionTest)
#include "tst_startupaction.moc"
