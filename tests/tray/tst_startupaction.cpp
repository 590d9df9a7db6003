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

bool writeEntry(const QString& text)
{
    QDir().mkpath(QFileInfo(traytest::autostartEntryPath()).path());
    QFile file(traytest::autostartEntryPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

QString ownExec()
{
    return QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath());
}

}

class StartupActionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void switching();
    void approvalFlag_data();
    void approvalFlag();
    void movedProgramIsRepaired();
    void switchThatDoesNotTakeEffect();
    void pathsSurviveTheEntryFormat_data();
    void pathsSurviveTheEntryFormat();

private:
    QTemporaryDir _dir;
    std::unique_ptr<testsupport::LogCapture> _log;
};

void StartupActionTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    _log = std::make_unique<testsupport::LogCapture>();
    qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
    QVERIFY(testsupport::installTranslation(QStringLiteral("PenvoraTray_en")));
    // Error boxes are modal; here they leave only their log line.
    MsgBox::setToTerminate(true);
}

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
    QCOMPARE(action.startupState(), Disabled);

    action.trigger();
    QCOMPARE(action.startupState(), Enabled);
    QVERIFY(_log->messages().filter(QStringLiteral("Showing error")).isEmpty());
}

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
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\n") + ownExec() + QLatin1Char('\n');
    if (!flag.isEmpty())
        entry += QStringLiteral("X-Tarnwick-Penvora-StartupApproved=") + flag + QLatin1Char('\n');
    QVERIFY(writeEntry(entry));
    StartupAction action(nullptr);
    action.setChecked(state != Enabled);
    action.update();
    QCOMPARE(action.isChecked(), state == Enabled);
    const QStringList messages = _log->messages();
    QCOMPARE(messages.contains(QStringLiteral("Unable to get startup data")), state == Unknown);
    QCOMPARE(messages.contains(
                 QStringLiteral("Showing error with message: An error occurred. Please try again or contact support.")),
             state == Unknown);
    if (!logged.isEmpty())
        QVERIFY2(messages.contains(logged), qPrintable(messages.join(QLatin1Char('\n'))));
}

void StartupActionTest::movedProgramIsRepaired()
{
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
    action.trigger();
    const QStringList messages = _log->messages();
    QVERIFY(messages.contains(QStringLiteral("Unable to set startup value")));
    QVERIFY(messages.contains(
        QStringLiteral("Showing error with message: An error occurred. Please try again or contact support.")));
    QVERIFY(!messages.filter(QStringLiteral("Unable to open sub key. System error code:")).isEmpty());
}

void StartupActionTest::pathsSurviveTheEntryFormat_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/opt/penvora/PenvoraTray";
    QTest::newRow("spaces") << "/home/a b/My Programs/PenvoraTray";
    QTest::newRow("shell characters") << "/home/x/\"q\" $HOME `id` \\n/PenvoraTray";
    QTest::newRow("non-ASCII") << "/home/žofia/Penvora/PenvoraTray";
    // clang-format on
}

void StartupActionTest::pathsSurviveTheEntryFormat()
{
    QFETCH(QString, path);
    const QByteArray bytes = path.toUtf8();
    std::vector<unsigned char> value(bytes.cbegin(), bytes.cend());
    value.push_back(0);
    AutostartKey key(AutostartValue::Run);
    bool created = false;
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
    exec.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    QVERIFY(exec.startsWith(QLatin1Char('"')) && exec.endsWith(QLatin1Char('"')));
    QString unquoted;
    for (int i = 1; i < exec.size() - 1; ++i) {
        if (exec[i] == QLatin1Char('\\'))
            ++i;
        unquoted += exec[i];
    }
    QCOMPARE(unquoted, path);
}

QTEST_MAIN(StartupActionTest)
#include "tst_startupaction.moc"
