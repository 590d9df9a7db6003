/*
 * Signs hashes with Pkcs11SignatureGenerator and checks both the signature and the way it was
 * reached. initTestCase makes keys and certificates with openssl, puts them on a SoftHSM2 token
 * and records slot ids and serials by token label for the tests that follow. A SoftHSM2 test loads
 * a library, builds a signer on it, signs, and lets openssl verify the bytes. The fake-module
 * tests instead script slots, objects and a fixed signing output, then read back which calls were
 * made. Tests that count log lines clear the shared log first, so that their own set-up is not
 * counted.
 */
#include "core/pkcs11exception.h"
#include "core/pkcs11library.h"
#include "core/pkcs11signaturegenerator.h"
#include "tests/core/tokenuser.h"
#include "tests/support/devpki.h"
#include "tests/support/fakepkcs11.h"
#include "tests/support/logcapture.h"
#include "tests/support/softhsmtoken.h"
#include "tests/support/testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using testsupport::FakePkcs11;
using testsupport::LogCapture;
using testsupport::SoftHsmToken;
using tokenuser::Failure;
using tokenuser::failureOf;
using tokenuser::TokenUser;

namespace {

// The dotted OIDs that signHash takes beside the hash. The OID fixes the digest and with it the
// hash length that signHash accepts, as the rows with a 32-byte hash in failures_data show.
const char* const kSha1 = "1.3.14.3.2.26";
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
const char* const kSha384 = "2.16.840.1.101.3.4.2.2";
const char* const kSha512 = "2.16.840.1.101.3.4.2.3";

// A private key object of the fake module with the certificate's id.
QString keyObject(int handle, CK_KEY_TYPE type)
{
    // Attribute numbers are those of PKCS#11: 0x1 is CKA_TOKEN, 0x0 CKA_CLASS, 0x102 CKA_ID and
    // 0x100 CKA_KEY_TYPE. The id 01 must stay equal to the one fakeScript gives the certificate,
    // or the key is no longer found.
    return QStringLiteral("object %1 0x1=01 0x0=%2 0x102=01 0x100=%3")
        .arg(handle)
        .arg(QString::fromLatin1(FakePkcs11::ulongHex(CKO_PRIVATE_KEY)),
             QString::fromLatin1(FakePkcs11::ulongHex(type)));
}

// Counts prefixes, not occurrences anywhere in a line, so "C_Login returned" counts results of the
// call and " userType: 1 ", with its leading space, counts argument lines.
int countStarting(const QStringList& lines, const QString& start)
{
    int count = 0;
    for (const QString& line : lines)
        count += line.startsWith(start) ? 1 : 0;
    return count;
}

// True only if the file opened and took all the bytes. WriteOnly truncates, so a shorter signature
// leaves no tail of a longer one, and the file is flushed and closed on return, before openssl
// reads it.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}

// Token signing against SoftHSM2 tokens holding keys with certificates of the development CA, every
// signature checked with openssl; the search and failure paths that SoftHSM2 cannot show run on the
// scripted fake module.
class Pkcs11SignatureGeneratorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void signaturesVerifyWithOpenssl_data();
    void signaturesVerifyWithOpenssl();
    void batchKeepsWhatTheFirstSignatureFound();
    void singleModeSearchesEveryTime();
    void loginSessionIsReused();
    void failures_data();
    void failures();
    void digestInfo_data();
    void digestInfo();
    void firstMatchingSlotAndKey();
    void unreadableKeyTypeIsRsa();
    void mismatchClosesSigningSession();
    void oddLengthEcdsaSignature();
    void unsupportedKeyType();
    void loginThroughPinForm();
    void cancelledLoginCachesNothing();
    void alwaysAuthenticateBatch();

private:
    // Returns false as soon as one openssl or pkcs11-tool step fails. The id is the link between
    // key and certificate, so each name needs its own.
    bool addKey(const QString& name, const QStringList& keyOptions, const QString& id, bool withKey,
                bool alwaysAuthenticate = false);
    std::unique_ptr<Pkcs11Library> loadSoftHsm(SignatureType type);
    // The signer works on the library passed in and does not own it. The tests declare the library
    // first, so it is destroyed after the signer.
    Pkcs11SignatureGenerator softHsmSigner(Pkcs11Library* library, const QString& name, SignatureType type,
                                           const QString& label = QStringLiteral("Penvora Test"));
    X509Certificate2Ultra certificate(const QString& name) const;
    // An empty digest means an EC key, whose hash openssl takes as it is; for RSA the digest name
    // must be given.
    bool opensslVerifies(const QString& name, const QByteArray& hash, const QString& digest,
                         const QByteArray& signature);
    // The fake module with one token holding a certificate and the given key objects.
    QStringList fakeScript(const QString& certificateName, const QStringList& keys, const QByteArray& output) const;

    // One capture serves the whole run. Tests clear it rather than replace it.
    std::unique_ptr<LogCapture> _log;
    std::unique_ptr<SoftHsmToken> _token;
    // Holds the files that addKey makes for each name, and the scratch files hash.bin,
    // signature.bin and digestinfo.der, which each use overwrites.
    QTemporaryDir _work;
    // Slot and serial of the token "Penvora Test", the one that addKey writes to.
    CK_SLOT_ID _slot = 0;
    QString _serial;
    // Both maps are keyed by token label and filled once in initTestCase. softHsmSigner reads them
    // to turn a label into a slot and a serial.
    QMap<QString, CK_SLOT_ID> _slots;
    QMap<QString, QString> _serials;
};

void Pkcs11SignatureGeneratorTest::initTestCase()
{
    // Made before anything else, because init() uses it without a check before each test.
    _log = std::make_unique<LogCapture>();
    // The expected messages in the tests are the English texts, so they can match only with this
    // translation installed.
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    _token = std::make_unique<SoftHsmToken>();
    QVERIFY(_token->isValid());
    // A skip in initTestCase makes Qt Test pass over all the test functions, which could not run
    // without the certificates.
    if (!devpki::available())
        QSKIP("The build names its own trust anchors: no development CA to issue the token certificates");
    // 2048 bits fix the RSA signature at 256 bytes, which signaturesVerifyWithOpenssl checks.
    const QStringList rsa{"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"};
    const QStringList ec{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
    // Four different ids keep a search by the certificate's id from finding another key. "orphan"
    // gets no private key, for the failure case, and the key of "always" is marked to want a login
    // at each use.
    QVERIFY(addKey("rsa2048", rsa, "11", true));
    QVERIFY(addKey("p256", ec, "12", true));
    QVERIFY(addKey("orphan", ec, "13", false));
    QVERIFY(addKey("always", rsa, "14", true, true));

    const auto library = loadSoftHsm(SignatureType::Single);
    // CK_TRUE asks for slots with a token present. The ids are read from the module and found by
    // label, so no test depends on a fixed slot number.
    for (const CK_SLOT_ID slot : library->getSlots(CK_TRUE)) {
        const Pkcs11TokenInfo info = library->getTokenInfo(slot);
        _slots.insert(info.getLabel(), slot);
        _serials.insert(info.getLabel(), info.getSerialNumber());
    }
    _slot = _slots.value("Penvora Test");
    _serial = _serials.value("Penvora Test");
    // An empty serial would mean that the token was not among the listed slots. Stopping here is
    // clearer than a failed slot search in each test.
    QVERIFY(!_serial.isEmpty());
}

void Pkcs11SignatureGeneratorTest::init()
{
    // Qt Test calls init() before each test function and again before each data row, so no row
    // sees the log lines of the row before it.
    _log->clear();
}

// The token's PIN, typed into the forms of several tests, never reaches the log.
void Pkcs11SignatureGeneratorTest::cleanupTestCase()
{
    const QString log = _log->lines().join('\n');
    // Shows first that a login was logged at all. Without this, the two checks for the PIN would
    // also pass on an empty log.
    QVERIFY(log.contains("C_Login returned"));
    QVERIFY(!log.contains(QString::fromLatin1(_token->pin())));
    // Looks for the PIN as hex bytes too, in either letter case, since a logged buffer could show
    // it in that form.
    QVERIFY(!log.contains(QString::fromLatin1(_token->pin().toHex()), Qt::CaseInsensitive));
}

// A key made here, certified by the development CA and put on the token; withKey false leaves only
// the certificate there.
bool Pkcs11SignatureGeneratorTest::addKey(const QString& name, const QStringList& keyOptions, const QString& id,
                                          bool withKey, bool alwaysAuthenticate)
{
    const QString dir = _work.path();
    // The shift drops one of the 64 random bits, so the serial stays below 2^63: ffffffffffffffff
    // becomes 7fffffffffffffff. Random values keep the certificates of the one issuer apart.
    const QString serial = QString::number(QRandomGenerator::global()->generate64() >> 1, 16);
    // The order matters, as each command reads files of the ones before it: key, request,
    // certificate, public key, then the key as unencrypted PKCS#8 in DER for pkcs11-tool. The
    // certificate and the public key are read again later by certificate() and opensslVerifies().
    const QList<QStringList> commands{
        QStringList{"genpkey"} + keyOptions + QStringList{"-out", name + ".key"},
        {"req", "-new", "-key", name + ".key", "-subj", "/CN=Penvora signer " + name, "-out", name + ".csr"},
        {"x509", "-req", "-in", name + ".csr", "-CA", devpki::pemPath("int2"), "-CAkey", devpki::dir() + "/int2.key",
         "-set_serial", "0x" + serial, "-days", "30", "-outform", "DER", "-out", name + ".cert.der"},
        {"pkey", "-in", name + ".key", "-pubout", "-out", name + ".pub.pem"},
        {"pkcs8", "-topk8", "-nocrypt", "-in", name + ".key", "-outform", "DER", "-out", name + ".key.der"},
    };
    for (const QStringList& command : commands) {
        // Null stands for failure. An empty result must not count as one, because a command that
        // writes to -out may print nothing.
        if (devpki::openssl(command, dir).isNull())
            return false;
    }
    // Private objects can be written only by a logged-in user, hence the PIN. The token label
    // picks the token, so no slot id is needed here.
    const QStringList login{"--token-label", "Penvora Test", "--login", "--pin", QString::fromLatin1(_token->pin())};
    if (withKey
        && _token
               ->pkcs11Tool(login
                            + QStringList{"--write-object", dir + "/" + name + ".key.der", "--type", "privkey", "--id",
                                          id, "--label", name, "--usage-sign"}
                            + (alwaysAuthenticate ? QStringList{"--always-auth"} : QStringList{}))
               .isNull())
        return false;
    // The certificate gets the same id and label as the key. The signer goes from the certificate
    // to its id and from there to the private key.
    return !_token
                ->pkcs11Tool(login
                             + QStringList{"--write-object", dir + "/" + name + ".cert.der", "--type", "cert", "--id",
                                           id, "--label", name})
                .isNull();
}

std::unique_ptr<Pkcs11Library> Pkcs11SignatureGeneratorTest::loadSoftHsm(SignatureType type)
{
    // A new library starts with an empty sessionMap, so logins of an earlier test are not found in
    // it.
    return std::make_unique<Pkcs11Library>(SoftHsmToken::modulePath(), type, false, QStringLiteral("PIN"),
                                           QStringLiteral("Signature PIN"), QString());
}

X509Certificate2Ultra Pkcs11SignatureGeneratorTest::certificate(const QString& name) const
{
    // The name must be one that addKey has handled, since this reads the DER file written there.
    QFile file(_work.filePath(name + ".cert.der"));
    file.open(QIODevice::ReadOnly);
    return X509Certificate2Ultra(file.readAll(), QSsl::Der);
}

// The library logged in on a session of its own in sessionMap, as a listing leaves it.
Pkcs11SignatureGenerator Pkcs11SignatureGeneratorTest::softHsmSigner(Pkcs11Library* library, const QString& name,
                                                                     SignatureType type, const QString& label)
{
    // A label that is not in _slots leaves the library untouched, so the signer itself has to
    // report the missing token. A second signer on the same library reuses the session already in
    // the map.
    if (_slots.contains(label) && !library->sessionMap.contains(_slots.value(label))) {
        const CK_SESSION_HANDLE session = library->openReadOnlySession(_slots.value(label));
        library->sessionMap.insert(_slots.value(label), session);
        // Logs in without a PIN form. In PKCS#11 a login holds for all sessions that the
        // application has with the token, so the session that the signer opens later is logged in
        // as well.
        if (_token->loginDirectly(session) != CKR_OK)
            qWarning("Direct login failed");
    }
    // For an unknown label the serial falls back to that of "Penvora Test", so the case "no such
    // token" differs from a working one in the label alone.
    return Pkcs11SignatureGenerator(library, label, _serials.value(label, _serial), certificate(name), type);
}

bool Pkcs11SignatureGeneratorTest::opensslVerifies(const QString& name, const QByteArray& hash, const QString& digest,
                                                   const QByteArray& signature)
{
    if (!writeFile(_work.filePath("hash.bin"), hash) || !writeFile(_work.filePath("signature.bin"), signature))
        return false;
    QStringList args{"pkeyutl", "-verify",  "-pubin",   "-inkey",       name + ".pub.pem",
                     "-in",     "hash.bin", "-sigfile", "signature.bin"};
    // With a digest name openssl wraps the raw hash in a DigestInfo before it compares it with
    // what the RSA signature holds. ECDSA has no such wrapping.
    if (!digest.isEmpty())
        args << "-pkeyopt"
             << "digest:" + digest;
    // Looks for the success text in the output. A failed run whose result is null holds no such
    // text and so gives false.
    return devpki::openssl(args, _work.path()).contains("Signature Verified Successfully");
}

void Pkcs11SignatureGeneratorTest::signaturesVerifyWithOpenssl_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    // The OID goes to the signer, while the algorithm makes the hash in the test. Both must name
    // the same digest in a row.
    QTest::addColumn<QString>("oid");
    QTest::addColumn<int>("algorithm");
    // Empty for EC rows. The test also uses it to choose between the two checks of the signature's
    // form.
    QTest::addColumn<QString>("rsaDigest");
    QTest::newRow("RSA SHA-1") << "rsa2048" << kSha1 << int(QCryptographicHash::Sha1) << "sha1";
    QTest::newRow("RSA SHA-256") << "rsa2048" << kSha256 << int(QCryptographicHash::Sha256) << "sha256";
    QTest::newRow("RSA SHA-384") << "rsa2048" << kSha384 << int(QCryptographicHash::Sha384) << "sha384";
    QTest::newRow("RSA SHA-512") << "rsa2048" << kSha512 << int(QCryptographicHash::Sha512) << "sha512";
    QTest::newRow("EC SHA-1, raw 20 bytes") << "p256" << kSha1 << int(QCryptographicHash::Sha1) << "";
    QTest::newRow("EC SHA-256") << "p256" << kSha256 << int(QCryptographicHash::Sha256) << "";
    // The 64-byte hash is longer than the 256-bit order of P-256. ECDSA then uses the leftmost 256
    // bits, and signer and openssl must agree on that.
    QTest::newRow("EC SHA-512") << "p256" << kSha512 << int(QCryptographicHash::Sha512) << "";
    // clang-format on
}

void Pkcs11SignatureGeneratorTest::signaturesVerifyWithOpenssl()
{
    QFETCH(QString, key);
    QFETCH(QString, oid);
    QFETCH(int, algorithm);
    QFETCH(QString, rsaDigest);
    const auto library = loadSoftHsm(SignatureType::Single);
    Pkcs11SignatureGenerator signer = softHsmSigner(library.get(), key, SignatureType::Single);
    const QByteArray hash =
        QCryptographicHash::hash("document to sign", static_cast<QCryptographicHash::Algorithm>(algorithm));

    const QByteArray signature = signer.signHash(hash, oid);

    QVERIFY(opensslVerifies(key, hash, rsaDigest, signature));
    // 0x30 is the DER SEQUENCE tag: an ECDSA signature must come back as DER and not as the raw r
    // and s that a token returns. An RSA signature is as long as the modulus, 2048 / 8 = 256
    // bytes.
    if (rsaDigest.isEmpty())
        QCOMPARE(signature.at(0), '\x30');
    else
        QCOMPARE(signature.size(), 256);
}

void Pkcs11SignatureGeneratorTest::batchKeepsWhatTheFirstSignatureFound()
{
    const auto library = loadSoftHsm(SignatureType::Batch);
    Pkcs11SignatureGenerator signer = softHsmSigner(library.get(), "rsa2048", SignatureType::Batch);
    // messages().contains compares whole entries, so both texts must match the logged ones to the
    // letter.
    const QString caching = "Caching artifacts in order to optimize PKCS#11 library performance";
    const QString cachedArtifacts = "Using cached artifacts in order to optimize PKCS#11 library performance";

    // The first round has to search for slot, token and objects and then cache them. Rounds two
    // and three must sign without any of these searches.
    for (int document = 1; document <= 3; ++document) {
        _log->clear();
        // A different hash each round, so a signature that was wrongly kept from the round before
        // would not verify.
        const QByteArray hash = QCryptographicHash::hash(QByteArray::number(document), QCryptographicHash::Sha256);
        QVERIFY(opensslVerifies("rsa2048", hash, "sha256", signer.signHash(hash, kSha256)));
        const QStringList messages = _log->messages();
        const QStringList calls = _log->callLog();
        QCOMPARE(messages.contains(caching), document == 1);
        QCOMPARE(messages.contains(cachedArtifacts), document > 1);
        // Compares "called at all" with "first round". The exact number of calls is left open, as
        // it depends on the slots and objects on hand.
        QCOMPARE(countStarting(calls, "C_GetSlotList") > 0, document == 1);
        QCOMPARE(countStarting(calls, "C_FindObjectsInit") > 0, document == 1);
        QCOMPARE(countStarting(calls, "C_GetTokenInfo") > 0, document == 1);
        // Not cached: each signature starts its own operation and closes its own session, in every
        // round.
        QCOMPARE(countStarting(calls, "C_SignInit"), 1);
        QCOMPARE(countStarting(calls, "C_CloseSession"), 1);
    }

    _log->clear();
    // A copy must not take over the cache. It searches and logs the caching message again, though
    // the signer it came from already has its results.
    Pkcs11SignatureGenerator copy(signer);
    const QByteArray hash = QCryptographicHash::hash("copy", QCryptographicHash::Sha256);
    QVERIFY(opensslVerifies("rsa2048", hash, "sha256", copy.signHash(hash, kSha256)));
    QVERIFY(_log->messages().contains(caching));
    QVERIFY(countStarting(_log->callLog(), "C_FindObjectsInit") > 0);
}

void Pkcs11SignatureGeneratorTest::singleModeSearchesEveryTime()
{
    const auto library = loadSoftHsm(SignatureType::Single);
    Pkcs11SignatureGenerator signer = softHsmSigner(library.get(), "p256", SignatureType::Single);
    for (int document = 1; document <= 2; ++document) {
        _log->clear();
        const QByteArray hash = QCryptographicHash::hash(QByteArray::number(document), QCryptographicHash::Sha256);
        QVERIFY(opensslVerifies("p256", hash, QString(), signer.signHash(hash, kSha256)));
        // Joined into one string, so that the words are found inside a longer entry. contains on
        // the list itself would match whole entries only.
        QVERIFY(!_log->messages().join('\n').contains("cached artifacts", Qt::CaseInsensitive));
        QVERIFY(!_log->messages().join('\n').contains("Caching artifacts"));
        QVERIFY(countStarting(_log->callLog(), "C_GetSlotList") > 0);
        QVERIFY(countStarting(_log->callLog(), "C_FindObjectsInit") > 0);
    }
}

// The session that a listing left in sessionMap holds the login; the signing opens only its own
// session beside it and closes that one.
void Pkcs11SignatureGeneratorTest::loginSessionIsReused()
{
    const auto library = loadSoftHsm(SignatureType::Single);
    Pkcs11SignatureGenerator signer = softHsmSigner(library.get(), "rsa2048", SignatureType::Single);
    // Put there by softHsmSigner. The signing must leave this handle in place and logged in.
    const CK_SESSION_HANDLE loginSession = library->sessionMap.value(_slot);
    _log->clear();
    // The content does not matter here. The hash only needs the 32 bytes that go with the SHA-256
    // OID.
    signer.signHash(QByteArray(32, 'h'), kSha256);
    QCOMPARE(countStarting(_log->callLog(), "C_OpenSession"), 1);
    QCOMPARE(countStarting(_log->callLog(), "C_CloseSession"), 1);
    QCOMPARE(library->sessionMap.size(), 1);
    QCOMPARE(library->sessionMap.value(_slot), loginSession);
    // A PKCS#11 login ends when the last session with the token is closed, so closing this session
    // too would force a new login for the next signature.
    QVERIFY(library->isUserLoggedIn(loginSession));
}

void Pkcs11SignatureGeneratorTest::failures_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<QString>("oid");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logLine");
    // Three different causes give the user this one message, so the log line is what tells the
    // three rows apart.
    const QString unavailable =
        "The signing certificate is not available. Check that the token with the certificate is connected.";
    const QByteArray sha256(32, 'x');
    QTest::newRow("certificate without key")
        << "orphan" << "Penvora Test" << sha256 << kSha256 << unavailable << "Matching private key not found";
    // This token exists but addKey never writes to it, so the search gets past the slot and fails
    // at the certificate.
    QTest::newRow("certificate not on token")
        << "rsa2048" << "Penvora Second" << sha256 << kSha256 << unavailable << "Matching certificate not found";
    // The label lacks the last letter of the real one, so a match on a prefix would wrongly
    // succeed.
    QTest::newRow("no such token")
        << "rsa2048" << "Penvora Tes" << sha256 << kSha256 << unavailable << "Matching slot not found";
    // A well-formed OID of the same family as kSha256, but none of the supported ones. The last
    // column is empty, so no log line is checked.
    QTest::newRow("unknown hash OID") << "rsa2048" << "Penvora Test" << sha256 << "2.16.840.1.101.3.4.2.4"
                                      << "The digest algorithm is not supported." << "";
    // The key and the token are good and the hash has 32 bytes, but SHA-1 needs 20 and, in the
    // next row, SHA-512 needs 64.
    QTest::newRow("SHA-1 OID, 32-byte hash")
        << "rsa2048" << "Penvora Test" << sha256 << kSha1 << "The SHA1 hash has an invalid length." << "";
    QTest::newRow("SHA-512 OID, 32-byte hash")
        << "rsa2048" << "Penvora Test" << sha256 << kSha512 << "The SHA512 hash has an invalid length." << "";
    // clang-format on
}

void Pkcs11SignatureGeneratorTest::failures()
{
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(QByteArray, hash);
    QFETCH(QString, oid);
    QFETCH(QString, message);
    QFETCH(QString, logLine);
    // Batch mode, because only there could a failed signature leave something in the cache; the
    // last check makes sure that it does not.
    const auto library = loadSoftHsm(SignatureType::Batch);
    Pkcs11SignatureGenerator signer = softHsmSigner(library.get(), key, SignatureType::Batch, label);
    // Cleared after the signer is set up, as softHsmSigner opens a session that stays open and
    // would upset the count below.
    _log->clear();

    const Failure failure = failureOf([&] { signer.signHash(hash, oid); });

    QCOMPARE(failure.message, message);
    QVERIFY(failure.generalMessage.isEmpty());
    if (!logLine.isEmpty())
        QVERIFY(_log->messages().contains(logLine));
    // Each session opened for the failed signature is closed again. The check also holds where the
    // failure comes before any session is opened.
    QCOMPARE(countStarting(_log->callLog(), "C_OpenSession"), countStarting(_log->callLog(), "C_CloseSession"));
    QVERIFY(!_log->messages().join('\n').contains("Caching artifacts"));
}

void Pkcs11SignatureGeneratorTest::digestInfo_data()
{
    // The numbers in this column are the ids that OpenSSL gives the digests, which
    // createPkcs1DigestInfo takes in place of an OID.
    QTest::addColumn<int>("nid");
    QTest::addColumn<int>("algorithm");
    QTest::newRow("SHA-1") << 64 << int(QCryptographicHash::Sha1);
    QTest::newRow("SHA-256") << 672 << int(QCryptographicHash::Sha256);
    QTest::newRow("SHA-384") << 673 << int(QCryptographicHash::Sha384);
    QTest::newRow("SHA-512") << 674 << int(QCryptographicHash::Sha512);
}

// openssl parses the DigestInfo and names the digest and hash it holds.
void Pkcs11SignatureGeneratorTest::digestInfo()
{
    QFETCH(int, nid);
    QFETCH(int, algorithm);
    const auto hashAlgorithm = static_cast<QCryptographicHash::Algorithm>(algorithm);
    const QByteArray hash = QCryptographicHash::hash("digest info", hashAlgorithm);
    const QByteArray info = Pkcs11SignatureGenerator::createPkcs1DigestInfo(hash, nid);
    // The hash is the last element of a DigestInfo, so the encoding must end with its bytes
    // unchanged.
    QCOMPARE(info.right(hash.size()), hash);
    QVERIFY(writeFile(_work.filePath("digestinfo.der"), info));
    const QString parsed =
        QString::fromLatin1(devpki::openssl({"asn1parse", "-inform", "DER", "-in", "digestinfo.der"}, _work.path()));
    const QString names[] = {"sha1", "sha256", "sha384", "sha512"};
    // Maps the id to a place in names: 64 gives 0, 672 gives 672 - 671 = 1, and 674 gives 3.
    const int index = nid == 64 ? 0 : nid - 671;
    QVERIFY2(parsed.contains(":" + names[index]), qPrintable(parsed));
    // The algorithm identifier must carry an explicit NULL as its parameters. Without it the bytes
    // differ from what a PKCS#1 v1.5 check commonly expects.
    QVERIFY(parsed.contains("NULL"));
    // asn1parse prints the octet string as upper-case hex, so the hash is turned into the same
    // form.
    QVERIFY2(parsed.contains(QString::fromLatin1(hash.toHex().toUpper())), qPrintable(parsed));
    // An id outside the four must throw, with the same message that signHash gives for an unknown
    // OID.
    QCOMPARE(failureOf([&] { Pkcs11SignatureGenerator::createPkcs1DigestInfo(hash, 4); }).message,
             "The digest algorithm is not supported.");
}

QStringList Pkcs11SignatureGeneratorTest::fakeScript(const QString& certificateName, const QStringList& keys,
                                                     const QByteArray& output) const
{
    const QByteArray der = certificate(certificateName).toDer();
    // The state 1 is CKS_RO_USER_FUNCTIONS, a read-only session with the user logged in, so these
    // tests need no PIN form. The certificate carries its DER in 0x11, CKA_VALUE, and the id 01
    // that keyObject uses. The output is what the module returns as the signature, whatever it is
    // asked to sign.
    QStringList script{"slot 1", "slot 2", "sessionstate 1", "output " + QString::fromLatin1(output.toHex()),
                       "object 100 0x1=01 0x0=" + FakePkcs11::ulongHex(CKO_CERTIFICATE)
                           + " 0x80=" + FakePkcs11::ulongHex(CKC_X_509) + " 0x11=" + der.toHex() + " 0x102=01"};
    return script + keys;
}

// A slot whose token cannot be read is passed over; two tokens with the same label and serial: the
// first slot; two keys with the certificate's id: the
// first key, after the log line.
void Pkcs11SignatureGeneratorTest::firstMatchingSlotAndKey()
{
    // Slot 3 is given the label and serial of slot 2, as hex bytes: 46616b6520746f6b656e2032 is
    // "Fake token 2" and 32 is "2". The last line makes a C_GetTokenInfo call fail with
    // CKR_DEVICE_ERROR.
    FakePkcs11 fake(fakeScript("rsa2048", {keyObject(200, CKK_RSA), keyObject(201, CKK_RSA)}, QByteArray(256, 's'))
                    + QStringList{"slot 3", "slotfield 3 label 46616b6520746f6b656e2032", "slotfield 3 serial 32",
                                  "rv C_GetTokenInfo 0x30"});
    Pkcs11Library library(FakePkcs11::modulePath(), SignatureType::Single, false, "PIN", "Signature PIN", QString());
    Pkcs11SignatureGenerator signer(&library, "Fake token 2", "2", certificate("rsa2048"), SignatureType::Single);
    _log->clear();

    // The scripted 256 bytes are no real signature, so signing ends in the mismatch error. By then
    // the slot and the key have been chosen, and the recorded calls show which.
    const Failure failure = failureOf([&] { signer.signHash(QByteArray(32, 'h'), kSha256); });

    QCOMPARE(failure.message, "The signature made by the token does not match the certificate.");
    QVERIFY(_log->lines().join('\n').contains("Recoverable exception: Pkcs11Exception: PKCS#11 method "
                                              "C_GetTokenInfo returned error CKR_DEVICE_ERROR (0x00000030)"));
    // Flag 4 is CKF_SERIAL_SESSION without CKF_RW_SESSION: a read-only session is enough to sign.
    QCOMPARE(fake.calls("C_OpenSession").first(), "C_OpenSession slot=2 flags=4");
    QVERIFY(_log->messages().contains("More than one matching private key found"));
    // Mechanism 1 is CKM_RSA_PKCS. Key 200 comes before 201 in the script, so it is the one to be
    // used.
    QCOMPARE(fake.calls("C_SignInit"), QStringList{"C_SignInit mechanism=1 key=200"});
}

void Pkcs11SignatureGeneratorTest::unreadableKeyTypeIsRsa()
{
    // The same object as keyObject makes, but without 0x100, so reading CKA_KEY_TYPE fails.
    const QString keyWithoutType = QStringLiteral("object 200 0x1=01 0x0=%1 0x102=01")
                                       .arg(QString::fromLatin1(FakePkcs11::ulongHex(CKO_PRIVATE_KEY)));
    FakePkcs11 fake(fakeScript("rsa2048", {keyWithoutType}, QByteArray(256, 's')));
    Pkcs11Library library(FakePkcs11::modulePath(), SignatureType::Single, false, "PIN", "Signature PIN", QString());
    Pkcs11SignatureGenerator signer(&library, "Fake token 1", "1", certificate("rsa2048"), SignatureType::Single);
    const QByteArray hash(32, 'h');

    // The error is not looked at, since the scripted output cannot verify. The calls made before
    // it are what counts.
    failureOf([&] { signer.signHash(hash, kSha256); });

    QCOMPARE(fake.calls("C_SignInit"), QStringList{"C_SignInit mechanism=1 key=200"});
    // The data handed to C_Sign must be the SHA-256 DigestInfo and not the bare hash, which proves
    // that the key was treated as RSA. The first call asks for the signature length.
    QCOMPARE(fake.calls("C_Sign").first(),
             "C_Sign data=" + Pkcs11SignatureGenerator::createPkcs1DigestInfo(hash, 672).toHex().toUpper() + " query");
}

// The token's signature does not verify: the signing session is closed, the login session stays.
void Pkcs11SignatureGeneratorTest::mismatchClosesSigningSession()
{
    // 64 bytes is the right length for r and s on P-256, so the failure comes from the check
    // against the certificate and not from the length.
    FakePkcs11 fake(fakeScript("p256", {keyObject(200, CKK_EC)}, QByteArray(64, 's')));
    Pkcs11Library library(FakePkcs11::modulePath(), SignatureType::Batch, false, "PIN", "Signature PIN", QString());
    Pkcs11SignatureGenerator signer(&library, "Fake token 1", "1", certificate("p256"), SignatureType::Batch);
    _log->clear();

    const Failure failure = failureOf([&] { signer.signHash(QByteArray(32, 'h'), kSha256); });

    QCOMPARE(failure.message, "The signature made by the token does not match the certificate.");
    QVERIFY(failure.generalMessage.isEmpty());
    // 4161 is 0x1041, CKM_ECDSA.
    QCOMPARE(fake.calls("C_SignInit"), QStringList{"C_SignInit mechanism=4161 key=200"});
    // Session 1 is opened for the login and stays in sessionMap; session 2 is the signing session,
    // the one that must be closed even though the check failed.
    QCOMPARE(fake.calls("C_OpenSession").size(), 2);
    QCOMPARE(fake.calls("C_CloseSession"), QStringList{"C_CloseSession session=2"});
    QCOMPARE(library.sessionMap.value(1), CK_SESSION_HANDLE(1));
    // In batch mode the results may be cached only after a signature that verifies.
    QVERIFY(!_log->messages().contains("Caching artifacts in order to optimize PKCS#11 library performance"));
}

// An odd raw length splits into two integers of half its length; the byte left over makes the check fail.
void Pkcs11SignatureGeneratorTest::oddLengthEcdsaSignature()
{
    // 63 / 2 = 31, so r and s get 31 bytes each and one byte is left over.
    FakePkcs11 fake(fakeScript("p256", {keyObject(200, CKK_EC)}, QByteArray(63, 's')));
    Pkcs11Library library(FakePkcs11::modulePath(), SignatureType::Single, false, "PIN", "Signature PIN", QString());
    Pkcs11SignatureGenerator signer(&library, "Fake token 1", "1", certificate("p256"), SignatureType::Single);

    const Failure failure = failureOf([&] { signer.signHash(QByteArray(32, 'h'), kSha256); });

    QCOMPARE(failure.message, "The signature made by the token does not match the certificate.");
    QVERIFY(failure.generalMessage.isEmpty());
    // The signing session is closed on this path too.
    QCOMPARE(fake.calls("C_CloseSession").size(), 1);
}

void Pkcs11SignatureGeneratorTest::unsupportedKeyType()
{
    // The key is found by its id and has a readable type, but DSA is neither RSA nor EC. The
    // signer must stop before C_SignInit, so the scripted output is never used.
    FakePkcs11 fake(fakeScript("rsa2048", {keyObject(200, CKK_DSA)}, QByteArray(64, 's')));
    Pkcs11Library library(FakePkcs11::modulePath(), SignatureType::Single, false, "PIN", "Signature PIN", QString());
    Pkcs11SignatureGenerator signer(&library, "Fake token 1", "1", certificate("rsa2048"), SignatureType::Single);

    const Failure failure = failureOf([&] { signer.signHash(QByteArray(32, 'h'), kSha256); });

    QCOMPARE(failure.message, "The type of the private key is not supported.");
    QVERIFY(fake.calls("C_SignInit").isEmpty());
    QCOMPARE(fake.calls("C_CloseSession").size(), 1);
}

// Two wrong PINs, then the right one: three user logins, two notices, and the signature verifies.
void Pkcs11SignatureGeneratorTest::loginThroughPinForm()
{
    const auto library = loadSoftHsm(SignatureType::Single);
    // Built directly and not through softHsmSigner, so sessionMap holds no logged-in session and
    // the signer has to ask for the PIN.
    Pkcs11SignatureGenerator signer(library.get(), "Penvora Test", _serial, certificate("p256"), SignatureType::Single);
    TokenUser user;
    // The answers are used in the order given, one for each form. The two wrong PINs must come
    // first.
    user.type("00000000x");
    user.type("1234");
    user.type(QString::fromLatin1(_token->pin()));
    const QByteArray hash = QCryptographicHash::hash("signed after login", QCryptographicHash::Sha256);
    QByteArray signature;
    _log->clear();

    // A null message means that nothing was thrown.
    QVERIFY(tokenuser::onPoolThread([&] { signature = signer.signHash(hash, kSha256); }).message.isNull());

    QVERIFY(opensslVerifies("p256", hash, QString(), signature));
    QCOMPARE(user.forms.size(), 3);
    QCOMPARE(user.notices, QStringList(2, "Penvora: The PIN is incorrect. Please try again."));
    // 160 is 0xa0, CKR_PIN_INCORRECT. Two failed logins and one good one make the three results
    // counted in the next line.
    QCOMPARE(countStarting(_log->callLog(), "C_Login returned 160 (CKR_PIN_INCORRECT)"), 2);
    QCOMPARE(countStarting(_log->callLog(), "C_Login returned"), 3);
    // The login session is kept in sessionMap after signing, so a further signature would not ask
    // again.
    QVERIFY(library->isUserLoggedIn(library->sessionMap.value(_slot)));
}

void Pkcs11SignatureGeneratorTest::cancelledLoginCachesNothing()
{
    const auto library = loadSoftHsm(SignatureType::Batch);
    Pkcs11SignatureGenerator signer(library.get(), "Penvora Test", _serial, certificate("rsa2048"),
                                    SignatureType::Batch);
    TokenUser user;
    // The first form is cancelled and the second gets the right PIN, one for each call of signHash
    // below.
    user.cancel();
    user.type(QString::fromLatin1(_token->pin()));
    const QByteArray hash(32, 'c');

    const Failure failure = tokenuser::onPoolThread([&] { signer.signHash(hash, kSha256); });
    QCOMPARE(failure.message, "The operation was canceled.");
    QVERIFY(failure.generalMessage.isEmpty());
    _log->clear();
    QVERIFY(tokenuser::onPoolThread([&] { signer.signHash(hash, kSha256); }).message.isNull());
    // The same signer logs the caching message only now, so the cancelled attempt left nothing
    // behind that the second could have used.
    QVERIFY(_log->messages().contains("Caching artifacts in order to optimize PKCS#11 library performance"));
    QCOMPARE(user.forms.size(), 2);
}

// A key that wants the PIN at each use: with the save-PIN box ticked in the first context form, the
// batch of three asks once for the user PIN and once for the signature PIN.
void Pkcs11SignatureGeneratorTest::alwaysAuthenticateBatch()
{
    const auto library =
        std::make_unique<Pkcs11Library>(SoftHsmToken::modulePath(), SignatureType::Batch, false, QStringLiteral("PIN"),
                                        QStringLiteral("Signature PIN"), QString());
    Pkcs11SignatureGenerator signer(library.get(), "Penvora Test", _serial, certificate("always"),
                                    SignatureType::Batch);
    TokenUser user;
    // The first answer goes to the ordinary login, the second to the login for the key itself. The
    // true ticks the box that saves the PIN.
    user.type(QString::fromLatin1(_token->pin()));
    user.type(QString::fromLatin1(_token->pin()), true);
    _log->clear();

    for (int document = 1; document <= 3; ++document) {
        const QByteArray hash = QCryptographicHash::hash(QByteArray::number(document), QCryptographicHash::Sha512);
        QByteArray signature;
        const Failure failure = tokenuser::onPoolThread([&] { signature = signer.signHash(hash, kSha512); });
        QVERIFY2(failure.message.isNull(), qPrintable(failure.message));
        QVERIFY(opensslVerifies("always", hash, "sha512", signature));
    }

    QCOMPARE(user.forms.size(), 2);
    QVERIFY(user.forms.at(0).startsWith("form: "));
    QVERIFY(user.forms.at(1).startsWith("context form: "));
    // User type 1 is CKU_USER and 2 is CKU_CONTEXT_SPECIFIC. The token wants the second for each
    // of the three signatures, so there are 1 + 3 = 4 good logins but just two forms; the saved
    // PIN serves documents two and three.
    QCOMPARE(countStarting(_log->callLog(), " userType: 1 "), 1);
    QCOMPARE(countStarting(_log->callLog(), " userType: 2 "), 3);
    QCOMPARE(countStarting(_log->callLog(), "C_Login returned 0 (CKR_OK)"), 4);
    // The ticked box is remembered in the library, not just in the form.
    QVERIFY(library->getSavePinOption());
}

// The login tests need forms, hence not the guiless main that the plain module tests use.
QTEST_MAIN(Pkcs11SignatureGeneratorTest)
#include "tst_pkcs11signaturegenerator.moc"
