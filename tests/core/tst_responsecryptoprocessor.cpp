/*
 * Checks how ResponseCryptoProcessor turns a server response into signed content, a signer
 * certificate and a certificate chain, or refuses it with an AppException. One table varies the
 * XML envelope around the same signed content, the other varies signer, digest and signing options
 * inside a plain envelope. The messages are signed at run time by the devpki helpers, so the whole
 * run is skipped when that PKI is not available. Both tables go through process, which turns a
 * thrown AppException into a value, and expected log warnings are registered before that call
 * because Qt Test matches them as they arrive.
 */
#include "core/appexception.h"
#include "core/responsecryptoprocessor.h"
#include "tests/support/devpki.h"

#include <QtTest>

#include <openssl/err.h>

// Qt Test runs initTestCase first and then the other private slots. A slot with a matching _data
// slot runs once per row of the table which that _data slot fills.
class ResponseCryptoProcessorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void envelope_data();
    void envelope();
    void signedMessage_data();
    void signedMessage();
    void secondGroupGivesRootThenIntermediate();
    void signedContentWithoutEnvelope();
    void errorTextNamesOnlyTheCurrentFailure();

private:
    // Set once by initTestCase and only read after that; the tampering test changes its own copy.
    // The two tables sign their messages themselves.
    QByteArray _cms; // signer2 over _content
};

namespace {

// The non-ASCII letters matter twice: a result decoded as anything but UTF-8 fails the
// comparisons, and the tampering test finds its place in the signed message by searching for these
// bytes.
const QByteArray content =
    QByteArrayLiteral("<SignInitResponse><Nonce>ab-12</Nonce><Note>Grüße</Note></SignInitResponse>");
// Serves as the expected message and, in signedMessage, as the sign that a failure carries no
// general message. It is matched letter by letter, so its spelling must stay equal to the text the
// processor throws.
const QString untrusted = QStringLiteral("CommunicationMismatchUnstrustedServer");

// Reduces a chain to its encoded bytes, keeping the order, so that one list comparison checks both
// which certificates are there and which comes first.
QList<QByteArray> ders(const QList<X509Certificate2Ultra>& chain)
{
    QList<QByteArray> out;
    for (const X509Certificate2Ultra& certificate : chain)
        out.append(certificate.derData());
    return out;
}

// Runs processResponse; the exception's message and whether it has a general message, or nothing.
std::optional<AppException> process(ResponseCryptoProcessor& processor, const QString& xml)
{
    // Only AppException becomes a return value; any other exception type leaves this function and
    // reaches the test framework. The exception is returned by value, so it outlives the catch
    // block.
    try {
        processor.processResponse(xml);
        return std::nullopt;
    } catch (const AppException& e) {
        return e;
    }
}

}

void ResponseCryptoProcessorTest::initTestCase()
{
    // A skip or a failure in initTestCase keeps Qt Test from running the test slots, so they can
    // rely on the PKI and on a filled _cms.
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    _cms = devpki::signCms(content, {"signer2"});
    QVERIFY(!_cms.isEmpty());
}

// Each row gives an XML text, a pattern for the exception's message and whether the default
// general message accompanies it. For admitted rows the pattern is empty and the last column is
// not looked at.
void ResponseCryptoProcessorTest::envelope_data()
{
    // clang-format off
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("error"); // a pattern; empty: admitted
    QTest::addColumn<bool>("general");

    const QString data = QString::fromLatin1(devpki::signCms(content, {"signer2"}).toBase64());
    // Anchored at both ends, so the message must name exactly the expected element. The parse
    // pattern below is anchored only at the start, because the reader's own description follows
    // it.
    const QString missing = QStringLiteral("^XML node %1 is missing or has invalid value$");
    const QString parse = QStringLiteral("^Unable to parse XML: ");

    QTest::newRow("valid") << "<Response><Nonce>n</Nonce><Data>" + data + "</Data></Response>" << "" << false;
    QTest::newRow("nested in unknown elements")
        << "<Response><a><b><Nonce>n</Nonce></b><c><Data>" + data + "</Data></c></a></Response>" << "" << false;
    // The root's name is not checked, but only the end of Response stops the reading early. That
    // is why the next row may carry broken markup after Response and still be admitted.
    QTest::newRow("other root is read to its end")
        << "<Answer><Nonce>n</Nonce><Data>" + data + "</Data></Answer>" << "" << false;
    QTest::newRow("reading stops at the end of Response")
        << "<Response><Nonce>n</Nonce><Data>" + data + "</Data></Response><<<" << "" << false;
    QTest::newRow("missing Nonce") << "<Response><Data>" + data + "</Data></Response>" << missing.arg("Nonce") << true;
    QTest::newRow("empty Nonce") << "<Response><Nonce/><Data>" + data + "</Data></Response>" << missing.arg("Nonce")
                                 << true;
    // Both elements are unknown here, and the expected message names Nonce: a missing Nonce is
    // reported ahead of a missing Data.
    QTest::newRow("other case is another element")
        << "<Response><nonce>n</nonce><data>" + data + "</data></Response>" << missing.arg("Nonce") << true;
    QTest::newRow("missing Data") << "<Response><Nonce>n</Nonce></Response>" << missing.arg("Data") << true;
    QTest::newRow("empty Data") << "<Response><Nonce>n</Nonce><Data></Data></Response>" << missing.arg("Data") << true;
    // None of these four characters belongs to the base64 alphabet, so decoding gives no bytes and
    // the element counts as missing.
    QTest::newRow("Data without a base64 character")
        << "<Response><Nonce>n</Nonce><Data>!!!*</Data></Response>" << missing.arg("Data") << true;
    // The characters outside the alphabet are passed over and AAAA decodes to three zero bytes.
    // Data is therefore not empty, and the refusal comes from the CMS parser instead of the
    // missing-element check.
    QTest::newRow("bad base64 decodes what it can, then fails as CMS")
        << "<Response><Nonce>n</Nonce><Data>!!AAAA**</Data></Response>" << "^Unable to parse CMS: " << true;
    // The server's error wins over Data, and ShowError is accepted in upper case. With a true
    // value there is no general message; with false, in the next row, the server's text is still
    // the exception's message but the default general message is set too.
    QTest::newRow("server error shown") << "<Response><Nonce>n</Nonce><Error>Server says no</Error>"
                                           "<ShowError>TRUE</ShowError><Data>AAAA</Data></Response>"
                                        << "^Server says no$" << false;
    QTest::newRow("server error not shown")
        << "<Response><Nonce>n</Nonce><Error>Server says no</Error><ShowError>false</ShowError></Response>"
        << "^Server says no$" << true;
    QTest::newRow("server error without ShowError")
        << "<Response><Nonce>n</Nonce><Error>Server says no</Error></Response>" << missing.arg("ShowError") << true;
    // The value is not trimmed: a leading space makes it neither true nor false, and it is refused
    // like a missing one.
    QTest::newRow("ShowError with a space")
        << "<Response><Nonce>n</Nonce><Error>e</Error><ShowError> true</ShowError></Response>"
        << missing.arg("ShowError") << true;
    QTest::newRow("ShowError yes") << "<Response><Nonce>n</Nonce><Error>e</Error><ShowError>yes</ShowError></Response>"
                                   << missing.arg("ShowError") << true;
    // Nonce and Data are complete and valid here, yet the text ends before Response is closed.
    // Values already read must not be admitted until the reading has ended properly.
    QTest::newRow("truncated after valid elements")
        << "<Response><Nonce>n</Nonce><Data>" + data + "</Data>" << parse << true;
    QTest::newRow("truncated inside an element") << "<Response><Nonce>n</Nonce><Da" << parse << true;
    QTest::newRow("truncated inside Nonce") << "<Response><Nonce>abc" << parse << true;
    QTest::newRow("truncated inside Data") << "<Response><Nonce>n</Nonce><Data>" + data << parse << true;
    QTest::newRow("truncated inside Error") << "<Response><Nonce>n</Nonce><Error>e" << parse << true;
    QTest::newRow("truncated inside ShowError")
        << "<Response><Nonce>n</Nonce><Error>e</Error><ShowError>true" << parse << true;
    // The order of text and child element decides the message. In n<b/> the child comes after text
    // and gives a parse error; in <b/>n, in the next row, the value read is empty and Nonce is
    // reported missing. The later rows repeat this for the other elements.
    QTest::newRow("element inside a value") << "<Response><Nonce>n<b/></Nonce><Data>" + data + "</Data></Response>"
                                            << parse << true;
    QTest::newRow("element first inside Nonce") << "<Response><Nonce><b/>n</Nonce><Data>" + data + "</Data></Response>"
                                                << missing.arg("Nonce") << true;
    QTest::newRow("element first inside Data") << "<Response><Nonce>n</Nonce><Data><b/>" + data + "</Data></Response>"
                                               << missing.arg("Data") << true;
    QTest::newRow("element first inside Error")
        << "<Response><Nonce>n</Nonce><Error><b/>e</Error><ShowError>true</ShowError></Response>"
        << missing.arg("Error") << true;
    QTest::newRow("element first inside ShowError")
        << "<Response><Nonce>n</Nonce><Error>e</Error><ShowError><b/>true</ShowError></Response>"
        << missing.arg("ShowError") << true;
    QTest::newRow("element inside Data after text") << "<Response><Nonce>n</Nonce><Data>AAAA<b/></Data></Response>"
                                                    << parse << true;
    QTest::newRow("element inside ShowError after its value")
        << "<Response><Nonce>n</Nonce><Error>e</Error><ShowError>true<b/></ShowError></Response>" << parse << true;
    QTest::newRow("not XML") << "Nonce=n" << parse << true;

    // Builds nested entities: e0 is ten characters and each further one repeats the previous one
    // ten times, so e1 stands for 100 characters and e9 for 10^10. Expanding it in full would
    // exhaust memory, so the row also shows that this does not happen.
    QString laughs = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE Response [<!ENTITY e0 \"aaaaaaaaaa\">");
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY e%1 \"%2\">").arg(i).arg(QStringLiteral("&e%1;").arg(i - 1).repeated(10));
    laughs += "]><Response><Nonce>&e9;</Nonce><Data>" + data + "</Data></Response>";
    // The reader refuses the entity inside the value, before any text: the value read is empty.
    QTest::newRow("entity expansion") << laughs << missing.arg("Nonce") << true;
    // An empty value is expected, so the content of the named local file must not find its way
    // into Nonce.
    QTest::newRow("external entity is not read")
        << "<!DOCTYPE Response [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><Response><Nonce>&x;</Nonce><Data>" + data
               + "</Data></Response>"
        << missing.arg("Nonce") << true;
    // A reader that called itself for each nested element would need 200000 stack frames for these
    // two rows. There is no Response element in them, so reading goes on to the end of the text:
    // the unclosed form is a parse error, the closed one is admitted.
    const int depth = 200000;
    QTest::newRow("deep nesting, never closed")
        << QStringLiteral("<a>").repeated(depth) + "<Nonce>n</Nonce><Data>" + data + "</Data>" << parse << true;
    QTest::newRow("deep nesting, closed")
        << QStringLiteral("<a>").repeated(depth) + "<Nonce>n</Nonce><Data>" + data + "</Data>"
               + QStringLiteral("</a>").repeated(depth)
        << "" << false;
    // clang-format on
}

// Runs one XML row through a fresh processor, so nothing read for an earlier row can influence
// this one.
void ResponseCryptoProcessorTest::envelope()
{
    QFETCH(QString, xml);
    QFETCH(QString, error);
    QFETCH(bool, general);
    // ignoreMessage also demands the message: a row fails if the warning never comes. It is
    // therefore registered only where the server's error is really reported, which leaves out the
    // row that has this Error but no ShowError.
    if (xml.contains(QStringLiteral("<Error>Server says no")) && xml.contains(QStringLiteral("<ShowError>")))
        QTest::ignoreMessage(QtWarningMsg, "Received error message from server: Server says no");
    if (error.startsWith(QStringLiteral("^Unable to parse CMS")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^CMS processing error: ")));
    ResponseCryptoProcessor processor;
    const std::optional<AppException> failure = process(processor, xml);
    if (error.isEmpty()) {
        // The conditional keeps an empty optional from being dereferenced when the text for a
        // failed check is built.
        QVERIFY2(!failure, failure ? qPrintable(failure->getDetails(true)) : "");
        QCOMPARE(processor.getContent(), QString::fromUtf8(content));
        return;
    }
    QVERIFY2(failure, "admitted");
    QVERIFY2(QRegularExpression(error).match(failure->getMessage()).hasMatch(), qPrintable(failure->getMessage()));
    QCOMPARE(failure->getGeneralMessage(), general ? AppException::defaultGeneralMessage() : QString());
}

// Each row names the signers and options handed to devpki::signCms and what must follow: a message
// pattern or, if that is empty, the chain. The warnings column holds whole log texts, and the
// chain lists certificate names from the root downwards, without the signer itself.
void ResponseCryptoProcessorTest::signedMessage_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("signers");
    QTest::addColumn<bool>("attached");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error"); // a pattern; empty: admitted
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("chain");

    // Warnings about trust start with the certificate of the group that was tried. A signer
    // accepted by group 2 still leaves a group 1 warning, since group 1 does not fit it; a signer
    // of group 1 expects none.
    const QString group1 = QStringLiteral("CN=Penvora Dev Root One, O=Penvora Development : ");
    const QString group2 = QStringLiteral("CN=Penvora Dev Issuing CA Two, O=Penvora Development : ");
    const QString timeWarning =
        QStringLiteral("Server certificate is not valid by time criteria. Effective from: %1 (UTC). Expire on: %2 (UTC).");
    // The pair for a signer whose chain is accepted by neither group.
    const QStringList notChained{group1 + "IssuerInvalid", group2 + "IssuerInvalid"};

    QTest::newRow("group 1 signer") << QStringList{"signer1"} << true << QStringList() << "" << QStringList()
                                    << QStringList{"root1"};
    QTest::newRow("group 2 signer") << QStringList{"signer2"} << true << QStringList() << ""
                                    << QStringList{group1 + "IssuerInvalid"} << QStringList{"root2", "int2"};
    QTest::newRow("policy listed second") << QStringList{"otherpol2"} << true << QStringList() << ""
                                          << QStringList{group1 + "IssuerInvalid"} << QStringList{"root2", "int2"};
    QTest::newRow("revocation is not looked at here")
        << QStringList{"revoked2"} << true << QStringList() << "" << QStringList{group1 + "IssuerInvalid"}
        << QStringList{"root2", "int2"};
    // The warnings column stays empty for failures of the CMS itself, because signedMessage
    // derives the expected "CMS processing error" warning from the start of the pattern.
    QTest::newRow("detached") << QStringList{"signer2"} << false << QStringList() << "^Unable to get CMS content: "
                              << QStringList() << QStringList();
    QTest::newRow("two signers, both valid")
        << QStringList{"signer2", "signer2b"} << true << QStringList()
        << "^CMS does not contain exactly one signing certificate$" << QStringList() << QStringList();
    QTest::newRow("without certificates") << QStringList{"signer2"} << true << QStringList{"-nocerts"}
                                          << "^CMS signature is not valid: .*signer certificate not found"
                                          << QStringList() << QStringList();
    QTest::newRow("expired") << QStringList{"expired2"} << true << QStringList() << "^" + untrusted + "$"
                             << (notChained + QStringList{timeWarning.arg("01.01.2020::00:00", "01.01.2021::00:00")})
                             << QStringList();
    QTest::newRow("not yet valid") << QStringList{"notyet2"} << true << QStringList() << "^" + untrusted + "$"
                                   << (notChained
                                       + QStringList{timeWarning.arg("01.01.2090::00:00", "01.01.2095::00:00")})
                                   << QStringList();
    // Group 2 gives another reason than IssuerInvalid here: the issuer fits, but the missing
    // policies extension still leads to the same untrusted message.
    QTest::newRow("without the policy")
        << QStringList{"nopol2"} << true << QStringList() << "^" + untrusted + "$"
        << QStringList{group1 + "IssuerInvalid",
                       group2 + "Certificate does not contain 509v3 Certificate Policies extension"}
        << QStringList();
    QTest::newRow("untrusted root") << QStringList{"untrusted"} << true << QStringList() << "^" + untrusted + "$"
                                    << notChained << QStringList();
    QTest::newRow("expired intermediate") << QStringList{"oldsigner2"} << true << QStringList()
                                          << "^" + untrusted + "$" << notChained << QStringList();
    QTest::newRow("SHA-1 digest") << QStringList{"signer2"} << true << QStringList{"-md", "sha1"}
                                  << "^CMS signature uses a weak algorithm: SHA1$" << QStringList() << QStringList();
    QTest::newRow("MD5 digest") << QStringList{"signer2"} << true << QStringList{"-md", "md5"}
                                << "^CMS signature uses a weak algorithm: MD5$" << QStringList() << QStringList();
    // Marks the edge of the digest check: SHA-1 and MD5 are refused in the rows above, while
    // SHA-224 is admitted.
    QTest::newRow("SHA-224 digest") << QStringList{"signer2"} << true << QStringList{"-md", "sha224"} << ""
                                    << QStringList{group1 + "IssuerInvalid"} << QStringList{"root2", "int2"};
    QTest::newRow("signer with a 1024-bit key") << QStringList{"rsa1024signer2"} << true << QStringList()
                                                << "^CMS signature uses a weak algorithm: RSA 1024 bits$"
                                                << QStringList() << QStringList();
    QTest::newRow("signer with a 2047-bit key") << QStringList{"rsa2047signer2"} << true << QStringList()
                                                << "^CMS signature uses a weak algorithm: RSA 2047 bits$"
                                                << QStringList() << QStringList();
    // Makes the signing use PSS padding. The two rows below fix the key size limit for this key
    // type: 2047 bits are refused and 2048 are admitted.
    const QStringList pss{"-keyopt", "rsa_padding_mode:pss"};
    QTest::newRow("signer with a 2047-bit RSA-PSS key") << QStringList{"pss2047signer2"} << true << pss
                                                        << "^CMS signature uses a weak algorithm: RSA-PSS 2047 bits$"
                                                        << QStringList() << QStringList();
    QTest::newRow("signer with a 2048-bit RSA-PSS key") << QStringList{"pss2048signer2"} << true << pss << ""
                                                        << QStringList{group1 + "IssuerInvalid"}
                                                        << QStringList{"root2", "int2"};
    // The names have no space after the comma here, unlike in group1 and group2, and the warning
    // is compared as a whole. The first argument fills both places of %1.
    const QString weakChain = QStringLiteral("Certificate chain of CN=%1,O=Penvora Development is refused: "
                                             "CN=%1,O=Penvora Development uses a weak algorithm: %2");
    // Here the old digest is in the signature on the signer's certificate, not in the one on the
    // message. The exception then says only untrusted, and the algorithm is named in the warning
    // alone.
    QTest::newRow("signer certificate signed with SHA-1")
        << QStringList{"sha1signer2"} << true << QStringList() << "^" + untrusted + "$"
        << (notChained + QStringList{weakChain.arg("SHA-1 Signed Signer", "SHA1")}) << QStringList();
    QTest::newRow("signer certificate signed with MD5")
        << QStringList{"md5signer2"} << true << QStringList() << "^" + untrusted + "$"
        << (notChained + QStringList{weakChain.arg("MD5 Signed Signer", "MD5")}) << QStringList();
    // clang-format on
}

void ResponseCryptoProcessorTest::signedMessage()
{
    QFETCH(QStringList, signers);
    QFETCH(bool, attached);
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, chain);
    // Signed per row with the row's options. The check below keeps a message that could not be
    // made from passing as one the processor refused.
    const QByteArray cms = devpki::signCms(content, signers, attached, options);
    QVERIFY(!cms.isEmpty());
    for (const QString& warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    // The caret is compared as a plain character, since error holds a pattern.
    // CommunicationMismatch patterns match neither prefix, so trust failures do not wait for this
    // warning.
    if (error.startsWith(QStringLiteral("^CMS")) || error.startsWith(QStringLiteral("^Unable")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^CMS processing error: ")));

    ResponseCryptoProcessor processor;
    const std::optional<AppException> failure = process(processor, devpki::envelope(QStringLiteral("n"), cms));
    if (!error.isEmpty()) {
        QVERIFY2(failure, "admitted");
        // Lets the .* in the row without certificates run across line breaks, should the message
        // have several lines.
        QVERIFY2(QRegularExpression(error, QRegularExpression::DotMatchesEverythingOption)
                     .match(failure->getMessage())
                     .hasMatch(),
                 qPrintable(failure->getMessage()));
        // Trust failures come without a general message; the other refusals of this table must
        // have one.
        QCOMPARE(failure->generalMessageExists(), !error.contains(untrusted));
        return;
    }
    QVERIFY2(!failure, failure ? qPrintable(failure->getDetails(true)) : "");
    QCOMPARE(processor.getContent(), QString::fromUtf8(content));
    QCOMPARE(processor.getServerCertificate().derData(), devpki::der(signers.first()));
    // Built in the order of the table, so a chain with the right certificates in another order
    // fails.
    QList<QByteArray> expected;
    for (const QString& name : chain)
        expected.append(devpki::der(name));
    QCOMPARE(ders(processor.getCertificateChain()), expected);
}

// Checks the order by common name as well, independently of the DER files that signedMessage
// compares with.
void ResponseCryptoProcessorTest::secondGroupGivesRootThenIntermediate()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(" : IssuerInvalid$")));
    ResponseCryptoProcessor processor;
    processor.processResponse(devpki::envelope(QStringLiteral("n"), _cms));
    const QList<X509Certificate2Ultra> chain = processor.getCertificateChain();
    QCOMPARE(chain.size(), 2);
    QCOMPARE(chain.at(0).subjectInfo(QSslCertificate::CommonName).value(0), QStringLiteral("Penvora Dev Root Two"));
    QCOMPARE(chain.at(1).subjectInfo(QSslCertificate::CommonName).value(0),
             QStringLiteral("Penvora Dev Issuing CA Two"));
}

// Passes the base64 message straight to processSignedContent, which must give the same content and
// signer certificate without any XML around it.
void ResponseCryptoProcessorTest::signedContentWithoutEnvelope()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(" : IssuerInvalid$")));
    ResponseCryptoProcessor processor;
    processor.processSignedContent(QString::fromLatin1(_cms.toBase64(QByteArray::Base64Encoding)));
    QCOMPARE(processor.getContent(), QString::fromUtf8(content));
    QVERIFY(processor.getServerCertificate().equals(X509Certificate2Ultra(devpki::der("signer2"), QSsl::Der)));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^CMS processing error: ")));
    // A fresh processor, so no result of the first half is present. Empty input has no
    // missing-element check in front of it here and is refused by the CMS parser.
    ResponseCryptoProcessor empty;
    try {
        empty.processSignedContent(QString());
        // Reached only if nothing was thrown; QFAIL records the failure and leaves the test.
        QFAIL("empty input admitted");
    } catch (const AppException& e) {
        QVERIFY2(e.getMessage().startsWith(QStringLiteral("Unable to parse CMS: ")), qPrintable(e.getMessage()));
    }
}

// OpenSSL collects errors in a queue per thread. An entry left there before the call must not show
// up in the message for this failure, while the entries the failure itself adds must.
void ResponseCryptoProcessorTest::errorTextNamesOnlyTheCurrentFailure()
{
    QByteArray tampered = _cms;
    // Finds the signed content inside the encoded message; indexOf gives -1 if the bytes are not
    // there, and the check below stops before a bad index is written to.
    const qsizetype at = tampered.indexOf("Grüße");
    QVERIFY(at > 0);
    // Replaces G with g, one byte for one byte, so the encoded lengths still fit. The message can
    // still be parsed, and the failure comes from the signature check, as expected below.
    tampered[at] = 'g';
    // left on this thread's queue by some earlier, unrelated call
    ERR_raise_data(ERR_LIB_USER, 1, "stale-marker");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^CMS processing error: ")));
    ResponseCryptoProcessor processor;
    const std::optional<AppException> failure = process(processor, devpki::envelope(QStringLiteral("n"), tampered));
    QVERIFY(failure);
    QVERIFY2(failure->getMessage().startsWith(QStringLiteral("CMS signature is not valid: ")),
             qPrintable(failure->getMessage()));
    // Needed beside the next check: a message without any OpenSSL text would also lack the marker.
    // Finding the library's name shows that the current errors were really included.
    QVERIFY2(failure->getMessage().contains(QStringLiteral("CMS routines")), qPrintable(failure->getMessage()));
    QVERIFY2(!failure->getMessage().contains(QStringLiteral("stale-marker")), qPrintable(failure->getMessage()));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ResponseCryptoProcessorTest)
#include "tst_responsecryptoprocessor.moc"
