/*
 * Tests the certificate class: construction from DER and PEM, conversion to and from OpenSSL,
 * names and thumbprint, and the checks of validity time, policy and issuer chain. The development
 * PKI supplies named certificates with a real issuer, while makeCertificate has the openssl tool
 * sign small ones on the spot where a test needs an exact subject, serial number or extension.
 * verifyCustomPolicy and verifyIssuer refuse by throwing AppException, so their tests compare its
 * message and whether it has a general message. initTestCase must run before either source is
 * used.
 */
#include "core/cowner.h"
#include "core/appexception.h"
#include "core/x509certificate2ultra.h"
#include "tests/support/devpki.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/objects.h>
#include <openssl/x509.h>

class X509Certificate2UltraTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nullCertificate();
    void equalityAndThumbprintAcrossEncodings();
    void openSslConversionsRoundTrip();
    void descriptionAndNames();
    void caAndQualifiedTests_data();
    void caAndQualifiedTests();
    void timeValidity_data();
    void timeValidity();
    void readOidIsNumeric();
    void customPolicy_data();
    void customPolicy();
    void issuerChain_data();
    void issuerChain();

private:
    // A self-signed certificate made by openssl x509 -req: without extensions unless extfile names some.
    X509Certificate2Ultra makeCertificate(const QString& subject, const QString& serial, const QString& extensions);

    // Holds the keys, requests and certificates of makeCertificate, and removes them when the test
    // object is destroyed.
    QTemporaryDir _work;
};

namespace {

X509Certificate2Ultra devCertificate(const QString& name)
{
    return X509Certificate2Ultra(devpki::der(name), QSsl::Der);
}

QList<X509Certificate2Ultra> devChain(const QStringList& names)
{
    QList<X509Certificate2Ultra> chain;
    for (const QString& name : names)
        chain.append(devCertificate(name));
    return chain;
}

}

void X509Certificate2UltraTest::initTestCase()
{
    // A skip in initTestCase skips every test function of the class, so the data functions do not
    // ask for a policy either.
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    QVERIFY(_work.isValid());
}

X509Certificate2Ultra X509Certificate2UltraTest::makeCertificate(const QString& subject, const QString& serial,
                                                                 const QString& extensions)
{
    // The serial text names the files, so each certificate needs a serial of its own; a repeated
    // one would overwrite the earlier files.
    const QString key = _work.filePath(serial + QStringLiteral(".key"));
    const QString csr = _work.filePath(serial + QStringLiteral(".csr"));
    const QString out = _work.filePath(serial + QStringLiteral(".pem"));
    // req writes a fresh P-256 key, unencrypted because of -nodes so that no passphrase is asked
    // for, and a request for the subject. A null result ends the work with a null certificate.
    if (devpki::openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         key, "-subj", subject, "-out", csr})
            .isNull())
        return X509Certificate2Ultra();
    // -signkey signs the request with its own key, which makes issuer and subject equal, and the
    // validity of two days starts now.
    QStringList args{"x509", "-req", "-in", csr, "-signkey", key, "-days", "2", "-set_serial", serial, "-out", out};
    if (!extensions.isEmpty()) {
        QFile ext(_work.filePath(serial + QStringLiteral(".ext")));
        if (!ext.open(QIODevice::WriteOnly) || ext.write(extensions.toUtf8()) < 0)
            return X509Certificate2Ultra();
        // Closing flushes the buffered text to disk; openssl could otherwise read an empty or
        // partial file.
        ext.close();
        args << "-extfile" << ext.fileName();
    }
    if (devpki::openssl(args).isNull())
        return X509Certificate2Ultra();
    QFile pem(out);
    return pem.open(QIODevice::ReadOnly) ? X509Certificate2Ultra(pem.readAll(), QSsl::Pem) : X509Certificate2Ultra();
}

void X509Certificate2UltraTest::nullCertificate()
{
    X509Certificate2Ultra null;
    QVERIFY(null.isNull());
    QVERIFY(!null.isTimeValid());
    QCOMPARE(null.toX509(), nullptr);
    // Both missing names become Unknown, and the missing serial number leaves nothing after the
    // last separator.
    QCOMPARE(null.description(), QStringLiteral("Unknown - Unknown - "));
    QCOMPARE(null.subjectDistinguishedName(), QString());
    QCOMPARE(null.issuerDistinguishedName(), QString());
    QVERIFY(!null.isQualified());
    QVERIFY(!null.isCA());
    QVERIFY(null.basicConstraints().isNull());
    // Bytes that do not parse give a null certificate without an exception, and two null
    // certificates are equal.
    QVERIFY(null.equals(X509Certificate2Ultra(QByteArrayLiteral("not a certificate"), QSsl::Der)));
    QVERIFY(!null.equals(devCertificate("signer2")));
    // Unlike the yes-or-no questions above, the policy check throws on a null certificate, so a
    // caller cannot take it for a pass.
    QVERIFY_THROWS_EXCEPTION(AppException, null.verifyCustomPolicy(devpki::policy()));
}

void X509Certificate2UltraTest::equalityAndThumbprintAcrossEncodings()
{
    const X509Certificate2Ultra fromDer = devCertificate("signer2");
    const X509Certificate2Ultra fromPem(devpki::pem("signer2"), QSsl::Pem);
    QVERIFY(!fromDer.isNull());
    QVERIFY(fromDer.equals(fromPem));
    QVERIFY(fromDer.equals(X509Certificate2Ultra(fromDer)));
    QVERIFY(!fromDer.equals(devCertificate("signer2b")));

    // openssl's own SHA-1 fingerprint, without its separators
    QByteArray fingerprint =
        devpki::openssl({"x509", "-in", devpki::pemPath("signer2"), "-noout", "-fingerprint", "-sha1"}).trimmed();
    // openssl prints a label, an equals sign and colon-separated pairs; taking the text after '='
    // and dropping the colons leaves 40 hex digits, the form that thumbprint() returns.
    fingerprint = fingerprint.mid(fingerprint.indexOf('=') + 1).replace(':', "");
    QCOMPARE(fromDer.thumbprint(), QString::fromLatin1(fingerprint));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{40}$")).match(fromDer.thumbprint()).hasMatch());
}

void X509Certificate2UltraTest::openSslConversionsRoundTrip()
{
    const X509Certificate2Ultra certificate = devCertificate("int2");
    // The X509 from toX509() belongs to the caller; X509Ptr frees it when the test ends.
    const X509Ptr x509(certificate.toX509());
    QVERIFY(x509);
    const X509Certificate2Ultra back = X509Certificate2Ultra::fromX509(x509.get());
    QVERIFY(X509_get_subject_name(x509.get())); // still the caller's, still alive
    // DER is the exact encoding, so equal bytes show that the round trip through OpenSSL changes
    // nothing.
    QCOMPARE(back.derData(), certificate.derData());
    QVERIFY(X509Certificate2Ultra::fromX509(nullptr).isNull());
    QVERIFY(certificate.pemString().startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----")));
}

void X509Certificate2UltraTest::descriptionAndNames()
{
    const X509Certificate2Ultra certificate =
        makeCertificate(QStringLiteral("/C=SK/O=Org/OU=One/OU=Two/CN=Name"), QStringLiteral("0xabcdef01"), QString());
    QVERIFY(!certificate.isNull());
    QCOMPARE(certificate.serialNumber(), QByteArrayLiteral("ab:cd:ef:01"));
    // The description joins subject name, issuer name and serial number; ab:cd:ef:01 loses its
    // colons and is upper-cased to ABCDEF01.
    QCOMPARE(certificate.description(), QStringLiteral("Name - Name - ABCDEF01"));
    // attributes in the order Qt lists them, both OU values as items of their own, side by side
    QCOMPARE(certificate.subjectDistinguishedName(), QStringLiteral("C=SK, CN=Name, O=Org, OU=Two, OU=One"));
    QCOMPARE(certificate.issuerDistinguishedName(), certificate.subjectDistinguishedName());

    const X509Certificate2Ultra noCommonName =
        makeCertificate(QStringLiteral("/O=Only Org"), QStringLiteral("0x0a"), QString());
    // Without a CN, the organisation is not used in its place. Serial 0x0a keeps its leading zero
    // as 0A.
    QCOMPARE(noCommonName.description(), QStringLiteral("Unknown - Unknown - 0A"));
    // With a separate issuer the two names differ, which shows that the subject comes first; a
    // self-signed certificate cannot tell them apart.
    QCOMPARE(devCertificate("signer2").description(),
             QStringLiteral("Server Signer Two - Penvora Dev Issuing CA Two - ")
                 + QString::fromLatin1(devCertificate("signer2").serialNumber()).remove(':').toUpper());
}

void X509Certificate2UltraTest::caAndQualifiedTests_data()
{
    // clang-format off
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<bool>("ca");
    QTest::addColumn<bool>("qualified");
    QTest::addColumn<bool>("hasConstraints");
    QTest::newRow("ca true") << "basicConstraints=critical,CA:TRUE\n" << true << false << true;
    QTest::newRow("ca false") << "basicConstraints=CA:FALSE\n" << false << false << true;
    // CA:FALSE and no extension both make isCA() false; only basicConstraints() tells them apart.
    QTest::newRow("no basic constraints") << "" << false << false << false;
    // 3000 is the DER of an empty SEQUENCE: the extension holds no statement, yet its presence
    // alone makes isQualified() true.
    QTest::newRow("qualified statements, content not examined")
        << "1.3.6.1.5.5.7.1.3=DER:3000\n" << false << true << false;
    // clang-format on
}

void X509Certificate2UltraTest::caAndQualifiedTests()
{
    QFETCH(QString, extensions);
    QFETCH(bool, ca);
    QFETCH(bool, qualified);
    QFETCH(bool, hasConstraints);
    // Static, so it carries on from row to row: the first certificate gets 0x101, the next 0x102,
    // and none reuses the files of another.
    static int serial = 0x100;
    const X509Certificate2Ultra certificate =
        makeCertificate(QStringLiteral("/CN=Extensions"), QStringLiteral("0x%1").arg(++serial, 0, 16), extensions);
    QVERIFY(!certificate.isNull());
    QCOMPARE(certificate.isCA(), ca);
    QCOMPARE(certificate.isQualified(), qualified);
    QCOMPARE(!certificate.basicConstraints().isNull(), hasConstraints);
}

void X509Certificate2UltraTest::timeValidity_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("current") << "signer2" << true;
    QTest::newRow("expired") << "expired2" << false;
    QTest::newRow("not yet valid") << "notyet2" << false;
    // clang-format on
}

void X509Certificate2UltraTest::timeValidity()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(devCertificate(name).isTimeValid(), valid);
}

void X509Certificate2UltraTest::readOidIsNumeric()
{
    // OpenSSL knows names for both objects, so this shows that the dotted number is returned and
    // not the name.
    QCOMPARE(X509Certificate2Ultra::readOid(OBJ_nid2obj(NID_certificate_policies)), QStringLiteral("2.5.29.32"));
    QCOMPARE(X509Certificate2Ultra::readOid(OBJ_nid2obj(NID_sha256WithRSAEncryption)),
             QStringLiteral("1.2.840.113549.1.1.11"));
}

void X509Certificate2UltraTest::customPolicy_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("error");
    // Whether the exception must also carry a general message: a missing extension sets one, a
    // policy that is absent from the list does not.
    QTest::addColumn<bool>("general");
    const QString policy = devpki::policy();
    QTest::newRow("carries it") << "signer2" << policy << QString() << false;
    QTest::newRow("listed second") << "otherpol2" << policy << QString() << false;
    // Cutting the last character leaves a prefix of the real policy, which a startsWith or
    // contains comparison would wrongly accept.
    QTest::newRow("prefix is not equal") << "signer2" << policy.left(policy.size() - 1) << "ResponseCertPolicyMissing"
                                         << false;
    QTest::newRow("other policy") << "signer2" << "2.999.1.2" << "ResponseCertPolicyMissing" << false;
    QTest::newRow("no policies extension")
        << "nopol2" << policy << "Certificate does not contain 509v3 Certificate Policies extension" << true;
    // clang-format on
}

void X509Certificate2UltraTest::customPolicy()
{
    QFETCH(QString, name);
    QFETCH(QString, policy);
    QFETCH(QString, error);
    QFETCH(bool, general);
    X509Certificate2Ultra certificate = devCertificate(name);
    try {
        certificate.verifyCustomPolicy(policy);
        QVERIFY2(error.isEmpty(), "the check passed");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), error);
        QCOMPARE(e.generalMessageExists(), general);
    }
}

void X509Certificate2UltraTest::issuerChain_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warning"); // the refused certificate and its weakness
    QTest::newRow("root issues directly") << "signer1" << QStringList{"root1"} << QString() << QString();
    QTest::newRow("root and intermediate") << "signer2" << QStringList{"root2", "int2"} << QString() << QString();
    // int2 did issue signer2, as the row above shows, but without root2 it cannot end the chain.
    QTest::newRow("intermediate alone is no anchor") << "signer2" << QStringList{"int2"} << "IssuerInvalid"
                                                     << QString();
    QTest::newRow("expired intermediate") << "oldsigner2" << QStringList{"root2", "oldint2"} << "IssuerInvalid"
                                          << QString();
    QTest::newRow("other root") << "signer2" << QStringList{"root1"} << "IssuerInvalid" << QString();
    // A match on the issuer name is not enough: the signature must verify with the key of int2.
    QTest::newRow("same issuer name, other key") << "impostorsigner" << QStringList{"root2", "int2"}
                                                 << "IssuerInvalid" << QString();
    QTest::newRow("expired signer") << "expired2" << QStringList{"root2", "int2"} << "IssuerInvalid" << QString();
    // A key one bit short of 2048 is already refused as weak, and the rows below show that this
    // holds for an intermediate and an anchor as well as for the signer.
    QTest::newRow("signer with a 2047-bit key") << "rsa2047signer2" << QStringList{"root2", "int2"} << "IssuerInvalid"
                                                << "CN=2047-bit Key Signer,O=Penvora Development uses a weak "
                                                   "algorithm: RSA 2047 bits";
    QTest::newRow("signer with a 1024-bit key") << "rsa1024signer2" << QStringList{"root2", "int2"} << "IssuerInvalid"
                                                << "CN=Small Key Signer,O=Penvora Development uses a weak "
                                                   "algorithm: RSA 1024 bits";
    QTest::newRow("intermediate with a 2047-bit key") << "int2047signer" << QStringList{"root2", "int2047"}
                                                      << "IssuerInvalid"
                                                      << "CN=Penvora Dev 2047-bit Issuing CA,O=Penvora Development "
                                                         "uses a weak algorithm: RSA 2047 bits";
    QTest::newRow("anchor with a 2047-bit key") << "weakroot2047signer" << QStringList{"weakroot2047"}
                                                << "IssuerInvalid"
                                                << "CN=Penvora Dev 2047-bit Root,O=Penvora Development uses a weak "
                                                   "algorithm: RSA 2047 bits";
    // Here the digest of the signature is the weakness, so the warning names SHA1 and no key size.
    QTest::newRow("signer certificate signed with SHA-1") << "sha1signer2" << QStringList{"root2", "int2"}
                                                          << "IssuerInvalid"
                                                          << "CN=SHA-1 Signed Signer,O=Penvora Development uses a "
                                                             "weak algorithm: SHA1";
    // clang-format on
}

void X509Certificate2UltraTest::issuerChain()
{
    QFETCH(QString, name);
    QFETCH(QStringList, chain);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    // Set up before verifyIssuer because the warning is logged during that call. Rows without a
    // warning fail if one about a weak algorithm appears; in the others the message is expected,
    // and the test fails if it does not come. The expected text is escaped and followed by an end
    // anchor, so it is matched literally and nothing may come after it.
    if (warning.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral("weak algorithm")));
    else
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Certificate chain of .* is refused: ")
                                                + QRegularExpression::escape(warning) + QLatin1Char('$')));
    X509Certificate2Ultra certificate = devCertificate(name);
    try {
        certificate.verifyIssuer(devChain(chain));
        QVERIFY2(error.isEmpty(), "the chain was accepted");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), error);
        // The weak certificate is named only in the log; the exception says just IssuerInvalid and
        // has no general message.
        QVERIFY(!e.generalMessageExists());
    }
}

QTEST_GUILESS_MAIN(X509Certificate2UltraTest)
#include "tst_x509certificate2ultra.moc"
