/*
 * Checks how a signing certificate and its revocation data are read from JSON, compared and
 * printed, with fixtures from the development PKI. The data-driven test feeds one object per row
 * to deserialize, then checks either the values read or the text of the AppException, and in both
 * cases whether the result counts as null. The other two tests build objects through the read
 * helper, which lets an exception escape, so their input must be readable. initTestCase runs first
 * and skips the whole class when that PKI is not available.
 */
#include "core/appexception.h"
#include "core/responsesigningcertificate.h"
#include "tests/support/devpki.h"

#include <QJsonDocument>
#include <QtTest>

class ResponseSigningCertificateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void deserialize_data();
    void deserialize();
    void equalityAndNull();
    void textForm();
};

namespace {

// The body of a PEM certificate block, line breaks included, as a page sends it.
QString certificateBody(const QString& name)
{
    QString pem = QString::fromLatin1(devpki::pem(name));
    // Both marker lines have to go: the row "certificate with its own PEM lines" shows that
    // deserialize refuses text that still has them. trimmed() then drops only the outer line
    // breaks, so those inside the base64 stay and the reader has to accept them.
    pem.remove(QStringLiteral("-----BEGIN CERTIFICATE-----"));
    pem.remove(QStringLiteral("-----END CERTIFICATE-----"));
    return pem.trimmed();
}

ResponseSigningCertificate read(const QJsonObject& json)
{
    ResponseSigningCertificate certificate;
    certificate.deserialize(json);
    return certificate;
}

}

void ResponseSigningCertificateTest::initTestCase()
{
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
}

void ResponseSigningCertificateTest::deserialize_data()
{
    // clang-format off
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("null");

    const QString body = certificateBody("signer2");
    const QByteArray ocsp = devpki::fixture("ocsp-good");
    const QByteArray crl = devpki::fixture("crl-int2");
    const QString ocsp64 = QString::fromLatin1(ocsp.toBase64());
    const QString crl64 = QString::fromLatin1(crl.toBase64());
    const int OCSP = static_cast<int>(RevocationData::OCSP);
    const int CRL = static_cast<int>(RevocationData::CRL);
    const QString neither = QStringLiteral("JSON nodes OCSP Response and CRL are missing or have invalid value");

    QTest::newRow("ocsp") << QJsonObject{{"Certificate", body}, {"OcspResponse", ocsp64}} << "" << OCSP << ocsp
                          << false;
    QTest::newRow("crl") << QJsonObject{{"Certificate", body}, {"Crl", crl64}} << "" << CRL << crl << false;
    QTest::newRow("both: ocsp is used")
        << QJsonObject{{"Certificate", body}, {"Crl", crl64}, {"OcspResponse", ocsp64}} << "" << OCSP << ocsp << false;
    // A node of the wrong type counts as absent: the number 5 is passed over and the CRL is taken,
    // rather than the read failing.
    QTest::newRow("ocsp a number, crl a string")
        << QJsonObject{{"Certificate", body}, {"OcspResponse", 5}, {"Crl", crl64}} << "" << CRL << crl << false;
    // An empty string is still a string, so the OCSP branch is taken and nothing is thrown, yet a
    // certificate without revocation bytes counts as null.
    QTest::newRow("empty ocsp reads, but is null")
        << QJsonObject{{"Certificate", body}, {"OcspResponse", ""}} << "" << OCSP << QByteArray() << true;
    // Zm9v decodes to foo; the ! and * after it are dropped instead of making the node invalid.
    QTest::newRow("characters outside base64 are skipped")
        << QJsonObject{{"Certificate", body}, {"Crl", "Zm9v!*"}} << "" << CRL << QByteArray("foo") << false;
    // When an exception is expected, kind and bytes are not compared, so 0 and the empty array
    // only fill the columns.
    QTest::newRow("neither") << QJsonObject{{"Certificate", body}} << neither << 0 << QByteArray() << true;
    QTest::newRow("key names are case-sensitive")
        << QJsonObject{{"Certificate", body}, {"ocspResponse", ocsp64}, {"crl", crl64}} << neither << 0 << QByteArray()
        << true;
    QTest::newRow("certificate missing") << QJsonObject{{"OcspResponse", ocsp64}}
                                         << "JSON node Certificate is missing or has invalid value" << 0
                                         << QByteArray() << true;
    QTest::newRow("certificate a number") << QJsonObject{{"Certificate", 12}, {"OcspResponse", ocsp64}}
                                          << "JSON node Certificate is missing or has invalid value" << 0
                                          << QByteArray() << true;
    QTest::newRow("certificate with its own PEM lines")
        << QJsonObject{{"Certificate", QString::fromLatin1(devpki::pem("signer2"))}, {"OcspResponse", ocsp64}}
        << "JSON node Certificate has invalid value" << 0 << QByteArray() << true;
    // AAAA is valid base64 for three zero bytes, which are no certificate, so the message is the
    // one for an invalid value and not the one for a missing node.
    QTest::newRow("certificate not one")
        << QJsonObject{{"Certificate", "AAAA"}, {"OcspResponse", ocsp64}} << "JSON node Certificate has invalid value"
        << 0 << QByteArray() << true;
    // clang-format on
}

void ResponseSigningCertificateTest::deserialize()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, error);
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, null);
    ResponseSigningCertificate certificate;
    try {
        certificate.deserialize(json);
        // Reaching this line in a row that expects an error means that deserialize did not throw,
        // so the row must fail here.
        QVERIFY2(error.isEmpty(), "read without error");
        QVERIFY(certificate.getCertificate().equals(X509Certificate2Ultra(devpki::der("signer2"), QSsl::Der)));
        QCOMPARE(static_cast<int>(certificate.getRevocationData().first), kind);
        QCOMPARE(certificate.getRevocationData().second, bytes);
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), error);
        QCOMPARE(e.getGeneralMessage(), AppException::defaultGeneralMessage());
    }
    // Runs after a throw as well: a failed read must leave the object null even when, as in the
    // row "neither", the certificate itself was good.
    QCOMPARE(certificate.isNull(), null);
}

void ResponseSigningCertificateTest::equalityAndNull()
{
    const QString body = certificateBody("signer2");
    const QString bytes = QString::fromLatin1(devpki::fixture("ocsp-good").toBase64());
    const ResponseSigningCertificate ocsp = read({{"Certificate", body}, {"OcspResponse", bytes}});
    QVERIFY(ocsp == read({{"Certificate", body}, {"OcspResponse", bytes}}));
    QVERIFY(!(ocsp != read({{"Certificate", body}, {"OcspResponse", bytes}})));
    // The same bytes under Crl instead of OcspResponse must differ, so equality depends on the
    // kind too, not just on certificate and bytes.
    QVERIFY(ocsp != read({{"Certificate", body}, {"Crl", bytes}}));
    QVERIFY(ocsp != read({{"Certificate", certificateBody("signer2b")}, {"OcspResponse", bytes}}));
    // a fresher OCSP response is a different one
    QVERIFY(ocsp
            != read({{"Certificate", body},
                     {"OcspResponse", QString::fromLatin1(devpki::fixture("ocsp-nonext").toBase64())}}));

    ResponseSigningCertificate fresh;
    QVERIFY(fresh.isNull());
    QVERIFY(fresh.getCertificate().isNull());
    QCOMPARE(fresh.getRevocationData().first, RevocationData::OCSP);
    QVERIFY(fresh.getRevocationData().second.isEmpty());
    QVERIFY(fresh == ResponseSigningCertificate());
    QVERIFY(fresh != ocsp);
}

void ResponseSigningCertificateTest::textForm()
{
    // aGVsbG8= decodes to hello. These bytes are no CRL, so the read also shows that deserialize
    // does not parse the revocation data.
    const ResponseSigningCertificate crl = read({{"Certificate", certificateBody("signer2")}, {"Crl", "aGVsbG8="}});
    const QString text = crl.toString();
    QVERIFY(text.startsWith(QStringLiteral("Cert: Certificate:")));
    QVERIFY(text.contains(QStringLiteral("Server Signer Two")));
    QVERIFY2(text.endsWith(QStringLiteral("\nRevocation type: CRL\nRevocation data: hello")), qPrintable(text));
    QVERIFY(
        ResponseSigningCertificate().toString().endsWith(QStringLiteral("\nRevocation type: OCSP\nRevocation data: ")));
}

QTEST_GUILESS_MAIN(ResponseSigningCertificateTest)
#include "tst_responsesigningcertificate.moc"
