/*
 * Exercises the PKCS#10 request builder with a software RSA key standing in for the token. A
 * request is filled with subject, public key and optional attributes. Asking for the DER request
 * info then builds it, and the test hashes those bytes, wraps the hash in a DigestInfo, signs it
 * and hands the signature back before reading the PEM. That order matters, because the signature
 * covers the exact bytes returned and the info can be fetched only once per request. Results are
 * judged by the openssl command line tool, by byte patterns and by the exact text of thrown
 * messages.
 */
#include "core/appexception.h"
#include "pkcs11/pkcs10request.h"
#include "tests/support/testsupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>

namespace {

// CN=Penvora CSR, O=Tarnwick
const QString kSubjectHex =
    QStringLiteral("30293114301206035504030c0b50656e766f7261204353523111300f060355040a0c085461726e7769636b");

// Returns an owned 2048-bit key, so its modulus and its signatures are 256 bytes long.
EvpPkeyPtr generateRsaKey()
{
    return EvpPkeyPtr(EVP_RSA_gen(2048));
}

// Gives the number as unsigned big-endian bytes of minimal length, without the leading zero a DER
// INTEGER may carry. An exponent of 65537 comes out as the three bytes 01 00 01.
QByteArray bignumParam(EVP_PKEY* key, const char* name)
{
    // Must start as null: OpenSSL then allocates the number itself, and the caller has to free it,
    // which the smart pointer below takes over.
    BIGNUM* read = nullptr;
    EVP_PKEY_get_bn_param(key, name, &read);
    const BignumPtr value(read);
    QByteArray bytes(BN_num_bytes(value.get()), '\0');
    BN_bn2bin(value.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// Passes only the public numbers on. The private half stays with the test, as it would stay inside
// a token.
void setPublicKeyOf(Pkcs10Request& request, EVP_PKEY* key)
{
    QByteArray modulus = bignumParam(key, OSSL_PKEY_PARAM_RSA_N);
    QByteArray exponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E);
    request.setRsaPublicKey(modulus, exponent);
}

// What a token does with CKM_RSA_PKCS: PKCS#1 v1.5 type 1 padding around the given DigestInfo.
QByteArray rawRsaSign(EVP_PKEY* key, const QByteArray& digestInfo)
{
    // No digest is set on this context, so OpenSSL pads the input as it stands and adds no
    // DigestInfo of its own. Setting one would change what gets signed.
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(digestInfo.constData());
    // With a null output buffer this call only reports the largest signature size, which sizes the
    // buffer for the real call below.
    EVP_PKEY_sign(context.get(), nullptr, &length, in, size_t(digestInfo.size()));
    QByteArray signature(int(length), '\0');
    EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, in,
                  size_t(digestInfo.size()));
    // The second call stores the actual length, which may not exceed the reported one, so the
    // array is cut to what was written.
    signature.truncate(int(length));
    return signature;
}

// Turns an expected exception into a comparable string. The marker text for a normal return makes
// a missing exception fail with a readable difference, and also lets a test assert that nothing
// was thrown. Exceptions that are not an AppException pass through.
QString thrownMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const AppException& e) {
        return e.getMessage();
    }
    return QStringLiteral("<nothing thrown>");
}

QCryptographicHash::Algorithm hashOf(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_SHA_1:
        return QCryptographicHash::Sha1;
    case CKM_SHA384:
        return QCryptographicHash::Sha384;
    case CKM_SHA512:
        return QCryptographicHash::Sha512;
    // CKM_SHA256 has no case of its own and is served here, as is any mechanism not listed above.
    default:
        return QCryptographicHash::Sha256;
    }
}

// openssl's view of a PEM request: its exit code and everything it printed.
QPair<int, QString> opensslReq(const QByteArray& pem, const QStringList& arguments)
{
    // Removes the directory and the request in it when the function returns, by which time the
    // process has been waited for.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("request.pem")));
    file.open(QIODevice::WriteOnly);
    file.write(pem);
    // Closing flushes the buffered bytes, so the separate process reads the complete request.
    file.close();
    QProcess openssl;
    // The verification verdict and the text dump may arrive on different channels; merging them
    // lets callers search a single string.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // Started by bare name, so the tool has to be found through the PATH.
    openssl.start(QStringLiteral("openssl"),
                  QStringList{QStringLiteral("req"), QStringLiteral("-in"), file.fileName(), QStringLiteral("-noout")}
                      + arguments);
    openssl.waitForFinished(30000);
    return {openssl.exitCode(), QString::fromUtf8(openssl.readAll())};
}

}

// Qt Test runs initTestCase first and then the other slots in order, feeding each test from the
// slot of the same name ending in _data where there is one.
class Pkcs10RequestTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedRequestVerifies_data();
    void signedRequestVerifies();
    void attributesAreWrittenAsGiven();
    void subjectDecoding_data();
    void subjectDecoding();
    void partsAreSetOnce();
    void buildNeedsSubjectAndKey();
    void mechanismsAreRefused_data();
    void mechanismsAreRefused();
    void digestInfoRefusals();
    void foreignSignatureIsRefused();
    void kovDataMustBeOneElement_data();
    void kovDataMustBeOneElement();

private:
    // Generated once and shared by the tests, which only read it; each test builds its own request
    // objects.
    EvpPkeyPtr _key;
};

void Pkcs10RequestTest::initTestCase()
{
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    // The translation above is installed first because some expected messages are looked up
    // through tr().
    _key = generateRsaKey();
    QVERIFY(_key);
}

void Pkcs10RequestTest::signedRequestVerifies_data()
{
    // clang-format off
    QTest::addColumn<CK_MECHANISM_TYPE>("digestMechanism");
    // The name openssl prints for the combined signature algorithm. The request is given hash and
    // RSA mechanism separately and has to combine them into this one.
    QTest::addColumn<QString>("algorithm");
    QTest::newRow("SHA-1") << CK_MECHANISM_TYPE(CKM_SHA_1) << "sha1WithRSAEncryption";
    QTest::newRow("SHA-256") << CK_MECHANISM_TYPE(CKM_SHA256) << "sha256WithRSAEncryption";
    QTest::newRow("SHA-384") << CK_MECHANISM_TYPE(CKM_SHA384) << "sha384WithRSAEncryption";
    QTest::newRow("SHA-512") << CK_MECHANISM_TYPE(CKM_SHA512) << "sha512WithRSAEncryption";
    // clang-format on
}

void Pkcs10RequestTest::signedRequestVerifies()
{
    QFETCH(CK_MECHANISM_TYPE, digestMechanism);
    QFETCH(QString, algorithm);
    Pkcs10Request request;
    request.setSubject(kSubjectHex);
    setPublicKeyOf(request, _key.get());
    // This call builds the request. Its bytes are what must be hashed, and the later signature is
    // checked against them.
    const QByteArray info = request.getDerEncodedCertificationRequestInfo();
    const QByteArray digest = QCryptographicHash::hash(info, hashOf(digestMechanism));
    const QByteArray digestInfo = Pkcs10Request::createPkcs1DigestInfo(digest, digestMechanism);
    // The signing mechanism is plain CKM_RSA_PKCS, so the DigestInfo has to be made beforehand;
    // the digest mechanism is passed again to name the signature algorithm.
    request.setSignature(rawRsaSign(_key.get(), digestInfo), digestMechanism, CKM_RSA_PKCS);
    const QByteArray pem = request.getPemEncodedCertificationRequest();
    QVERIFY(pem.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
    QVERIFY(pem.endsWith("-----END CERTIFICATE REQUEST-----\n"));

    // These checks depend on openssl's own layout, down to the blanks around the equals sign and
    // the indentation before "(none)".
    const auto [exitCode, output] = opensslReq(pem, {QStringLiteral("-verify"), QStringLiteral("-text")});
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains(QLatin1String("verify OK")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("Subject: CN = Penvora CSR, O = Tarnwick")), qPrintable(output));
    // PKCS#10 version 1 is encoded as the integer 0, hence both numbers in the expected text.
    QVERIFY2(output.contains(QLatin1String("Version: 1 (0x0)")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("Signature Algorithm: ") + algorithm), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("Attributes:\n            (none)")), qPrintable(output));
}

// The KovData value and the enrollment provider's SEQUENCE appear byte for byte in the request info.
void Pkcs10RequestTest::attributesAreWrittenAsGiven()
{
    Pkcs10Request request;
    request.setSubject(kSubjectHex);
    setPublicKeyOf(request, _key.get());
    // A complete DER element: UTF8String tag 0c, length 7, then the text "KovData", nine bytes in
    // all.
    QByteArray kovData = QByteArray::fromHex("0c074b6f7644617461");
    request.setKovDataAttibute(kovData);
    QString provider = QStringLiteral("abc");
    request.setEnrollmentCspProviderAttribute(provider);
    const QByteArray info = request.getDerEncodedCertificationRequestInfo();

    // The expected attribute is a SEQUENCE of OID and SET. Its length 0x19 is 25: 14 bytes of OID
    // element, 2 of SET header and 9 of value. Changing the value means changing both length
    // bytes.
    const QByteArray kovDataOid = QByteArray::fromHex("060c2a814bb71801010c89cfdb36");
    const QByteArray kovDataAttribute =
        QByteArray::fromHex("3019") + kovDataOid + QByteArray::fromHex("3109") + kovData;
    QVERIFY2(info.contains(kovDataAttribute), info.toHex().constData());
    // The inner SEQUENCE holds 14 bytes: INTEGER 1 (3), "abc" as a BMPString with two bytes per
    // character (8) and an empty BIT STRING (3). With its header that makes 16 for the SET and 30,
    // or 0x1e, for the whole attribute. The KovData attribute's 30 19 also sorts before 30 1e, the
    // order DER asks of a SET OF.
    const QByteArray providerAttribute = QByteArray::fromHex("301e060a2b0601040182370d0202311030"
                                                             "0e020101"
                                                             "1e06006100620063"
                                                             "030100");
    QVERIFY2(info.contains(providerAttribute), info.toHex().constData());
    // KovData comes first.
    QVERIFY(info.indexOf(kovDataAttribute) < info.indexOf(providerAttribute));

    // Signing once more shows that a request carrying attributes still verifies as a whole.
    const QByteArray digest = QCryptographicHash::hash(info, QCryptographicHash::Sha256);
    request.setSignature(rawRsaSign(_key.get(), Pkcs10Request::createPkcs1DigestInfo(digest, CKM_SHA256)), CKM_SHA256,
                         CKM_RSA_PKCS);
    const auto [exitCode, output] =
        opensslReq(request.getPemEncodedCertificationRequest(), {QStringLiteral("-verify")});
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains(QLatin1String("verify OK")), qPrintable(output));
}

void Pkcs10RequestTest::subjectDecoding_data()
{
    // clang-format off
    QTest::addColumn<QString>("hex");
    // An empty error marks a row whose subject must be accepted.
    QTest::addColumn<QString>("error");
    QTest::newRow("lower case") << kSubjectHex << "";
    QTest::newRow("upper case") << kSubjectHex.toUpper() << "";
    // Swaps the leading "3029" for the same digits mixed with blanks and a colon.
    QTest::newRow("non-digits skipped") << QStringLiteral(" 30 29:") + kSubjectHex.mid(4) << "";
    // 0500 is a complete NULL element placed after the name.
    QTest::newRow("trailing bytes ignored") << kSubjectHex + QStringLiteral("0500") << "";
    QTest::newRow("empty") << "" << "Unable to HEX decode subject";
    QTest::newRow("no hexadecimal digit") << "xyz-!" << "Unable to HEX decode subject";
    // Well-formed DER, but a NULL instead of the SEQUENCE a name needs, so hex decoding succeeds
    // and the second stage refuses it.
    QTest::newRow("not a name") << "0500" << "Unable to DER decode subject";
    // Twenty digits are 10 bytes, while the header 30 29 announces 41 bytes of content.
    QTest::newRow("cut short") << kSubjectHex.left(20) << "Unable to DER decode subject";
    // clang-format on
}

void Pkcs10RequestTest::subjectDecoding()
{
    QFETCH(QString, hex);
    QFETCH(QString, error);
    Pkcs10Request request;
    if (!error.isEmpty()) {
        QCOMPARE(thrownMessage([&] { request.setSubject(hex); }), error);
        return;
    }
    request.setSubject(hex);
    setPublicKeyOf(request, _key.get());
    const QByteArray info = request.getDerEncodedCertificationRequestInfo();
    // Every accepted spelling must lead to the same encoded name, so the check uses the plain
    // constant and not the row's input.
    QVERIFY(info.contains(QByteArray::fromHex(kSubjectHex.toLatin1())));
}

void Pkcs10RequestTest::partsAreSetOnce()
{
    Pkcs10Request request;
    request.setSubject(kSubjectHex);
    setPublicKeyOf(request, _key.get());
    // A DER NULL is the shortest value that passes the one-element check, which keeps the first
    // call from failing.
    QByteArray kovData = QByteArray::fromHex("0500");
    request.setKovDataAttibute(kovData);
    QString provider = QStringLiteral("Provider");
    request.setEnrollmentCspProviderAttribute(provider);
    QCOMPARE(thrownMessage([&] { request.setSubject(kSubjectHex); }), QStringLiteral("X509_NAME is already set"));
    QCOMPARE(thrownMessage([&] { setPublicKeyOf(request, _key.get()); }), QStringLiteral("EVP_PKEY is already set"));
    QCOMPARE(thrownMessage([&] { request.setKovDataAttibute(kovData); }),
             QStringLiteral("X509_ATTRIBUTE is already set for KovData attribute"));
    QCOMPARE(thrownMessage([&] { request.setEnrollmentCspProviderAttribute(provider); }),
             QStringLiteral("X509_ATTRIBUTE is already set for EnrollmentCspProvider attribute"));
    // Fetching the info is itself a one-time step: the first call builds the request and a second
    // one throws.
    request.getDerEncodedCertificationRequestInfo();
    QCOMPARE(thrownMessage([&] { request.getDerEncodedCertificationRequestInfo(); }),
             QStringLiteral("X509_REQ is already set"));
}

void Pkcs10RequestTest::buildNeedsSubjectAndKey()
{
    // Both parts are absent here, so the message also pins down that the subject is checked before
    // the key.
    Pkcs10Request empty;
    QCOMPARE(thrownMessage([&] { empty.getDerEncodedCertificationRequestInfo(); }),
             QStringLiteral("X509_NAME is not set"));
    // Asking for the PEM without a built request yields an empty array and no exception.
    QVERIFY(empty.getPemEncodedCertificationRequest().isEmpty());
    Pkcs10Request withoutKey;
    withoutKey.setSubject(kSubjectHex);
    QCOMPARE(thrownMessage([&] { withoutKey.getDerEncodedCertificationRequestInfo(); }),
             QStringLiteral("EVP_PKEY is not set"));
}

void Pkcs10RequestTest::mechanismsAreRefused_data()
{
    // clang-format off
    QTest::addColumn<CK_MECHANISM_TYPE>("keyPair");
    QTest::addColumn<CK_MECHANISM_TYPE>("digest");
    QTest::addColumn<CK_MECHANISM_TYPE>("signing");
    QTest::addColumn<QString>("error");
    const CK_MECHANISM_TYPE rsa = CKM_RSA_PKCS_KEY_PAIR_GEN;
    QTest::newRow("RSA, SHA-256") << rsa << CK_MECHANISM_TYPE(CKM_SHA256) << CK_MECHANISM_TYPE(CKM_RSA_PKCS) << "";
    // Each refused row changes one mechanism and keeps the other two acceptable, so the message
    // can only come from that one.
    QTest::newRow("EC key pair") << CK_MECHANISM_TYPE(CKM_EC_KEY_PAIR_GEN) << CK_MECHANISM_TYPE(CKM_SHA256)
                                 << CK_MECHANISM_TYPE(CKM_RSA_PKCS) << "EVP_PKEY is not set";
    // Messages print the mechanism in decimal: CKM_SHA224 is 0x255, which is 597, and
    // CKM_SHA256_RSA_PKCS below is 0x40, which is 64.
    QTest::newRow("SHA-224") << rsa << CK_MECHANISM_TYPE(CKM_SHA224) << CK_MECHANISM_TYPE(CKM_RSA_PKCS)
                             << "Digesting mechanism 597 is not supported";
    QTest::newRow("combined signing") << rsa << CK_MECHANISM_TYPE(CKM_SHA256)
                                      << CK_MECHANISM_TYPE(CKM_SHA256_RSA_PKCS)
                                      << "Signing mechanism 64 is not supported";
    // clang-format on
}

// The early check and the signature refuse the same mechanisms with the same messages.
void Pkcs10RequestTest::mechanismsAreRefused()
{
    QFETCH(CK_MECHANISM_TYPE, keyPair);
    QFETCH(CK_MECHANISM_TYPE, digest);
    QFETCH(CK_MECHANISM_TYPE, signing);
    QFETCH(QString, error);
    if (error.isEmpty()) {
        // No comparison is needed: an exception leaving the test function would fail the row.
        Pkcs10Request::checkMechanisms(keyPair, digest, signing);
        return;
    }
    QCOMPARE(thrownMessage([&] { Pkcs10Request::checkMechanisms(keyPair, digest, signing); }), error);
    // setSignature takes no key pair mechanism, so the EC row has nothing further to compare.
    if (keyPair != CKM_RSA_PKCS_KEY_PAIR_GEN)
        return;
    Pkcs10Request request;
    request.setSubject(kSubjectHex);
    setPublicKeyOf(request, _key.get());
    request.getDerEncodedCertificationRequestInfo();
    // The filler has the size of a real 2048-bit signature but would never verify. Getting the
    // mechanism's message shows that the mechanisms are checked before the signature.
    QCOMPARE(thrownMessage([&] { request.setSignature(QByteArray(256, 'x'), digest, signing); }), error);
}

void Pkcs10RequestTest::digestInfoRefusals()
{
    // 28 bytes is the correct SHA-224 length, so the refusal is due to the mechanism. The next
    // check reverses this: a supported mechanism with 20 bytes where SHA-256 needs 32.
    QCOMPARE(thrownMessage([] { Pkcs10Request::createPkcs1DigestInfo(QByteArray(28, 'a'), CKM_SHA224); }),
             QObject::tr("AlgorithmNotSupported").arg(QStringLiteral("digest")));
    QCOMPARE(thrownMessage([] { Pkcs10Request::createPkcs1DigestInfo(QByteArray(20, 'a'), CKM_SHA256); }),
             QObject::tr("InvalidLengthOfHash").arg(QStringLiteral("SHA256")));
    const QByteArray hash(32, '\x5a');
    // The outer length 0x31 is 49: 15 bytes of algorithm identifier with NULL parameters, 2 of
    // OCTET STRING header and 32 of hash.
    QCOMPARE(Pkcs10Request::createPkcs1DigestInfo(hash, CKM_SHA256),
             QByteArray::fromHex("3031300d060960864801650304020105000420") + hash);
}

// A token that signs with another key, or signs other bytes, gives no request at all.
void Pkcs10RequestTest::foreignSignatureIsRefused()
{
    Pkcs10Request request;
    request.setSubject(kSubjectHex);
    setPublicKeyOf(request, _key.get());
    const QByteArray info = request.getDerEncodedCertificationRequestInfo();
    const QByteArray digest = QCryptographicHash::hash(info, QCryptographicHash::Sha256);
    // Digest and mechanisms are all correct and only the key differs, so the mismatch shows up
    // when setSignature verifies against the request's own public key.
    const EvpPkeyPtr other = generateRsaKey();
    QCOMPARE(thrownMessage([&] {
                 request.setSignature(rawRsaSign(other.get(), Pkcs10Request::createPkcs1DigestInfo(digest, CKM_SHA256)),
                                      CKM_SHA256, CKM_RSA_PKCS);
             }),
             QStringLiteral("Signature of X509_REQ does not verify with its public key"));
}

void Pkcs10RequestTest::kovDataMustBeOneElement_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("accepted");
    // A SEQUENCE of length 3 wrapping one INTEGER; nested content still counts as one element.
    QTest::newRow("one element") << QByteArray::fromHex("30030201ff") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("two elements") << QByteArray::fromHex("05000500") << false;
    // The header announces five bytes of content and only one follows.
    QTest::newRow("cut short") << QByteArray::fromHex("300502") << false;
    // Read as DER, "K" is a tag and "o" (0x6f) a length of 111, with only five bytes left.
    QTest::newRow("not DER") << QByteArray("KovData") << false;
}

void Pkcs10RequestTest::kovDataMustBeOneElement()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, accepted);
    Pkcs10Request request;
    const QString message = thrownMessage([&] { request.setKovDataAttibute(value); });
    // Accepted rows expect the marker that thrownMessage returns when the call ends normally.
    QCOMPARE(message, accepted ? QStringLiteral("<nothing thrown>")
                               : QStringLiteral("KovData attribute value is not one DER element"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(Pkcs10RequestTest)
#include "tst_pkcs10request.moc"
