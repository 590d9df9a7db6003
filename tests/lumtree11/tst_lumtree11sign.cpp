/*
 * Exercises C_SignInit and C_Sign of a PKCS#11 module with an RSA and an EC key reached through
 * CNG and an RSA key reached through CryptoAPI. Tests call the function list directly for the
 * step-by-step cases and signWith for a whole signature. OpenSSL acts as the independent judge:
 * recoverRsa unwraps RSA signatures and verifyEcdsa checks r||s pairs, both with the key that
 * publicKey takes from a fixture certificate. A session has one running operation at a time, so
 * the tests also pin down which results end it. Where the log is checked, its path is set before
 * the module object exists and the file is read after that object is gone.
 */
#include "lumtree11harness.h"

#include "core/cowner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace lumtree11test;

namespace {

// The public key of a fixture certificate.
EvpPkeyPtr publicKey(const QString& certificate)
{
    QFile file(storeFixture(certificate + ".pem"));
    // A missing file and unreadable PEM both end in a null key, which recoverRsa turns into an
    // empty array and verifyEcdsa into false, so a missing fixture shows up as a failed
    // comparison.
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.readAll();
    // The BIO reads straight from the memory of pem without copying it, so pem has to be declared
    // first and stay unchanged while bio is in use.
    const BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    const X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // X509_get_pubkey hands out its own reference, so the returned key stays valid after x509 is
    // freed at the end of this function.
    return EvpPkeyPtr(x509 ? X509_get_pubkey(x509.get()) : nullptr);
}

// What the PKCS#1 v1.5 signature holds, read with the certificate's public key.
QByteArray recoverRsa(const QString& certificate, const QByteArray& signature)
{
    const EvpPkeyPtr key = publicKey(certificate);
    const EvpPkeyCtxPtr context(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    QByteArray recovered(1024, '\0');
    // In and out value: it enters as the room in the buffer, 1024 bytes, and leaves as the length
    // of the recovered content. No digest is set on the context, so OpenSSL strips the padding and
    // returns the whole DigestInfo rather than only the hash.
    size_t size = recovered.size();
    const bool ok =
        context && EVP_PKEY_verify_recover_init(context.get()) == 1
        && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_verify_recover(context.get(), reinterpret_cast<unsigned char*>(recovered.data()), &size,
                                   reinterpret_cast<const unsigned char*>(signature.constData()), signature.size())
               == 1;
    // A bad signature, a wrong key and a missing certificate all give an empty array, so callers
    // compare with the exact expected content instead of testing for an error.
    return ok ? recovered.left(int(size)) : QByteArray();
}

// Checks an r||s ECDSA signature over hash with the certificate's public key.
bool verifyEcdsa(const QString& certificate, const QByteArray& hash, const QByteArray& signature)
{
    // r and s have equal, fixed widths: a 64-byte signature splits into bytes 0 to 31 for r and 32
    // to 63 for s.
    const int half = signature.size() / 2;
    const EcdsaSigPtr sig(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes ownership of both numbers, so they are freed together with sig and must
    // not be freed here.
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.constData()), half, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.constData()) + half, half, nullptr));
    // EVP_PKEY_verify expects the DER form of an ECDSA signature, not r||s. With a null pointer
    // passed in, i2d_ECDSA_SIG allocates the buffer itself, and OpensslBytesPtr takes it over.
    unsigned char* derBytes = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig.get(), &derBytes);
    const OpensslBytesPtr der(derBytes);
    const EvpPkeyPtr key = publicKey(certificate);
    const EvpPkeyCtxPtr context(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    return context && EVP_PKEY_verify_init(context.get()) == 1
           && EVP_PKEY_verify(context.get(), der.get(), size_t(derSize),
                              reinterpret_cast<const unsigned char*>(hash.constData()), hash.size())
                  == 1;
}

// With the default data, a data function and a test body that name the same algorithm get the same
// hash. Passing other data gives a hash of the same length with different content.
QByteArray sha(QCryptographicHash::Algorithm algorithm, const QByteArray& data = "document")
{
    return QCryptographicHash::hash(data, algorithm);
}

// C_Sign takes non-const pointers even for its input. data() detaches a shared array first, so
// writing a signature through the pointer cannot change a copy of it. The pointer is valid only
// until the array is resized or destroyed.
CK_BYTE_PTR bytes(QByteArray& data)
{
    return reinterpret_cast<CK_BYTE_PTR>(data.data());
}

}

// Qt Test runs the private slots in the order of declaration and finds the rows of a test by the
// _data suffix, so the two slots of a pair have to be renamed together. The class has no fields:
// each test builds its own session or module.
class Lumtree11SignTest : public QObject
{
    Q_OBJECT

private slots:
    void rsaDigestInfos_data();
    void rsaDigestInfos();
    void ecdsa_data();
    void ecdsa();
    void lengthQueryAndSmallBuffer();
    void capiHashMustNotChange();
    void refusedInputs_data();
    void refusedInputs();
    void signInitChecks();
    void cancelledPrompt_data();
    void cancelledPrompt();
    void keyFileReadableByOthers();
    void keyFileThatIsAPipe();
    void capiFallbackIsLogged();
    void closingTheSessionEndsTheSignature_data();
    void closingTheSessionEndsTheSignature();
    void keyOfTheWrongTypeFails();

private:
    // Static, so that the worker thread in keyFileThatIsAPipe can call it without the test object.
    static CK_RV signInit(StoreSession& s, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key);
};

// Starts a signature with a mechanism that has no parameter and passes the return code on
// unchecked, because many callers expect a refusal. The mechanism structure is gone once this
// returns, so the module cannot go on using its address.
CK_RV Lumtree11SignTest::signInit(StoreSession& s, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key)
{
    CK_MECHANISM mechanism = {type, nullptr, 0};
    return s->C_SignInit(s.session, &mechanism, key);
}

void Lumtree11SignTest::rsaDigestInfos_data()
{
    QTest::addColumn<CK_OBJECT_HANDLE>("key");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("recovered");
    const struct
    {
        const char* name;
        QCryptographicHash::Algorithm algorithm;
        // The DER bytes in front of the hash when the algorithm has no parameters field. For SHA-1
        // these are 13 bytes, 33 with the 20-byte hash; the outer length 0x1f is 31, which is 33
        // without the first two bytes. The NULL parameters would add two more bytes, giving 35.
        const char* bare;
    } hashes[] = {
        {"SHA-1", QCryptographicHash::Sha1, "301f300706052b0e03021a0414"},
        {"SHA-256", QCryptographicHash::Sha256,
         "302f300b0609608648016503040201"
         "0420"},
        {"SHA-384", QCryptographicHash::Sha384,
         "303f300b0609608648016503040202"
         "0430"},
        {"SHA-512", QCryptographicHash::Sha512,
         "304f300b0609608648016503040203"
         "0440"},
    };
    const struct
    {
        const char* name;
        CK_OBJECT_HANDLE key;
        const char* certificate;
    } keys[] = {{"CNG", RsaCngKey, "rsa-cng"}, {"CryptoAPI", RsaCapiKey, "rsa-capi"}};
    // Two keys, four hashes and two encodings make 16 rows. The last column is the form with NULL
    // parameters in both encodings, so the module has to rebuild the DigestInfo and cannot sign
    // the shorter input as it came.
    for (const auto& key : keys) {
        for (const auto& hash : hashes) {
            const QByteArray value = sha(hash.algorithm);
            // Either encoding of the parameters is accepted; the signature holds the standard one.
            QTest::addRow("%s, %s with NULL parameters", key.name, hash.name)
                << key.key << key.certificate << digestInfo(value) << digestInfo(value);
            QTest::addRow("%s, %s without parameters", key.name, hash.name)
                << key.key << key.certificate << QByteArray::fromHex(hash.bare) + value << digestInfo(value);
        }
    }
}

void Lumtree11SignTest::rsaDigestInfos()
{
    QFETCH(CK_OBJECT_HANDLE, key);
    QFETCH(QString, certificate);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, recovered);
    StoreSession s;
    QVERIFY(s.isValid());
    CK_RV rv = CKR_OK;
    const QByteArray signature = signWith(s.operator->(), s.session, key, CKM_RSA_PKCS, input, &rv);
    QCOMPARE(rv, CK_RV(CKR_OK));
    // 256 bytes is the length of a signature by a 2048-bit RSA key, whatever the length of the
    // input.
    QCOMPARE(signature.size(), 256);
    // Most significant byte first on both key interfaces: OpenSSL reads the signature as it is.
    QCOMPARE(recoverRsa(certificate, signature), recovered);
    // Each signature needs its own C_SignInit.
    CK_ULONG size = 0;
    QCOMPARE(s->C_Sign(s.session, bytes(input), CK_ULONG(input.size()), nullptr, &size), CKR_OPERATION_NOT_INITIALIZED);
}

// CKM_ECDSA signs the hash as given, so the rows vary only its length: equal to the 32 bytes of r
// or s, longer and shorter.
void Lumtree11SignTest::ecdsa_data()
{
    QTest::addColumn<QByteArray>("hash");
    QTest::newRow("32 bytes") << sha(QCryptographicHash::Sha256);
    QTest::newRow("48 bytes") << sha(QCryptographicHash::Sha384);
    QTest::newRow("64 bytes") << sha(QCryptographicHash::Sha512);
    QTest::newRow("20 bytes") << sha(QCryptographicHash::Sha1);
}

void Lumtree11SignTest::ecdsa()
{
    QFETCH(QByteArray, hash);
    StoreSession s;
    QVERIFY(s.isValid());
    CK_RV rv = CKR_OK;
    const QByteArray signature = signWith(s.operator->(), s.session, EcCngKey, CKM_ECDSA, hash, &rv);
    QCOMPARE(rv, CK_RV(CKR_OK));
    // r and s take 32 bytes each for every hash length, leading zeros included, so the size must
    // not vary from one signature to the next.
    QCOMPARE(signature.size(), 64);
    QVERIFY(verifyEcdsa("ec-cng", hash, signature));
    // The counter-check: the same signature must fail for another hash, which shows that
    // verifyEcdsa does not simply accept everything.
    QVERIFY(!verifyEcdsa("ec-cng", sha(QCryptographicHash::Sha256, "other"), signature));
}

// One C_SignInit carries three calls of C_Sign here. The length query and the call with too little
// room must both leave the signature running; only the call that delivers the signature ends it.
void Lumtree11SignTest::lengthQueryAndSmallBuffer()
{
    StoreSession s;
    QVERIFY(s.isValid());
    for (CK_OBJECT_HANDLE key : {RsaCngKey, RsaCapiKey}) {
        QByteArray input = digestInfo(sha(QCryptographicHash::Sha256));
        QCOMPARE(signInit(s, CKM_RSA_PKCS, key), CKR_OK);
        CK_ULONG size = 0;
        // The 51 bytes are a SHA-256 DigestInfo with NULL parameters: 19 bytes of DER header and
        // 32 bytes of hash.
        QCOMPARE(s->C_Sign(s.session, bytes(input), 51, nullptr, &size), CKR_OK);
        QCOMPARE(size, CK_ULONG(256));
        QByteArray signature(300, 'x');
        // One byte less than needed. The array really has 300 bytes, so a stray write stays inside
        // it and is caught by the comparison with the 'x' filling below.
        size = 255;
        QCOMPARE(s->C_Sign(s.session, bytes(input), 51, bytes(signature), &size), CKR_BUFFER_TOO_SMALL);
        QCOMPARE(size, CK_ULONG(256));
        QCOMPARE(signature, QByteArray(300, 'x'));
        // Still running: no other operation may start.
        CK_ATTRIBUTE none{};
        QCOMPARE(s->C_FindObjectsInit(s.session, &none, 0), CKR_OPERATION_ACTIVE);
        // More room than needed: the call has to lower the size from 300 to the 256 bytes it
        // wrote, and the rest of the array is cut off before the check.
        size = 300;
        QCOMPARE(s->C_Sign(s.session, bytes(input), 51, bytes(signature), &size), CKR_OK);
        QCOMPARE(size, CK_ULONG(256));
        QCOMPARE(recoverRsa(key == RsaCngKey ? "rsa-cng" : "rsa-capi", signature.left(256)), input);
    }
}

// On the CryptoAPI path the hash is fixed by the first C_Sign of a signature, even if that is only
// a length query. Another hash of the same length must then be refused rather than signed.
void Lumtree11SignTest::capiHashMustNotChange()
{
    StoreSession s;
    QVERIFY(s.isValid());
    QTemporaryDir logDir;
    QByteArray first = digestInfo(sha(QCryptographicHash::Sha256, "first"));
    QByteArray second = digestInfo(sha(QCryptographicHash::Sha256, "second"));
    QCOMPARE(signInit(s, CKM_RSA_PKCS, RsaCapiKey), CKR_OK);
    CK_ULONG size = 0;
    QCOMPARE(s->C_Sign(s.session, bytes(first), 51, nullptr, &size), CKR_OK);
    QByteArray signature(int(size), '\0');
    QCOMPARE(s->C_Sign(s.session, bytes(second), 51, bytes(signature), &size), CKR_FUNCTION_FAILED);
    // The refusal ended the signature, so going back to the first hash does not help: a new
    // C_SignInit is needed.
    QCOMPARE(s->C_Sign(s.session, bytes(first), 51, bytes(signature), &size), CKR_OPERATION_NOT_INITIALIZED);
    // A length query with one hash and the signature with the same one is fine.
    QCOMPARE(signWith(s.operator->(), s.session, RsaCapiKey, CKM_RSA_PKCS, second).size(), 256);
}

void Lumtree11SignTest::refusedInputs_data()
{
    // clang-format off
    QTest::addColumn<CK_OBJECT_HANDLE>("key");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("logged");
    QByteArray wrongOid = digestInfo(sha(QCryptographicHash::Sha256));
    // Byte 14 is the last byte of the algorithm identifier, after 2 + 2 bytes of sequence headers,
    // 2 bytes of identifier header and 8 identifier bytes. The length stays 51, so the input
    // passes a check by length and only a comparison of the header bytes can refuse it.
    wrongOid[14] = 0x02;
    for (CK_OBJECT_HANDLE key : { RsaCngKey, RsaCapiKey }) {
        const char* name = key == RsaCngKey ? "CNG" : "CryptoAPI";
        // 34 lies between the two valid SHA-1 lengths, 33 without parameters and 35 with NULL, so
        // a check by range instead of exact lengths would let it through.
        QTest::addRow("%s, 34 bytes", name) << key << QByteArray(34, 'a') << "Unsupported length (34 bytes) of PKCS#1 DigestInfo";
        QTest::addRow("%s, bare hash", name) << key << sha(QCryptographicHash::Sha256)
                                             << "Unsupported length (32 bytes) of PKCS#1 DigestInfo";
        QTest::addRow("%s, SHA-224 in a SHA-256 length", name)
            << key << wrongOid << "PKCS#1 DigestInfo mismatch for SHA-256 algorithm with parameters";
    }
    // clang-format on
}

// Refused input is noticed at C_Sign, not at C_SignInit, and gives the general
// CKR_FUNCTION_FAILED. The log is what tells the reasons apart, so the test needs both.
void Lumtree11SignTest::refusedInputs()
{
    QFETCH(CK_OBJECT_HANDLE, key);
    QFETCH(QByteArray, input);
    QFETCH(QString, logged);
    QTemporaryDir logDir;
    qputenv("LUMTREE11_LOG_FILE_PATH", logDir.filePath("log.txt").toLocal8Bit());
    {
        StoreSession s;
        QVERIFY(s.isValid());
        CK_RV rv = CKR_OK;
        QVERIFY(signWith(s.operator->(), s.session, key, CKM_RSA_PKCS, input, &rv).isNull());
        QCOMPARE(rv, CK_RV(CKR_FUNCTION_FAILED));
        // The failure ended the signature.
        CK_ULONG size = 0;
        QCOMPARE(s->C_Sign(s.session, bytes(input), CK_ULONG(input.size()), nullptr, &size),
                 CKR_OPERATION_NOT_INITIALIZED);
    }
    qunsetenv("LUMTREE11_LOG_FILE_PATH");
    // The two filters work on the same lines, so the expected text has to stand in a line that
    // also carries the error mark.
    QVERIFY(!fileLines(logDir.filePath("log.txt")).filter(" - E - ").filter(logged).isEmpty());
}

// Each refused C_SignInit must leave the session without a running operation; otherwise the next
// call would return CKR_OPERATION_ACTIVE instead of its own error. That makes the order of the
// calls part of the test.
void Lumtree11SignTest::signInitChecks()
{
    StoreSession s;
    QVERIFY(s.isValid());
    // A certificate is an existing object of the wrong kind, while 0 and the handle after the last
    // object do not exist at all, hence the two different codes.
    QCOMPARE(signInit(s, CKM_RSA_PKCS, RsaCngCertificate), CKR_KEY_HANDLE_INVALID);
    QCOMPARE(signInit(s, CKM_RSA_PKCS, 0), CKR_OBJECT_HANDLE_INVALID);
    QCOMPARE(signInit(s, CKM_RSA_PKCS, StoreObjectCount + 1), CKR_OBJECT_HANDLE_INVALID);
    QCOMPARE(signInit(s, CKM_ECDSA, RsaCngKey), CKR_KEY_TYPE_INCONSISTENT);
    QCOMPARE(signInit(s, CKM_RSA_PKCS, EcCngKey), CKR_KEY_TYPE_INCONSISTENT);
    // The code depends on the provider path: the CNG keys report a mechanism of the other key type
    // as inconsistent, the CryptoAPI key reports CKM_ECDSA as an invalid mechanism.
    QCOMPARE(signInit(s, CKM_ECDSA, RsaCapiKey), CKR_MECHANISM_INVALID);
    for (CK_OBJECT_HANDLE key : {RsaCngKey, RsaCapiKey, EcCngKey})
        QCOMPARE(signInit(s, CKM_SHA256_RSA_PKCS, key), CKR_MECHANISM_INVALID);
    CK_BYTE parameter = 0;
    for (CK_OBJECT_HANDLE key : {RsaCngKey, RsaCapiKey}) {
        CK_MECHANISM withParameter = {CKM_RSA_PKCS, &parameter, 1};
        QCOMPARE(s->C_SignInit(s.session, &withParameter, key), CKR_ARGUMENTS_BAD);
        QCOMPARE(s->C_SignInit(s.session, nullptr, key), CKR_ARGUMENTS_BAD);
    }
    QCOMPARE(signInit(s, CKM_RSA_PKCS, RsaCngKey), CKR_OK);
    QCOMPARE(signInit(s, CKM_RSA_PKCS, RsaCngKey), CKR_OPERATION_ACTIVE);
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    QCOMPARE(s->C_DigestInit(s.session, &sha256), CKR_OPERATION_ACTIVE);
    QByteArray input("x");
    CK_ULONG size = 0;
    // Unlike a buffer that is too small, an empty input ends the signature, as the next call
    // shows.
    QCOMPARE(s->C_Sign(s.session, bytes(input), 0, nullptr, &size), CKR_ARGUMENTS_BAD);
    QCOMPARE(s->C_Sign(s.session, bytes(input), 1, nullptr, &size), CKR_OPERATION_NOT_INITIALIZED);
}

// Both records name the same container and differ in the provider, which selects the path to the
// key. Type 24 is the 0x18 that capiFallbackIsLogged expects in the log for the same provider.
void Lumtree11SignTest::cancelledPrompt_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("CNG") << QByteArray(
        "container=locked\nprovider=Microsoft Smart Card Key Storage Provider\ntype=0\n");
    QTest::newRow("CryptoAPI") << QByteArray("container=locked\nprovider=Microsoft Enhanced RSA and AES Cryptographic "
                                             "Provider\ntype=24\nkeyspec=2\n");
}

void Lumtree11SignTest::cancelledPrompt()
{
    QFETCH(QByteArray, record);
    // A key under a pass phrase asks for its PIN, which nobody answers here: the prompt is cancelled.
    StoreCopy store;
    QVERIFY(store.isValid());
    // The record replaces that of the first RSA certificate, so the locked key is reached through
    // RsaCngKey in both rows, even when the provider is a CryptoAPI one.
    store.writeFile("1-rsa-cng.keyprov", record);
    QVERIFY(QFile::copy(storeFixture("locked.key"), store.keyPath("locked")));
    // A key file that others can read is refused with CKR_FUNCTION_FAILED, which would hide the
    // cancelled prompt this test is about.
    QVERIFY(QFile::setPermissions(store.keyPath("locked"), QFile::ReadOwner | QFile::WriteOwner));
    LoadedModule module;
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    // The key is unlocked when the signature starts, so the cancellation comes from C_SignInit and
    // no signature is left running.
    QCOMPARE(module->C_SignInit(session, &mechanism, RsaCngKey), CKR_FUNCTION_CANCELED);
    // The session can start a new signature.
    CK_RV rv = CKR_OK;
    const QByteArray input = digestInfo(sha(QCryptographicHash::Sha256));
    QCOMPARE(recoverRsa("rsa-capi", signWith(module.functions(), session, RsaCapiKey, CKM_RSA_PKCS, input, &rv)),
             input);
    QCOMPARE(rv, CK_RV(CKR_OK));
}

void Lumtree11SignTest::keyFileReadableByOthers()
{
    StoreSession s;
    QVERIFY(s.isValid());
    QByteArray input = digestInfo(sha(QCryptographicHash::Sha256));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // Found at the signature, after the key was opened: CNG reports a permission failure, which
    // counts as a refusal by the user; CryptoAPI's signature fails.
    const struct
    {
        CK_OBJECT_HANDLE key;
        const char* container;
        CK_RV atSign;
    } cases[] = {{RsaCngKey, "rsa-cng", CKR_FUNCTION_CANCELED}, {RsaCapiKey, "rsa-capi", CKR_FUNCTION_FAILED}};
    for (const auto& c : cases) {
        QCOMPARE(signInit(s, CKM_RSA_PKCS, c.key), CKR_OK);
        CK_ULONG size = 0;
        QCOMPARE(s->C_Sign(s.session, bytes(input), 51, nullptr, &size), CKR_OK);
        // Changed between the length query and the signature, so the module has to look at the
        // permissions again when it signs. Read access for the group is enough to be refused;
        // access for others is tried separately below.
        QVERIFY(QFile::setPermissions(s.store->keyPath(c.container), owner | QFile::ReadGroup));
        QByteArray signature(int(size), '\0');
        QCOMPARE(s->C_Sign(s.session, bytes(input), 51, bytes(signature), &size), c.atSign);
        // Refused from the start while it stays readable by others.
        QCOMPARE(signInit(s, CKM_RSA_PKCS, c.key), CKR_FUNCTION_FAILED);
        QVERIFY(QFile::setPermissions(s.store->keyPath(c.container), owner | QFile::ReadOther));
        QCOMPARE(signInit(s, CKM_RSA_PKCS, c.key), CKR_FUNCTION_FAILED);
        QVERIFY(QFile::setPermissions(s.store->keyPath(c.container), owner));
        // With the permissions restored the same session signs again, so the refusal must not be
        // remembered.
        QCOMPARE(signWith(s.operator->(), s.session, c.key, CKM_RSA_PKCS, input).size(), 256);
    }
}

void Lumtree11SignTest::keyFileThatIsAPipe()
{
    // A pipe in place of a key file has no writer: opening it must not wait for one.
    for (const auto& [key, container] : {std::pair{RsaCngKey, "rsa-cng"}, std::pair{RsaCapiKey, "rsa-capi"}}) {
        StoreSession s;
        QVERIFY(s.isValid());
        const QByteArray path = QFile::encodeName(s.store->keyPath(container));
        QVERIFY(QFile::remove(s.store->keyPath(container)));
        // mkfifo fails on an existing path, so the key file is removed first. Mode 0600 keeps the
        // permission check from being the reason for the refusal.
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        // The call runs in its own thread so that a blocked open can be noticed. The key is copied
        // by an init capture because C++17 lambdas cannot capture a structured binding directly.
        auto started = std::async(std::launch::async, [&s, key = key] { return signInit(s, CKM_RSA_PKCS, key); });
        if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Gives the waiting open its writer so that the call can end.
            const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
            // The thread uses s by reference, and QFAIL returns from the test, so the call has to
            // finish before s is destroyed.
            started.wait();
            QFAIL("C_SignInit waited for a writer of the key pipe");
        }
        QCOMPARE(started.get(), CK_RV(CKR_FUNCTION_FAILED));
    }
}

// SHA-384 makes the first provider fail at CryptCreateHash, and the signature then succeeds
// through a second provider. The SHA-1 signature starts with the first provider again, so the
// switch lasts for one signature only. The four expected lines are three from the first signature
// and one from the second.
void Lumtree11SignTest::capiFallbackIsLogged()
{
    QTemporaryDir logDir;
    qputenv("LUMTREE11_LOG_FILE_PATH", logDir.filePath("log.txt").toLocal8Bit());
    {
        StoreSession s;
        QVERIFY(s.isValid());
        QCOMPARE(
            signWith(s.operator->(), s.session, RsaCapiKey, CKM_RSA_PKCS, digestInfo(sha(QCryptographicHash::Sha384)))
                .size(),
            256);
        // SHA-1 needs no other provider.
        QCOMPARE(
            signWith(s.operator->(), s.session, RsaCapiKey, CKM_RSA_PKCS, digestInfo(sha(QCryptographicHash::Sha1)))
                .size(),
            256);
    }
    qunsetenv("LUMTREE11_LOG_FILE_PATH");
    QStringList messages;
    for (const QString& line : fileLines(logDir.filePath("log.txt"))) {
        // The parts of a log line are separated by " - " and counted from 0, so this takes the
        // fifth part, the message, without the varying parts before it.
        if (line.contains("CAPI provider") || line.contains("CryptCreateHash"))
            messages << line.section(" - ", 4, 4);
    }
    QCOMPARE(messages,
             QStringList(
                 {"Initializing CAPI provider 'Microsoft Enhanced Cryptographic Provider v1.0' of type '0x00000001' "
                  "with container 'rsa-capi'",
                  "CryptCreateHash failed with error 0x80090008",
                  "Reinitializing with CAPI provider 'Microsoft Enhanced RSA and AES Cryptographic Provider' of type "
                  "'0x00000018'",
                  "Initializing CAPI provider 'Microsoft Enhanced Cryptographic Provider v1.0' of type '0x00000001' "
                  "with container 'rsa-capi'"}));
}

void Lumtree11SignTest::closingTheSessionEndsTheSignature_data()
{
    // clang-format off
    QTest::addColumn<CK_OBJECT_HANDLE>("key");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("lengthQueried"); // the CryptoAPI signer holds a hash from the length query on
    QTest::newRow("RSA through CNG, after init") << CK_OBJECT_HANDLE(RsaCngKey) << "rsa-cng" << false;
    QTest::newRow("RSA through CNG, after a length query") << CK_OBJECT_HANDLE(RsaCngKey) << "rsa-cng" << true;
    QTest::newRow("ECDSA through CNG, after init") << CK_OBJECT_HANDLE(EcCngKey) << "ec-cng" << false;
    QTest::newRow("ECDSA through CNG, after a length query") << CK_OBJECT_HANDLE(EcCngKey) << "ec-cng" << true;
    QTest::newRow("RSA through CryptoAPI, after init") << CK_OBJECT_HANDLE(RsaCapiKey) << "rsa-capi" << false;
    QTest::newRow("RSA through CryptoAPI, after a length query") << CK_OBJECT_HANDLE(RsaCapiKey) << "rsa-capi" << true;
    // clang-format on
}

// Closing frees the running signature's key and signer (the sanitizer build sees a leak otherwise);
// the next session, which takes the same handle, signs afresh.
void Lumtree11SignTest::closingTheSessionEndsTheSignature()
{
    QFETCH(CK_OBJECT_HANDLE, key);
    QFETCH(QString, certificate);
    QFETCH(bool, lengthQueried);
    const bool ec = key == EcCngKey;
    const CK_MECHANISM_TYPE mechanism = ec ? CKM_ECDSA : CKM_RSA_PKCS;
    const QByteArray hash = sha(QCryptographicHash::Sha256);
    // CKM_ECDSA takes the bare hash, CKM_RSA_PKCS the hash wrapped in a DigestInfo.
    QByteArray input = ec ? hash : digestInfo(hash);
    StoreSession s;
    QVERIFY(s.isValid());
    QCOMPARE(signInit(s, mechanism, key), CKR_OK);
    if (lengthQueried) {
        CK_ULONG size = 0;
        QCOMPARE(s->C_Sign(s.session, bytes(input), CK_ULONG(input.size()), nullptr, &size), CKR_OK);
    }
    QCOMPARE(s->C_CloseSession(s.session), CKR_OK);

    CK_SESSION_HANDLE next = 0;
    QCOMPARE(s->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &next), CKR_OK);
    // The new session reuses the handle, so state kept under the old handle would show up here as
    // a signature already running.
    QCOMPARE(next, s.session);
    CK_ULONG size = 0;
    QCOMPARE(s->C_Sign(next, bytes(input), CK_ULONG(input.size()), nullptr, &size), CKR_OPERATION_NOT_INITIALIZED);
    CK_RV rv = CKR_OK;
    const QByteArray signature = signWith(s.operator->(), next, key, mechanism, input, &rv);
    QCOMPARE(rv, CK_RV(CKR_OK));
    if (ec)
        QVERIFY(verifyEcdsa(certificate, hash, signature));
    else
        QCOMPARE(recoverRsa(certificate, signature), input);
}

// A key record that points at a key of the other type fails like any failed signature, on both
// provider paths; files that hold no certificate are logged and left out, the rest stays usable.
void Lumtree11SignTest::keyOfTheWrongTypeFails()
{
    QTemporaryDir logDir;
    qputenv("LUMTREE11_LOG_FILE_PATH", logDir.filePath("log.txt").toLocal8Bit());
    StoreCopy store;
    QVERIFY(store.isValid());
    addMismatchedKeysAndJunk(store);
    {
        LoadedModule module;
        QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
        CK_SESSION_HANDLE session = 0;
        QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        CK_RV rv = CKR_OK;
        // MismatchEcKey is the last object of the store. A valid handle after it would mean that
        // one of the junk files had become an object.
        QCOMPARE(attributeValue(module.functions(), session, MismatchEcKey + 1, CKA_CLASS, &rv), QByteArray());
        QCOMPARE(rv, CK_RV(CKR_OBJECT_HANDLE_INVALID));
        QFile mismatchEc(storeFixture("mismatch-ec.pem"));
        QVERIFY(mismatchEc.open(QIODevice::ReadOnly));
        const QByteArray der = attributeValue(module.functions(), session, MismatchEcCertificate, CKA_VALUE);
        // Both sides are parsed first, because the module returns DER and the fixture is PEM.
        QCOMPARE(QSslCertificate(der, QSsl::Der), QSslCertificate(mismatchEc.readAll(), QSsl::Pem));

        const QByteArray input = digestInfo(sha(QCryptographicHash::Sha256));
        const struct
        {
            CK_OBJECT_HANDLE key;
            CK_MECHANISM_TYPE mechanism;
            QByteArray data;
        } cases[] = {{MismatchCngKey, CKM_RSA_PKCS, input},
                     {MismatchCapiKey, CKM_RSA_PKCS, input},
                     {MismatchEcKey, CKM_ECDSA, sha(QCryptographicHash::Sha256)}};
        for (const auto& c : cases) {
            // Reset for each key, so that the code checked below comes from this signature and not
            // from the case before.
            rv = CKR_OK;
            QCOMPARE(signWith(module.functions(), session, c.key, c.mechanism, c.data, &rv), QByteArray());
            QCOMPARE(rv, CK_RV(CKR_FUNCTION_FAILED));
            // the failed signature ended: the session signs again
            QCOMPARE(recoverRsa("rsa-cng", signWith(module.functions(), session, RsaCngKey, CKM_RSA_PKCS, input)),
                     input);
        }
    }
    qunsetenv("LUMTREE11_LOG_FILE_PATH");
    const QStringList lines = fileLines(logDir.filePath("log.txt"));
    for (const char* junk : junkCertificateFiles) {
        const QString expected =
            "Unable to read certificate file, left out of the store: " + store.folder() + "/" + junk;
        // The " - " after the path makes the whole file name count: a name that merely begins with
        // the expected one does not match.
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [&](const QString& line) { return line.contains(expected + " - "); }),
                 qPrintable(expected));
    }
    // Two of the three mismatched keys sign through NCryptSignHash and one through CryptSignHash.
    // The exact counts show that each failure is logged once and that the good signatures in
    // between add none.
    QCOMPARE(lines.filter("NCryptSignHash failed with error 0x80090027").size(), 2);
    QCOMPARE(lines.filter("CryptSignHash failed with error 0x80090003").size(), 1);
}

// A core application without a GUI is enough here. The .moc file has to be included below because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(Lumtree11SignTest)
#include "tst_lumtree11sign.moc"
