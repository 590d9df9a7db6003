/*
 * Runs DownloadManager against two test servers, one over HTTP and one over HTTPS with a
 * certificate made for the run, and checks downloading, signature checking and saving.
 * initTestCase() prepares the served files, the redirects and the temporary folder that the cases
 * share. A case sends a request, lets Outcome wait for the resulting signal and then looks at the
 * manager's data and file name. Signature and save cases download the installer first, because the
 * manager works on the data it holds.
 */
#include "tests/updater/updatefixture.h"
#include "updater/downloadmanager.h"

#include <QtTest>

#include <openssl/err.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Waits for the one outcome of a request and checks that no second one follows.
class Outcome
{
public:
    // The spies connect here, so an Outcome has to exist before the request is sent; signals
    // emitted earlier are not counted.
    explicit Outcome(DownloadManager& manager)
        : finished(&manager, &DownloadManager::downloadDataFinished),
          verified(&manager, &DownloadManager::dataVerified), rejected(&manager, &DownloadManager::verificationFailure),
          failed(&manager, &DownloadManager::downloadFailure), progress(&manager, &DownloadManager::downloadProgress)
    {
    }
    // Progress is left out, as it may come many times and ends nothing.
    int total() const { return finished.count() + verified.count() + rejected.count() + failed.count(); }
    bool waitForOne()
    {
        if (!QTest::qWaitFor([this] { return total() > 0; }, 20000))
            return false;
        // Keeps the event loop running a little longer, so that a wrongly emitted second outcome
        // is counted and turns the result false.
        QTest::qWait(50);
        return total() == 1;
    }

    QSignalSpy finished;
    QSignalSpy verified;
    QSignalSpy rejected;
    QSignalSpy failed;
    QSignalSpy progress;
};

}

class DownloadManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void redirects_data();
    void redirects();
    void failedDownloadKeepsEarlierData();
    void signatureText_data();
    void signatureText();
    void saveFileName_data();
    void saveFileName();
    void saveReplacesOldFolder();
    void unusableFolderFailsTheSave_data();
    void unusableFolderFailsTheSave();

private:
    // Downloads url as a data file; true when it arrived.
    bool download(DownloadManager& manager, const QString& url);
    // Built on each call because _tmp is unknown until initTestCase() has run.
    QString saveFolder() const { return _tmp + QStringLiteral("/tarnwick/penvora"); }

    QTemporaryDir _dir;
    QString _tmp;
    QByteArray _installer;
    updatefixture::UpdateServer _http;
    updatefixture::UpdateServer _https;
};

void DownloadManagerTest::initTestCase()
{
    // A skip in initTestCase() skips the whole class, including the cases that need no signature.
    if (updatefixture::signingKey().isEmpty())
        QSKIP("A release key is built in; its private half is not here to sign with");
    QVERIFY(_dir.isValid());
    // Comes before tempPath() is read, so that _tmp is the temporary folder in force after the
    // isolation.
    QVERIFY(updatefixture::isolate(_dir.path()));
    _tmp = QDir::tempPath();
    const QString httpRoot = _dir.filePath(QStringLiteral("http"));
    const QString httpsRoot = _dir.filePath(QStringLiteral("https"));
    QVERIFY(QDir().mkpath(httpRoot));
    QVERIFY(QDir().mkpath(httpsRoot));

    // The i / 7 term shifts the pattern from one 256-byte block to the next, so lost or swapped
    // blocks show up: byte 0 is 0, while byte 256 is (7936 + 36) % 256 = 36.
    for (int i = 0; i < 300000; ++i)
        _installer.append(static_cast<char>((i * 31 + i / 7) % 256));
    QVERIFY(updatefixture::writeSigned(httpsRoot, QStringLiteral("Penvora-2.6.2.msi"), _installer));
    QVERIFY(updatefixture::writeSigned(httpRoot, QStringLiteral("plain.msi"), _installer));
    QString certificate;
    QString key;
    QVERIFY(updatefixture::makeTrustedCertificate(_dir.path(), certificate, key));
    // Both servers start before the redirects are written, because the targets contain the URLs of
    // the running servers.
    QVERIFY(_http.start(httpRoot));
    QVERIFY(_https.start(httpsRoot, certificate, key));
    QVERIFY(updatefixture::writeRedirects(
        _http, {{QStringLiteral("/to-https"), _https.url(QStringLiteral("/Penvora-2.6.2.msi"))}}));
    QVERIFY(updatefixture::writeRedirects(
        _https,
        {{QStringLiteral("/to-http"), _http.url(QStringLiteral("/plain.msi"))},
         {QStringLiteral("/cross-host"), _https.url(QStringLiteral("/Penvora-2.6.2.msi"), QStringLiteral("localhost"))},
         {QStringLiteral("/loop"), QStringLiteral("/loop")}}));
}

// The Outcome lives only for this call, so a caller that goes on to use the manager starts
// counting afresh with its own.
bool DownloadManagerTest::download(DownloadManager& manager, const QString& url)
{
    Outcome outcome(manager);
    manager.sendHttpRequest(QUrl(url), DownloadManager::DataRequest);
    return outcome.waitForOne() && outcome.finished.count() == 1;
}

void DownloadManagerTest::redirects_data()
{
    QTest::addColumn<QString>("url");
    // An empty finalUrl marks a row whose download has to fail.
    QTest::addColumn<QString>("finalUrl");

    QTest::newRow("plain https") << _https.url(QStringLiteral("/Penvora-2.6.2.msi"))
                                 << _https.url(QStringLiteral("/Penvora-2.6.2.msi"));
    QTest::newRow("http to https followed")
        << _http.url(QStringLiteral("/to-https")) << _https.url(QStringLiteral("/Penvora-2.6.2.msi"));
    QTest::newRow("https to another host followed")
        << _https.url(QStringLiteral("/cross-host"))
        << _https.url(QStringLiteral("/Penvora-2.6.2.msi"), QStringLiteral("localhost"));
    QTest::newRow("https to http refused") << _https.url(QStringLiteral("/to-http")) << QString();
    QTest::newRow("redirect loop fails") << _https.url(QStringLiteral("/loop")) << QString();
    QTest::newRow("missing file fails") << _https.url(QStringLiteral("/none.msi")) << QString();
    QTest::newRow("interrupted body fails") << _https.url(QStringLiteral("/truncated/Penvora-2.6.2.msi")) << QString();
}

void DownloadManagerTest::redirects()
{
    QFETCH(QString, url);
    QFETCH(QString, finalUrl);

    DownloadManager manager;
    Outcome outcome(manager);
    manager.sendHttpRequest(QUrl(url), DownloadManager::DataRequest);
    QVERIFY(outcome.waitForOne());
    if (finalUrl.isEmpty()) {
        QCOMPARE(outcome.failed.count(), 1);
        QVERIFY(manager.data().isEmpty());
        return;
    }
    QCOMPARE(outcome.finished.count(), 1);
    // Until the save, fileName() is the URL that delivered the data after any redirects;
    // saveFile() replaces it with the path on disk and lets go of the data.
    QCOMPARE(manager.fileName(), finalUrl);
    QCOMPARE(manager.data(), _installer);
    QVERIFY(!outcome.progress.isEmpty());

    QVERIFY(manager.saveFile());
    QCOMPARE(manager.fileName(), saveFolder() + QStringLiteral("/Penvora-2.6.2.msi"));
    QCOMPARE(updatefixture::readFile(manager.fileName()), _installer);
    QVERIFY(manager.data().isEmpty());
}

void DownloadManagerTest::failedDownloadKeepsEarlierData()
{
    DownloadManager manager;
    QVERIFY(download(manager, _http.url(QStringLiteral("/plain.msi"))));
    const QString failing = _https.url(QStringLiteral("/truncated/Penvora-2.6.2.msi"));
    // \Q and \E make the URL match literally; its dots would otherwise match any character.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Download of \\Q%1\\E failed: ").arg(failing)));
    QVERIFY(!download(manager, failing));
    // The name already belongs to the failed request while the data is still that of the earlier
    // one, so after a failure fileName() does not tell where data() came from.
    QCOMPARE(manager.fileName(), failing);
    QCOMPARE(manager.data(), _installer);
    QCOMPARE(manager.downloadingFile(), QStringLiteral("Penvora-2.6.2.msi"));
}

void DownloadManagerTest::signatureText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");

    const QByteArray hex = updatefixture::sign(_installer).toHex();
    QByteArray lines;
    // Cuts the digits into lines of 64 with CRLF ends; a 256-byte signature gives 512 digits, so 8
    // lines. The line ends must not make the signature invalid.
    for (int i = 0; i < hex.size(); i += 64)
        lines += hex.mid(i, 64) + "\r\n";
    QTest::newRow("compact lower case") << hex << true;
    QTest::newRow("upper case") << hex.toUpper() << true;
    QTest::newRow("split over lines") << lines << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no hexadecimal digit") << QByteArray("not a signature\n") << false;
    QTest::newRow("another file's") << updatefixture::sign("another file").toHex() << false;
}

void DownloadManagerTest::signatureText()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);

    // Gives each row a file of its own on the server: "upper case" becomes sig-upper-case.sig.
    const QString name =
        QStringLiteral("sig-%1.sig").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    QVERIFY(updatefixture::writeFile(_dir.filePath(QStringLiteral("https/")) + name, body));
    DownloadManager manager;
    QVERIFY(download(manager, _https.url(QStringLiteral("/Penvora-2.6.2.msi"))));
    // Created after the installer has arrived, so that its downloadDataFinished is not counted as
    // an outcome of the signature request.
    Outcome outcome(manager);
    manager.sendHttpRequest(QUrl(_https.url(QLatin1Char('/') + name)), DownloadManager::SignatureRequest);
    QVERIFY(outcome.waitForOne());
    QCOMPARE(outcome.verified.count(), valid ? 1 : 0);
    // Unusable text has to end as verificationFailure, not as downloadFailure: the file did
    // arrive, only its content is no good.
    QCOMPARE(outcome.rejected.count(), valid ? 0 : 1);
    // An empty body has no bytes to report, so progress is not demanded for it.
    if (!body.isEmpty())
        QVERIFY(!outcome.progress.isEmpty());
    QCOMPARE(ERR_peek_error(), 0UL);
}

void DownloadManagerTest::saveFileName_data()
{
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    // The query is no part of the name, even though it contains a slash.
    QTest::newRow("last path part") << "https://h/a/Penvora-2.6.2.msi?x=/y" << "Penvora-2.6.2.msi";
    QTest::newRow("percent-decoded") << "https://h/my%20setup.msi" << "my setup.msi";
    QTest::newRow("trailing slash") << "https://h/a/" << "Penvora";
    QTest::newRow("no path") << "https://h" << "Penvora";
    QTest::newRow("dot dot") << "https://h/a/.." << "Penvora";
    QTest::newRow("encoded dot dot") << "https://h/a/%2E%2E" << "Penvora";
    // Decoding comes before the split: the part becomes ../../evil.msi, and only what follows its
    // last slash is kept, so the name cannot lead out of the folder.
    QTest::newRow("encoded slash") << "https://h/a/..%2F..%2Fevil.msi" << "evil.msi";
    // Decoded, this is ..\..\evil.msi, which has no slash to split at; the fixed name replaces it.
    QTest::newRow("encoded backslash") << "https://h/a/..%5C..%5Cevil.msi" << "Penvora";
    // clang-format on
}

void DownloadManagerTest::saveFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);

    DownloadManager manager;
    QCOMPARE(manager.saveFileName(QUrl(url)), saveFolder() + QLatin1Char('/') + name);
    // Asking for the name also creates the folder.
    QVERIFY(QFileInfo(saveFolder()).isDir());
}

void DownloadManagerTest::saveReplacesOldFolder()
{
    DownloadManager manager;
    QVERIFY(QDir().mkpath(saveFolder() + QStringLiteral("/old/deeper")));
    QVERIFY(updatefixture::writeFile(saveFolder() + QStringLiteral("/old.msi"), "old"));
    // An explicit chmod, since the umask would limit the mode of a newly made folder. The save has
    // to tighten a folder that was open to everyone.
    QVERIFY(chmod(QFile::encodeName(_tmp + QStringLiteral("/tarnwick")).constData(), 0777) == 0);

    QVERIFY(download(manager, _https.url(QStringLiteral("/Penvora-2.6.2.msi"))));
    QVERIFY(manager.saveFile());
    // The old file and the nested old folder must both be gone, hidden entries included.
    QCOMPARE(QDir(saveFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("Penvora-2.6.2.msi")});
    for (const QString& folder : {_tmp + QStringLiteral("/tarnwick"), saveFolder()}) {
        struct stat info
        { };
        QVERIFY(stat(QFile::encodeName(folder).constData(), &info) == 0);
        // The mask 07777 also covers the set-id and sticky bits, so the mode has to be exactly
        // 0700, open to the owner alone.
        QCOMPARE(info.st_mode & 07777, static_cast<mode_t>(0700));
        QCOMPARE(info.st_uid, geteuid());
    }
}

void DownloadManagerTest::unusableFolderFailsTheSave_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to another folder") << "link";
    QTest::newRow("a file in its place") << "file";
    // Giving a folder to another user takes root rights, so the row exists only when the test runs
    // as root.
    if (geteuid() == 0)
        QTest::newRow("owned by another user") << "foreign";
    // clang-format on
}

void DownloadManagerTest::unusableFolderFailsTheSave()
{
    QFETCH(QString, kind);

    const QString parent = _tmp + QStringLiteral("/tarnwick");
    const QString elsewhere = _dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    // remove() takes away a file or a link, removeRecursively() a real folder, so one of them
    // finds nothing to do and neither result is checked. The link has to go first, or the
    // recursive removal would empty the folder it points to.
    QFile::remove(parent);
    QDir(parent).removeRecursively();
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, parent));
    } else if (kind == QLatin1String("file")) {
        QVERIFY(updatefixture::writeFile(parent, "x"));
    } else {
        QVERIFY(QDir().mkpath(parent));
        QVERIFY(chown(QFile::encodeName(parent).constData(), 65534, 65534) == 0);
    }

    DownloadManager manager;
    QVERIFY(download(manager, _https.url(QStringLiteral("/Penvora-2.6.2.msi"))));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Temporary folder .* is unusable: ")));
    // A refused save clears the name but keeps the data, and nothing may have been written through
    // the link into the other folder.
    QVERIFY(!manager.saveFile());
    QVERIFY(manager.fileName().isEmpty());
    QCOMPARE(manager.data(), _installer);
    QVERIFY(QDir(elsewhere).isEmpty());

    // Clears the unusable entry away, so that it does not outlast its row.
    QFile::remove(parent);
    QDir(parent).removeRecursively();
}

QTEST_GUILESS_MAIN(DownloadManagerTest)
#include "tst_downloadmanager.moc"
