/*
 * Runs UpdaterLib against a local server and checks the result codes it reports for version files
 * that are newer, older, incomplete or wrongly signed. initTestCase fills the server's folder
 * once; after that a test picks a file by writing its address into the configuration with
 * configure() and then calls check(). The codes come back as a list, so a missing or a doubled
 * report fails as well as a wrong one. The server, its folder and the configuration are shared,
 * which makes the order of the tests matter.
 */
#include "tests/support/testsupport.h"
#include "tests/updater/updatefixture.h"
#include "updater/updaterlib.h"
#include "updater/updaterresult.h"

#include <QtTest>

namespace {

// Starts one road and collects what the engine reports until it has been quiet for a moment.
QList<int> results(UpdaterLib& updater, void (UpdaterLib::*road)())
{
    // Connected before the call, so that a result emitted during the call itself is recorded too.
    QSignalSpy spy(&updater, &UpdaterLib::updaterResult);
    (updater.*road)();
    // Returns at the next report or after 20 seconds. The short wait below then catches a second
    // report, which would make the list longer than the tests expect.
    spy.wait(20000);
    QTest::qWait(100);
    QList<int> codes;
    for (const QList<QVariant>& call : spy)
        codes << call.first().toInt();
    return codes;
}

QList<int> check(UpdaterLib& updater)
{
    return results(updater, &UpdaterLib::start);
}

}

class UpdaterLibTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Has to stay ahead of the tests that call configure(): it needs a folder without a
    // configuration and a server that has had no request yet.
    void missingConfigurationReachesNoServer();
    void result_data();
    void result();
    void repeatedChecks();
    void installerIsNotItsJob();
    void proxyAskingForCredentials();

private:
    bool configure(const QString& url);

    // Removed with its contents on destruction. Members are destroyed in reverse order, so _server
    // goes before the folder it serves from.
    QTemporaryDir _dir;
    QString _systemTemp;
    QString _root;
    updatefixture::UpdateServer _server;
};

void UpdaterLibTest::initTestCase()
{
    // A skip in initTestCase skips the whole test class, since without the key no file can be
    // signed.
    if (updatefixture::signingKey().isEmpty())
        QSKIP("A release key is built in; its private half is not here to sign with");
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    QVERIFY(_dir.isValid());
    _root = _dir.filePath(QStringLiteral("www"));
    QVERIFY(QDir().mkpath(_root));
    // Read before isolate() is called, because proxyAskingForCredentials needs a folder outside
    // _dir.
    _systemTemp = QDir::tempPath();
    QVERIFY(updatefixture::isolate(_dir.path()));
    QVERIFY(_server.start(_root));

    using updatefixture::versionFile;
    for (const QString& version : {QStringLiteral("2.6.1"), QStringLiteral("2.6.2"), QStringLiteral("2.6"),
                                   QStringLiteral("2.6.1.0"), QStringLiteral("2.6.1.1"), QStringLiteral("2.6.0")})
        QVERIFY(updatefixture::writeSigned(_root, version + QStringLiteral(".xml"), versionFile(version)));
    // These two are correctly signed but lack one element each, so their results come from the
    // content and not from the signature.
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("noversion.xml"), "<Penvora><url>u</url></Penvora>"));
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("nourl.xml"), "<Penvora><version>3</version></Penvora>"));
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("Penvora.msi"), "installer"));

    // The badly signed files offer a version above the configured 2.6.1. If a signature were
    // accepted by mistake, the result would be FoundNewVersion and not EndedWithError.
    const QByteArray served = versionFile(QStringLiteral("2.6.2"));
    const auto withSignature = [this, &served](const QString& name, const QByteArray& signatureText) {
        return updatefixture::writeFile(_root + QLatin1Char('/') + name, served)
               && updatefixture::writeFile(_root + QLatin1Char('/') + name + QStringLiteral(".sig"), signatureText);
    };
    // The signature is made for the text with 2.6.2 while the file says 2.6.3, so it is well
    // formed but does not fit the content.
    QByteArray tampered = served;
    tampered.replace("2.6.2", "2.6.3");
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/tampered.xml"), tampered));
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/tampered.xml.sig"), updatefixture::sign(served).toHex()));
    QVERIFY(withSignature(QStringLiteral("emptysig.xml"), QByteArray()));
    QVERIFY(withSignature(QStringLiteral("nonhexsig.xml"), "signature: none\n"));
    // This and the next signature fit the content and differ only in digest or padding, so they
    // show that the updater insists on one scheme.
    QVERIFY(
        withSignature(QStringLiteral("sha1sig.xml"), updatefixture::sign(served, {QStringLiteral("-sha1")}).toHex()));
    QVERIFY(withSignature(QStringLiteral("psssig.xml"),
                          updatefixture::sign(served, {QStringLiteral("-sha256"), QStringLiteral("-sigopt"),
                                                       QStringLiteral("rsa_padding_mode:pss")})
                              .toHex()));
    // A valid signature of the 2.6.1 file placed beside the 2.6.2 text: a signature counts only
    // for the content it was made for.
    QVERIFY(withSignature(QStringLiteral("othersig.xml"),
                          updatefixture::sign(versionFile(QStringLiteral("2.6.1"))).toHex()));
}

// Writes 2.6.1 as the version to compare with, which the rows of result_data rely on. It goes to
// the current directory, and a later call sets a new address for the next check.
bool UpdaterLibTest::configure(const QString& url)
{
    return updatefixture::writeConfig(QDir::currentPath(), url, QStringLiteral("2.6.1"),
                                      _server.url(QStringLiteral("/Penvora.msi")));
}

void UpdaterLibTest::missingConfigurationReachesNoServer()
{
    UpdaterLib updater;
    QCOMPARE(check(updater), QList<int>{EndedWithError});
    QVERIFY(_server.requests().isEmpty());
}

void UpdaterLibTest::result_data()
{
    // clang-format off
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("code");

    QTest::newRow("same version") << "2.6.1.xml" << int(HasActualVersion);
    QTest::newRow("newer patch") << "2.6.2.xml" << int(FoundNewVersion);
    QTest::newRow("fewer parts") << "2.6.xml" << int(HasActualVersion);
    QTest::newRow("extra zero part") << "2.6.1.0.xml" << int(FoundNewVersion);
    QTest::newRow("extra part") << "2.6.1.1.xml" << int(FoundNewVersion);
    QTest::newRow("older") << "2.6.0.xml" << int(HasActualVersion);
    QTest::newRow("no version element") << "noversion.xml" << int(HasActualVersion);
    QTest::newRow("no website") << "nourl.xml" << int(EndedWithError);
    QTest::newRow("tampered version file") << "tampered.xml" << int(EndedWithError);
    QTest::newRow("empty signature") << "emptysig.xml" << int(EndedWithError);
    QTest::newRow("non-hex signature") << "nonhexsig.xml" << int(EndedWithError);
    QTest::newRow("SHA-1 signature") << "sha1sig.xml" << int(EndedWithError);
    QTest::newRow("PSS signature") << "psssig.xml" << int(EndedWithError);
    QTest::newRow("another file's signature") << "othersig.xml" << int(EndedWithError);
    QTest::newRow("no version file") << "missing.xml" << int(EndedWithError);
    // clang-format on
}

void UpdaterLibTest::result()
{
    QFETCH(QString, file);
    QFETCH(int, code);

    QVERIFY(configure(_server.url(QLatin1Char('/') + file)));
    UpdaterLib updater;
    // Qt Test fails the row if this message does not come. The version is logged with further zero
    // parts, so the text is longer than the one in the file.
    if (file == QLatin1String("2.6.2.xml"))
        QTest::ignoreMessage(QtInfoMsg, "A new version 2.6.2.0.0.0 is available.");
    QCOMPARE(check(updater), QList<int>{code});
}

void UpdaterLibTest::repeatedChecks()
{
    // One object serves both checks, so that a result or an address kept from the first would show
    // up in the second.
    UpdaterLib updater;
    QVERIFY(configure(_server.url(QStringLiteral("/2.6.2.xml"))));
    QCOMPARE(check(updater), QList<int>{FoundNewVersion});
    QVERIFY(configure(_server.url(QStringLiteral("/2.6.1.xml"))));
    QCOMPARE(check(updater), QList<int>{HasActualVersion});
}

void UpdaterLibTest::installerIsNotItsJob()
{
    UpdaterLib updater;
    QVERIFY(configure(_server.url(QStringLiteral("/2.6.2.xml"))));
    QCOMPARE(check(updater), QList<int>{FoundNewVersion});
    QTest::ignoreMessage(QtWarningMsg, "Installer download is not implemented in UpdaterLib");
    const QList<int> codes = results(updater, &UpdaterLib::getInstaller);
    // Needed because the next comparison builds its expected list from the number of codes and
    // would pass for an empty one. How many errors are reported is left open.
    QVERIFY(!codes.isEmpty());
    QCOMPARE(codes, QList<int>(codes.size(), EndedWithError));
}

void UpdaterLibTest::proxyAskingForCredentials()
{
    // Outside the test's private folder: squid may run as its own user.
    QTemporaryDir squidDir(_systemTemp + QStringLiteral("/penvora-squid-XXXXXX"));
    QVERIFY(squidDir.isValid());
    // QTemporaryDir creates the folder for its owner only; others need to read and enter it, but
    // not to write.
    QVERIFY(QFile::setPermissions(squidDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                       | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                       | QFileDevice::ExeOther));
    updatefixture::AuthenticatingProxy proxy;
    if (!proxy.start(squidDir.path()))
        QFAIL("squid did not start");
    // Set before the updater is created, so that its requests go to the proxy.
    qputenv("http_proxy", proxy.url().toUtf8());

    // The .test domain is reserved and does not resolve publicly, so the request depends on the
    // proxy, which asks for credentials.
    QVERIFY(configure(QStringLiteral("http://updates.penvora.test/version.xml")));
    UpdaterLib updater;
    QTest::ignoreMessage(QtWarningMsg, "Proxy authentication is requested, but not implemented in UpdaterLib");
    QCOMPARE(check(updater), QList<int>{EndedWithError});
    qunsetenv("http_proxy");
}

// A QCoreApplication is enough here: the network needs an event loop, but no widget is created.
QTEST_GUILESS_MAIN(UpdaterLibTest)
#include "tst_updaterlib.moc"
