/*
 * Exercises the guard that lets one instance run per key, using real lock files. initTestCase
 * points the temporary folder at a private one before a guard exists, and the link test depends on
 * that to know where the guard's file will go. The tests cover taking and releasing a key,
 * refusing a symbolic link, and the digest that names the files.
 */
#include "PenvoraTray/singleinstanceguard.h"

#include <QtTest>

#include <memory>

class SingleInstanceGuardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void oneHolderPerKey();
    void linkInTheTemporaryFolderIsNotFollowed();
    void keysAreDigestsOfKeyAndSuffix_data();
    void keysAreDigestsOfKeyAndSuffix();

private:
    QTemporaryDir _dir;
};

// The segments are named after files in the temporary folder; a private one keeps tests apart.
void SingleInstanceGuardTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    qputenv("TMPDIR", _dir.path().toUtf8());
}

void SingleInstanceGuardTest::oneHolderPerKey()
{
    auto first = std::make_unique<SingleInstanceGuard>(QStringLiteral("PenvoraTray_1000"));
    QVERIFY(!first->isAnotherInstanceRunning());
    QVERIFY(first->tryAcquire());
    // Holding the key does not count as another instance, so the holder still gets false after
    // acquiring.
    QVERIFY(!first->isAnotherInstanceRunning());

    SingleInstanceGuard second(QStringLiteral("PenvoraTray_1000"));
    QVERIFY(second.isAnotherInstanceRunning());
    QVERIFY(!second.tryAcquire());

    // Keys are compared whole: another ending, or none after the underscore, is a separate lock.
    SingleInstanceGuard otherUser(QStringLiteral("PenvoraTray_1001"));
    QVERIFY(otherUser.tryAcquire());
    SingleInstanceGuard noUser(QStringLiteral("PenvoraTray_"));
    QVERIFY(noUser.tryAcquire());

    // Destroying the holder releases the key, and the same second object that was refused above
    // can now take it.
    first.reset();
    QVERIFY(!second.isAnotherInstanceRunning());
    QVERIFY(second.tryAcquire());
}

// Another user of a shared temporary folder can put a link where the guard's file goes: the guard then
// refuses to start rather than lock the file that the link names.
void SingleInstanceGuardTest::linkInTheTemporaryFolderIsNotFollowed()
{
    const QString key = QStringLiteral("PenvoraTray_link");
    const QString target = _dir.filePath(QStringLiteral("target"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
    file.close();
    // The link must bear exactly the name the guard derives from this key, or the guard would
    // create its own file beside it and acquire.
    const QString segment = _dir.filePath(SingleInstanceGuard::hashedKey(key, QStringLiteral("_sharedmemKey")));
    QVERIFY(QFile::link(target, segment));
    const QRegularExpression refused(QStringLiteral("^Unable to open the lock file .* \\(ERROR 40\\)$"));
    // One call covers one warning, and an expected warning that never comes fails the test, so the
    // guard has to warn at least three times.
    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtWarningMsg, refused);

    SingleInstanceGuard guard(key);
    QVERIFY(!guard.tryAcquire());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept"));
    QVERIFY(QFileInfo(segment).isSymLink());
}

void SingleInstanceGuardTest::keysAreDigestsOfKeyAndSuffix_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("digest");
    // printf '%s%s' key suffix | sha1sum
    QTest::newRow("semaphore") << "PenvoraTray_" << "_memLockKey" << "a5e495543782a27a6f361ebff582245bd8c72d56";
    QTest::newRow("memory") << "PenvoraTray_1000" << "_sharedmemKey" << "ef30a2a7ea59fe40945763a65c755c9581cb2d43";
    // clang-format on
}

void SingleInstanceGuardTest::keysAreDigestsOfKeyAndSuffix()
{
    QFETCH(QString, key);
    QFETCH(QString, suffix);
    QFETCH(QString, digest);
    QCOMPARE(SingleInstanceGuard::hashedKey(key, suffix), digest);
}

QTEST_MAIN(SingleInstanceGuardTest)
#include "tst_singleinstanceguard.moc"
