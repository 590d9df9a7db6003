/*
 * Holds Pkcs11OperationDataParser::validate to the verdicts of xmllint, an independent validator
 * run on the schema files of the source tree. Rows pair a generated document with the expected
 * verdict, and both validators have to agree with it. Further tests pin the refusal of bad
 * arguments, the warnings logged for invalid or malformed input, and that external references
 * cause no network connection. initTestCase has to succeed first, because it finds the xmllint
 * program and checks the temporary directory that the comparison uses.
 */
#include "pkcs11/XmlParser/operationxmlnamespace.h"
#include "pkcs11/XmlParser/pkcs11operationdataparser.h"
#include "tests/pkcs11/messagecapture.h"
#include "tests/pkcs11/operationdocuments.h"
#include "tests/support/testsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using docs::Version;

// Qt Test runs initTestCase before the other slots, and a failure there keeps them from running.
// The members are set up once and shared by the rows of the xmllint comparison.
class OperationSchemasTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sameVerdictAsXmllint_data();
    void sameVerdictAsXmllint();
    void refusedArguments_data();
    void refusedArguments();
    void violationsAreLoggedOneByOne();
    void notWellFormedLogsOnlyItsLine();
    void nothingIsFetchedFromTheNetwork();

private:
    QString _xmllint;
    // Removed together with its content when the test object is destroyed.
    QTemporaryDir _dir;
};

void OperationSchemasTest::initTestCase()
{
    _xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // A missing xmllint fails the run instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    QVERIFY2(!_xmllint.isEmpty(), "xmllint (libxml2-utils) is needed as the peer of the validator");
    QVERIFY(_dir.isValid());
}

// A valid row states what the schema allows, which is more than the parser accepts in several
// cases: an attribute type of 4294967296, child elements in GetSlots and a CSR request without
// CsrAttributes are valid here but refused in tst_operationdataparser.cpp. Loosening the parser on
// the strength of this table alone would be wrong.
void OperationSchemasTest::sameVerdictAsXmllint_data()
{
    // The version travels as an int, which Qt Test can store without registering the enum as a
    // metatype.
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("valid");

    // Exactly 16 characters, the shortest nonce the schema accepts; left(15) gives the first
    // length that is refused.
    const QString longNonce = QStringLiteral("0123456789abcdef");
    // These rows hold for both formats, so each is added once per version. Where a row takes
    // something away, the rest of the document stays valid, so that the verdict depends on the one
    // change.
    for (const Version v : {Version::V2022, Version::V2026}) {
        // The namespace of the opposite version. Put into an otherwise correct request, it has to
        // make the document invalid, because validation still runs against the schema of v.
        const QString other = v == Version::V2022 ? docs::ns(Version::V2026) : docs::ns(Version::V2022);
        // Starts a row, puts the version in its first column and leaves document and verdict to
        // the caller. It returns a pointer because a lambda with a deduced return type would try
        // to copy the row object, which cannot be copied. The version in the name keeps the rows
        // of the two passes apart.
        const auto row = [v](const char* name) {
            return &(QTest::newRow(qPrintable(docs::versionName(v) + QLatin1Char(' ') + QLatin1String(name)))
                     << int(v));
        };
        const QString slotsRequest = docs::request(v, docs::getSlots());
        // Also the base of the boolean rows: the schema takes 1 as a boolean, following XML
        // Schema, but not TRUE. The parser reads that same 1 as false.
        const QString certificates = docs::request(v, docs::getCertificates(v));
        // The base of the value rows. Dates must be in UTC, written with Z and without a fraction,
        // and abc fails because hexadecimal text needs two digits per byte. The row without the
        // UnsignedLongAttribute stays valid as other attributes remain; an empty list does not.
        const QString create = docs::request(v, docs::createObject(v));
        // The base of the mechanism rows, which find the schema's limit at 64 bits:
        // 18446744073709551615 is the largest such number and valid, one more is not.
        // CsrAttributes may be absent, but if present its provider must not be empty.
        const QString csr = docs::request(v, docs::generateCsr(v));

        *row("GetSlots") << slotsRequest << true;
        *row("GetCertificates") << certificates << true;
        *row("CreateObject") << create << true;
        *row("GenerateCsr") << csr << true;
        *row("nonce of 16 characters") << docs::request(v, docs::getSlots(), QString(), longNonce) << true;
        *row("nonce of 15 characters") << docs::request(v, docs::getSlots(), QString(), longNonce.left(15)) << false;
        *row("GenerateCsr without CsrAttributes")
            << docs::replaced(csr,
                              QStringLiteral("<CsrAttributes><KovData/><EnrollmentCspProvider>Provider"
                                             "</EnrollmentCspProvider></CsrAttributes>"),
                              QString())
            << true;
        *row("CsrAttributes with empty provider")
            << docs::replaced(csr, QStringLiteral(">Provider<"), QStringLiteral("><")) << false;
        *row("GetSlots with child elements") << docs::replaced(slotsRequest, QStringLiteral("<GetSlots/>"),
                                                               QStringLiteral("<GetSlots><Any>1</Any></GetSlots>"))
                                             << true;
        *row("boolean digits") << docs::replaced(certificates, QStringLiteral("<ShowPinForm>true"),
                                                 QStringLiteral("<ShowPinForm>1"))
                               << true;
        *row("boolean word in capitals") << docs::replaced(certificates, QStringLiteral("<ShowPinForm>true"),
                                                           QStringLiteral("<ShowPinForm>TRUE"))
                                         << false;
        *row("attribute type above 32 bits")
            << docs::replaced(create, QStringLiteral("<Attribute>0<"), QStringLiteral("<Attribute>4294967296<"))
            << true;
        *row("mechanism above 32 bits") << docs::replaced(csr, QStringLiteral("<CsrDigestMechanism>592<"),
                                                          QStringLiteral("<CsrDigestMechanism>18446744073709551615<"))
                                        << true;
        *row("mechanism above 64 bits") << docs::replaced(csr, QStringLiteral("<CsrDigestMechanism>592<"),
                                                          QStringLiteral("<CsrDigestMechanism>18446744073709551616<"))
                                        << false;
        *row("date with fraction") << docs::replaced(create, QStringLiteral("23:59:59Z"), QStringLiteral("23:59:59.5Z"))
                                   << false;
        *row("date with offset") << docs::replaced(create, QStringLiteral("23:59:59Z"),
                                                   QStringLiteral("23:59:59+01:00"))
                                 << false;
        *row("date with a month 13") << docs::replaced(create, QStringLiteral("2024-02-29"),
                                                       QStringLiteral("2024-13-01"))
                                     << false;
        *row("hexadecimal value of odd length")
            << docs::replaced(create, QStringLiteral("30030a0b0c"), QStringLiteral("abc")) << false;
        *row("no attribute") << docs::replaced(
            create, docs::attribute(QStringLiteral("UnsignedLongAttribute"), QStringLiteral("0"), QStringLiteral("1")),
            QString()) << true;
        *row("empty ObjectAttributes") << docs::request(v, QStringLiteral("<CreateObject>") + docs::token(v)
                                                               + QStringLiteral("<ObjectAttributes/></CreateObject>"))
                                       << false;
        *row("unknown architecture") << docs::replaced(slotsRequest, QStringLiteral(">x64<"), QStringLiteral(">arm64<"))
                                     << false;
        *row("no location") << docs::replaced(
            slotsRequest,
            QStringLiteral("<Location><Path>/opt/token/first.so</Path><Architecture>x64</Architecture></Location>"
                           "<Location><Path>/opt/token/second.so</Path><Architecture>both</Architecture></Location>"),
            QString()) << false;
        *row("CSR type other than PKCS10")
            << docs::replaced(csr, QStringLiteral(">PKCS10<"), QStringLiteral(">PKCS7<")) << false;
        *row("attribute on an element") << docs::replaced(certificates, QStringLiteral("<GetCertificates>"),
                                                          QStringLiteral("<GetCertificates kind=\"all\">"))
                                        << false;
        *row("children out of order") << docs::replaced(
            certificates, QStringLiteral("<Pin1Name>PIN</Pin1Name><Pin2Name>QPIN</Pin2Name>"),
            QStringLiteral("<Pin2Name>QPIN</Pin2Name><Pin1Name>PIN</Pin1Name>"))
                                      << false;
        *row("document of the other version") << docs::replaced(slotsRequest, docs::ns(v), other) << false;
        *row("root in no namespace") << docs::replaced(
            slotsRequest, QStringLiteral(" xmlns=\"") + docs::ns(v) + QLatin1Char('"'), QString())
                                     << false;
        *row("not well formed") << docs::replaced(slotsRequest, QStringLiteral("</Nonce>"), QStringLiteral("</nonce>"))
                                << false;
        *row("response with empty slot list")
            << docs::response(v, QStringLiteral("<GetSlots><Slots/></GetSlots>")) << true;
        *row("response with a slot") << docs::response(v, QStringLiteral("<GetSlots><Slots>") + docs::slot(v)
                                                              + QStringLiteral("</Slots></GetSlots>"))
                                     << true;
        *row("response slot with empty infos")
            << docs::response(v, QStringLiteral("<CreateObject><Slot><SlotId>0</SlotId><SlotInfoRv>5</SlotInfoRv>"
                                                "<SlotInfo/><TokenInfoRv>224</TokenInfoRv><TokenInfo/>")
                                     + (v == Version::V2026 ? QStringLiteral("<TokenPlatform/>") : QString())
                                     + QStringLiteral("</Slot></CreateObject>"))
            << true;
        *row("response without library path")
            << docs::replaced(docs::response(v, QStringLiteral("<GetSlots><Slots/></GetSlots>")),
                              QStringLiteral("/opt/token/first.so"), QString())
            << false;
        *row("response certificate list") << docs::response(
            v, QStringLiteral("<GetCertificates>") + docs::slot(v)
                   + QStringLiteral("<Certificates><Certificate>PEM</Certificate>"
                                    "<Certificate>PEM</Certificate></Certificates></GetCertificates>"))
                                          << true;
        *row("response CSR empty") << docs::response(v, QStringLiteral("<GenerateCsr>") + docs::slot(v)
                                                            + QStringLiteral("<CSR></CSR></GenerateCsr>"))
                                   << false;
    }

    // From here on the formats differ, so each row names its version. VendorExtensions and
    // TokenPlatform are required in 2026, where VendorExtensions may be empty, and refused in
    // 2022. A 2022 serial number has 1 to 16 characters; a 2026 one may be empty beside a label,
    // and the label ends at 32. In the first row the 2026 namespace is replaced by the 2022 one,
    // so that the extra element is the reason for the refusal and not its namespace.
    const Version o = Version::V2022;
    const Version n = Version::V2026;
    // Same pattern as the helper in the loop, but with the version as an argument and the name
    // used as it stands.
    const auto row = [](const char* name, Version v) { return &(QTest::newRow(name) << int(v)); };
    *row("2022 with VendorExtensions", o)
        << docs::request(o, docs::getSlots(), docs::library(n).replace(docs::ns(n), docs::ns(o))) << false;
    *row("2026 without VendorExtensions", n) << docs::request(n, docs::getSlots(), docs::library(o)) << false;
    *row("2026 with empty VendorExtensions", n)
        << docs::replaced(docs::request(n, docs::getSlots()), QStringLiteral(">Monet+ ProID+Q<"), QStringLiteral("><"))
        << true;
    *row("2022 with TokenIdentification", o)
        << docs::request(o, QStringLiteral("<GetCertificates>") + docs::token(n) + QStringLiteral("</GetCertificates>"))
        << false;
    *row("2026 with TokenSerialNumber", n)
        << docs::request(n, QStringLiteral("<GetCertificates>") + docs::token(o) + QStringLiteral("</GetCertificates>"))
        << false;
    *row("2022 serial of 16 characters", o) << docs::request(o, docs::getCertificates(o)) << true;
    *row("2022 serial of 17 characters", o)
        << docs::request(o, QStringLiteral("<GetCertificates>") + docs::token(o, QStringLiteral("0123456789ABCDEFG"))
                                + QStringLiteral("</GetCertificates>"))
        << false;
    *row("2022 empty serial", o) << docs::request(
        o, QStringLiteral("<CreateObject>") + docs::token(o, QString("")) + QStringLiteral("<ObjectAttributes>")
               + docs::attribute(QStringLiteral("BoolAttribute"), QStringLiteral("1"), QStringLiteral("true"))
               + QStringLiteral("</ObjectAttributes></CreateObject>"))
                                 << false;
    *row("2026 empty serial", n) << docs::request(n, QStringLiteral("<GetCertificates>")
                                                         + docs::token(n, QString(""), QStringLiteral("Token"))
                                                         + QStringLiteral("</GetCertificates>"))
                                 << true;
    *row("2026 label of 32 characters", n)
        << docs::request(n, QStringLiteral("<GetCertificates>") + docs::token(n, QStringLiteral("1"), QString(32, 'L'))
                                + QStringLiteral("</GetCertificates>"))
        << true;
    *row("2026 label of 33 characters", n)
        << docs::request(n, QStringLiteral("<GetCertificates>") + docs::token(n, QStringLiteral("1"), QString(33, 'L'))
                                + QStringLiteral("</GetCertificates>"))
        << false;
    *row("2022 response slot with TokenPlatform", o)
        << docs::response(o, QStringLiteral("<CreateObject>") + docs::slot(n) + QStringLiteral("</CreateObject>"))
        << false;
    *row("2026 response slot without TokenPlatform", n)
        << docs::response(n, QStringLiteral("<CreateObject>") + docs::slot(o) + QStringLiteral("</CreateObject>"))
        << false;
}

// Asks xmllint first and the validator second, both against the expected verdict. A failure at the
// first comparison points to the row or the schema, one at the second to the validator.
void OperationSchemasTest::sameVerdictAsXmllint()
{
    QFETCH(int, version);
    QFETCH(QString, document);
    QFETCH(bool, valid);
    const auto v = Version(version);

    // The rows share one file name; Truncate makes sure that nothing of a longer earlier document
    // remains behind a shorter one.
    const QString file = _dir.filePath(QStringLiteral("document.xml"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(document.toUtf8());
    // Closing writes the buffered bytes to disk. xmllint opens the file by itself and could
    // otherwise see only part of it.
    out.close();
    // The schema is read from the source tree and has to be the one for the same version as the
    // namespace given to validate below.
    const QString schema =
        testsupport::sourceDir() + QStringLiteral("/pkcs11/Schemas/PenvoraOperation-")
        + (v == Version::V2022 ? QStringLiteral("2022-12-29.xsd") : QStringLiteral("2026-02-04.xsd"));
    QProcess xmllint;
    // noout suppresses the printed copy of the document, and nonet keeps xmllint from loading
    // anything over the network.
    xmllint.start(_xmllint,
                  {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), schema, file});
    // The limit is 30000 milliseconds. The call also returns false if the program could not be
    // started.
    QVERIFY(xmllint.waitForFinished(30000));
    // An exit code means something only after a normal end, so a crash must not be taken for a
    // refusal.
    QCOMPARE(xmllint.exitStatus(), QProcess::NormalExit);
    // Any other code counts as a refusal, including one caused by a schema that cannot be loaded.
    // The rows expected to be valid would then fail and reveal it.
    const bool peerValid = xmllint.exitCode() == 0;
    // On a mismatch the output of xmllint becomes the failure text and names the rule that was
    // broken.
    QVERIFY2(peerValid == valid, xmllint.readAllStandardError().constData());

    MessageCapture capture;
    QCOMPARE(Pkcs11OperationDataParser::validate(document, docs::ns(v)), valid);
}

// The namespace has to match a known one exactly: letter case, a trailing slash or another date is
// enough to find no schema. The document in those rows is a correct 2026 request, so the namespace
// is the only reason for the refusal.
void OperationSchemasTest::refusedArguments_data()
{
    // clang-format off
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("xmlNamespace");
    QTest::addColumn<QString>("warning");

    const QString slotsRequest = docs::request(Version::V2026, docs::getSlots());
    const QString ns = docs::ns(Version::V2026);
    const QString noSchema = QStringLiteral("Unable to find XSD schema for provided XML namespace!");
    QTest::newRow("null document") << QString() << ns << "XML is null or empty!";
    // An empty QString is not the same as a null one, so both get a row although the warning is
    // equal.
    QTest::newRow("empty document") << QString("") << ns << "XML is null or empty!";
    QTest::newRow("null namespace") << slotsRequest << QString() << "XML namespace is null or empty!";
    // The copy is needed because replace works in place and ns is used again by later rows.
    QTest::newRow("letter case") << slotsRequest << QString(ns).replace(QStringLiteral("Penvora"), QStringLiteral("penvora"))
                                 << noSchema;
    QTest::newRow("trailing slash") << slotsRequest << ns + QLatin1Char('/') << noSchema;
    QTest::newRow("other date") << slotsRequest << QString(ns).replace(QStringLiteral("02/04"), QStringLiteral("02/05"))
                                << noSchema;
    QTest::newRow("base only") << slotsRequest << OperationXmlNamespace::baseUri() << noSchema;
    // clang-format on
}

void OperationSchemasTest::refusedArguments()
{
    QFETCH(QString, document);
    QFETCH(QString, xmlNamespace);
    QFETCH(QString, warning);
    MessageCapture capture;
    QVERIFY(!Pkcs11OperationDataParser::validate(document, xmlNamespace));
    // Exactly one warning is expected. The check stops there, without the closing message that a
    // failed validation adds.
    QCOMPARE(capture.warnings(), QStringList{warning});
}

// Plants two independent violations in one request and expects both to be reported: validation
// does not stop at the first.
void OperationSchemasTest::violationsAreLoggedOneByOne()
{
    const Version v = Version::V2022;
    // The nonce has 5 characters where 16 are needed. The date changed on the next line gets an
    // offset in place of Z.
    QString document = docs::request(v, docs::createObject(v), QString(), QStringLiteral("short"));
    document = docs::replaced(document, QStringLiteral("23:59:59Z"), QStringLiteral("23:59:59+01:00"));
    MessageCapture capture;
    QVERIFY(!Pkcs11OperationDataParser::validate(document, docs::ns(v)));
    const QStringList warnings = capture.warnings();
    // One warning for each violation, in document order, followed by the summary.
    QCOMPARE(warnings.size(), 3);
    // The message ends with a line break of its own; the summary at the end has none.
    QVERIFY2(warnings.at(0).contains(QLatin1String("Nonce")) && warnings.at(0).endsWith(QLatin1Char('\n')),
             qPrintable(warnings.at(0)));
    QVERIFY2(warnings.at(1).contains(QLatin1String("Value")) && warnings.at(1).endsWith(QLatin1Char('\n')),
             qPrintable(warnings.at(1)));
    QCOMPARE(warnings.at(2), QStringLiteral("Input XML is not valid!"));
}

// Input that cannot be loaded never reaches the schema, so neither single violations nor the
// summary are logged.
void OperationSchemasTest::notWellFormedLogsOnlyItsLine()
{
    MessageCapture capture;
    // Both elements are left open. The root has no namespace either, but that goes unmentioned
    // because loading fails first.
    QVERIFY(
        !Pkcs11OperationDataParser::validate(QStringLiteral("<PenvoraOperation><Nonce>"), docs::ns(Version::V2022)));
    QCOMPARE(capture.warnings(), QStringList{QStringLiteral("Unable to load XML.")});
}

// Points the document at a server on the local machine and expects that nobody connects. Both ways
// of causing a fetch are present: an external DTD and an external entity.
void OperationSchemasTest::nothingIsFetchedFromTheNetwork()
{
    QTcpServer server;
    // Without a port number the system picks a free one, so the address can be built only after
    // listening has begun.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    const Version v = Version::V2026;
    QString document = docs::request(v, docs::getSlots());
    // The declaration goes directly before the root element; the end tag starts with a slash and
    // does not match the search text. arg replaces both places marked %1 with the server address.
    document = docs::replaced(document, QStringLiteral("<PenvoraOperation"),
                              QStringLiteral("<!DOCTYPE PenvoraOperation SYSTEM \"%1operation.dtd\" "
                                             "[<!ENTITY remote SYSTEM \"%1entity.xml\">]><PenvoraOperation")
                                  .arg(url));
    // Declaring an entity is not enough to have it loaded. The reference in the content is what
    // would make a resolving parser fetch it.
    document = docs::replaced(document, QStringLiteral("<GetSlots/>"), QStringLiteral("<GetSlots>&remote;</GetSlots>"));
    MessageCapture capture;
    // The verdict is ignored on purpose, since this test is about connections and not about
    // validity.
    Pkcs11OperationDataParser::validate(document, docs::ns(v));
    // Waits after validate has returned. The system queues incoming connections for a listening
    // socket, so one opened during the call would still be found here; 200 milliseconds is the
    // price of each passing run.
    QVERIFY(!server.waitForNewConnection(200));
}

// As in the parser test, no display is needed, and the moc file belongs to the class declared
// above.
QTEST_GUILESS_MAIN(OperationSchemasTest)
#include "tst_operationschemas.moc"
