/*
 * Checks which directory PenvoraDir::runtime() names, and the predicates for paths and for the
 * build. The first two tests steer the result through XDG_DATA_HOME and HOME. These belong to the
 * whole process, so the values set here are undone before the results are compared: a failing
 * QCOMPARE returns at once and would leave them to later tests.
 */
#include "core/pathchecks.h"
#include "core/penvoradir.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class PenvoraDirTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runtimeUnderXdgDataHome();
    void runtimeDefaultsToLocalShare();
    void driveLetterRule_data();
    void driveLetterRule();
    void absoluteExistingPath();
    void buildPredicates();
};

void PenvoraDirTest::runtimeUnderXdgDataHome()
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", (data.path() + QStringLiteral("/./share//")).toUtf8());
    const QString runtime = PenvoraDir::runtime();
    qunsetenv("XDG_DATA_HOME");
    // "/./share//" must come out cleaned as "/share/", and the result ends in a slash.
    QCOMPARE(runtime, data.path() + QStringLiteral("/share/Tarnwick/Penvora/"));
    // Asking for the path must not create the directory.
    QVERIFY(!QDir(runtime).exists());
}

void PenvoraDirTest::runtimeDefaultsToLocalShare()
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    const QString runtime = PenvoraDir::runtime();
    qputenv("HOME", oldHome);
    QCOMPARE(runtime, home.path() + QStringLiteral("/.local/share/Tarnwick/Penvora/"));
    QVERIFY(!runtime.contains(QLatin1Char('\\')));
}

// The rule wants a letter, a colon, a slash of either kind and something after it.
void PenvoraDirTest::driveLetterRule_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("backslash") << "C:\\Windows\\system32\\x.dll" << true;
    QTest::newRow("slash, lower-case letter") << "d:/modules/x.dll" << true;
    QTest::newRow("no separator") << "C:x.dll" << false;
    QTest::newRow("separator only") << "C:\\" << false;
    QTest::newRow("UNC") << "\\\\server\\share\\x.dll" << false;
    QTest::newRow("leading slash") << "/usr/lib/x.so" << false;
    QTest::newRow("relative") << "modules\\x.dll" << false;
    QTest::newRow("empty") << "" << false;
    // clang-format on
}

void PenvoraDirTest::driveLetterRule()
{
    QFETCH(QString, path);
    QFETCH(bool, matches);
    QCOMPARE(isDriveLetterPath(path), matches);
}

void PenvoraDirTest::absoluteExistingPath()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("module.so"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    QVERIFY(isAbsoluteExistingPath(file));
    // The directory exists, but the path has to name a file.
    QVERIFY(!isAbsoluteExistingPath(dir.path()));
    QVERIFY(!isAbsoluteExistingPath(dir.filePath(QStringLiteral("missing.so"))));
    QVERIFY(!isAbsoluteExistingPath(QString()));
    QDir::setCurrent(dir.path());
    // The file can be found from the current directory now, so the refusal is due to the relative
    // path alone.
    QVERIFY(!isAbsoluteExistingPath(QStringLiteral("module.so")));
}

void PenvoraDirTest::buildPredicates()
{
    QCOMPARE(is64BitBuild(), sizeof(void*) == 8);
    // Expects a build for a platform other than Windows.
    QVERIFY(!isWindows());
}

QTEST_GUILESS_MAIN(PenvoraDirTest)
#include "tst_penvoradir.moc"
