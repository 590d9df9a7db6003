/*
 * Runs Pkcs11Library against a real SoftHSM2 module and compares what it returns with independent
 * tools. initTestCase records a pkcs11-tool listing, finds the test token and opens one logged-in
 * read-write session, which the tests share. Slot and token data are compared with the listing,
 * objects with the fixture files, and digests and signatures with openssl. Objects that the
 * library creates are read back through pkcs11-tool. A test that logs out must therefore log in
 * again before it ends.
 */
#include "core/pkcs11exception.h"
#include "core/pkcs11library.h"
#include "tests/support/softhsmtoken.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::SoftHsmToken;

// The module access against a real module, SoftHSM2; every result is checked with pkcs11-tool or openssl.
class Pkcs11SoftHsmTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void slotsMatchPkcs11Tool();
    void tokenDescriptions();
    void sessionsAndLogin();
    void findAndReadObjects();
    void sensitiveAttributeFails();
    void digest_data();
    void digest();
    void signRsaOverDigestInfo();
    void signEcdsa();
    void generateKeyPair();
    void createDataObject();

private:
    // Gives CK_INVALID_HANDLE unless exactly one object matches.
    CK_OBJECT_HANDLE findOne(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const QByteArray& label);
    // For RSA the data must be the whole DigestInfo, for EC the bare hash; the signature must be
    // DER for EC.
    bool opensslVerify(const QString& publicKey, const QByteArray& data, const QByteArray& signature);

    std::unique_ptr<SoftHsmToken> _token;
    // Declared after _token and so destroyed before it.
    std::unique_ptr<Pkcs11Library> _library;
    // Taken once at the start. The slot and token tests compare the library with this picture, so
    // no test may add a token.
    QByteArray _toolListing;
    CK_SLOT_ID _slot = 0;
    // Read-write and logged in as the user. Most tests rely on both.
    CK_SESSION_HANDLE _session = 0;
    QTemporaryDir _work;
};

namespace {

// pkcs11-tool -L: each slot's id, then its token lines.
QMap<QString, QString> toolTokens(const QByteArray& listing, const QString& field)
{
    // Relies on the order of the listing: the label line of a token comes before its other lines,
    // and label keeps it until the next one. A "token label" line with "A" followed by a "serial
    // num" line with "7" gives the entry A = 7. The field must be one of the names in the pattern,
    // or the map stays empty.
    QMap<QString, QString> byLabel;
    QString label;
    for (const QString& line : QString::fromUtf8(listing).split('\n')) {
        const QRegularExpressionMatch m = QRegularExpression("^\\s+(token label|serial num|token model|"
                                                             "token manufacturer)\\s*: (.*)$")
                                              .match(line);
        if (!m.hasMatch())
            continue;
        if (m.captured(1) == "token label")
            label = m.captured(2).trimmed();
        else if (m.captured(1) == field)
            byLabel[label] = m.captured(2).trimmed();
    }
    return byLabel;
}

// Encodes an unsigned big-endian number as a DER INTEGER. The value needs at least one byte and,
// with the sign byte, must stay below 128 bytes, because the length is written as a single byte.
QByteArray derInteger(QByteArray value)
{
    // DER wants the shortest form, so leading zeros go, except one that keeps the number from
    // looking negative. 00 00 80 loses one zero and stops at 00 80, as the next byte has its top
    // bit set. A lone 00 stays.
    while (value.size() > 1 && value.at(0) == 0 && !(static_cast<unsigned char>(value.at(1)) & 0x80))
        value.remove(0, 1);
    // A set top bit would make the number negative: 80 becomes 00 80.
    if (static_cast<unsigned char>(value.at(0)) & 0x80)
        value.prepend('\0');
    return QByteArray(1, 0x02) + QByteArray(1, static_cast<char>(value.size())) + value;
}

// A raw r || s ECDSA signature as the DER sequence that openssl reads.
QByteArray ecdsaDer(const QByteArray& raw)
{
    // A P-256 signature of 64 bytes splits into two halves of 32. Each integer takes at most 2 +
    // 33 bytes, so the body has at most 70 and its length fits the single byte below.
    const QByteArray body = derInteger(raw.left(raw.size() / 2)) + derInteger(raw.mid(raw.size() / 2));
    return QByteArray(1, 0x30) + QByteArray(1, static_cast<char>(body.size())) + body;
}

// The entries hold pointers to the caller's variables and copy no values, so these variables must
// live until the library call is over.
QList<CK_ATTRIBUTE> attributes(std::initializer_list<CK_ATTRIBUTE> list)
{
    return QList<CK_ATTRIBUTE>(list);
}

}

void Pkcs11SoftHsmTest::initTestCase()
{
    _token = std::make_unique<SoftHsmToken>();
    QVERIFY(_token->isValid());
    _toolListing = _token->pkcs11Tool({"-L"});
    QVERIFY(!_toolListing.isEmpty());
    _library = std::make_unique<Pkcs11Library>(SoftHsmToken::modulePath(), SignatureType::Single, false,
                                               QStringLiteral("PIN"), QStringLiteral("PIN"), QString());
    for (CK_SLOT_ID slot : _library->getSlots(CK_TRUE)) {
        // The slot id is not fixed, so the token is found by its label. If none matches, _slot
        // stays 0 and the check after the loop stops the run.
        if (_library->getTokenInfo(slot).getLabel() == QStringLiteral("Penvora Test"))
            _slot = slot;
    }
    QVERIFY(_slot != 0);
    // Read-write, because generateKeyPair and createDataObject store objects on the token, which a
    // read-only session refuses.
    _session = _library->openReadWriteSession(_slot);
    QCOMPARE(_token->loginDirectly(_session), CK_RV(CKR_OK));
}

void Pkcs11SoftHsmTest::cleanupTestCase()
{
    // Lets go of the module while the token still exists.
    _library.reset();
}

CK_OBJECT_HANDLE Pkcs11SoftHsmTest::findOne(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                                            const QByteArray& label)
{
    // CK_ATTRIBUTE takes a non-const pointer, so the label is copied into a local array that can
    // give one.
    QByteArray text(label);
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                             {CKA_LABEL, text.data(), static_cast<CK_ULONG>(text.size())}};
    const QList<CK_OBJECT_HANDLE> found = _library->findObjects(session, search, 2);
    // Several matches count as a failure just as none does, so a test never works on an object
    // picked by chance.
    return found.size() == 1 ? found.first() : CK_INVALID_HANDLE;
}

bool Pkcs11SoftHsmTest::opensslVerify(const QString& publicKey, const QByteArray& data, const QByteArray& signature)
{
    QFile dataFile(_work.filePath("data")), signatureFile(_work.filePath("signature"));
    if (!dataFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !signatureFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    dataFile.write(data);
    signatureFile.write(signature);
    // Closing writes out the buffered bytes. Without it openssl could read files that are still
    // empty.
    dataFile.close();
    signatureFile.close();
    QProcess openssl;
    // No digest option is given, so openssl compares the data directly with what the signature
    // holds and adds no DigestInfo of its own.
    openssl.start("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", SoftHsmToken::fixtureFile(publicKey), "-in",
                              dataFile.fileName(), "-sigfile", signatureFile.fileName()});
    // A start that fails, a run over 30 seconds, a crash and a signature that does not verify all
    // give false.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

void Pkcs11SoftHsmTest::slotsMatchPkcs11Tool()
{
    QStringList toolSlots, toolTokenSlots;
    QString current;
    // A slot line such as "Slot 0 (0x1f): ..." gives 0x1f as the current slot, and the indented
    // lines after it belong to that slot.
    for (const QString& line : QString::fromUtf8(_toolListing).split('\n')) {
        const QRegularExpressionMatch slot = QRegularExpression("^Slot \\d+ \\((0x[0-9a-f]+)\\)").match(line);
        if (slot.hasMatch()) {
            current = slot.captured(1);
            // Each slot line adds an entry here, with a token or not; the other list takes only
            // slots with a token line.
            toolSlots << current;
        } else if (line.contains("token label") || line.contains("token state")) {
            toolTokenSlots << current;
        }
    }
    // Writes the ids the way pkcs11-tool prints them, in lower-case hex with 0x, so that 31
    // becomes 0x1f. The lists are compared in order, not as sets.
    const auto hex = [](const QList<CK_SLOT_ID>& ids) {
        QStringList texts;
        for (CK_SLOT_ID id : ids)
            texts << "0x" + QString::number(id, 16);
        return texts;
    };
    QCOMPARE(hex(_library->getSlots(CK_FALSE)), toolSlots);
    QCOMPARE(hex(_library->getSlots(CK_TRUE)), toolTokenSlots);
    // The two labelled tokens that tokenDescriptions names and one more that it passes over for
    // its empty label.
    QCOMPARE(toolTokenSlots.size(), 3);

    const Pkcs11SlotInfo slot = _library->getSlotInfo(_slot);
    QCOMPARE(slot.getSlotId(), _slot);
    // PKCS#11 pads these fixed-width fields with blanks; the library must hand them out trimmed.
    QCOMPARE(slot.getSlotDescription(), "SoftHSM slot ID 0x" + QString::number(_slot, 16));
    QCOMPARE(slot.getManufacturerId(), QStringLiteral("SoftHSM project"));
}

void Pkcs11SoftHsmTest::tokenDescriptions()
{
    const QMap<QString, QString> serials = toolTokens(_toolListing, "serial num");
    const QMap<QString, QString> models = toolTokens(_toolListing, "token model");
    const QMap<QString, QString> makers = toolTokens(_toolListing, "token manufacturer");
    QStringList labels;
    for (CK_SLOT_ID slot : _library->getSlots(CK_TRUE)) {
        const Pkcs11TokenInfo token = _library->getTokenInfo(slot);
        // The maps are keyed by label, so a token without one cannot be looked up in them.
        if (token.getLabel().isEmpty())
            continue;
        labels << token.getLabel();
        QCOMPARE(token.getSerialNumber(), serials.value(token.getLabel()));
        QCOMPARE(token.getModel(), models.value(token.getLabel()));
        QCOMPARE(token.getManufacturerId(), makers.value(token.getLabel()));
        QVERIFY(!token.hasProtectedAuthenticationPath());
    }
    // Sorted, because the order of the slots is not part of this check.
    labels.sort();
    QCOMPARE(labels, QStringList({"Penvora Second", "Penvora Test"}));
}

void Pkcs11SoftHsmTest::sessionsAndLogin()
{
    // Ends the login for all sessions with the token, including the shared one. It is restored
    // further down, as the tests that follow need it.
    _library->logout(_session);
    const CK_SESSION_HANDLE readOnly = _library->openReadOnlySession(_slot);
    QVERIFY(!_library->isUserLoggedIn(readOnly));
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_OBJECT_HANDLE object = 0;
    try {
        _library->createObject(readOnly,
                               attributes({{CKA_CLASS, &dataClass, sizeof(dataClass)},
                                           {CKA_TOKEN, &yes, sizeof(yes)},
                                           {CKA_PRIVATE, &no, sizeof(no)}}),
                               &object);
        QFAIL("a read-only session created an object");
    } catch (const Pkcs11Exception& e) {
        QCOMPARE(e.getMessage(), "PKCS#11 method C_CreateObject returned error CKR_SESSION_READ_ONLY (0x000000b5)");
    }

    QVERIFY(!_library->isUserLoggedIn(_session));
    QCOMPARE(_token->loginDirectly(_session), CK_RV(CKR_OK));
    QVERIFY(_library->isUserLoggedIn(_session));
    // The login was made on the read-write session, yet it holds for the read-only one too, since
    // PKCS#11 keeps the login state per token and application.
    QVERIFY(_library->isUserLoggedIn(readOnly));
    _library->closeSession(readOnly);
    try {
        // The second close must not pass silently: the error code of the module has to arrive in
        // the exception.
        _library->closeSession(readOnly);
        QFAIL("a closed session closed again");
    } catch (const Pkcs11Exception& e) {
        QCOMPARE(e.getErrorCode(), CK_RV(CKR_SESSION_HANDLE_INVALID));
    }
}

void Pkcs11SoftHsmTest::findAndReadObjects()
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    // One attribute is the whole search template, so each certificate on the token matches,
    // whatever its label.
    CK_ATTRIBUTE certificates{CKA_CLASS, &certificateClass, sizeof(certificateClass)};
    const QList<CK_OBJECT_HANDLE> found = _library->findObjects(_session, &certificates, 1);
    QCOMPARE(found.size(), 2);
    QStringList labels;
    for (CK_OBJECT_HANDLE certificate : found) {
        // The label of each certificate is also the base name of its fixture file, so it leads to
        // the bytes that the value must equal.
        const QString label = QString::fromUtf8(_library->getAttributeValue(_session, certificate, CKA_LABEL));
        labels << label;
        QFile der(SoftHsmToken::fixtureFile(label + ".cert.der"));
        QVERIFY(der.open(QIODevice::ReadOnly));
        QCOMPARE(_library->getAttributeValue(_session, certificate, CKA_VALUE), der.readAll());
    }
    labels.sort();
    QCOMPARE(labels, QStringList({"ec", "rsa"}));

    const CK_OBJECT_HANDLE data = findOne(_session, CKO_DATA, "data");
    QVERIFY(data != CK_INVALID_HANDLE);
    QFile dataFile(SoftHsmToken::fixtureFile("data.bin"));
    QVERIFY(dataFile.open(QIODevice::ReadOnly));
    QCOMPARE(_library->getAttributeValue(_session, data, CKA_VALUE), dataFile.readAll());
    // An attribute that is present but empty must read as an empty array and must not throw.
    QCOMPARE(_library->getAttributeValue(_session, data, CKA_APPLICATION), QByteArray(""));

    const CK_OBJECT_HANDLE key = findOne(_session, CKO_PRIVATE_KEY, "rsa");
    QVERIFY(key != CK_INVALID_HANDLE);
    // This flag tells the signing code whether the key wants a further login at each use; the key
    // here does not.
    QVERIFY(!_library->getCkaAlwaysAuthenticateValue(_session, key));
    QCOMPARE(_library->getAttributeValue(_session, key, CKA_ID), QByteArray::fromHex("01"));
}

void Pkcs11SoftHsmTest::sensitiveAttributeFails()
{
    const CK_OBJECT_HANDLE key = findOne(_session, CKO_PRIVATE_KEY, "rsa");
    QVERIFY(key != CK_INVALID_HANDLE);
    try {
        // The private exponent of a sensitive key may not leave the token. The module refuses, and
        // the library must pass this on as an exception instead of an empty result.
        _library->getAttributeValue(_session, key, CKA_PRIVATE_EXPONENT);
        QFAIL("a sensitive value was read");
    } catch (const Pkcs11Exception& e) {
        QCOMPARE(e.getMessage(),
                 "PKCS#11 method C_GetAttributeValue returned error CKR_ATTRIBUTE_SENSITIVE (0x00000011)");
    }
}

void Pkcs11SoftHsmTest::digest_data()
{
    // clang-format off
    QTest::addColumn<quint64>("mechanism");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("sha-256") << quint64(CKM_SHA256) << "-sha256" << QByteArray("Penvora digest input");
    QTest::newRow("sha-1") << quint64(CKM_SHA_1) << "-sha1" << QByteArray("Penvora digest input");
    // Empty input still has a digest, so the result must be the full hash of zero bytes and not an
    // empty array.
    QTest::newRow("sha-512 of nothing") << quint64(CKM_SHA512) << "-sha512" << QByteArray();
    // clang-format on
}

void Pkcs11SoftHsmTest::digest()
{
    QFETCH(quint64, mechanism);
    QFETCH(QString, digest);
    QFETCH(QByteArray, data);
    CK_MECHANISM m{static_cast<CK_MECHANISM_TYPE>(mechanism), nullptr, 0};
    const QByteArray result = _library->computeHash(_session, &m, data);
    QProcess openssl;
    openssl.start("openssl", {"dgst", digest, "-binary"});
    openssl.write(data);
    // Marks the end of the input. openssl reads until then, so without this line the wait would
    // run into its time limit.
    openssl.closeWriteChannel();
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(result, openssl.readAllStandardOutput());
}

void Pkcs11SoftHsmTest::signRsaOverDigestInfo()
{
    const CK_OBJECT_HANDLE key = findOne(_session, CKO_PRIVATE_KEY, "rsa");
    QVERIFY(key != CK_INVALID_HANDLE);
    // CKM_RSA_PKCS only pads and signs what it gets. The caller has to put the DigestInfo header
    // before the hash: 19 + 32 = 51 bytes.
    const QByteArray digestInfo = QByteArray::fromHex("3031300d060960864801650304020105000420")
                                  + QCryptographicHash::hash("document", QCryptographicHash::Sha256);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    const QByteArray signature = _library->signHash(_session, key, &mechanism, digestInfo, false,
                                                    _library->getSlotInfo(_slot), _library->getTokenInfo(_slot));
    // As long as the modulus of a 2048-bit key.
    QCOMPARE(signature.size(), 256);
    QVERIFY(opensslVerify("rsa.pub.pem", digestInfo, signature));
    QByteArray tampered = signature;
    // Flips one bit and leaves the length alone. That this is rejected shows that the check above
    // can fail at all.
    tampered[10] = static_cast<char>(tampered.at(10) ^ 1);
    QVERIFY(!opensslVerify("rsa.pub.pem", digestInfo, tampered));
}

void Pkcs11SoftHsmTest::signEcdsa()
{
    const CK_OBJECT_HANDLE key = findOne(_session, CKO_PRIVATE_KEY, "ec");
    QVERIFY(key != CK_INVALID_HANDLE);
    const QByteArray hash = QCryptographicHash::hash("document", QCryptographicHash::Sha256);
    // CKM_ECDSA signs the hash as given and returns r and s side by side, 32 bytes each on P-256.
    // openssl reads only the DER form, hence ecdsaDer.
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    const QByteArray signature = _library->signHash(_session, key, &mechanism, hash, false,
                                                    _library->getSlotInfo(_slot), _library->getTokenInfo(_slot));
    QCOMPARE(signature.size(), 64);
    QVERIFY(opensslVerify("ec.pub.pem", hash, ecdsaDer(signature)));
    // The same signature over another hash must fail, so the success above depends on the data.
    QVERIFY(!opensslVerify("ec.pub.pem", QCryptographicHash::hash("other", QCryptographicHash::Sha256),
                           ecdsaDer(signature)));
}

void Pkcs11SoftHsmTest::generateKeyPair()
{
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    // CKA_EC_PARAMS takes the curve in DER form. The check for 256 bits in the listing depends on
    // this choice.
    QByteArray curve = QByteArray::fromHex("06082a8648ce3d030107");
    QByteArray label("generated");
    // Both halves of the pair share this id and label. The id differs from the 01 of the RSA
    // fixture key, so the listing can be narrowed to the new pair.
    QByteArray id = QByteArray::fromHex("33");
    CK_BBOOL yes = CK_TRUE;
    // No class or key type is given, as the mechanism implies them. CKA_TOKEN is true so that the
    // keys are stored on the token, where pkcs11-tool, a process of its own, can see them.
    const QList<CK_ATTRIBUTE> publicTemplate = attributes({
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_VERIFY, &yes, sizeof(yes)},
        {CKA_EC_PARAMS, curve.data(), static_cast<CK_ULONG>(curve.size())},
        {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())},
        {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
    });
    const QList<CK_ATTRIBUTE> privateTemplate = attributes({
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_PRIVATE, &yes, sizeof(yes)},
        {CKA_SENSITIVE, &yes, sizeof(yes)},
        {CKA_SIGN, &yes, sizeof(yes)},
        {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())},
        {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
    });
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    _library->generateKeyPair(_session, &mechanism, publicTemplate, privateTemplate, &publicKey, &privateKey);
    QVERIFY(publicKey != CK_INVALID_HANDLE && privateKey != CK_INVALID_HANDLE && publicKey != privateKey);
    QCOMPARE(findOne(_session, CKO_PUBLIC_KEY, label), publicKey);

    // Logs in, since the private key is hidden from a session without a login.
    const QString listing = QString::fromUtf8(_token->pkcs11Tool(
        {"--token-label", "Penvora Test", "--login", "--pin", QString::fromUtf8(_token->pin()), "-O", "--id", "33"}));
    // Splits before each line that does not start with a blank, so an object's heading and its
    // indented lines stay together. The lookahead keeps the first letter of the next heading.
    const QStringList objects = listing.split(QRegularExpression("\n(?=\\S)"));
    const auto listed = [&](const QString& kind) {
        return std::any_of(objects.begin(), objects.end(), [&](const QString& object) {
            // Kind, label and id must stand in the same object. The line break in the patterns
            // makes them match the whole value, so an id such as 3344 does not pass for 33.
            return object.startsWith(kind) && object.contains(QRegularExpression("label: +generated\n"))
                   && object.contains(QRegularExpression("ID: +33\n"));
        });
    };
    QVERIFY2(listed("Public Key Object; EC  EC_POINT 256 bits"), qPrintable(listing));
    QVERIFY2(listed("Private Key Object; EC"), qPrintable(listing));
}

void Pkcs11SoftHsmTest::createDataObject()
{
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // The length is given because the value contains a zero byte, where a plain C string would
    // end: 8 characters and 3 raw bytes make 11.
    QByteArray label("created"), application("Penvora"), value("payload \x00\x01\xff", 11);
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    _library->createObject(_session,
                           attributes({{CKA_CLASS, &dataClass, sizeof(dataClass)},
                                       {CKA_TOKEN, &yes, sizeof(yes)},
                                       {CKA_PRIVATE, &no, sizeof(no)},
                                       {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())},
                                       {CKA_APPLICATION, application.data(), static_cast<CK_ULONG>(application.size())},
                                       {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}}),
                           &object);
    QVERIFY(object != CK_INVALID_HANDLE);
    // Compared byte for byte, which also shows that the zero byte and the bytes after it were
    // stored.
    QCOMPARE(
        _token->pkcs11Tool({"--token-label", "Penvora Test", "--read-object", "--type", "data", "--label", "created"}),
        value);
}

// No test here opens a form, as the login goes through loginDirectly, so an application without a
// GUI is enough.
QTEST_GUILESS_MAIN(Pkcs11SoftHsmTest)
#include "tst_pkcs11softhsm.moc"
