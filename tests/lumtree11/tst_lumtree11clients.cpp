/*
 * Tests the module from outside, through pkcs11-tool and p11tool as separate processes, and
 * inspects the binary with nm and readelf. The module path goes to each tool as an argument, while
 * the store reaches the client through XDG_DATA_HOME, which FixtureStore or StoreCopy sets in this
 * process and run() passes on. Such an object must therefore be alive before the client starts.
 * Results are compared with fixed text or with what openssl, Qt and sha256sum work out from the
 * same data.
 */
#include "lumtree11harness.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace lumtree11test;

namespace {

// Runs a real PKCS#11 client or a binary tool; its standard output, or a failure.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // The copy is taken at each call, so it includes an XDG_DATA_HOME that the test has just set.
    // The changes below touch only the child's environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preload = qEnvironmentVariable("LUMTREE11_CLIENT_PRELOAD");
    if (!preload.isEmpty()) {
        environment.insert("LD_PRELOAD", preload);
        // The clients' own leaks are not the module's.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    }
    // A log path set for the test run would otherwise make the module in the client write there
    // too.
    environment.remove("LUMTREE11_LOG_FILE_PATH");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Not starting, running over 30 seconds, crashing and a nonzero exit code all count as
    // failure.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments << "failed:" << process.readAllStandardError();
        // A marker is used instead of an empty string because a successful command may print
        // nothing, as the signing calls with -o may.
        return QStringLiteral("<failed>");
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QStringList trimmedLines(const QString& text)
{
    QStringList lines;
    // Blank lines and indentation are dropped, so that comparisons depend on the text and not on
    // the tool's layout.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.trimmed();
    return lines;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be read looks like an empty one, so a comparison with expected content
    // still fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The SHA-1 thumbprint of a fixture certificate, as openssl prints it, in lower case without colons.
QString thumbprint(const QString& certificate)
{
    const QString line =
        run("openssl", {"x509", "-in", storeFixture(certificate + ".pem"), "-noout", "-fingerprint", "-sha1"});
    // Takes what follows the equals sign, whatever the label before it: "SHA1
    // Fingerprint=AB:CD:EF" becomes "abcdef". If openssl fails there is no equals sign and the
    // result is empty.
    return line.section(QLatin1Char('='), 1).trimmed().remove(QLatin1Char(':')).toLower();
}

// While it exists, clients see the test store.
class FixtureStore
{
public:
    // The old value is saved before it is overwritten. The variable names the shared fixture
    // itself, not a copy, so tests that add or change files need StoreCopy instead.
    FixtureStore() : _saved(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", storeFixture("data").toLocal8Bit()); }
    ~FixtureStore() { qputenv("XDG_DATA_HOME", _saved); }

private:
    QByteArray _saved;
};

}

class Lumtree11ClientsTest : public QObject
{
    Q_OBJECT

private slots:
    void libraryInfo();
    void slotAndToken();
    void mechanisms();
    void gnutlsListsTheToken();
    void exportsOnlyCryptoki();
    void listsCertificatesAndKeys();
    void gnutlsListsCertificates();
    // Qt Test calls the _data slot first and then runs rsaSignatureVerifies() once for each row it
    // added.
    void rsaSignatureVerifies_data();
    void rsaSignatureVerifies();
    void ecdsaSignatureVerifies();
    void digestEqualsSha256sum();
    void keyOfTheWrongTypeAndJunkFiles();
};

void Lumtree11ClientsTest::libraryInfo()
{
    const QStringList lines = trimmedLines(run("pkcs11-tool", {"--module", modulePath(), "-I"}));
    // Only the first three lines describe the library; what the tool prints after them is left
    // open.
    QCOMPARE(lines.mid(0, 3), QStringList({"Cryptoki version 2.20", "Manufacturer     Tarnwick",
                                           "Library          CertStore library (ver 1.8)"}));
}

void Lumtree11ClientsTest::slotAndToken()
{
    const QStringList lines = trimmedLines(run("pkcs11-tool", {"--module", modulePath(), "-L"}));
    // The whole list is compared, so an added, missing or reordered line fails. No store is set
    // up, because these lines describe the slot and token and not the objects.
    QCOMPARE(
        lines,
        QStringList({"Available slots:", "Slot 0 (0x1): CertStore slot", "token label        : CurrentUser\\My",
                     "token manufacturer : Tarnwick", "token model        : CertStore token",
                     "token flags        : token initialized, readonly", "hardware version   : 1.8",
                     "firmware version   : 1.8", "serial num         : 0000000000000001", "pin min/max        : 0/0"}));
}

void Lumtree11ClientsTest::mechanisms()
{
    const QStringList lines = trimmedLines(run("pkcs11-tool", {"--module", modulePath(), "-M"}));
    // The key size ranges and the operation after each name are part of the comparison, so a
    // mechanism that gains or loses a use fails here as well.
    QCOMPARE(lines,
             QStringList({"Supported mechanisms:", "SHA-1, digest", "SHA256, digest", "SHA384, digest",
                          "SHA512, digest", "RSA-PKCS, keySize={512,16384}, sign", "ECDSA, keySize={112,521}, sign"}));
}

void Lumtree11ClientsTest::gnutlsListsTheToken()
{
    const QStringList lines = trimmedLines(run("p11tool", {"--provider", modulePath(), "--list-tokens"}));
    // The URL is percent-encoded: the blank in the model becomes %20, and the backslash in
    // CurrentUser\My becomes %5C.
    QVERIFY2(lines.contains("URL: pkcs11:model=CertStore%20token;manufacturer=Tarnwick;serial=0000000000000001;"
                            "token=CurrentUser%5CMy"),
             qPrintable(lines.join('\n')));
    // These are looked up one by one, so other lines and their order do not matter.
    for (const char* expected :
         {"Label: CurrentUser\\My", "Manufacturer: Tarnwick", "Model: CertStore token", "Serial: 0000000000000001"})
        QVERIFY2(lines.contains(expected), expected);
}

void Lumtree11ClientsTest::exportsOnlyCryptoki()
{
    const QStringList symbols = trimmedLines(run("nm", {"-D", "--defined-only", "--format=posix", modulePath()}));
    QStringList names;
    // The posix format puts the symbol name first on the line, before its type, value and size.
    for (const QString& symbol : symbols)
        names << symbol.section(QLatin1Char(' '), 0, 0);
    // filter() keeps the matching names in order, so the two lists are equal only when every name
    // matches. An empty list would pass too, which is one reason for the count below.
    QVERIFY2(names.filter(QRegularExpression("^C_[A-Za-z]+$")) == names, qPrintable(names.join(' ')));
    QCOMPARE(names.size(), 68);

    const QString dynamic = run("readelf", {"-d", modulePath()});
    // SYMBOLIC makes the module's references to its own exported symbols bind inside the module
    // first. Without it, functions of the same name in the calling process could take their place.
    QVERIFY(dynamic.contains(QRegularExpression("\\(FLAGS\\)\\s+SYMBOLIC")));
    // libcrypto reads the folder store; nothing else of the project's libraries comes along.
    for (const char* foreign : {"Qt", "Penvora", "p11-kit", "libssl"})
        QVERIFY2(!dynamic.contains(QRegularExpression(QStringLiteral("NEEDED.*%1").arg(foreign))), foreign);
}

void Lumtree11ClientsTest::listsCertificatesAndKeys()
{
    FixtureStore store;
    const QStringList lines = trimmedLines(run("pkcs11-tool", {"--module", modulePath(), "-O"}));
    // Four certificates and three keys make the seven handles of StoreHandle; the nokey
    // certificate is the one without a key.
    QCOMPARE(lines.filter(QRegularExpression("^Certificate Object")).size(), 4);
    QCOMPARE(lines.filter(QRegularExpression("^Private Key Object")).size(), 3);
    // Highest handle first: each key is listed right before its certificate, with the same id.
    const QStringList ids = lines.filter(QRegularExpression("^ID:"));
    const QString rsaCng = "ID:         " + thumbprint("rsa-cng");
    const QString ec = "ID:         " + thumbprint("ec-cng");
    const QString noKey = "ID:         " + thumbprint("nokey");
    const QString rsaCapi = "ID:         " + thumbprint("rsa-capi");
    // Reads as handles 7 down to 1: key and certificate of rsa-capi, the lone nokey certificate,
    // key and certificate of ec-cng, then those of rsa-cng. The shared id is how a client finds
    // the key for a certificate.
    QCOMPARE(ids, QStringList({rsaCapi, rsaCapi, noKey, ec, ec, rsaCng, rsaCng}));
    QVERIFY(lines.contains("Private Key Object; EC"));
    QVERIFY(lines.contains("subject:    DN: O=Example Test, CN=Bob Without Key"));
    // One line for each of the two RSA keys.
    QCOMPARE(lines.filter("Allowed mechanisms: RSA-PKCS").size(), 2);
}

void Lumtree11ClientsTest::gnutlsListsCertificates()
{
    FixtureStore store;
    const QStringList lines = trimmedLines(run("p11tool", {"--provider", modulePath(), "--list-all-certs"}));
    QStringList labels = lines.filter(QRegularExpression("^Label: "));
    // Both lists are sorted before they are compared, so the order in which p11tool prints
    // certificates does not count.
    labels.sort();
    QStringList expected;
    // The label is the thumbprint in upper case, while pkcs11-tool shows the id in lower case;
    // hence the conversion here.
    for (const char* certificate : {"rsa-cng", "ec-cng", "nokey", "rsa-capi"})
        expected << "Label: " + thumbprint(certificate).toUpper();
    expected.sort();
    QCOMPARE(labels, expected);
    QVERIFY(lines.contains("Type: X.509 Certificate (EC/ECDSA-SECP256R1)"));
}

void Lumtree11ClientsTest::rsaSignatureVerifies_data()
{
    // clang-format off
    QTest::addColumn<QString>("certificate");
    QTest::newRow("CNG key") << "rsa-cng";
    QTest::newRow("CryptoAPI key of the v1.0 provider") << "rsa-capi";
    // clang-format on
}

void Lumtree11ClientsTest::rsaSignatureVerifies()
{
    QFETCH(QString, certificate);
    FixtureStore store;
    QTemporaryDir dir;
    // RSA-PKCS only pads and signs its input, so the caller must supply the complete DigestInfo: a
    // 19-byte SHA-256 prefix and the 32-byte hash, 51 bytes in all.
    const QByteArray digestInfo = QByteArray::fromHex("3031300d060960864801650304020105000420")
                                  + QCryptographicHash::hash("signed by pkcs11-tool", QCryptographicHash::Sha256);
    QFile input(dir.filePath("digestinfo.bin"));
    QVERIFY(input.open(QIODevice::WriteOnly) && input.write(digestInfo) == digestInfo.size());
    // Closing flushes the data to disk before another process reads the file.
    input.close();
    QVERIFY(run("pkcs11-tool", {"--module", modulePath(), "--sign", "-m", "RSA-PKCS", "--id", thumbprint(certificate),
                                "-i", input.fileName(), "-o", dir.filePath("signature.bin")})
            != "<failed>");
    // The key for checking comes from the certificate file and not from the module, so a signature
    // made with some other key is caught.
    QVERIFY(run("openssl", {"x509", "-in", storeFixture(certificate + ".pem"), "-pubkey", "-noout", "-out",
                            dir.filePath("public.pem")})
            != "<failed>");
    // Recovery strips the padding and yields the signed bytes themselves, which allows an exact
    // comparison with the input below.
    QVERIFY(run("openssl", {"pkeyutl", "-verifyrecover", "-pubin", "-inkey", dir.filePath("public.pem"), "-in",
                            dir.filePath("signature.bin"), "-out", dir.filePath("recovered.bin")})
            != "<failed>");
    QCOMPARE(readFile(dir.filePath("recovered.bin")), digestInfo);
}

void Lumtree11ClientsTest::ecdsaSignatureVerifies()
{
    FixtureStore store;
    QTemporaryDir dir;
    QFile data(dir.filePath("data.txt"));
    QVERIFY(data.open(QIODevice::WriteOnly) && data.write("signed with ECDSA") > 0);
    data.close();
    // ECDSA in Cryptoki signs a finished hash, so the client gets these 32 bytes, while openssl
    // gets the data file and hashes it itself.
    QFile hash(dir.filePath("hash.bin"));
    QVERIFY(hash.open(QIODevice::WriteOnly)
            && hash.write(QCryptographicHash::hash("signed with ECDSA", QCryptographicHash::Sha256)) == 32);
    hash.close();
    // Cryptoki returns r and s side by side, but openssl expects them in a DER sequence; the
    // signature format option makes the tool convert.
    QVERIFY(run("pkcs11-tool", {"--module", modulePath(), "--sign", "-m", "ECDSA", "--id", thumbprint("ec-cng"), "-i",
                                hash.fileName(), "-o", dir.filePath("signature.der"), "--signature-format", "openssl"})
            != "<failed>");
    QVERIFY(run("openssl",
                {"x509", "-in", storeFixture("ec-cng.pem"), "-pubkey", "-noout", "-out", dir.filePath("public.pem")})
            != "<failed>");
    QCOMPARE(run("openssl", {"dgst", "-sha256", "-verify", dir.filePath("public.pem"), "-signature",
                             dir.filePath("signature.der"), data.fileName()})
                 .trimmed(),
             QStringLiteral("Verified OK"));
}

void Lumtree11ClientsTest::digestEqualsSha256sum()
{
    QTemporaryDir dir;
    QFile data(dir.filePath("data.bin"));
    // The different ending makes the digest change if the last bytes of the 70003 are lost.
    QVERIFY(data.open(QIODevice::WriteOnly) && data.write(QByteArray(70000, 'z') + "end") > 0);
    data.close();
    QVERIFY(run("pkcs11-tool", {"--module", modulePath(), "--hash", "-m", "SHA256", "-i", data.fileName(), "-o",
                                dir.filePath("digest.bin")})
            != "<failed>");
    // sha256sum prints the digest, then blanks and the file name; the first section is the digest
    // in lower case, as toHex() writes it.
    QCOMPARE(readFile(dir.filePath("digest.bin")).toHex(),
             run("sha256sum", {data.fileName()}).section(QLatin1Char(' '), 0, 0).toLatin1());
}

// What a client sees of a store with keys of the wrong type and files that hold no certificate: the
// token and all certificates, and a failed signature for each mismatched key.
void Lumtree11ClientsTest::keyOfTheWrongTypeAndJunkFiles()
{
    // A copy is needed because files are added. They have to be in place before the first client
    // starts, since each client process reads the store when it initialises the module.
    StoreCopy store;
    QVERIFY(store.isValid());
    addMismatchedKeysAndJunk(store);
    const QStringList lines =
        trimmedLines(run("pkcs11-tool", {"--module", modulePath(), "--list-objects", "--type", "cert"}));
    // Four subjects from the fixture and three from the mismatched certificates. Exactly one match
    // for each shows that the junk files neither hide a certificate nor cause one to be listed
    // twice.
    for (const char* subject :
         {"Alice RSA", "Alice EC", "Bob Without Key", "Alice CAPI", "Carol RSA", "Carol CAPI", "Carol EC"})
        QVERIFY2(lines.filter(QString("CN=") + subject).size() == 1, qPrintable(lines.join('\n')));

    QTemporaryDir dir;
    QFile digestInfo(dir.filePath("digestinfo.bin"));
    QVERIFY(digestInfo.open(QIODevice::WriteOnly)
            && digestInfo.write(QByteArray::fromHex("3031300d060960864801650304020105000420")
                                + QCryptographicHash::hash("data", QCryptographicHash::Sha256))
                   == 51);
    digestInfo.close();
    QFile hash(dir.filePath("hash.bin"));
    QVERIFY(hash.open(QIODevice::WriteOnly)
            && hash.write(QCryptographicHash::hash("data", QCryptographicHash::Sha256)) == 32);
    hash.close();
    // Each mechanism and its input suit the type of the certificate, not that of the key behind
    // it: the EC certificate gets ECDSA and a bare hash although its record names an RSA key.
    const struct
    {
        const char* certificate;
        const char* mechanism;
        QString input;
    } cases[] = {{"mismatch-cng", "RSA-PKCS", digestInfo.fileName()},
                 {"mismatch-capi", "RSA-PKCS", digestInfo.fileName()},
                 {"mismatch-ec", "ECDSA", hash.fileName()}};
    for (const auto& c : cases) {
        // This must come before run(), whose warning is expected here. One call covers one
        // message, and the test fails if that message never comes. The option lets the dot match
        // line ends within the message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^pkcs11-tool .* failed: ",
                                                              QRegularExpression::DotMatchesEverythingOption));
        QCOMPARE(run("pkcs11-tool", {"--module", modulePath(), "--sign", "-m", c.mechanism, "--id",
                                     thumbprint(c.certificate), "-i", c.input, "-o", dir.filePath("signature.bin")}),
                 QStringLiteral("<failed>"));
    }
}

// The tests need no window system, so the main function sets up a core application only.
QTEST_GUILESS_MAIN(Lumtree11ClientsTest)
#include "tst_lumtree11clients.moc"
