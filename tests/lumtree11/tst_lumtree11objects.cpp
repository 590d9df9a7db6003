/*
 * Checks the objects that a PKCS #11 module presents for a store of certificate files: their
 * handles, their attributes and how C_GetAttributeValue reports errors. Tests that only read open
 * a StoreSession, while those that change a file work on a StoreCopy. Expected values are mostly
 * computed from the certificate files themselves, with Qt's hash and OpenSSL's parser, so the
 * module is not measured against its own output. The store is read during C_Initialize, so file
 * changes and environment variables have to be in place before that call.
 */
#include "lumtree11harness.h"

#include "core/cowner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

#include <openssl/x509.h>

using namespace lumtree11test;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a caller notices
// the failure only through its own later checks.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The DER subject or issuer name of a certificate file, as OpenSSL reads it.
QByteArray nameDer(const QString& certificatePath, bool subject)
{
    const QByteArray der = readFile(certificatePath);
    // d2i_X509 moves the pointer it is given past the bytes it parsed. It therefore gets a cursor
    // of its own, and der stays alive until the parse is done.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, der.size()));
    if (!certificate)
        return {};
    const unsigned char* name = nullptr;
    size_t size = 0;
    X509_NAME_get0_der(subject ? X509_get_subject_name(certificate.get()) : X509_get_issuer_name(certificate.get()),
                       &name, &size);
    // The name bytes still belong to the certificate, which X509Ptr releases on return. This
    // constructor copies them, so the result outlives the certificate.
    return QByteArray(reinterpret_cast<const char*>(name), static_cast<int>(size));
}

}

class Lumtree11ObjectsTest : public QObject
{
    Q_OBJECT

private slots:
    void objectsInStoreOrder();
    void certificateAttributes();
    void keyAttributes_data();
    void keyAttributes();
    void sensitiveAndLengthQueries();
    void templateOfMixedResults();
    void badArguments();
    void emptyStore();
    void brokenStoreFailsInitialize_data();
    void brokenStoreFailsInitialize();
    void unreadableRecordKeepsKeyButCannotSign();
    void storeIsReadAgainAfterFinalize();
};

// Handles run from 1 to StoreObjectCount without gaps, and the other tests here rely on this
// numbering when they write key - 1 for a key's certificate.
void Lumtree11ObjectsTest::objectsInStoreOrder()
{
    StoreSession s;
    QVERIFY(s.isValid());
    // A key directly follows its certificate. Handles 1 and 2, 3 and 4, and 6 and 7 are pairs,
    // while handle 5 is a certificate without a key. The list index is the handle minus 1.
    const QList<CK_ULONG> expected = {CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_CERTIFICATE, CKO_PRIVATE_KEY,
                                      CKO_CERTIFICATE, CKO_CERTIFICATE, CKO_PRIVATE_KEY};
    for (CK_OBJECT_HANDLE handle = 1; handle <= StoreObjectCount; ++handle)
        QCOMPARE(attributeValue(s.operator->(), s.session, handle, CKA_CLASS), ulongBytes(expected[int(handle - 1)]));
    // Each key carries its certificate's id: the certificate's handle plus 1.
    for (CK_OBJECT_HANDLE key : {RsaCngKey, EcCngKey, RsaCapiKey})
        QCOMPARE(attributeValue(s.operator->(), s.session, key, CKA_ID),
                 attributeValue(s.operator->(), s.session, key - 1, CKA_ID));
    CK_RV rv = CKR_OK;
    // The two values just outside the range are tried: 0, and 8 for a store of seven objects.
    for (CK_OBJECT_HANDLE invalid : {CK_OBJECT_HANDLE(0), CK_OBJECT_HANDLE(StoreObjectCount + 1)}) {
        attributeValue(s.operator->(), s.session, invalid, CKA_CLASS, &rv);
        QCOMPARE(rv, CK_RV(CKR_OBJECT_HANDLE_INVALID));
    }
}

// The id, label and check value all derive from the SHA-1 hash of the DER file: the raw 20 bytes,
// their 40 upper-case hex digits, and the first three bytes.
void Lumtree11ObjectsTest::certificateAttributes()
{
    StoreSession s;
    QVERIFY(s.isValid());
    const QByteArray der = readFile(s.store->folder() + "/1-rsa-cng.cer");
    const QByteArray thumbprint = QCryptographicHash::hash(der, QCryptographicHash::Sha1);
    auto value = [&](CK_ATTRIBUTE_TYPE type) {
        return attributeValue(s.operator->(), s.session, RsaCngCertificate, type);
    };
    QCOMPARE(value(CKA_VALUE), der);
    QCOMPARE(value(CKA_ID), thumbprint);
    QCOMPARE(value(CKA_LABEL), thumbprint.toHex().toUpper());
    QCOMPARE(value(CKA_CHECK_VALUE), thumbprint.left(3));
    // Subject and issuer are compared as complete DER names, so a module that re-encoded them with
    // other string types would fail here.
    QCOMPARE(value(CKA_SUBJECT), nameDer(s.store->folder() + "/1-rsa-cng.cer", true));
    QCOMPARE(value(CKA_ISSUER), nameDer(s.store->folder() + "/1-rsa-cng.cer", false));
    // Serial 0x0102, least significant byte first and without tag or length.
    QCOMPARE(value(CKA_SERIAL_NUMBER), QByteArray::fromHex("0201"));
    QCOMPARE(value(CKA_CERTIFICATE_TYPE), ulongBytes(CKC_X_509));
    QCOMPARE(value(CKA_CERTIFICATE_CATEGORY), ulongBytes(0));
    QCOMPARE(value(CKA_JAVA_MIDP_SECURITY_DOMAIN), ulongBytes(0));
    QCOMPARE(value(CKA_TOKEN), QByteArray(1, '\1'));
    for (CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE, CKA_MODIFIABLE, CKA_TRUSTED})
        QCOMPARE(value(type), QByteArray(1, '\0'));
    for (CK_ATTRIBUTE_TYPE type :
         {CKA_START_DATE, CKA_END_DATE, CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY})
        QCOMPARE(value(type), QByteArray(""));
    // A PEM certificate file gives the same DER value.
    const QByteArray pem = readFile(s.store->folder() + "/2-ec-cng.pem");
    QVERIFY(pem.startsWith("-----BEGIN CERTIFICATE-----"));
    const QByteArray ecDer = attributeValue(s.operator->(), s.session, EcCngCertificate, CKA_VALUE);
    // The BEGIN line has 27 characters and its line break makes 28, so the Base64 text starts at
    // offset 28 and ends before the END line. fromBase64 skips the line breaks inside it.
    QCOMPARE(QByteArray::fromBase64(pem.mid(28, pem.indexOf("-----END") - 28)), ecDer);
}

// The casts matter: QtTest requires the type of each value streamed into a row to match its
// column, and QFETCH must name that same type.
void Lumtree11ObjectsTest::keyAttributes_data()
{
    QTest::addColumn<CK_OBJECT_HANDLE>("key");
    QTest::addColumn<CK_ULONG>("keyType");
    QTest::addColumn<CK_ULONG>("mechanism");
    QTest::newRow("RSA, CNG") << CK_OBJECT_HANDLE(RsaCngKey) << CK_ULONG(CKK_RSA) << CK_ULONG(CKM_RSA_PKCS);
    QTest::newRow("EC, CNG") << CK_OBJECT_HANDLE(EcCngKey) << CK_ULONG(CKK_EC) << CK_ULONG(CKM_ECDSA);
    QTest::newRow("RSA, CryptoAPI") << CK_OBJECT_HANDLE(RsaCapiKey) << CK_ULONG(CKK_RSA) << CK_ULONG(CKM_RSA_PKCS);
}

// Runs once per row. The key's certificate is reached as key - 1, which holds because the store
// lists a key right after its certificate.
void Lumtree11ObjectsTest::keyAttributes()
{
    QFETCH(CK_OBJECT_HANDLE, key);
    QFETCH(CK_ULONG, keyType);
    QFETCH(CK_ULONG, mechanism);
    StoreSession s;
    QVERIFY(s.isValid());
    auto value = [&](CK_ATTRIBUTE_TYPE type) { return attributeValue(s.operator->(), s.session, key, type); };
    for (CK_ATTRIBUTE_TYPE copied : {CKA_LABEL, CKA_ID, CKA_SUBJECT})
        QCOMPARE(value(copied), attributeValue(s.operator->(), s.session, key - 1, copied));
    // The comparison above would also pass if both sides were empty. The sizes rule that out: 20
    // hash bytes for the id and 40 hex digits for the label.
    QCOMPARE(value(CKA_LABEL).size(), 40);
    QCOMPARE(value(CKA_ID).size(), 20);
    QCOMPARE(value(CKA_KEY_TYPE), ulongBytes(keyType));
    // This attribute is an array of mechanisms. With a single allowed mechanism its bytes are just
    // one CK_ULONG, so comparing with ulongBytes also proves that no second entry follows.
    QCOMPARE(value(CKA_ALLOWED_MECHANISMS), ulongBytes(mechanism));
    QCOMPARE(value(CKA_KEY_GEN_MECHANISM), ulongBytes(CK_UNAVAILABLE_INFORMATION));
    for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_PRIVATE, CKA_SIGN})
        QCOMPARE(value(type), QByteArray(1, '\1'));
    // CKA_SENSITIVE and CKA_EXTRACTABLE both read false, yet the private components are still
    // refused, as sensitiveAndLengthQueries checks. These flags therefore do not tell whether a
    // private value can be read.
    for (CK_ATTRIBUTE_TYPE type :
         {CKA_MODIFIABLE, CKA_DERIVE, CKA_LOCAL, CKA_SENSITIVE, CKA_DECRYPT, CKA_SIGN_RECOVER, CKA_UNWRAP,
          CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED, CKA_ALWAYS_AUTHENTICATE})
        QCOMPARE(value(type), QByteArray(1, '\0'));
    if (keyType == CKK_RSA) {
        const QByteArray modulus = value(CKA_MODULUS);
        // The INTEGER's content as encoded: a 2048-bit modulus keeps its leading zero byte.
        QCOMPARE(modulus.size(), 257);
        QCOMPARE(modulus.at(0), '\0');
        // 65537 takes three bytes. Its top bit is clear, so unlike the modulus it has no leading
        // zero byte.
        QCOMPARE(value(CKA_PUBLIC_EXPONENT), QByteArray::fromHex("010001"));
        // This is the DER of the whole certificate. Finding the 257 modulus bytes in it ties the
        // key to the certificate before it; the size check above keeps an empty modulus from
        // passing as contained.
        const QByteArray spki = attributeValue(s.operator->(), s.session, key - 1, CKA_VALUE);
        QVERIFY(spki.contains(modulus));
    } else {
        // The curve is given as a complete DER object identifier, with tag 06 and length 08 in
        // front of the eight content bytes. The modulus above, by contrast, comes without tag and
        // length.
        QCOMPARE(value(CKA_EC_PARAMS), QByteArray::fromHex("06082a8648ce3d030107"));
    }
}

// A null value pointer asks for the length alone. Private components refuse even that: the call
// returns CKR_ATTRIBUTE_SENSITIVE and the length becomes CK_UNAVAILABLE_INFORMATION, so their size
// is not given away either.
void Lumtree11ObjectsTest::sensitiveAndLengthQueries()
{
    StoreSession s;
    QVERIFY(s.isValid());
    for (CK_ATTRIBUTE_TYPE type :
         {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        CK_ATTRIBUTE attribute = {type, nullptr, 0};
        QCOMPARE(s->C_GetAttributeValue(s.session, RsaCngKey, &attribute, 1), CKR_ATTRIBUTE_SENSITIVE);
        QCOMPARE(attribute.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    }
    // CKA_VALUE depends on the object's class: on a certificate it is the readable DER, on an EC
    // private key it is the secret and is refused.
    CK_ATTRIBUTE ecValue = {CKA_VALUE, nullptr, 0};
    QCOMPARE(s->C_GetAttributeValue(s.session, EcCngKey, &ecValue, 1), CKR_ATTRIBUTE_SENSITIVE);
    QCOMPARE(ecValue.ulValueLen, CK_UNAVAILABLE_INFORMATION);

    CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
    QCOMPARE(s->C_GetAttributeValue(s.session, RsaCngKey, &modulus, 1), CKR_OK);
    QCOMPARE(modulus.ulValueLen, CK_ULONG(257));
    // One byte short: nothing is written.
    QByteArray buffer(256, 'x');
    modulus = {CKA_MODULUS, buffer.data(), 256};
    QCOMPARE(s->C_GetAttributeValue(s.session, RsaCngKey, &modulus, 1), CKR_BUFFER_TOO_SMALL);
    QCOMPARE(modulus.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    QCOMPARE(buffer, QByteArray(256, 'x'));
    // A larger buffer takes the value and gives its length.
    CK_ULONG keyType = 0;
    CK_ATTRIBUTE type = {CKA_KEY_TYPE, &keyType, sizeof keyType};
    QCOMPARE(s->C_GetAttributeValue(s.session, EcCngKey, &type, 1), CKR_OK);
    QCOMPARE(keyType, CK_ULONG(CKK_EC));
    QCOMPARE(type.ulValueLen, CK_ULONG(sizeof(CK_ULONG)));
}

// One failing entry does not stop the call. The entries after it are still processed, each failed
// one gets CK_UNAVAILABLE_INFORMATION as its length, and the return value is that of the last
// failure.
void Lumtree11ObjectsTest::templateOfMixedResults()
{
    StoreSession s;
    QVERIFY(s.isValid());
    char label[10];
    QByteArray value(2000, '\0');
    CK_ULONG keyType = 0x55;
    // The label needs 40 bytes and gets 10, the DER value fits into 2000, and a certificate has no
    // key type. The middle entry thus succeeds between two different failures.
    CK_ATTRIBUTE attributes[] = {
        {CKA_LABEL, label, sizeof label},
        {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
    };
    QCOMPARE(s->C_GetAttributeValue(s.session, RsaCngCertificate, attributes, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    QCOMPARE(attributes[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // On success the length shrinks from the 2000 offered to the bytes written, which is what cuts
    // the buffer down to the file's content here.
    QCOMPARE(value.left(int(attributes[1].ulValueLen)), readFile(s.store->folder() + "/1-rsa-cng.cer"));
    QCOMPARE(attributes[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    QCOMPARE(keyType, CK_ULONG(0x55));
    // The last failure decides: here the buffer that is too small.
    CK_ATTRIBUTE reversed[] = {attributes[2], attributes[1], {CKA_LABEL, label, sizeof label}};
    QCOMPARE(s->C_GetAttributeValue(s.session, RsaCngCertificate, reversed, 3), CKR_BUFFER_TOO_SMALL);
}

void Lumtree11ObjectsTest::badArguments()
{
    StoreSession s;
    QVERIFY(s.isValid());
    // A null template is refused even with a count of 0. C_FindObjectsInit differs and accepts
    // that combination.
    QCOMPARE(s->C_GetAttributeValue(s.session, RsaCngCertificate, nullptr, 0), CKR_ARGUMENTS_BAD);
    QCOMPARE(s->C_GetAttributeValue(s.session, RsaCngCertificate, nullptr, 1), CKR_ARGUMENTS_BAD);
    CK_ATTRIBUTE attribute = {CKA_CLASS, nullptr, 0};
    QCOMPARE(s->C_GetAttributeValue(s.session + 1, RsaCngCertificate, &attribute, 1), CKR_SESSION_HANDLE_INVALID);
    // Both the handle and the template are bad here, and the answer names the handle, so the
    // object is looked up before the template is checked.
    QCOMPARE(s->C_GetAttributeValue(s.session, 0, nullptr, 0), CKR_OBJECT_HANDLE_INVALID);
}

void Lumtree11ObjectsTest::emptyStore()
{
    QTemporaryDir data;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // The first pass leaves the data folder bare, the second creates the store's folder without
    // files in it. In both cases C_Initialize must succeed and handle 1 must not exist.
    for (const QString& layout : {QString(), QStringLiteral("Tarnwick/Penvora/CurrentUser/My")}) {
        if (!layout.isEmpty())
            QVERIFY(QDir(data.path()).mkpath(layout));
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        LoadedModule module;
        QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
        CK_SESSION_HANDLE session = 0;
        QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        CK_ATTRIBUTE attribute = {CKA_CLASS, nullptr, 0};
        QCOMPARE(module->C_GetAttributeValue(session, 1, &attribute, 1), CKR_OBJECT_HANDLE_INVALID);
    }
    qputenv("XDG_DATA_HOME", saved);
}

// Each row patches the same eight bytes without changing their number. The key sits inside a BIT
// STRING, so the lengths of the surrounding certificate stay right and only the inner sequence is
// malformed. In the first row 80 replaces 82, which announces an indefinite length.
void Lumtree11ObjectsTest::brokenStoreFailsInitialize_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("logged");
    // The certificate's RSAPublicKey starts 30 82 01 0a 02 82 01 01 00.
    QTest::newRow("indefinite length") << QByteArray::fromHex("3082010a02820101") << QByteArray::fromHex("3080010a02820101")
                                       << "Invalid length: BER indefinite length is not supported";
    // 85 announces five length bytes where 82 announced two.
    QTest::newRow("length of five bytes") << QByteArray::fromHex("3082010a02820101") << QByteArray::fromHex("3085010a02820101")
                                          << "Invalid length: Too long";
    // The content is 4 + 257 bytes for the modulus and 5 for the exponent, 266 or 0x010a in all.
    // The patched header claims 0x0109, which is 265.
    QTest::newRow("outer length off by one") << QByteArray::fromHex("3082010a02820101")
                                             << QByteArray::fromHex("3082010902820101")
                                             << "Detected invalid length of ASN.1 sequence";
    // clang-format on
}

// The caller sees only CKR_FUNCTION_FAILED whichever row runs; the precise reason appears in the
// log alone, so the test has to read that as well.
void Lumtree11ObjectsTest::brokenStoreFailsInitialize()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, logged);
    StoreCopy store;
    QVERIFY(store.isValid());
    const QString path = store.folder() + "/1-rsa-cng.cer";
    QByteArray der = readFile(path);
    if (from.isEmpty()) {
        der = "not a certificate";
    } else {
        const int at = der.indexOf(from);
        // indexOf gives -1 when the pattern is missing, which also happens when the file could not
        // be read. Without this check the test would go on with an unpatched certificate.
        QVERIFY(at > 0);
        der.replace(at, from.size(), to);
    }
    store.writeFile("1-rsa-cng.cer", der);
    QTemporaryDir logDir;
    const QString log = logDir.filePath("log.txt");
    qputenv("LUMTREE11_LOG_FILE_PATH", log.toLocal8Bit());
    {
        // The inner block destroys the module before the variable is cleared and the log is read.
        LoadedModule module;
        QCOMPARE(module->C_Initialize(nullptr), CKR_FUNCTION_FAILED);
        // Nothing was kept: the module is not initialised.
        CK_SESSION_HANDLE session = 0;
        QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
                 CKR_CRYPTOKI_NOT_INITIALIZED);
    }
    qunsetenv("LUMTREE11_LOG_FILE_PATH");
    const QString text = fileLines(log).join('\n');
    QVERIFY2(text.contains(" - E - ") && text.contains(logged), qPrintable(text));
}

// A bad key record is milder than a bad certificate: C_Initialize still succeeds and the key keeps
// its handle, so later objects do not shift. Only signing with it is refused.
void Lumtree11ObjectsTest::unreadableRecordKeepsKeyButCannotSign()
{
    StoreCopy store;
    QVERIFY(store.isValid());
    store.writeFile("1-rsa-cng.keyprov", "container=rsa-cng\ntype=zero\n");
    LoadedModule module;
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    QCOMPARE(attributeValue(module.functions(), session, RsaCngKey, CKA_CLASS), ulongBytes(CKO_PRIVATE_KEY));
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    QCOMPARE(module->C_SignInit(session, &mechanism, RsaCngKey), CKR_KEY_HANDLE_INVALID);
    // Success here also shows that the refused C_SignInit left no operation active in the session.
    QCOMPARE(module->C_SignInit(session, &mechanism, RsaCapiKey), CKR_OK);
}

void Lumtree11ObjectsTest::storeIsReadAgainAfterFinalize()
{
    StoreCopy store;
    QVERIFY(store.isValid());
    LoadedModule module;
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    // The file goes away after C_Initialize, yet its key is still listed below: the objects come
    // from what was read then, not from the folder.
    QVERIFY(QFile::remove(store.folder() + "/1-rsa-cng.cer"));
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    QCOMPARE(attributeValue(module.functions(), session, RsaCngKey, CKA_CLASS), ulongBytes(CKO_PRIVATE_KEY));
    QCOMPARE(module->C_Finalize(nullptr), CKR_OK);
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // With the first certificate gone, its key disappears too and the EC pair moves from handles 3
    // and 4 to 1 and 2. The named handle constants no longer apply, hence the plain numbers.
    QCOMPARE(attributeValue(module.functions(), session, 1, CKA_SUBJECT),
             attributeValue(module.functions(), session, 2, CKA_SUBJECT));
    QCOMPARE(attributeValue(module.functions(), session, 2, CKA_KEY_TYPE), ulongBytes(CKK_EC));
}

QTEST_GUILESS_MAIN(Lumtree11ObjectsTest)
#include "tst_lumtree11objects.moc"
