/*
 * Checks the records that answers are made of, read one at a time without an answer around them. A
 * helper moves the stream reader to the first start tag, and the record takes over from there and
 * reads its element. Accepted and rejected texts are rows in faults_data, which faults turns into
 * a message to compare; for these the record itself is dropped. The value tests go through
 * readFirstElement or drive the reader themselves, and look at the fields, at repeated elements,
 * at the position after a list and at what a failed read leaves behind.
 */
#include "core/appexception.h"
#include "protocol/docinfo.h"
#include "protocol/document.h"
#include "protocol/provingdata.h"
#include "protocol/signeddocument.h"
#include "protocol/signinitoutput.h"
#include "tests/protocol/failuremessage.h"

#include <QXmlStreamReader>
#include <QtTest>

#include <functional>

// A part reader, handed the stream reader just after the start tag of its element.
using PartReader = std::function<void(QXmlStreamReader*)>;
Q_DECLARE_METATYPE(PartReader)

namespace {

// Filled in by invalid below. The arg call returns a new string, so the shared text keeps its
// place marker.
const QString missing = QStringLiteral("XML node %1 is missing or has invalid value");

QString invalid(const char* name)
{
    return missing.arg(QLatin1String(name));
}

// Moves the reader just past the first start tag of the text.
void enterFirstElement(QXmlStreamReader* reader)
{
    // The loop passes over an XML declaration or comments. The atEnd test also ends it for a text
    // without an element or with a parse error, where it would otherwise run forever.
    while (!reader->atEnd() && !reader->isStartElement())
        reader->readNext();
}

// The message of the reader's exception, or an empty text when it read the element.
QString readFailure(const PartReader& read, const QString& xml)
{
    // A new stream reader for every call, so an error state left by one row cannot reach the next.
    QXmlStreamReader reader(xml);
    enterFirstElement(&reader);
    return failureOf([&] { read(&reader); });
}

PartReader item()
{
    return [](QXmlStreamReader* r) { ProvingData().deserialize(r); };
}
// Lists and items share the element name ProvingData, so the chosen function, not the text,
// decides how it is read. An empty element read as an item lacks DocId; read as a list it lacks
// ProvingData.
PartReader list()
{
    return [](QXmlStreamReader* r) {
        QList<ProvingData> items;
        ProvingData::deserializeList(r, &items);
    };
}
PartReader docInfo()
{
    return [](QXmlStreamReader* r) { DocInfo().deserialize(r); };
}
// One record type serves elements of different names, so the caller passes the name of the end tag
// and says which children are required. The lambda copies the pointer endTag, not the characters,
// so pass a string literal or other text that outlives the returned reader.
PartReader document(const char* endTag, bool docIdRequired, bool nameAndDataRequired)
{
    return [=](QXmlStreamReader* r) {
        Document().deserialize(r, QLatin1String(endTag), docIdRequired, nameAndDataRequired);
    };
}
PartReader signedDocument()
{
    return [](QXmlStreamReader* r) { SignedDocument().deserialize(r); };
}
PartReader signInitOutput()
{
    return [](QXmlStreamReader* r) { SignInitOutput().deserialize(r); };
}

// The values go in as raw text, so that bad ones can be tried. The argument more lands after
// Pages, which lets a row add a second ContentType behind the valid one.
QString info(const QString& usable, const QString& pages, const QString& more = QString())
{
    return QStringLiteral("<DocInfo><UsableForZep>%1</UsableForZep><ContentType>application/pdf</ContentType>"
                          "<Pages>%2</Pages>%3</DocInfo>")
        .arg(usable, pages, more);
}

// The call to deserialize is left to the caller's function because the signatures differ: Document
// takes three more arguments than the others. Exceptions pass through, so the text has to be one
// that reads.
template <typename Record, typename Read>
Record readFirstElement(const QString& xml, Read read)
{
    QXmlStreamReader reader(xml);
    enterFirstElement(&reader);
    Record record;
    read(record, &reader);
    return record;
}

}

// The slots ending in _data supply rows to the slots of the same name without it. Rejected page
// counts have a table of their own because they compare a number left in the record, not a
// message.
class ResponseRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void faults_data();
    void faults();
    void provingDataValues();
    void listAppendsAndStopsAtItsEnd();
    void rejectedPagesStayInRecord_data();
    void rejectedPagesStayInRecord();
    void documentValues();
    void signedDocumentValues();
    void signInitOutputValues();
    void provingDataEquality();
};

void ResponseRecordsTest::faults_data()
{
    // clang-format off
    QTest::addColumn<PartReader>("read");
    // QtTest stores a plain string literal streamed into a row as a QString, so literals and
    // QString values can be mixed in this column and the next.
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("message");

    QTest::newRow("item in any order")
        << item() << "<ProvingData><HashValue>v</HashValue><DocId>d</DocId><HashOid>o</HashOid></ProvingData>"
        << QString();
    // Absent children are reported in the order DocId, HashOid, HashValue, whatever their order in
    // the text. This row and the two after it go through the three in turn.
    QTest::newRow("item empty") << item() << "<ProvingData/>" << invalid("DocId");
    QTest::newRow("item without HashOid, HashValue")
        << item() << "<ProvingData><DocId>d</DocId></ProvingData>" << invalid("HashOid");
    QTest::newRow("item without HashValue")
        << item() << "<ProvingData><HashOid>o</HashOid><DocId>d</DocId></ProvingData>" << invalid("HashValue");
    // DocId is absent too, but the empty HashOid is met first and ends the read at once, before
    // absent children are looked for.
    QTest::newRow("empty HashOid before missing DocId")
        << item() << "<ProvingData><HashOid></HashOid></ProvingData>" << invalid("HashOid");
    // Values are not trimmed: one space is not empty and therefore counts.
    QTest::newRow("white space is a value")
        << item() << "<ProvingData><DocId> </DocId><HashOid>o</HashOid><HashValue>v</HashValue></ProvingData>"
        << QString();
    // Element names are compared with their letter case. The element docid is passed over as
    // unknown, which leaves DocId missing.
    QTest::newRow("other letter case not recognised")
        << item() << "<ProvingData><docid>d</docid><HashOid>o</HashOid><HashValue>v</HashValue></ProvingData>"
        << invalid("DocId");
    // Passing over the unknown Extra does not skip its content, so the DocId inside it is still
    // found.
    QTest::newRow("item child inside other element")
        << item()
        << "<ProvingData><Extra><DocId>d</DocId></Extra><HashOid>o</HashOid><HashValue>v</HashValue></ProvingData>"
        << QString();
    QTest::newRow("list without item") << list() << "<ProvingData></ProvingData>" << invalid("ProvingData");
    // A list is stricter than an item: an element other than ProvingData directly inside it is an
    // error, where an item would pass over it.
    QTest::newRow("list with other element")
        << list() << "<ProvingData><Foo/></ProvingData>" << QStringLiteral("Unexpected XML node Foo");
    QTest::newRow("list with bad item")
        << list() << "<ProvingData><ProvingData><DocId>d</DocId></ProvingData></ProvingData>" << invalid("HashOid");

    QTest::newRow("info") << docInfo() << info("true", "3") << QString();
    QTest::newRow("UsableForZep TRUE") << docInfo() << info("TRUE", "3") << QString();
    QTest::newRow("UsableForZep False") << docInfo() << info("False", "3") << QString();
    // True and false are accepted in any of the letter cases tried above, but not other words,
    // digits, an empty text or a leading space.
    for (const char* usable : {"yes", "1", "", " true"})
        QTest::addRow("UsableForZep '%s'", usable) << docInfo() << info(QLatin1String(usable), "3")
                                                   << invalid("UsableForZep");
    // The count must be at least 1 and fit into an int. 2147483648 is one more than the largest
    // 32-bit value, 2147483647.
    for (const char* pages : {"0", "-3", "abc", "2147483648", ""})
        QTest::addRow("Pages '%s'", pages) << docInfo() << info("true", QLatin1String(pages)) << invalid("Pages");
    QTest::newRow("info without ContentType, Pages")
        << docInfo() << "<DocInfo><UsableForZep>true</UsableForZep></DocInfo>" << invalid("ContentType");
    // An absent UsableForZep is an error; it is not taken as false.
    QTest::newRow("info without UsableForZep")
        << docInfo() << "<DocInfo><Pages>1</Pages><ContentType>t</ContentType></DocInfo>" << invalid("UsableForZep");
    QTest::newRow("ContentType inside Extra")
        << docInfo()
        << "<DocInfo><Extra><ContentType>t</ContentType></Extra><Pages>1</Pages><UsableForZep>false</UsableForZep>"
           "</DocInfo>"
        << QString();
    // The valid ContentType that info writes does not help. The second one starts with an element
    // instead of text, so it counts as having no value.
    QTest::newRow("element first inside text child")
        << docInfo() << info("true", "3", QStringLiteral("<ContentType><b/>x</ContentType>")) << invalid("ContentType");
    // With text first and the element after it, the parser itself reports the error, so the
    // message differs from the row above.
    QTest::newRow("element after text inside text child")
        << docInfo() << info("true", "3", QStringLiteral("<ContentType>x<b/></ContentType>"))
        << QStringLiteral("Unable to parse XML: Expected character data.");
    // ContentType is absent as well, but the parser's error is reported in place of the missing
    // child.
    QTest::newRow("text ends early") << docInfo() << "<DocInfo><UsableForZep>true</UsableForZep><Pages>2</Pages>"
                                     << QStringLiteral("Unable to parse XML: Premature end of document.");
    QTest::newRow("not well-formed") << docInfo() << "<DocInfo><Pages>2</Page></DocInfo>"
                                     << QStringLiteral("Unable to parse XML: Opening and ending tag mismatch.");

    // A page needs Name and Data but not DocId, so the last row of this group accepts an empty
    // DocId.
    const PartReader page = document("Page", false, true);
    QTest::newRow("page") << page << "<Page><Name>n</Name><Data>AQI=</Data></Page>" << QString();
    QTest::newRow("page without Name, Data") << page << "<Page><DocId>d</DocId></Page>" << invalid("Name");
    QTest::newRow("page without Data") << page << "<Page><Name>n</Name></Page>" << invalid("Data");
    QTest::newRow("page empty Name") << page << "<Page><Name/><Data>AQI=</Data></Page>" << invalid("Name");
    // None of these characters is a base64 digit, so nothing is decoded, and required data without
    // bytes is treated as missing.
    QTest::newRow("page Data outside the alphabet")
        << page << "<Page><Name>n</Name><Data>!!**</Data></Page>" << invalid("Data");
    QTest::newRow("page empty DocId") << page << "<Page><DocId/><Name>n</Name><Data>AQI=</Data></Page>" << QString();

    // The reverse of a page: DocId is needed, Name and Data are not. The same undecodable Data and
    // an empty Name are accepted below.
    const PartReader signedDoc = document("Document", true, false);
    QTest::newRow("signed document id only") << signedDoc << "<Document><DocId>d</DocId></Document>" << QString();
    QTest::newRow("signed document without DocId")
        << signedDoc << "<Document><Name>n</Name></Document>" << invalid("DocId");
    QTest::newRow("signed document empty DocId")
        << signedDoc << "<Document><DocId></DocId></Document>" << invalid("DocId");
    QTest::newRow("signed document Data outside the alphabet")
        << signedDoc << "<Document><DocId>d</DocId><Name/><Data>!!**</Data></Document>" << QString();
    // With neither requirement set, an element without children is a valid record.
    QTest::newRow("external signature empty")
        << document("ExternalSignature", false, false) << "<ExternalSignature/>" << QString();

    // The DocId of the external signature does not stand in for the missing Document.
    QTest::newRow("SignedDocument without Document")
        << signedDocument() << "<SignedDocument><ExternalSignature><DocId>e</DocId></ExternalSignature></SignedDocument>"
        << invalid("Document");
    // Document is present here, so the message comes from inside it and names DocId.
    QTest::newRow("SignedDocument Document without DocId")
        << signedDocument() << "<SignedDocument><Document/></SignedDocument>" << invalid("DocId");

    QTest::newRow("SignInitOutput")
        << signInitOutput()
        << "<SignInitOutput><SignatureAlgorithmOID>1.2</SignatureAlgorithmOID><DataToSign>0a1B</DataToSign>"
           "</SignInitOutput>"
        << QString();
    // No hex digits means no bytes. The absent algorithm is not mentioned, since DataToSign is
    // reported first.
    QTest::newRow("DataToSign without hex digits")
        << signInitOutput() << "<SignInitOutput><DataToSign>zz</DataToSign></SignInitOutput>" << invalid("DataToSign");
    QTest::newRow("SignInitOutput without both")
        << signInitOutput() << "<SignInitOutput/>" << invalid("DataToSign");
    // The text 00 is one zero byte and a proper value: what counts is whether there are bytes, not
    // what they are. So the missing algorithm is the one reported.
    QTest::newRow("SignInitOutput without oid")
        << signInitOutput() << "<SignInitOutput><DataToSign>00</DataToSign></SignInitOutput>"
        << invalid("SignatureAlgorithmOID");
    QTest::newRow("SignInitOutput empty oid")
        << signInitOutput()
        << "<SignInitOutput><DataToSign>00</DataToSign><SignatureAlgorithmOID/></SignInitOutput>"
        << invalid("SignatureAlgorithmOID");
    // clang-format on
}

// Rows that must read have an empty message, which is also what readFailure returns when nothing
// is thrown.
void ResponseRecordsTest::faults()
{
    QFETCH(PartReader, read);
    QFETCH(QString, xml);
    QFETCH(QString, message);
    QCOMPARE(readFailure(read, xml), message);
}

// DocId occurs twice and the later d2 replaces d1 without an error. The XML comment between the
// children is passed over.
void ResponseRecordsTest::provingDataValues()
{
    const auto pd = readFirstElement<ProvingData>(
        QStringLiteral("<ProvingData><DocId>d1</DocId><!-- c --><HashOid>2.16.840.1.101.3.4.2.1</HashOid>"
                       "<HashValue>q83v</HashValue><DocId>d2</DocId></ProvingData>"),
        [](ProvingData& r, QXmlStreamReader* x) { r.deserialize(x); });
    QCOMPARE(pd.docId, QStringLiteral("d2"));
    QCOMPARE(pd.hashOid, QStringLiteral("2.16.840.1.101.3.4.2.1"));
    QCOMPARE(pd.hashValue, QStringLiteral("q83v"));
    QVERIFY(pd.isComplete());
}

// Items end with the same tag name as the list around them, so the reader must tell the end of an
// item from the end of the list. Stopping too early would lose b; stopping too late would swallow
// Next.
void ResponseRecordsTest::listAppendsAndStopsAtItsEnd()
{
    QXmlStreamReader reader(QStringLiteral(
        "<r><ProvingData><ProvingData><DocId>a</DocId><HashOid>o</HashOid><HashValue>1</HashValue></ProvingData>"
        "<ProvingData><HashValue>2</HashValue><HashOid>o</HashOid><DocId>b</DocId></ProvingData></ProvingData>"
        "<Next/></r>"));
    // The first call enters r, the second the outer ProvingData, which is where deserializeList
    // expects to start.
    reader.readNextStartElement();
    reader.readNextStartElement();
    // An item is already in the list to show that reading appends: held stays at index 0, and a
    // and b follow, which makes three.
    QList<ProvingData> items{ProvingData{QStringLiteral("held"), QStringLiteral("o"), QStringLiteral("0")}};
    ProvingData::deserializeList(&reader, &items);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].docId, QStringLiteral("held"));
    QCOMPARE(items[1].docId, QStringLiteral("a"));
    QCOMPARE(items[2].docId, QStringLiteral("b"));
    QCOMPARE(items[2].hashValue, QStringLiteral("2"));
    // Works only if the reader was left at the end tag of the list, because the search for the
    // next start tag goes on from there.
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name(), QLatin1String("Next"));
}

void ResponseRecordsTest::rejectedPagesStayInRecord_data()
{
    // clang-format off
    QTest::addColumn<QString>("pages");
    // The number found in the record after the failed read. -3 is a valid integer and is stored
    // before its range is checked; abc and 2147483648 cannot be converted to an int and leave 0.
    QTest::addColumn<int>("held");
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("-3") << "-3" << -3;
    QTest::newRow("abc") << "abc" << 0;
    QTest::newRow("beyond 32 bits") << "2147483648" << 0;
    // clang-format on
}

void ResponseRecordsTest::rejectedPagesStayInRecord()
{
    QFETCH(QString, pages);
    QFETCH(int, held);
    QXmlStreamReader reader(info(QStringLiteral("true"), pages));
    enterFirstElement(&reader);
    DocInfo record;
    // Seven differs from every held value in the table, so a read that left the field alone would
    // be noticed.
    record.pages = 7;
    QVERIFY_THROWS_EXCEPTION(AppException, record.deserialize(&reader));
    QCOMPARE(record.pages, held);
}

void ResponseRecordsTest::documentValues()
{
    // The line break inside the base64 text is skipped, so AQI= gives the bytes 1 and 2. The name
    // keeps its outer spaces, and the absent DocId, not required for a page, stays empty.
    const auto page = readFirstElement<Document>(
        QStringLiteral("<Page><Data>AQ\nI=</Data><Name> p 1 </Name></Page>"),
        [](Document& r, QXmlStreamReader* x) { r.deserialize(x, QStringLiteral("Page"), false, true); });
    QCOMPARE(page.data, QByteArray("\x01\x02"));
    QCOMPARE(page.name, QStringLiteral(" p 1 "));
    QVERIFY(page.docId.isEmpty());

    // Shows that TRUE is stored as true and that the later of two ContentType elements wins.
    const auto info = readFirstElement<DocInfo>(
        QStringLiteral("<DocInfo><UsableForZep>TRUE</UsableForZep><ContentType>a</ContentType><Pages>12</Pages>"
                       "<ContentType>text/xml</ContentType></DocInfo>"),
        [](DocInfo& r, QXmlStreamReader* x) { r.deserialize(x); });
    QCOMPARE(info.usableForZep, true);
    QCOMPARE(info.contentType, QStringLiteral("text/xml"));
    QCOMPARE(info.pages, 12);
}

void ResponseRecordsTest::signedDocumentValues()
{
    const auto read = [](SignedDocument& r, QXmlStreamReader* x) { r.deserialize(x); };
    const auto plain = readFirstElement<SignedDocument>(
        QStringLiteral("<SignedDocument><Document><DocId>s1</DocId><Data>!!</Data></Document></SignedDocument>"), read);
    QCOMPARE(plain.document.docId, QStringLiteral("s1"));
    // Two exclamation marks decode to nothing, which is accepted because a signed document does
    // not need data.
    QVERIFY(plain.document.data.isEmpty());
    QVERIFY(!plain.externalSignature);

    // A record read again changes only what the later element holds; a later external signature
    // replaces the earlier one as a whole.
    const auto twice = readFirstElement<SignedDocument>(
        QStringLiteral("<SignedDocument><Document><DocId>s1</DocId><Name>first</Name></Document>"
                       "<ExternalSignature><Name>e1</Name><Data>AQ==</Data></ExternalSignature>"
                       "<Document><DocId>s2</DocId></Document>"
                       "<ExternalSignature><DocId>e2</DocId></ExternalSignature></SignedDocument>"),
        read);
    // Both Document elements go into one record: the second brings s2 but no Name, so first is
    // kept. The external signature below behaves differently and loses the name and data of e1.
    QCOMPARE(twice.document.docId, QStringLiteral("s2"));
    QCOMPARE(twice.document.name, QStringLiteral("first"));
    QVERIFY(twice.externalSignature);
    QCOMPARE(twice.externalSignature->docId, QStringLiteral("e2"));
    QVERIFY(twice.externalSignature->name.isEmpty());
    QVERIFY(twice.externalSignature->data.isEmpty());
}

// The space between the hex digits is skipped and letter case does not matter, so 0a 1B gives the
// two bytes 0x0a and 0x1b.
void ResponseRecordsTest::signInitOutputValues()
{
    const auto output = readFirstElement<SignInitOutput>(
        QStringLiteral("<SignInitOutput><DataToSign>0a 1B</DataToSign>"
                       "<SignatureAlgorithmOID>1.2.840.113549.1.1.11</SignatureAlgorithmOID></SignInitOutput>"),
        [](SignInitOutput& r, QXmlStreamReader* x) { r.deserialize(x); });
    QCOMPARE(output.dataToSign, QByteArray("\x0a\x1b"));
    QCOMPARE(output.signatureAlgorithmOid, QStringLiteral("1.2.840.113549.1.1.11"));
}

// The three unequal cases each change the letter case of one field, so every field takes part in
// the comparison and case counts. A record is incomplete as soon as one value is empty, here the
// hash value.
void ResponseRecordsTest::provingDataEquality()
{
    const ProvingData a{QStringLiteral("d"), QStringLiteral("o"), QStringLiteral("v")};
    QVERIFY(a == (ProvingData{QStringLiteral("d"), QStringLiteral("o"), QStringLiteral("v")}));
    QVERIFY(a != (ProvingData{QStringLiteral("d"), QStringLiteral("o"), QStringLiteral("V")}));
    QVERIFY(a != (ProvingData{QStringLiteral("d"), QStringLiteral("O"), QStringLiteral("v")}));
    QVERIFY(a != (ProvingData{QStringLiteral("D"), QStringLiteral("o"), QStringLiteral("v")}));
    QVERIFY(!(ProvingData{QStringLiteral("d"), QStringLiteral("o"), QString()}).isComplete());
    QVERIFY(!ProvingData().isComplete());
}

// The include below brings in the meta-object code for the test class, which is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(ResponseRecordsTest)
#include "tst_responserecords.moc"
