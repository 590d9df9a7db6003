/*
 * Checks how six kinds of XML answer are read into records: which texts are accepted, which
 * message a rejected text gives, what the fields hold and where reading stops. Answers are put
 * together from constant text pieces, wrapped in a root element and handed to a stream reader at
 * the start of the document. Pass and fail cases are rows of one table, filled by faults_data and
 * run one at a time by faults, which looks at the exception and drops the record. The other tests
 * keep the record and compare its fields, in one case after a failed read.
 */
#include "core/appexception.h"
#include "protocol/getdocumentinforesponse.h"
#include "protocol/getdocumentpageresponse.h"
#include "protocol/getprovingdataresponse.h"
#include "protocol/setpdfsignatureappearanceresponse.h"
#include "protocol/signfinishresponse.h"
#include "protocol/signinitresponse.h"

#include <QXmlStreamReader>
#include <QtTest>

#include <functional>

// An answer reader over a stream reader at the start of the document.
using AnswerReader = std::function<void(QXmlStreamReader*)>;
// Lets Qt's meta-type system carry the function object, which addColumn and QFETCH need. It
// specialises a Qt template, so it has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(AnswerReader)

namespace {

// The same wording serves for an absent element and for an unusable value, so a row tells the two
// apart by its input, not by the message.
QString invalid(const char* name)
{
    return QStringLiteral("XML node %1 is missing or has invalid value").arg(QLatin1String(name));
}

// These constants are built from top to bottom when the program starts. A constant made from
// others, such as common, has to stay below them, or it would join strings that are not
// constructed yet.
const QString nonce = QStringLiteral("<Nonce>0f6a2c1e-3d4b-4c5d-8e9f-a0b1c2d3e4f5</Nonce>");
const QString sessionId = QStringLiteral("<SessionId>s-1</SessionId>");

// Both values are filled in by one arg call, so a percent sign inside docId would not be taken for
// a place marker.
QString item(const QString& docId, const QString& hash = QStringLiteral("aGFzaA=="))
{
    return QStringLiteral("<ProvingData><DocId>%1</DocId><HashOid>2.16.840.1.101.3.4.2.1</HashOid>"
                          "<HashValue>%2</HashValue></ProvingData>")
        .arg(docId, hash);
}

// The list element has the same name as the items in it, so a list with one item is ProvingData
// inside ProvingData. An empty argument gives a list without items.
QString list(const QString& items)
{
    return QStringLiteral("<ProvingData>") + items + QStringLiteral("</ProvingData>");
}

const QString provingData = list(item(QStringLiteral("d1")));
const QString common = nonce + sessionId + provingData;
const QString docInfo = QStringLiteral(
    "<DocInfo><UsableForZep>false</UsableForZep><ContentType>application/pdf</ContentType><Pages>4</Pages></DocInfo>");
const QString page = QStringLiteral("<Page><DocId>d1</DocId><Name>page 2</Name><Data>iVBORw0K</Data></Page>");
const QString signInitOutput =
    QStringLiteral("<SignInitOutput><DataToSign>3031300d</DataToSign><SignatureAlgorithmOID>1.2.840.10045.4.3.2"
                   "</SignatureAlgorithmOID></SignInitOutput>");
const QString signedDocument = QStringLiteral("<SignedDocument><Document><DocId>signed-1</DocId></Document>"
                                              "</SignedDocument>");

// The default namespace applies to the children too, so rows built here also show that the readers
// find elements whose names belong to a namespace.
QString root(const char* name, const QString& children)
{
    return QStringLiteral("<?xml version=\"1.0\"?><%1 xmlns=\"urn:example\">%2</%1>")
        .arg(QLatin1String(name), children);
}

// PageNumber comes last, so the common fields and the page have been read by the time a bad number
// is met. rejectedPageNumberStaysInRecord relies on this order.
QString pageAnswer(const QString& number)
{
    return root("GetDocumentPageResponse", common + page + QStringLiteral("<PageNumber>%1</PageNumber>").arg(number));
}

// Wraps one kind of answer for the table. A new record is made on every call and then dropped, so
// nothing carries over from row to row and only an exception gets out.
template <typename Record>
AnswerReader reader()
{
    return [](QXmlStreamReader* x) { Record().deserialize(x); };
}

// For tests that need the values. An exception is not caught here, so use it with texts that are
// expected to read. Record must be default-constructible and movable, as it is returned by value.
template <typename Record>
Record read(const QString& xml)
{
    QXmlStreamReader x(xml);
    Record record;
    record.deserialize(&x);
    return record;
}

}

// QtTest runs the private slots as tests and pairs faults with faults_data by the _data ending;
// renaming one without the other would leave faults without its rows.
class ResponseKindsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void faults_data();
    void faults();
    void commonFields();
    void kindParts();
    void readingEndsAtTheKindsEndTag();
    void rejectedPageNumberStaysInRecord();
};

void ResponseKindsTest::faults_data()
{
    // The values of a row must follow in this order and with these types, and QFETCH looks the
    // columns up by these names. An empty message means that the text must read without an
    // exception.
    QTest::addColumn<AnswerReader>("read");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("message");

    const AnswerReader proving = reader<GetProvingDataResponse>();
    const AnswerReader info = reader<GetDocumentInfoResponse>();
    // Not called page, which would hide the XML piece of that name used in the rows below.
    const AnswerReader pageReader = reader<GetDocumentPageResponse>();
    const AnswerReader appearance = reader<SetPdfSignatureAppearanceResponse>();
    const AnswerReader signInit = reader<SignInitResponse>();
    const AnswerReader signFinish = reader<SignFinishResponse>();

    // The first six rows give each kind the common fields plus its own part, if it has one. They
    // are the accepted base from which the failing rows leave something out.
    QTest::newRow("proving data") << proving << root("GetProvingDataResponse", common) << QString();
    QTest::newRow("info") << info << root("GetDocumentInfoResponse", common + docInfo) << QString();
    QTest::newRow("page") << pageReader << pageAnswer(QStringLiteral("2")) << QString();
    QTest::newRow("appearance") << appearance << root("VoidResponse", common) << QString();
    QTest::newRow("sign init") << signInit << root("SignInitResponse", common + signInitOutput) << QString();
    QTest::newRow("sign finish") << signFinish << root("SignFinishResponse", common + signedDocument) << QString();

    QTest::newRow("children in any order")
        << info << root("GetDocumentInfoResponse", docInfo + provingData + sessionId + nonce) << QString();
    QTest::newRow("known names at any depth")
        << signInit
        << root("SignInitResponse", "<Head>" + nonce + "<Deeper>" + sessionId + "</Deeper></Head><Body>" + provingData
                                        + signInitOutput + "</Body>")
        << QString();
    // With several parts absent, the first in a fixed order is named: Nonce, SessionId,
    // ProvingData, then the part of the kind. Here two are absent and Nonce is reported.
    QTest::newRow("Nonce and SessionId missing") << appearance << root("VoidResponse", provingData) << invalid("Nonce");
    QTest::newRow("SessionId missing") << proving << root("GetProvingDataResponse", nonce + provingData)
                                       << invalid("SessionId");
    QTest::newRow("ProvingData and DocInfo missing")
        << info << root("GetDocumentInfoResponse", nonce + sessionId) << invalid("ProvingData");
    QTest::newRow("DocInfo missing") << info << root("GetDocumentInfoResponse", common) << invalid("DocInfo");
    QTest::newRow("empty Nonce fails at once")
        << info << root("GetDocumentInfoResponse", "<Nonce/>" + sessionId) << invalid("Nonce");
    // Nonce is absent as well, yet SessionId is named. The empty value is therefore rejected when
    // its element is read, before the check for absent parts, which would have named Nonce.
    QTest::newRow("empty SessionId fails at once")
        << signFinish << root("SignFinishResponse", "<SessionId></SessionId>") << invalid("SessionId");
    QTest::newRow("proving-data list without item")
        << proving << root("GetProvingDataResponse", nonce + sessionId + "<ProvingData/>") << invalid("ProvingData");
    // Inside the list an unknown element is an error with its own message, while unknown elements
    // around the known ones, such as Head and Body above, are passed over.
    QTest::newRow("proving-data list with other element")
        << appearance << root("VoidResponse", nonce + sessionId + list("<Hash/>"))
        << QStringLiteral("Unexpected XML node Hash");
    // The message names UsableForZep, the element at fault inside the part, and not DocInfo around
    // it.
    QTest::newRow("fault in a part comes out unchanged")
        << info << root("GetDocumentInfoResponse", common + "<DocInfo><UsableForZep>no</UsableForZep></DocInfo>")
        << invalid("UsableForZep");

    QTest::newRow("page without Page, PageNumber")
        << pageReader << root("GetDocumentPageResponse", common) << invalid("Page");
    QTest::newRow("page without PageNumber")
        << pageReader << root("GetDocumentPageResponse", common + page) << invalid("PageNumber");
    // The Data text is not empty, but a lone padding sign holds no base64 digits and gives no
    // bytes, which counts as a missing value.
    QTest::newRow("page without image") << pageReader
                                        << root("GetDocumentPageResponse",
                                                common + "<Page><Name>n</Name><Data>=</Data></Page>")
                                        << invalid("Data");
    QTest::newRow("PageNumber 1") << pageReader << pageAnswer(QStringLiteral("1")) << QString();
    // One is the lowest page number accepted. 4294967297 is 2 to the power of 32 plus 1: cut down
    // to 32 bits it would become 1 and pass, so this row shows that a number too large is
    // rejected, not shortened.
    for (const char* number : {"0", "-1", "", "x1", "4294967297"})
        QTest::addRow("PageNumber '%s'", number)
            << pageReader << pageAnswer(QLatin1String(number)) << invalid("PageNumber");
    // The root name is not what fails here: the next row reads page parts under the root Whatever.
    // This text fails because it has no Page.
    QTest::newRow("page answer under another root")
        << pageReader << root("GetDocumentInfoResponse", common + docInfo) << invalid("Page");
    QTest::newRow("page parts under another root")
        << pageReader << root("Whatever", common + page + "<PageNumber>3</PageNumber>") << QString();

    QTest::newRow("SignInitOutput missing")
        << signInit << root("SignInitResponse", common) << invalid("SignInitOutput");
    QTest::newRow("SignedDocument missing")
        << signFinish << root("SignFinishResponse", common) << invalid("SignedDocument");
    QTest::newRow("SignedDocument without Document")
        << signFinish << root("SignFinishResponse", common + "<SignedDocument/>") << invalid("Document");

    // Pages 0 would be rejected if DocInfo were read, so success shows that a kind without this
    // part does not look into it.
    QTest::newRow("DocInfo in a proving-data answer is passed over")
        << proving << root("GetProvingDataResponse", common + "<DocInfo><Pages>0</Pages></DocInfo>") << QString();
    QTest::newRow("DocInfo in VoidResponse is passed over")
        << appearance << root("VoidResponse", "<DocInfo><Pages>0</Pages></DocInfo>" + common) << QString();

    // Ten characters less leaves the end tag as "</SignFinis". Every required part stands before
    // the cut, and the answer is still refused with the parser's error.
    QTest::newRow("text breaks off before the root's end tag")
        << signFinish << root("SignFinishResponse", common + signedDocument).chopped(10)
        << QStringLiteral("Unable to parse XML: Premature end of document.");
    QTest::newRow("proving-data answer breaks off")
        << proving << root("GetProvingDataResponse", common).chopped(3)
        << QStringLiteral("Unable to parse XML: Premature end of document.");
    // The parser's error takes precedence over the missing Nonce.
    QTest::newRow("empty text") << proving << QString()
                                << QStringLiteral("Unable to parse XML: Premature end of document.");
}

// Because failure starts out empty, the last comparison serves both kinds of row: an unexpected
// exception and an exception that did not come both make it differ from message.
void ResponseKindsTest::faults()
{
    QFETCH(AnswerReader, read);
    QFETCH(QString, xml);
    QFETCH(QString, message);
    QXmlStreamReader x(xml);
    QString failure;
    try {
        read(&x);
    } catch (const AppException& e) {
        failure = e.getMessage();
        // The specific text travels in getMessage alone; the general message must be left at its
        // default.
        QCOMPARE(e.getGeneralMessage(), AppException::defaultGeneralMessage());
    }
    QCOMPARE(failure, message);
}

// The answer holds two lists, with one and two items. Later lists add to the earlier ones, so 1 +
// 2 = 3 items come out in document order.
void ResponseKindsTest::commonFields()
{
    const auto answer = read<SetPdfSignatureAppearanceResponse>(
        root("VoidResponse", nonce + sessionId + list(item(QStringLiteral("d1")))
                                 + list(item(QStringLiteral("d2")) + item(QStringLiteral("d3"), QStringLiteral("x")))));
    QCOMPARE(answer.nonce, QStringLiteral("0f6a2c1e-3d4b-4c5d-8e9f-a0b1c2d3e4f5"));
    QCOMPARE(answer.sessionId, QStringLiteral("s-1"));
    QCOMPARE(answer.provingData.size(), 3);
    QCOMPARE(answer.provingData[0].docId, QStringLiteral("d1"));
    QCOMPARE(answer.provingData[1].docId, QStringLiteral("d2"));
    // The extra parentheses keep the commas in the braces from being taken as separate macro
    // arguments.
    QCOMPARE(answer.provingData[2],
             (ProvingData{QStringLiteral("d3"), QStringLiteral("2.16.840.1.101.3.4.2.1"), QStringLiteral("x")}));
}

void ResponseKindsTest::kindParts()
{
    const auto info = read<GetDocumentInfoResponse>(root("GetDocumentInfoResponse", common + docInfo));
    QCOMPARE(info.docInfo.usableForZep, false);
    QCOMPARE(info.docInfo.contentType, QStringLiteral("application/pdf"));
    QCOMPARE(info.docInfo.pages, 4);

    // The local variable hides the helper of the same name from its own initializer on, so the
    // call needs the leading colons.
    const auto pageAnswer = read<GetDocumentPageResponse>(::pageAnswer(QStringLiteral("2")));
    QCOMPARE(pageAnswer.pageNumber, 2);
    QCOMPARE(pageAnswer.page.docId, QStringLiteral("d1"));
    QCOMPARE(pageAnswer.page.name, QStringLiteral("page 2"));
    QCOMPARE(pageAnswer.page.data, QByteArray::fromBase64("iVBORw0K"));

    const auto signInit = read<SignInitResponse>(root("SignInitResponse", common + signInitOutput));
    QCOMPARE(signInit.signInitOutput.dataToSign, QByteArray::fromHex("3031300d"));
    QCOMPARE(signInit.signInitOutput.signatureAlgorithmOid, QStringLiteral("1.2.840.10045.4.3.2"));

    auto signFinish = read<SignFinishResponse>(root("SignFinishResponse", common + signedDocument));
    QCOMPARE(signFinish.signedDocument.document.docId, QStringLiteral("signed-1"));
    QVERIFY(!signFinish.signedDocument.externalSignature);

    auto withExternal = read<SignFinishResponse>(
        root("SignFinishResponse", common
                                       + "<SignedDocument><ExternalSignature><Data>AAEC</Data></ExternalSignature>"
                                         "<Document><DocId>signed-2</DocId></Document></SignedDocument>"));
    // Has to come before the next line, which dereferences the signature.
    QVERIFY(withExternal.signedDocument.externalSignature);
    // The length is given because the first byte is zero; without it the expected array would end
    // there and be empty.
    QCOMPARE(withExternal.signedDocument.externalSignature->data, QByteArray("\x00\x01\x02", 3));
    // The answer moves to its receiver with the external signature it owns.
    signFinish = std::move(withExternal);
    // The target held signed-1 and no external signature before the move, so both values here can
    // only have come from withExternal.
    QCOMPARE(signFinish.signedDocument.document.docId, QStringLiteral("signed-2"));
    QCOMPARE(signFinish.signedDocument.externalSignature->data.size(), 3);
}

// Wrap is the root, which leaves room for a Nonce after the end tag of the answer in a text that
// is still well-formed.
void ResponseKindsTest::readingEndsAtTheKindsEndTag()
{
    // An empty Nonce behind the kind's end tag is not read; the proving-data answer has no end tag and
    // is read to the end of the text, where a later Nonce replaces the earlier one.
    const auto signInit = read<SignInitResponse>(QStringLiteral("<Wrap><SignInitResponse>") + common + signInitOutput
                                                 + QStringLiteral("</SignInitResponse><Nonce/></Wrap>"));
    // Had reading gone on to the empty Nonce, read would have thrown instead of returning a
    // record.
    QCOMPARE(signInit.nonce, QStringLiteral("0f6a2c1e-3d4b-4c5d-8e9f-a0b1c2d3e4f5"));
    const auto proving =
        read<GetProvingDataResponse>(QStringLiteral("<Wrap><GetProvingDataResponse>") + common
                                     + QStringLiteral("</GetProvingDataResponse><Nonce>later</Nonce></Wrap>"));
    QCOMPARE(proving.nonce, QStringLiteral("later"));
}

// The number is stored before it is checked, and nothing is rolled back on failure. Whoever
// catches the exception holds a partly filled record: the page is there, and so is the refused -1.
void ResponseKindsTest::rejectedPageNumberStaysInRecord()
{
    QXmlStreamReader x(pageAnswer(QStringLiteral("-1")));
    GetDocumentPageResponse answer;
    QVERIFY_THROWS_EXCEPTION(AppException, answer.deserialize(&x));
    QCOMPARE(answer.pageNumber, -1);
    QCOMPARE(answer.page.name, QStringLiteral("page 2"));
}

// Runs the tests with a core application, without a GUI. The moc include below is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ResponseKindsTest)
#include "tst_responsekinds.moc"
