/*
 * Runs the update engine without a dialog against a local HTTPS server and checks which single
 * event ends each run. RecordingUpdater overrides the engine's hooks and turns them into strings.
 * A test writes the configuration, calls start() and waits for the event; to fetch the installer
 * it then clears the events, calls getInstaller() and waits again, as that call needs a
 * configuration loaded by start(). The served files, good and bad, are written once in
 * initTestCase().
 */
#include "core/appexception.h"
#include "tests/support/testsupport.h"
#include "tests/updater/updatefixture.h"
#include "updater/updater.h"

#include <QtTest>

namespace {

// Records every hook call in the order the engine makes them.
class RecordingUpdater : public Updater
{
public:
    // Progress reports are kept out of this list, so it holds what a run ended with or asked for.
    QStringList events;
    // The stage at the time of each progress report: 0 while checking the version, 1 while
    // fetching the installer.
    QList<int> progressStages;

    // True when exactly one event has come. Events of an earlier run must be cleared first, or the
    // wait ends at once on the old one.
    bool waitForEvent()
    {
        if (!QTest::qWaitFor([this] { return !events.isEmpty(); }, 20000))
            return false;
        // Gives a second event time to arrive, since a run that reports twice, such as an error
        // after an install, must fail.
        QTest::qWait(50);
        return events.size() == 1;
    }

    void downloadProgress(qint64, qint64) override { progressStages << stage; }
    void authentication(QNetworkProxy, QAuthenticator*) override { events << QStringLiteral("authentication"); }

protected:
    void newerVesion(const QString& version, const QString& website) override
    {
        events << QStringLiteral("newer %1 %2").arg(version, website);
    }
    void actualVersion() override { events << QStringLiteral("actual"); }
    void errorOccured(const QString& message) override { events << QStringLiteral("error ") + message; }
    void install() override { events << QStringLiteral("install"); }
};

const QString kWebsite = QStringLiteral("https://www.example.com/penvora");

}

class UpdaterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // This test and the next one check that the server has received no request at all, so they
    // have to stay ahead of those that use it.
    void getInstallerBeforeAnyCheck();
    void missingConfiguration();
    void check_data();
    void check();
    void installer_data();
    void installer();
    void failedSaveIsTheSaveError_data();
    void failedSaveIsTheSaveError();

private:
    bool configure(const QString& versionPath, const QString& downloadPath = QStringLiteral("/Penvora-2.6.2.msi"));
    // Where the engine saves an installer, below the private temporary folder.
    // failedSaveIsTheSaveError() points TMPDIR elsewhere in one of its rows and does not use it.
    QString saveFolder() const { return _dir.filePath(QStringLiteral("tmp/tarnwick/penvora")); }

    QTemporaryDir _dir;
    QString _root;
    QByteArray _installer;
    updatefixture::UpdateServer _https;
};

void UpdaterTest::initTestCase()
{
    if (updatefixture::signingKey().isEmpty())
        QSKIP("A release key is built in; its private half is not here to sign with");
    // The expected errors are English sentences, so the translation has to be installed before a
    // run produces them.
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    QVERIFY(_dir.isValid());
    _root = _dir.filePath(QStringLiteral("https"));
    QVERIFY(QDir().mkpath(_root));
    QVERIFY(updatefixture::isolate(_dir.path()));

    // A pattern with shifting steps, so lost, repeated or swapped blocks change the content. For i
    // = 20 the sum is 260 + 4 = 264, which gives byte 8.
    for (int i = 0; i < 100000; ++i)
        _installer.append(static_cast<char>((i * 13 + i / 5) % 256));
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("Penvora-2.6.2.msi"), _installer));
    QVERIFY(QDir().mkpath(_root + QStringLiteral("/download")));
    // The signature's address is the configured one with .sig added, so for /download/ it is a
    // file named just .sig in that folder.
    QVERIFY(
        updatefixture::writeFile(_root + QStringLiteral("/download/.sig"), updatefixture::sign(_installer).toHex()));
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/unsigned.msi"), _installer));
    // A well-formed signature, but of other data, so the verification itself has to fail and not
    // the reading of the signature.
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/unsigned.msi.sig"), updatefixture::sign("x").toHex()));
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("newer.xml"),
                                       updatefixture::versionFile(QStringLiteral("2.6.2"))));
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("same.xml"),
                                       updatefixture::versionFile(QStringLiteral("2.6.1"))));
    // Correctly signed but without a url, so it passes the verification and fails when it is read.
    QVERIFY(
        updatefixture::writeSigned(_root, QStringLiteral("nourl.xml"), "<Penvora><version>9.0</version></Penvora>"));
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/unsigned.xml"),
                                     updatefixture::versionFile(QStringLiteral("3.0"))));
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/tampered.xml"),
                                     updatefixture::versionFile(QStringLiteral("9.0"))));
    // Signed for version 2.6.1 while the served file claims 9.0, as if the file had been changed
    // after signing.
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/tampered.xml.sig"),
                                     updatefixture::sign(updatefixture::versionFile(QStringLiteral("2.6.1"))).toHex()));
    // The signature belongs beside the configured address, not the one redirected to.
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/moved.xml"),
                                     updatefixture::versionFile(QStringLiteral("2.7"))));
    // There is no old.xml itself: the address is redirected to moved.xml, which in turn has no
    // signature beside it. The check can succeed only with this one.
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/old.xml.sig"),
                                     updatefixture::sign(updatefixture::versionFile(QStringLiteral("2.7"))).toHex()));

    QString certificate;
    QString key;
    QVERIFY(updatefixture::makeTrustedCertificate(_dir.path(), certificate, key));
    QVERIFY(_https.start(_root, certificate, key));
    // The installer's redirect also changes the host name to localhost, which makes it a redirect
    // to another host.
    QVERIFY(updatefixture::writeRedirects(
        _https, {{QStringLiteral("/old.xml"), QStringLiteral("/moved.xml")},
                 {QStringLiteral("/download/"),
                  _https.url(QStringLiteral("/Penvora-2.6.2.msi"), QStringLiteral("localhost"))}}));
}

// The installed version is 2.6.1, so newer.xml leads to an update and same.xml does not.
bool UpdaterTest::configure(const QString& versionPath, const QString& downloadPath)
{
    return updatefixture::writeConfig(QDir::currentPath(), _https.url(versionPath), QStringLiteral("2.6.1"),
                                      _https.url(downloadPath));
}

void UpdaterTest::getInstallerBeforeAnyCheck()
{
    RecordingUpdater updater;
    try {
        // Throws to the caller instead of reporting through errorOccured(), so the event list
        // plays no part here.
        updater.getInstaller();
        QFAIL("getInstaller ran without a loaded configuration");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), QStringLiteral("Config wasn't loaded!"));
    }
    // The stage has already moved to the installer when the missing configuration is noticed.
    QCOMPARE(updater.stage, 1);
    QVERIFY(_https.requests().isEmpty());
}

void UpdaterTest::missingConfiguration()
{
    QFile::remove(QStringLiteral("Penvora.conf"));
    RecordingUpdater updater;
    updater.start();
    // start() reports nothing before it returns; even this early error arrives through the event
    // loop.
    QVERIFY(updater.events.isEmpty());
    QVERIFY(updater.waitForEvent());
    // The message names the folder that was searched, with the "/./" the engine's path ends in.
    QCOMPARE(updater.events.first(),
             QStringLiteral("error Unable to find Penvora config in: ") + QDir::currentPath() + QStringLiteral("/./"));
    QVERIFY(_https.requests().isEmpty());
}

void UpdaterTest::check_data()
{
    // clang-format off
    QTest::addColumn<QString>("versionPath");
    QTest::addColumn<QString>("event");

    QTest::newRow("newer") << "/newer.xml" << "newer 2.6.2 " + kWebsite;
    QTest::newRow("same") << "/same.xml" << "actual";
    QTest::newRow("no website") << "/nourl.xml" << "error The update server sent an unreadable version file.";
    // A signature that does not match is reported as rejected, while a missing one, as in the "no
    // signature" row, counts as a failed download.
    QTest::newRow("tampered") << "/tampered.xml"
                              << "error The downloaded update could not be verified and was rejected.";
    QTest::newRow("signature beside the configured address") << "/old.xml" << "newer 2.7 " + kWebsite;
    QTest::newRow("no signature") << "/unsigned.xml"
                                  << "error Downloading the update failed. Check your internet connection and try again.";
    QTest::newRow("no version file") << "/none.xml"
                                     << "error Downloading the update failed. Check your internet connection and try again.";
    // clang-format on
}

void UpdaterTest::check()
{
    QFETCH(QString, versionPath);
    QFETCH(QString, event);

    QVERIFY(configure(versionPath));
    RecordingUpdater updater;
    // Announced just for the row that is rejected, as Qt Test fails a row whose expected message
    // does not come.
    if (event.contains(QLatin1String("verified")))
        QTest::ignoreMessage(QtWarningMsg, "Error verifying file");
    updater.start();
    QVERIFY(updater.waitForEvent());
    QCOMPARE(updater.events.first(), event);
    QCOMPARE(updater.stage, 0);
}

void UpdaterTest::installer_data()
{
    // clang-format off
    QTest::addColumn<QString>("downloadPath");
    QTest::addColumn<QString>("event");

    QTest::newRow("redirected to another host") << "/download/" << "install";
    QTest::newRow("wrong signature") << "/unsigned.msi"
                                     << "error The downloaded update could not be verified and was rejected.";
    // clang-format on
}

void UpdaterTest::installer()
{
    QFETCH(QString, downloadPath);
    QFETCH(QString, event);

    QVERIFY(configure(QStringLiteral("/newer.xml"), downloadPath));
    RecordingUpdater updater;
    updater.start();
    QVERIFY(updater.waitForEvent());
    // Removes the "newer" event, so that the next wait is for the result of the installer
    // download.
    updater.events.clear();
    updater.progressStages.clear();
    updater.getInstaller();
    // The stage changes within the call, before any of the download's events are handled.
    QCOMPARE(updater.stage, 1);
    QVERIFY(updater.waitForEvent());
    QCOMPARE(updater.events.first(), event);
    QVERIFY(updater.progressStages.contains(1));
    // The installer's own signature was fetched beside the configured address, after redirects.
    QVERIFY(_https.requests().contains(downloadPath + QStringLiteral(".sig")));
    if (event != QLatin1String("install")) {
        // A rejected installer must not be left in the save folder under its name.
        QVERIFY(!QFileInfo::exists(saveFolder() + QStringLiteral("/unsigned.msi")));
        return;
    }
    // The configured address /download/ has no file name, so the name comes from the address it
    // was redirected to.
    QCOMPARE(updater.manager.fileName(), saveFolder() + QStringLiteral("/Penvora-2.6.2.msi"));
    QCOMPARE(updatefixture::readFile(updater.manager.fileName()), _installer);
    // Nothing else may remain beside the installer, neither a partial file nor its signature.
    QCOMPARE(QDir(saveFolder()).entryList(QDir::Files), QStringList{QStringLiteral("Penvora-2.6.2.msi")});
}

void UpdaterTest::failedSaveIsTheSaveError_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<QString>("error");
    // clang-format off
    QTest::newRow("a file where the folder belongs") << false << "error Temporary folder %1/tarnwick is unusable: not a folder";
    QTest::newRow("a full temporary folder") << true << "error Could not write %1/tarnwick/penvora/Penvora-2.6.2.msi: No space left on device";
    // clang-format on
}

// The installer arrived and verified, but cannot be saved: the run ends with the save's own error,
// which names the file and the reason, not with the download error.
void UpdaterTest::failedSaveIsTheSaveError()
{
    QFETCH(bool, fullDisk);
    QFETCH(QString, error);
    // The full disk row needs a small tmpfs that the 100000 bytes do not fit on. Where none is
    // given the path is empty and the row is skipped.
    const QString tmp = fullDisk ? testsupport::smallTmpfs() : _dir.filePath(QStringLiteral("tmp"));
    if (tmp.isEmpty())
        QSKIP("Runs on a small tmpfs only (tst_updater_fulldisk)");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // A guard, because a failing check returns early and the changed TMPDIR would otherwise stay
    // in force.
    const auto restore =
        qScopeGuard([this] { qputenv("TMPDIR", QFile::encodeName(_dir.filePath(QStringLiteral("tmp")))); });
    const QString parent = tmp + QStringLiteral("/tarnwick");
    // An earlier test may have saved its installer here, and the first row needs this name free
    // for a plain file.
    QDir(parent).removeRecursively();
    // A file named tarnwick keeps the folder of that name from being created.
    if (!fullDisk)
        QVERIFY(updatefixture::writeFile(parent, "in the way"));
    QVERIFY(configure(QStringLiteral("/newer.xml")));
    RecordingUpdater updater;
    updater.start();
    QVERIFY(updater.waitForEvent());
    updater.events.clear();
    updater.getInstaller();
    QVERIFY(updater.waitForEvent());
    QCOMPARE(updater.events.first(), error.arg(tmp));
    // No name is given out for a file that was not saved, so a caller cannot start it by mistake.
    QVERIFY(updater.manager.fileName().isEmpty());
    // mid(6) drops the six characters of "error " that the recording hook put in front.
    QCOMPARE(updater.manager.saveError(), updater.events.first().mid(6));
    QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/penvora/Penvora-2.6.2.msi")));
    // Removes the blocking file of the first row, so the folder can be created again.
    QFile::remove(parent);
}

// The engine needs an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(UpdaterTest)
#include "tst_updater.moc"
