/*
 * Runs Pkcs11Manager's slot, certificate, CSR and object operations against SoftHSM and, in one
 * test, a second module, without asking for a PIN. A test builds a request record with the
 * tokenrequests helpers, hands it with its nonce and the module path to the manager, and gets back
 * an error text and an XML answer. Answers without an error are checked against the schema, and
 * created or stored things also through openssl, the pkcs11Tool helper or the certificate files.
 * The tests share one token fixture and one manager, so objects made by one test stay for later
 * ones until the fixture is renewed.
 */
#include "core/pkcs11library.h"
#include "pkcs11/pkcs11manager.h"
#include "tests/pkcs11/tokenrequests.h"
#include "tests/support/softhsmtoken.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using docs::Version;
using testsupport::SoftHsmToken;
namespace req = tokenrequests;

namespace {

// CN=Penvora CSR, O=Tarnwick
const QString kSubjectHex =
    QStringLiteral("30293114301206035504030c0b50656e766f7261204353523111300f060355040a0c085461726e7769636b");

// Names a token by the two values the requests carry. The serial stays empty until initTestCase
// finds a token with the expected label.
struct Token
{
    QString serial;
    QString label;
};

// Takes the text of the first element of this name, so when an answer describes several slots the
// value comes from the first. The opening tag must have no attributes, and the text is returned
// still escaped. A missing element gives a null string.
QString element(const QString& xml, const QString& name)
{
    // The dot has to match line breaks too, because PEM text inside an element spans several
    // lines.
    const QRegularExpression pattern(QStringLiteral("<%1>(.*?)</%1>").arg(name),
                                     QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(xml).captured(1);
}

QString unescaped(QString text)
{
    // The ampersand comes last. A literal &lt; is sent as &amp;lt; and must come back as &lt;, but
    // restoring the ampersand first would let a following step turn it into a less-than sign.
    return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

// Lets openssl parse the request and verify its self-signature, as a check independent of the code
// that built it. Returns the exit code with the printed text; the temporary folder and the file in
// it go away on return.
QPair<int, QString> opensslReq(const QByteArray& pem)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("request.pem")));
    file.open(QIODevice::WriteOnly);
    file.write(pem);
    // Closing flushes the buffered PEM to disk before the other process opens the file.
    file.close();
    QProcess openssl;
    // Puts standard error into the same text, so the caller finds the verification result
    // whichever stream openssl writes it to.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-in"), file.fileName(), QStringLiteral("-noout"),
                   QStringLiteral("-verify"), QStringLiteral("-subject"), QStringLiteral("-text")});
    // After a failed start or a timeout of 30 seconds the exit code alone proves nothing, so
    // callers also need to look for expected words in the output.
    openssl.waitForFinished(30000);
    return {openssl.exitCode(), QString::fromUtf8(openssl.readAll())};
}

// The RSA key size belongs in this template, since PKCS#11 takes the modulus length from the
// public half. CKA_PRIVATE is false so that the key can be listed without a login.
QString publicKeyTemplate(const QString& label)
{
    return req::boolean(CKA_TOKEN, true) + req::boolean(CKA_PRIVATE, false) + req::boolean(CKA_VERIFY, true)
           + req::number(CKA_MODULUS_BITS, 2048) + req::text(CKA_LABEL, label);
}

// With isPrivate true the token demands a logged-in user before it creates the key; with false the
// key pair can be generated and listed without a PIN.
QString privateKeyTemplate(const QString& label, bool isPrivate)
{
    return req::boolean(CKA_TOKEN, true) + req::boolean(CKA_PRIVATE, isPrivate) + req::boolean(CKA_SIGN, true)
           + req::text(CKA_LABEL, label);
}

}

class TokenOperationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase first and then the tests in the order declared here. A slot ending
    // in _data supplies the rows for the test of the same name.
    void initTestCase();
    void getSlotsListsTheTokens_data();
    void getSlotsListsTheTokens();
    void getCertificatesReturnsWrittenCertificate_data();
    void getCertificatesReturnsWrittenCertificate();
    void generateCsrGivesVerifiableRequest_data();
    void generateCsrGivesVerifiableRequest();
    void generateCsrWithoutLoginIsRefusedByToken();
    void generateCsrRefusedBeforeKeyGeneration();
    void generateCsrKovDataFromPrivateKey();
    void createObjectShowsUpOnToken_data();
    void createObjectShowsUpOnToken();
    void lumtree11SlotAndCertificates();

private:
    // Kept out of the slots section, otherwise Qt Test would run it as a test of its own.
    void versions();

    // Replaced by a fresh copy in the certificate test; the tests declared after it work on the
    // last copy made there.
    std::unique_ptr<SoftHsmToken> _softHsm;
    Token _test;
    Token _second;
    Pkcs11Manager _manager;
};

// Looks the serial numbers up by label on the running module, because the requests need both
// values. Slots with any other label are passed over.
void TokenOperationsTest::initTestCase()
{
    _softHsm = std::make_unique<SoftHsmToken>();
    QVERIFY(_softHsm->isValid());
    Pkcs11Library library(SoftHsmToken::modulePath(), SignatureType::Single, false, QString(), QString(), QString());
    // CK_TRUE limits the list to slots with a token present, so the token info can be read for
    // them.
    for (const CK_SLOT_ID slot : library.getSlots(CK_TRUE)) {
        const Pkcs11TokenInfo info = library.getTokenInfo(slot);
        if (info.getLabel() == QLatin1String("Penvora Test"))
            _test = {info.getSerialNumber(), info.getLabel()};
        else if (info.getLabel() == QLatin1String("Penvora Second"))
            _second = {info.getSerialNumber(), info.getLabel()};
    }
    // An empty serial here means the label was not found. Stopping now keeps later requests from
    // failing for a less obvious reason.
    QVERIFY(!_test.serial.isEmpty());
    QVERIFY(!_second.serial.isEmpty());
}

// Gives a test one row per protocol version. The column name must match the name and type used in
// QFETCH.
void TokenOperationsTest::versions()
{
    QTest::addColumn<Version>("version");
    QTest::newRow("2022") << Version::V2022;
    QTest::newRow("2026") << Version::V2026;
}

void TokenOperationsTest::getSlotsListsTheTokens_data()
{
    versions();
}

void TokenOperationsTest::getSlotsListsTheTokens()
{
    QFETCH(Version, version);
    const QString module = SoftHsmToken::modulePath();
    auto data = req::record<GetSlotsOperationData>(version, req::library(version, module), docs::getSlots());
    // The record is null when the request was not accepted, so this must come before the nonce is
    // read from it.
    QVERIFY(data);
    const auto [error, xml] = _manager.getSlots(data->nonce, data.get(), module);
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(req::schemaErrors(version, xml), QString());
    QCOMPARE(element(xml, QStringLiteral("Pkcs11LibraryPath")), module);
    for (const Token& token : {_test, _second}) {
        // The whole block is compared as one string, which also fixes the order of the elements
        // and the lack of white space between them.
        const QString tokenInfo =
            QStringLiteral("<TokenInfoRv>0</TokenInfoRv><TokenInfo><Manufacturer>SoftHSM project"
                           "</Manufacturer><Model>SoftHSM v2</Model><SerialNumber>%1</SerialNumber>"
                           "<Label>%2</Label><HasProtectedAuthPath>false</HasProtectedAuthPath>"
                           "</TokenInfo>")
                .arg(token.serial, token.label);
        QVERIFY2(xml.contains(tokenInfo), qPrintable(xml));
    }
    // The two tokens and SoftHSM2's free slot, each described without error.
    QCOMPARE(xml.count(QLatin1String("<SlotInfoRv>0</SlotInfoRv>")), 3);
    QCOMPARE(xml.count(QLatin1String("<TokenInfoRv>0</TokenInfoRv>")), 3);
    // The platform element belongs to the 2026 answer alone: three slots give three of them there
    // and none in the 2022 answer.
    QCOMPARE(xml.count(QLatin1String("<TokenPlatform>")), version == Version::V2026 ? 3 : 0);
}

void TokenOperationsTest::getCertificatesReturnsWrittenCertificate_data()
{
    versions();
}

void TokenOperationsTest::getCertificatesReturnsWrittenCertificate()
{
    QFETCH(Version, version);
    // A fresh token copy per row, so each row writes its own certificate to the empty token.
    _softHsm = std::make_unique<SoftHsmToken>();
    const QString certificateFile = SoftHsmToken::fixtureFile(QStringLiteral("ec.cert.der"));
    // A null result from the tool means that it failed. The certificate is written with a login,
    // while the request below reads it back without one.
    QVERIFY(!_softHsm
                 ->pkcs11Tool({QStringLiteral("--token-label"), _second.label, QStringLiteral("--login"),
                               QStringLiteral("--pin"), QString::fromLatin1(_softHsm->pin()),
                               QStringLiteral("--write-object"), certificateFile, QStringLiteral("--type"),
                               QStringLiteral("cert"), QStringLiteral("--id"), QStringLiteral("42"),
                               QStringLiteral("--label"), QStringLiteral("written")})
                 .isNull());
    const QString module = SoftHsmToken::modulePath();
    // The serial found in initTestCase is used for the new copy as well, so the copies have to
    // keep the serial numbers of their tokens.
    auto data = req::record<GetCertificatesOperationData>(version, req::library(version, module),
                                                          req::getCertificates(version, _second.serial, _second.label));
    QVERIFY(data);
    const auto [error, xml] = _manager.getCertificates(data->nonce, data.get(), module);
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(req::schemaErrors(version, xml), QString());
    QCOMPARE(element(xml, QStringLiteral("SerialNumber")), _second.serial);
    // The token starts empty, so exactly one certificate proves that nothing but the written one
    // is returned.
    QCOMPARE(xml.count(QLatin1String("<Certificate>")), 1);
    QFile file(certificateFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSslCertificate written(file.readAll(), QSsl::Der);
    // The file is DER and the answer PEM, so both are parsed and compared as certificates rather
    // than as text.
    QCOMPARE(QSslCertificate(element(xml, QStringLiteral("Certificate")).toLatin1(), QSsl::Pem), written);
}

void TokenOperationsTest::generateCsrGivesVerifiableRequest_data()
{
    versions();
}

// Covers the whole way from the templates to a signed request, then checks that the two keys
// remain on the token.
void TokenOperationsTest::generateCsrGivesVerifiableRequest()
{
    QFETCH(Version, version);
    // Both rows use the same token copy. The version in the label keeps the object count at the
    // end to the keys of this row.
    const QString label = QStringLiteral("csr key ") + docs::versionName(version);
    req::Csr csr;
    csr.publicAttributes = publicKeyTemplate(label);
    csr.privateAttributes = privateKeyTemplate(label, false);
    csr.subjectHex = kSubjectHex;
    const QString module = SoftHsmToken::modulePath();
    auto data = req::record<GenerateCsrOperationData>(version, req::library(version, module),
                                                      req::generateCsr(version, _test.serial, _test.label, csr));
    QVERIFY(data);
    const auto [error, xml] = _manager.generateCsr(data->nonce, data.get(), module);
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(req::schemaErrors(version, xml), QString());
    QCOMPARE(element(xml, QStringLiteral("Label")), _test.label);

    // The request is escaped inside the XML, so the original characters are restored before
    // openssl reads it.
    const QByteArray pem = unescaped(element(xml, QStringLiteral("CSR"))).toLatin1();
    const auto [exitCode, output] = opensslReq(pem);
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains(QLatin1String("verify OK")), qPrintable(output));
    // Matched in openssl's own print format, spaces around the equals sign included.
    QVERIFY2(output.contains(QLatin1String("subject=CN = Penvora CSR, O = Tarnwick")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("Signature Algorithm: sha256WithRSAEncryption")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("Public-Key: (2048 bit)")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("1.3.6.1.4.1.311.13.2.2")), qPrintable(output));

    // The key pair stays on the token under the requested label.
    const QString objects = QString::fromUtf8(
        _softHsm->pkcs11Tool({QStringLiteral("--token-label"), _test.label, QStringLiteral("--list-objects")}));
    // Two hits stand for the public and the private key. The listing makes no login and still
    // shows both, because both templates set CKA_PRIVATE to false.
    QCOMPARE(objects.count(QStringLiteral("label:      ") + label), 2);
}

// Without the PIN form no login is made, and the token's refusal becomes the error text.
void TokenOperationsTest::generateCsrWithoutLoginIsRefusedByToken()
{
    req::Csr csr;
    csr.publicAttributes = publicKeyTemplate(QStringLiteral("private key"));
    // Setting the private attribute to true is what makes key generation depend on a login; the
    // request differs in this from the successful one.
    csr.privateAttributes = privateKeyTemplate(QStringLiteral("private key"), true);
    csr.subjectHex = kSubjectHex;
    const QString module = SoftHsmToken::modulePath();
    auto data = req::record<GenerateCsrOperationData>(Version::V2022, req::library(Version::V2022, module),
                                                      req::generateCsr(Version::V2022, _test.serial, _test.label, csr));
    QVERIFY(data);
    const auto [error, xml] = _manager.generateCsr(data->nonce, data.get(), module);
    QCOMPARE(error,
             QStringLiteral("PKCS#11 method C_GenerateKeyPair returned error CKR_USER_NOT_LOGGED_IN (0x00000101)"));
    // A failed operation gives a null answer next to its error text, never a partial one.
    QVERIFY(xml.isNull());
}

// An unsupported mechanism has to be noticed before the token is touched, or a key pair that no
// request uses would be left behind.
void TokenOperationsTest::generateCsrRefusedBeforeKeyGeneration()
{
    req::Csr csr;
    csr.publicAttributes = publicKeyTemplate(QStringLiteral("refused key"));
    csr.privateAttributes = privateKeyTemplate(QStringLiteral("refused key"), false);
    csr.subjectHex = kSubjectHex;
    csr.signingMechanism = QString::number(CKM_SHA256_RSA_PKCS);
    const QString module = SoftHsmToken::modulePath();
    auto data = req::record<GenerateCsrOperationData>(Version::V2026, req::library(Version::V2026, module),
                                                      req::generateCsr(Version::V2026, _test.serial, _test.label, csr));
    QVERIFY(data);
    const auto [error, xml] = _manager.generateCsr(data->nonce, data.get(), module);
    // The message gives the mechanism in decimal: CKM_SHA256_RSA_PKCS is 0x40, hence 64.
    QCOMPARE(error, QStringLiteral("Signing mechanism 64 is not supported"));
    QVERIFY(xml.isNull());
    const QString objects = QString::fromUtf8(
        _softHsm->pkcs11Tool({QStringLiteral("--token-label"), _test.label, QStringLiteral("--list-objects")}));
    // An empty listing, as after a failed tool call, would also lack the label, so it is ruled out
    // first. The key would be listed without a login, since both templates make it public.
    QVERIFY2(!objects.isEmpty() && !objects.contains(QLatin1String("refused key")), qPrintable(objects));
}

// The KovData value is read from the new private key; a module that has no such attribute ends the
// operation with its refusal.
void TokenOperationsTest::generateCsrKovDataFromPrivateKey()
{
    req::Csr csr;
    csr.publicAttributes = publicKeyTemplate(QStringLiteral("kov key"));
    csr.privateAttributes = privateKeyTemplate(QStringLiteral("kov key"), false);
    csr.subjectHex = kSubjectHex;
    csr.csrAttributes =
        QStringLiteral("<CsrAttributes><KovData/><EnrollmentCspProvider>Provider</EnrollmentCspProvider>"
                       "</CsrAttributes>");
    const QString module = SoftHsmToken::modulePath();
    auto data = req::record<GenerateCsrOperationData>(Version::V2022, req::library(Version::V2022, module),
                                                      req::generateCsr(Version::V2022, _test.serial, _test.label, csr));
    QVERIFY(data);
    const auto [error, xml] = _manager.generateCsr(data->nonce, data.get(), module);
    // The name of the failing call shows that key generation was passed and that reading the
    // attribute stopped the operation.
    QCOMPARE(error, QStringLiteral(
                        "PKCS#11 method C_GetAttributeValue returned error CKR_ATTRIBUTE_TYPE_INVALID (0x00000012)"));
    QVERIFY(xml.isNull());
}

void TokenOperationsTest::createObjectShowsUpOnToken_data()
{
    versions();
}

void TokenOperationsTest::createObjectShowsUpOnToken()
{
    QFETCH(Version, version);
    const QString label = QStringLiteral("created ") + docs::versionName(version);
    // Describes a data object kept on the token. With CKA_PRIVATE false it can be created and
    // listed without a PIN, and the value is passed as hexadecimal text.
    const QString attributes = req::number(CKA_CLASS, CKO_DATA) + req::boolean(CKA_TOKEN, true)
                               + req::boolean(CKA_PRIVATE, false) + req::text(CKA_LABEL, label)
                               + docs::attribute(QStringLiteral("ByteArrayAttribute"), QString::number(CKA_VALUE),
                                                 QStringLiteral("50656e766f7261"));
    const QString module = SoftHsmToken::modulePath();
    auto data = req::record<CreateObjectOperationData>(
        version, req::library(version, module), req::createObject(version, _second.serial, _second.label, attributes));
    QVERIFY(data);
    const auto [error, xml] = _manager.createObject(data->nonce, data.get(), module);
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(req::schemaErrors(version, xml), QString());
    QCOMPARE(element(xml, QStringLiteral("SerialNumber")), _second.serial);

    const QString objects =
        QString::fromUtf8(_softHsm->pkcs11Tool({QStringLiteral("--token-label"), _second.label, QStringLiteral("-O")}));
    // The tool prints the label in single quotes. Including them compares the whole label, not
    // just a part of a longer one.
    QVERIFY2(objects.contains(QStringLiteral("Data object"))
                 && objects.contains(QLatin1Char('\'') + label + QLatin1Char('\'')),
             qPrintable(objects));
}

// The module over the store folder of the fixture: one slot, whose token holds the store's certificates.
void TokenOperationsTest::lumtree11SlotAndCertificates()
{
    // With the variable unset the path is empty and the check on the next line fails, so a missing
    // setup shows up as a failure and not as a skipped test.
    const QString module = qEnvironmentVariable("LUMTREE11_MODULE");
    QVERIFY(QFile::exists(module));
    QList<QSslCertificate> stored;
    const QStringList certificateFiles = {QStringLiteral("*.cer"), QStringLiteral("*.pem")};
    for (const QFileInfo& file :
         QDir(qEnvironmentVariable("LUMTREE11_STORE")).entryInfoList(certificateFiles, QDir::Files)) {
        QFile certificate(file.filePath());
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        // The file suffix decides the encoding: pem files are read as PEM and cer files as DER.
        stored << QSslCertificate(certificate.readAll(), file.suffix() == QLatin1String("pem") ? QSsl::Pem : QSsl::Der);
    }
    // Fixes the expected number before the module is asked. With an empty folder the later
    // comparison of sizes could pass at zero.
    QCOMPARE(stored.size(), 4);

    for (const Version version : {Version::V2022, Version::V2026}) {
        auto slotsRecord = req::record<GetSlotsOperationData>(version, req::library(version, module), docs::getSlots());
        QVERIFY(slotsRecord);
        const auto [error, xml] = _manager.getSlots(slotsRecord->nonce, slotsRecord.get(), module);
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(req::schemaErrors(version, xml), QString());
        QCOMPARE(xml.count(QLatin1String("<Slot>")), 1);
        QCOMPARE(element(xml, QStringLiteral("SlotId")), QStringLiteral("1"));
        QCOMPARE(element(xml, QStringLiteral("SlotInfoRv")), QStringLiteral("0"));
        QCOMPARE(element(xml, QStringLiteral("TokenInfoRv")), QStringLiteral("0"));
        QCOMPARE(element(xml, QStringLiteral("SerialNumber")), QStringLiteral("0000000000000001"));

        // The label comes from the slot answer and goes into the next request, the way a caller
        // would chain the two operations.
        const QString label = element(xml, QStringLiteral("Label"));
        auto certificates = req::record<GetCertificatesOperationData>(
            version, req::library(version, module),
            req::getCertificates(version, QStringLiteral("0000000000000001"), label));
        QVERIFY(certificates);
        const auto [certificatesError, certificatesXml] =
            _manager.getCertificates(certificates->nonce, certificates.get(), module);
        QVERIFY2(certificatesError.isNull(), qPrintable(certificatesError));
        QCOMPARE(req::schemaErrors(version, certificatesXml), QString());
        QList<QSslCertificate> found;
        // The element helper returns the first match only, so all certificates are collected with
        // a pattern of their own.
        const QRegularExpression certificate(QStringLiteral("<Certificate>(.*?)</Certificate>"),
                                             QRegularExpression::DotMatchesEverythingOption);
        for (const QRegularExpressionMatch& match : certificate.globalMatch(certificatesXml))
            found << QSslCertificate(match.captured(1).toLatin1(), QSsl::Pem);
        // Equal sizes together with the search below show that nothing is missing and, as long as
        // the stored certificates differ, that nothing is extra. Order does not matter.
        QCOMPARE(found.size(), stored.size());
        for (const QSslCertificate& one : stored)
            QVERIFY2(found.contains(one), qPrintable(one.subjectDisplayName()));
    }
}

// A core application without a GUI is enough, as none of these requests opens the PIN form.
QTEST_GUILESS_MAIN(TokenOperationsTest)
#include "tst_tokenoperations.moc"
