/*
 * Checks the revocation check of a certificate against prepared OCSP responses and CRLs from the
 * development PKI. A large table names the fixture, the certificate, its issuer chain and the
 * expected error or warning, and one test function runs each row. A second table runs CRLs through
 * both the openssl command and the validator and expects the same verdict. The last test follows a
 * whole session step: it takes the signer and chain from a signed response and checks them with
 * the revocation data announced for that signer. A refusal shows as an AppException, a pass as a
 * plain return.
 */
#include "core/appexception.h"
#include "core/certificatevalidator.h"
#include "core/responsecryptoprocessor.h"
#include "tests/support/devpki.h"

#include <QJsonDocument>
#include <QtTest>

class CertificateValidatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void revocation_data();
    void revocation();
    void crlScopeAsOpensslJudgesIt_data();
    void crlScopeAsOpensslJudgesIt();
    void unsupportedKind();
    void pinnedSignerPassesWithItsOwnRevocationData();
};

namespace {

// The day is preceded by one or more blanks, since a one-digit day is padded. The pattern stops
// after the label of the next update, so a row can append what should follow it.
const QString tooFreshOrOld = QStringLiteral("^OCSP response is too fresh or too old\\. \\nThis update: \\w{3} +\\d+ "
                                             "\\d\\d:\\d\\d:\\d\\d \\d{4} GMT\\. \\nNext update: ");
// Chains run from the root down to the direct issuer; the first group has the root alone.
const QStringList group1{"root1"};
const QStringList group2{"root2", "int2"};

}

void CertificateValidatorTest::initTestCase()
{
    // A skip in initTestCase skips the other tests of the class too.
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
}

void CertificateValidatorTest::revocation_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    // Name of the fixture; an empty name hands the validator an empty byte array.
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("error"); // a pattern; empty: the certificate passes
    // Literal start of a further warning, not a pattern; the test escapes it. Empty means that no
    // warning about a revoked certificate or a CRL's dates may appear.
    QTest::addColumn<QString>("warning");

    const int ocsp = static_cast<int>(RevocationData::OCSP);
    QTest::newRow("ocsp good") << ocsp << "ocsp-good" << "signer2" << group2 << "" << "";
    QTest::newRow("ocsp signed by the issuing CA") << ocsp << "ocsp-by-int2" << "signer2" << group2 << "" << "";
    QTest::newRow("ocsp one-certificate group, root answers") << ocsp << "ocsp-group1" << "signer1" << group1 << ""
                                                              << "";
    // Together with the next row this pins the age limit: 23 hours pass and 25 hours fail, even
    // though both ask about the same good certificate.
    QTest::newRow("ocsp 23 hours old") << ocsp << "ocsp-23h" << "signer2" << group2 << "" << "";
    QTest::newRow("ocsp 25 hours old") << ocsp << "ocsp-25h" << "signer2" << group2 << tooFreshOrOld << "";
    QTest::newRow("ocsp without nextUpdate") << ocsp << "ocsp-nonext" << "signer2" << group2 << "" << "";
    // Without a next update the age limit still holds, and the message prints Unknown in place of
    // the date.
    QTest::newRow("ocsp without nextUpdate, 25 hours old")
        << ocsp << "ocsp-nonext-25h" << "signer2" << group2 << tooFreshOrOld + "Unknown\\. \\nSystem time: " << "";
    // A response may lie somewhat in the future to allow for clock differences: 30 minutes pass, 2
    // hours do not.
    QTest::newRow("ocsp 30 minutes ahead") << ocsp << "ocsp-future30m" << "signer2" << group2 << "" << "";
    QTest::newRow("ocsp 2 hours ahead") << ocsp << "ocsp-future2h" << "signer2" << group2 << tooFreshOrOld << "";
    // The same tolerance applies after the next update has gone by, again with 30 minutes accepted
    // and 2 hours refused.
    QTest::newRow("ocsp nextUpdate 30 minutes ago") << ocsp << "ocsp-next-past30m" << "signer2" << group2 << "" << "";
    QTest::newRow("ocsp nextUpdate 2 hours ago")
        << ocsp << "ocsp-next-past2h" << "signer2" << group2 << tooFreshOrOld << "";
    // The exception has the same text for a revoked and an unknown certificate. Only the extra
    // warning, absent in the next row, tells them apart.
    QTest::newRow("ocsp revoked") << ocsp << "ocsp-revoked" << "revoked2" << group2
                                  << "^Unable to verify requested certificate$"
                                  << "OCSP response indicates that server certificate is REVOKED";
    QTest::newRow("ocsp unknown") << ocsp << "ocsp-unknown" << "signer2" << group2
                                  << "^Unable to verify requested certificate$" << "";
    QTest::newRow("ocsp about another certificate")
        << ocsp << "ocsp-other" << "signer2" << group2 << "^Unable to find CertID in OCSP response$" << "";
    // The lookup does not find a CertID whose hashes were made with SHA-256, so such a response is
    // treated like one about another certificate.
    QTest::newRow("ocsp CertID hashed with SHA-256")
        << ocsp << "ocsp-sha256id" << "signer2" << group2 << "^Unable to find CertID in OCSP response$" << "";
    QTest::newRow("ocsp unauthorised responder")
        << ocsp << "ocsp-noeku" << "signer2" << group2 << "^Invalid OCSP response signature$" << "";
    QTest::newRow("ocsp responder of another root")
        << ocsp << "ocsp-rogue" << "signer2" << group2 << "^Invalid OCSP response signature$" << "";
    // The response is the one that passes in the first row; the chain alone makes it fail, so
    // trust in the responder comes from the certificates handed in.
    QTest::newRow("ocsp checked against the other group")
        << ocsp << "ocsp-good" << "signer2" << group1 << "^Invalid OCSP response signature$" << "";
    // The validator expects the inner basic response, so the complete OCSPResponse around it does
    // not parse.
    QTest::newRow("ocsp complete OCSPResponse instead of the basic one")
        << ocsp << "ocsp-full" << "signer2" << group2 << "^Unable to parse OCSP response$" << "";
    QTest::newRow("ocsp empty") << ocsp << "" << "signer2" << group2 << "^Unable to parse OCSP response$" << "";
    QTest::newRow("ocsp signed with SHA-1")
        << ocsp << "ocsp-sha1" << "signer2" << group2 << "^OCSP response signature uses a weak algorithm: SHA1$" << "";
    QTest::newRow("ocsp signed with MD5")
        << ocsp << "ocsp-md5" << "signer2" << group2 << "^OCSP response signature uses a weak algorithm: MD5$" << "";
    // The name stands twice because the refused chain and the weak certificate in it are the same
    // responder. For the 1024-bit row both become CN=Small Key Responder, followed by RSA 1024
    // bits.
    const QString weakResponder = QStringLiteral("Certificate chain of CN=%1,O=Penvora Development is refused: "
                                                 "CN=%1,O=Penvora Development uses a weak algorithm: %2");
    QTest::newRow("ocsp responder with a 1024-bit key")
        << ocsp << "ocsp-rsa1024" << "signer2" << group2 << "^Invalid OCSP response signature$"
        << weakResponder.arg("Small Key Responder", "RSA 1024 bits");
    // One bit short of 2048 is still refused, so a limit lowered to 2047 would show here.
    QTest::newRow("ocsp responder with a 2047-bit key")
        << ocsp << "ocsp-rsa2047" << "signer2" << group2 << "^Invalid OCSP response signature$"
        << weakResponder.arg("2047-bit Key Responder", "RSA 2047 bits");

    const int crl = static_cast<int>(RevocationData::CRL);
    QTest::newRow("crl current") << crl << "crl-int2" << "signer2" << group2 << "" << "";
    QTest::newRow("crl one-certificate group") << crl << "crl-root1" << "signer1" << group1 << "" << "";
    QTest::newRow("crl lists the certificate")
        << crl << "crl-int2" << "revoked2" << group2 << "^Certificate is present in CRL$" << "";
    // Expired and not yet valid share one error text; the warning says which of the two it was.
    QTest::newRow("crl expired") << crl << "crl-int2-expired" << "signer2" << group2
                                 << "^CRL is not valid yet or it has expired$" << "CRL is expired. Next update: ";
    QTest::newRow("crl not yet valid") << crl << "crl-int2-notyet" << "signer2" << group2
                                       << "^CRL is not valid yet or it has expired$"
                                       << "CRL is not valid yet. Last update: ";
    // A CRL must state its next update, while an OCSP response without one passes above.
    QTest::newRow("crl without nextUpdate")
        << crl << "crl-int2-nonext" << "signer2" << group2 << "^Unable to get next update from CRL$" << "";
    QTest::newRow("crl signed by another key")
        << crl << "crl-int2-wrongkey" << "signer2" << group2 << "^CRL signature is not valid$" << "";
    // The CRL does come from the issuer of this certificate, yet the signature is checked with the
    // last certificate of the chain, int2, and not with the root before it.
    QTest::newRow("crl of the root, checked with the intermediate")
        << crl << "crl-root2" << "root2signer" << group2 << "^CRL signature is not valid$" << "";
    // the CRL would list none of root2's certificates: it cannot clear one
    QTest::newRow("crl of another issuer than the certificate's")
        << crl << "crl-int2" << "root2signer" << group2 << "^CRL is not issued by the issuer of server certificate$"
        << "";
    // A matching issuer name is not enough: the certificate must also carry a signature made by
    // that issuer.
    QTest::newRow("crl issuer name matches, issuer did not sign")
        << crl << "crl-int2" << "impostorsigner" << group2
        << "^CRL is not issued by the issuer of server certificate$" << "";
    // An OCSP response stands in for data that cannot be read as a CRL.
    QTest::newRow("crl not DER") << crl << "ocsp-good" << "signer2" << group2 << "^Function d2i_X509_CRL_bio failed$"
                                 << "";
    QTest::newRow("crl signed with SHA-1")
        << crl << "crl-int2-sha1" << "signer2" << group2 << "^CRL signature uses a weak algorithm: SHA1$" << "";
    QTest::newRow("crl signed with MD5")
        << crl << "crl-int2-md5" << "signer2" << group2 << "^CRL signature uses a weak algorithm: MD5$" << "";
    // Here the weak key belongs to the CRL issuer itself, and the exception names it directly; for
    // a weak OCSP responder the key size is found in the warning instead.
    QTest::newRow("crl issuer with a 1024-bit key") << crl << "crl-weakroot" << "weakrootsigner" << QStringList{"weakroot"}
                                                    << "^CRL signature uses a weak algorithm: RSA 1024 bits$" << "";
    QTest::newRow("crl issuer with a 2047-bit key")
        << crl << "crl-weakroot2047" << "weakroot2047signer" << QStringList{"weakroot2047"}
        << "^CRL signature uses a weak algorithm: RSA 2047 bits$" << "";
    // int2's full CRL revokes revoked2; none of these lists it, and none may clear it
    const QString limited = QStringLiteral("^CRL scope is limited by its issuing distribution point$");
    QTest::newRow("crl delta") << crl << "crl-int2-delta" << "revoked2" << group2 << "^CRL is a delta CRL$" << "";
    QTest::newRow("crl only CA certificates") << crl << "crl-int2-onlyca" << "revoked2" << group2 << limited << "";
    QTest::newRow("crl only attribute certificates") << crl << "crl-int2-onlyattr" << "revoked2" << group2 << limited
                                                     << "";
    QTest::newRow("crl only some reasons") << crl << "crl-int2-reasons" << "revoked2" << group2 << limited << "";
    QTest::newRow("crl of another distribution point") << crl << "crl-int2-dpname" << "revoked2" << group2 << limited
                                                       << "";
    QTest::newRow("crl indirect") << crl << "crl-int2-indirect" << "revoked2" << group2 << "^CRL is an indirect CRL$"
                                  << "";
    // The message gives the extension by its dotted OID; the dots are escaped because the column
    // is a pattern.
    QTest::newRow("crl unknown critical extension")
        << crl << "crl-int2-critical" << "revoked2" << group2
        << "^CRL has an unhandled critical extension: 1\\.3\\.6\\.1\\.4\\.1\\.99999\\.1$" << "";
    // A limit to end-entity certificates still covers signer2, so this restricted CRL is accepted.
    QTest::newRow("crl only end-entity certificates") << crl << "crl-int2-onlyuser" << "signer2" << group2 << "" << "";
    // An extension that is not known may be passed over as long as it is not marked critical.
    QTest::newRow("crl unknown non-critical extension") << crl << "crl-int2-noncritical" << "signer2" << group2 << ""
                                                        << "";
    // reasons2 and reasonsrevoked2 name one distribution point for keyCompromise and one for the other
    // reasons; int2 revoked reasonsrevoked2 as superseded
    QTest::newRow("crl of the keyCompromise point, revoked for another reason")
        << crl << "crl-int2-keycompromise" << "reasonsrevoked2" << group2 << limited << "";
    // Not being listed proves little here: the CRL covers one reason only, so the certificate
    // could be revoked for another. It is refused although it is not revoked.
    QTest::newRow("crl of the keyCompromise point, not revoked") << crl << "crl-int2-keycompromise" << "reasons2"
                                                                 << group2 << limited << "";
    // A CRL without an issuing distribution point covers all reasons, so it can clear a
    // certificate that names separate points per reason.
    QTest::newRow("crl without issuing distribution point, certificate with reason points")
        << crl << "crl-int2" << "reasons2" << group2 << "" << "";
    QTest::newRow("crl without issuing distribution point lists the certificate with reason points")
        << crl << "crl-int2" << "reasonsrevoked2" << group2 << "^Certificate is present in CRL$" << "";
    // The CRL names a distribution point too, but it is the one the certificate refers to, so
    // nothing is left uncovered.
    QTest::newRow("crl of the certificate's one distribution point") << crl << "crl-int2-dpall" << "dp2" << group2
                                                                     << "" << "";
    // clang-format on
}

void CertificateValidatorTest::revocation()
{
    QFETCH(int, kind);
    QFETCH(QString, data);
    QFETCH(QString, certificate);
    QFETCH(QStringList, chain);
    QFETCH(QString, error);
    QFETCH(QString, warning);

    // The enum value travels through the table as an int and is turned back here.
    QPair<RevocationData, QByteArray> revocation(static_cast<RevocationData>(kind),
                                                 data.isEmpty() ? QByteArray() : devpki::fixture(data));
    // A named fixture must have content. Otherwise a row could fail to parse for the wrong reason
    // and still look right.
    QVERIFY(data.isEmpty() || !revocation.second.isEmpty());
    QList<X509Certificate2Ultra> certificates;
    for (const QString& name : chain)
        certificates.append(X509Certificate2Ultra(devpki::der(name), QSsl::Der));
    const X509Certificate2Ultra signer(devpki::der(certificate), QSsl::Der);

    // A registered warning has to arrive, or the row fails. Rows without one fail as soon as a
    // warning matches the other pattern.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(warning)));
    else
        QTest::failOnWarning(QRegularExpression(QStringLiteral("REVOKED|CRL is")));
    // Each refusal is also logged with the step it happened in. For the delta row that line
    // contains "CRL is" and would match the pattern above, but QTest takes expected messages out
    // before it looks for forbidden ones.
    if (!error.isEmpty()) {
        const QString step =
            kind == static_cast<int>(RevocationData::OCSP) ? QStringLiteral("OCSP response") : QStringLiteral("CRL");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Unable to process %1: AppException: ").arg(step)));
    }
    try {
        CertificateValidator().isCertificateValid(revocation, signer, certificates);
        // Reached only when nothing was thrown, which is right just for rows with an empty error
        // column.
        QVERIFY2(error.isEmpty(), "the certificate passed");
    } catch (const AppException& e) {
        // An unexpected refusal prints the full details with their locations, which show the step
        // that failed.
        QVERIFY2(!error.isEmpty(), qPrintable(e.getDetails(true)));
        QVERIFY2(QRegularExpression(error).match(e.getMessage()).hasMatch(), qPrintable(e.getMessage()));
        // The specific reason stays in the message; the general message is the default one for
        // each refusal.
        QCOMPARE(e.getGeneralMessage(), AppException::defaultGeneralMessage());
    }
}

// The same CRLs through `openssl verify -crl_check`: what it refuses, the check refuses too.
void CertificateValidatorTest::crlScopeAsOpensslJudgesIt_data()
{
    // clang-format off
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("certificate");
    // One expected verdict for both openssl and the validator.
    QTest::addColumn<bool>("accepted");
    QTest::newRow("full CRL, listed") << "crl-int2" << "revoked2" << false;
    QTest::newRow("full CRL, not listed") << "crl-int2" << "signer2" << true;
    QTest::newRow("only CA certificates") << "crl-int2-onlyca" << "revoked2" << false;
    QTest::newRow("only attribute certificates") << "crl-int2-onlyattr" << "revoked2" << false;
    QTest::newRow("only some reasons") << "crl-int2-reasons" << "revoked2" << false;
    QTest::newRow("another distribution point") << "crl-int2-dpname" << "revoked2" << false;
    QTest::newRow("indirect") << "crl-int2-indirect" << "revoked2" << false;
    QTest::newRow("unknown critical extension") << "crl-int2-critical" << "revoked2" << false;
    QTest::newRow("only end-entity certificates") << "crl-int2-onlyuser" << "signer2" << true;
    QTest::newRow("unknown non-critical extension") << "crl-int2-noncritical" << "signer2" << true;
    // The certificate is revoked, but for a reason this CRL does not cover, so it is not listed.
    // Both sides must refuse it all the same.
    QTest::newRow("keyCompromise point, revoked for another reason") << "crl-int2-keycompromise" << "reasonsrevoked2"
                                                                     << false;
    QTest::newRow("the certificate's one distribution point") << "crl-int2-dpall" << "dp2" << true;
    // clang-format on
}

void CertificateValidatorTest::crlScopeAsOpensslJudgesIt()
{
    QFETCH(QString, data);
    QFETCH(QString, certificate);
    QFETCH(bool, accepted);
    QProcess verify;
    // The root is given as trusted and the intermediate as untrusted. The option checks the
    // revocation of the end certificate alone, so the CRL of int2 is enough and none of the root
    // is needed.
    verify.start(QStringLiteral("openssl"),
                 {QStringLiteral("verify"), QStringLiteral("-crl_check"), QStringLiteral("-CAfile"),
                  devpki::pemPath(QStringLiteral("root2")), QStringLiteral("-untrusted"),
                  devpki::pemPath(QStringLiteral("int2")), QStringLiteral("-CRLfile"),
                  devpki::fixturesDir() + QStringLiteral("/") + data + QStringLiteral(".der"),
                  devpki::pemPath(certificate)});
    // Also false when openssl cannot be started, so a missing program fails the test and is not
    // taken for a refusal.
    QVERIFY(verify.waitForFinished(60000));
    // Exit code 0 means that the certificate was verified; other codes count as refused.
    QCOMPARE(verify.exitCode() == 0, accepted);

    QPair<RevocationData, QByteArray> revocation(RevocationData::CRL, devpki::fixture(data));
    QList<X509Certificate2Ultra> chain{X509Certificate2Ultra(devpki::der(QStringLiteral("root2")), QSsl::Der),
                                       X509Certificate2Ultra(devpki::der(QStringLiteral("int2")), QSsl::Der)};
    // Only the verdict is compared with openssl. The reason may be any CRL error, since the table
    // of the previous test checks the texts.
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to process CRL: ")));
    bool passed = true;
    try {
        CertificateValidator().isCertificateValid(revocation,
                                                  X509Certificate2Ultra(devpki::der(certificate), QSsl::Der), chain);
    } catch (const AppException&) {
        passed = false;
    }
    QCOMPARE(passed, accepted);
}

void CertificateValidatorTest::unsupportedKind()
{
    // The value 2 is neither OCSP nor CRL. The data is a good response, so the kind alone causes
    // the refusal.
    QPair<RevocationData, QByteArray> revocation(static_cast<RevocationData>(2), devpki::fixture("ocsp-good"));
    QVERIFY_THROWS_EXCEPTION(AppException, CertificateValidator().isCertificateValid(
                                               revocation, X509Certificate2Ultra(devpki::der("signer2"), QSsl::Der),
                                               {X509Certificate2Ultra(devpki::der("root2"), QSsl::Der)}));
    // Refused before the certificates are looked at, null ones too.
    QString message;
    try {
        CertificateValidator().isCertificateValid(revocation, X509Certificate2Ultra(), {X509Certificate2Ultra()});
    } catch (const AppException& e) {
        message = e.getMessage();
    }
    // If nothing was thrown the message is still empty and the comparison fails. An error about
    // the null certificates would have a different text, which shows that the kind is checked
    // first.
    QCOMPARE(message, QStringLiteral("Unsupported type of revocation data"));
}

// What a generation-2 session does with its first answer: the admitted signer must be the announced
// response-signing certificate, then pass the check with the data announced with it.
void CertificateValidatorTest::pinnedSignerPassesWithItsOwnRevocationData()
{
    QFile file(devpki::dir() + QStringLiteral("/response-signing-certificate.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    ResponseSigningCertificate announced;
    announced.deserialize(QJsonDocument::fromJson(file.readAll()).object());
    QVERIFY(!announced.isNull());
    // The validation at the end therefore takes the CRL path.
    QCOMPARE(announced.getRevocationData().first, RevocationData::CRL);

    // Has to be registered before the response is processed, because the warning is logged during
    // that call.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(" : IssuerInvalid$")));
    ResponseCryptoProcessor processor;
    // The response is signed with signer2, and processing it fills in the server certificate and
    // the chain that are read below.
    processor.processResponse(devpki::envelope(QStringLiteral("n"), devpki::signCms("<Answer/>", {"signer2"})));
    // Compares the certificate that signed with the announced one. The revocation data belongs to
    // the announced one, so checking it against another signer would prove nothing.
    QVERIFY(processor.getServerCertificate().equals(announced.getCertificate()));
    // Returning without an exception is the pass; there is no result to compare.
    CertificateValidator().isCertificateValid(announced.getRevocationData(), processor.getServerCertificate(),
                                              processor.getCertificateChain());
}

QTEST_GUILESS_MAIN(CertificateValidatorTest)
#include "tst_certificatevalidator.moc"
