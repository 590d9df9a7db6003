/*
 * Feeds XML fragments straight to Pkcs11OperationDataParser, with no schema validation in front,
 * and pins both the parsed result and the exact warnings. Refusal rows carry a routine name, a
 * fragment and the expected warnings; parseAny turns the name into the matching parser call. The
 * success tests check that the reader ends on the fragment's own end tag and then compare the
 * values read back through the getters. Fragments come from the docs helpers, often with one piece
 * of text replaced, so a search text here has to match what those helpers write, character for
 * character.
 */
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/OperationData/pkcs11librarydata.h"
#include "pkcs11/XmlParser/pkcs11operationdataparser.h"
#include "tests/pkcs11/messagecapture.h"
#include "tests/pkcs11/operationdocuments.h"

#include <QXmlStreamReader>
#include <QtTest>

#include <cstdlib>
#include <memory>

using docs::Version;

namespace {

// A reader on the start tag of the fragment's first element, as the request walk hands it over.
struct Positioned
{
    // The parser expects a reader that already stands on a start tag, so the first element is
    // entered here. Its name is copied into a QString because reader.name() changes as soon as the
    // reader moves on.
    explicit Positioned(const QString& fragment) : reader(fragment)
    {
        reader.readNextStartElement();
        element = reader.name().toString();
    }
    // Tells whether a parse consumed its element completely and went no further: after
    // <GetSlots>any text</GetSlots> the reader has to stand on </GetSlots>. The match is by name,
    // so a nested element of the same name would also satisfy it.
    bool atOwnEndTag() const { return reader.isEndElement() && reader.name() == element; }
    QXmlStreamReader reader;
    QString element;
};

// The type of out selects the parseOperationData overload. out is replaced whatever the verdict,
// and atEnd, when given, is filled in for refused fragments too.
template <typename T>
bool parseInto(const QString& fragment, std::unique_ptr<T>& out, bool* atEnd = nullptr)
{
    Positioned at(fragment);
    // Has to start as null: the parser refuses an output pointer that already points at something,
    // as argumentChecks shows.
    T* parsed = nullptr;
    const bool ok = Pkcs11OperationDataParser().parseOperationData(&at.reader, &parsed);
    // Ownership is taken before the verdict is looked at, so an object handed out together with a
    // failure would still be released. A null pointer just empties out.
    out.reset(parsed);
    if (atEnd)
        *atEnd = at.atOwnEndTag();
    return ok;
}

// Returns only the verdict and discards the parsed data. The reader made here serves the library
// and attribute branches; the others pass the fragment to parseInto, which positions a reader of
// its own.
bool parseAny(const QString& routine, const QString& fragment)
{
    const Pkcs11OperationDataParser parser;
    Positioned at(fragment);
    if (routine == QLatin1String("library")) {
        Pkcs11LibraryData* out = nullptr;
        const bool ok = parser.parseLibraryData(&at.reader, &out);
        // Deleting null does nothing, so a refused parse needs no separate branch.
        delete out;
        return ok;
    }
    if (routine == QLatin1String("attribute")) {
        // Zeroed so that pValue is null if the parser refuses before it stores a value; free then
        // has nothing to do.
        CK_ATTRIBUTE attribute{};
        const bool ok = parser.parseAttribute(&at.reader, &attribute, at.element);
        // The value buffer is released with free, not delete, so the parser has to allocate it
        // with the C allocator.
        std::free(attribute.pValue);
        return ok;
    }
    if (routine == QLatin1String("GetSlots")) {
        std::unique_ptr<GetSlotsOperationData> out;
        return parseInto(fragment, out);
    }
    if (routine == QLatin1String("GetCertificates")) {
        std::unique_ptr<GetCertificatesOperationData> out;
        return parseInto(fragment, out);
    }
    if (routine == QLatin1String("CreateObject")) {
        std::unique_ptr<CreateObjectOperationData> out;
        return parseInto(fragment, out);
    }
    // There is no check for an unknown name: whatever matched none of the branches above is parsed
    // as GenerateCsr. A misspelt routine in a row would therefore run against the wrong parser.
    std::unique_ptr<GenerateCsrOperationData> out;
    return parseInto(fragment, out);
}

// Shortens the rows below. The attribute type is passed as decimal text, because the rows also
// need values that are no valid number.
QString attr(const char* kind, const char* type, const char* value)
{
    return docs::attribute(QLatin1String(kind), QLatin1String(type), QLatin1String(value));
}

// Copies exactly ulValueLen bytes instead of stopping at a zero byte. A CK_ULONG of 1 consists
// mostly of zero bytes, and a comparison as a C string would lose them.
QByteArray valueOf(const CK_ATTRIBUTE& attribute)
{
    return QByteArray(static_cast<const char*>(attribute.pValue), int(attribute.ulValueLen));
}

}

// Qt Test calls the private slots by itself. A slot ending in _data fills the table for the slot
// of the same name, which then runs once per row.
class OperationDataParserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusals_data();
    void refusals();
    void argumentChecks();
    void libraryData_data();
    void libraryData();
    void tokenIdentification_data();
    void tokenIdentification();
    void getSlotsWithText();
    void createObject();
    void generateCsr_data();
    void generateCsr();
};

// Warnings are listed in the order they are logged, innermost cause first. Many rows damage a
// single spot of a complete document, so the expected list belongs to that one defect.
void OperationDataParserTest::refusals_data()
{
    // clang-format off
    QTest::addColumn<QString>("routine");
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QStringList>("warnings");

    const QString lib = docs::library(Version::V2026);
    const QString csr = docs::generateCsr(Version::V2026);
    const QString create = docs::createObject(Version::V2022);
    // Logged by the library level after the location level has named its own cause, so a bad
    // location produces two warnings.
    const QString noLocation = QStringLiteral("Unable to parse library Location!");

    QTest::newRow("library without Pin1Name")
        << "library" << docs::replaced(lib, QStringLiteral("<Pin1Name>PIN</Pin1Name>"), QString())
        << QStringList {"Pin1Name is null or empty!"};
    // An element that is present but empty is reported with the same kind of message as a missing
    // one.
    QTest::newRow("library empty Pin2Name")
        << "library" << docs::replaced(lib, QStringLiteral(">QPIN<"), QStringLiteral("><"))
        << QStringList {"Pin2Name is null or empty!"};
    // A missing boolean is an error of its own and does not default to false. An unrecognised word
    // in the same element is accepted as false, see libraryData.
    QTest::newRow("library without ShowPinForm")
        << "library" << docs::replaced(lib, QStringLiteral("<ShowPinForm>true</ShowPinForm>"), QString())
        << QStringList {"ShowPinFormParsed was not parsed!"};
    QTest::newRow("library without AllowManualSelection")
        << "library"
        << docs::replaced(lib, QStringLiteral("<AllowManualSelection>false</AllowManualSelection>"), QString())
        << QStringList {"AllowManualSelection was not parsed!"};
    // The other fields are filled in, so the empty list is the sole reason for the refusal.
    QTest::newRow("library without locations")
        << "library" << QStringLiteral("<Pkcs11Library><Locations/><Pin1Name>P</Pin1Name><Pin2Name>Q</Pin2Name>"
                                       "<ShowPinForm>true</ShowPinForm><AllowManualSelection>true"
                                       "</AllowManualSelection></Pkcs11Library>")
        << QStringList {"No library location parsed!"};
    // The word both belongs to the second location. One bad location refuses the whole library,
    // even though the first one was read without complaint.
    QTest::newRow("library unknown architecture")
        << "library" << docs::replaced(lib, QStringLiteral(">both<"), QStringLiteral(">arm<"))
        << QStringList {"Library Architecture was not parsed!", noLocation};
    QTest::newRow("library location without path")
        << "library" << docs::replaced(lib, QStringLiteral("<Path>/opt/token/first.so</Path>"), QString())
        << QStringList {"Location path is null or empty!", noLocation};
    // Parsing stops at the unknown element. Had it gone on to the final checks, warnings about
    // values not yet read, such as Pin1Name, would follow.
    QTest::newRow("library unknown element")
        << "library" << docs::replaced(lib, QStringLiteral("<Pin1Name>"), QStringLiteral("<Pin0Name/><Pin1Name>"))
        << QStringList {"Unexpected element!"};
    // Text inside a child element does not count as the value, so <Pin1Name><b>PIN</b></Pin1Name>
    // is treated as empty.
    QTest::newRow("library child in a value")
        << "library" << docs::replaced(lib, QStringLiteral(">PIN<"), QStringLiteral("><b>PIN</b><"))
        << QStringList {"Pin1Name is null or empty!"};

    QTest::newRow("attribute without type") << "attribute" << "<BoolAttribute><Value>true</Value></BoolAttribute>"
                                            << QStringList {"Attribute type was not parsed!"};
    QTest::newRow("attribute empty string") << "attribute" << attr("StringAttribute", "3", "")
                                            << QStringList {"AttributeValue is null or empty!"};
    // Attribute values are stricter than the library's booleans: a digit is refused here, while
    // ShowPinForm with the same digit is read as false. The first warning comes from converting
    // the value, the second from building the CK_ATTRIBUTE.
    QTest::newRow("attribute bool digit")
        << "attribute" << attr("BoolAttribute", "1", "1")
        << QStringList {"Attribute value is invalid", "Unable to create CK_ATTRIBUTE from BoolAttribute"};
    // Surrounding white space is not trimmed before the comparison.
    QTest::newRow("attribute bool with space")
        << "attribute" << attr("BoolAttribute", "1", " true")
        << QStringList {"Attribute value is invalid", "Unable to create CK_ATTRIBUTE from BoolAttribute"};
    // The element name alone decides how the value is converted, so an unknown name fails before
    // the value matters.
    QTest::newRow("attribute unknown kind")
        << "attribute" << attr("FloatAttribute", "1", "1.5")
        << QStringList {"Parent element name has an invalid value. Unable to determine the CK_ATTRIBUTE type!",
                        "Unable to create CK_ATTRIBUTE from FloatAttribute"};
    // 4294967296 is 2 to the power of 32, one more than the largest accepted type. The schema lets
    // this number through, as tst_operationschemas.cpp shows, so the parser has to stop it.
    QTest::newRow("attribute type above 32 bits") << "attribute" << attr("BoolAttribute", "4294967296", "true")
                                                  << QStringList {"Attribute type is not a 32-bit unsigned number!"};
    // Types are numbers only; the names of PKCS#11 constants are not looked up.
    QTest::newRow("attribute type not a number") << "attribute" << attr("BoolAttribute", "CKA_TOKEN", "true")
                                                 << QStringList {"Attribute type is not a 32-bit unsigned number!"};

    // The schema permits child elements in GetSlots, the parser does not. Plain text is accepted,
    // see getSlotsWithText.
    QTest::newRow("GetSlots with a child") << "GetSlots" << "<GetSlots><Filter/></GetSlots>"
                                           << QStringList {"Unexpected element!"};
    QTest::newRow("GetCertificates body to GetSlots") << "GetSlots" << docs::getCertificates(Version::V2022)
                                                      << QStringList {"Unexpected element!"};
    // The 2026 schema accepts an empty serial number when a label is given. The parser still
    // insists on the serial number.
    QTest::newRow("2026 empty serial with label")
        << "GetCertificates"
        << QStringLiteral("<GetCertificates>") + docs::token(Version::V2026, QString(""))
               + QStringLiteral("</GetCertificates>")
        << QStringList {"Token serial number is null or empty!"};
    QTest::newRow("SerialNumber outside TokenIdentification")
        << "GetCertificates" << "<GetCertificates><SerialNumber>1</SerialNumber></GetCertificates>"
        << QStringList {"Unexpected element!"};
    // Label is known only while TokenIdentification is open. This row makes sure that the inner
    // state ends with its end tag and does not leak into the rest of the operation.
    QTest::newRow("Label after TokenIdentification ended")
        << "GetCertificates"
        << "<GetCertificates><TokenIdentification><SerialNumber>1</SerialNumber></TokenIdentification>"
           "<Label>L</Label></GetCertificates>"
        << QStringList {"Unexpected element!"};

    QTest::newRow("CreateObject without attributes")
        << "CreateObject" << "<CreateObject><TokenSerialNumber>1</TokenSerialNumber><ObjectAttributes/></CreateObject>"
        << QStringList {"No object attribute was parsed!"};
    // Both the serial number and the attributes are missing, yet one warning is expected. That
    // fixes the order of the final checks: serial number first, then the list.
    QTest::newRow("CreateObject serial checked before the list")
        << "CreateObject" << "<CreateObject><ObjectAttributes/></CreateObject>"
        << QStringList {"Token serial number is null or empty!"};
    // Month 13 breaks the date after other attributes have already been collected. The failure is
    // reported on three levels: the conversion, the single attribute and the list.
    QTest::newRow("CreateObject bad attribute after good ones")
        << "CreateObject" << docs::replaced(create, QStringLiteral("2024-02-29"), QStringLiteral("2024-13-29"))
        << QStringList {"Unable to parse the dateTime!", "Unable to create CK_ATTRIBUTE from DateTimeAttribute",
                        "Unable to parse a CK_ATTRIBUTE!"};

    // Used as a search text, so order and values have to equal the private key list that
    // docs::generateCsr writes.
    const QString privateBlock = QStringLiteral("<PrivateKeyAttributes>") + attr("BoolAttribute", "264", "true")
        + attr("BoolAttribute", "2", "true") + attr("ByteArrayAttribute", "258", "0102")
        + QStringLiteral("</PrivateKeyAttributes>");
    // Attributes are sorted into the public or private list by the element around them. Outside
    // both there is no list to put them in, and the parser refuses instead of choosing one.
    QTest::newRow("csr attribute before any key list")
        << "GenerateCsr"
        << docs::replaced(csr, QStringLiteral("<GenerateKeyPairMechanism>"),
                          attr("BoolAttribute", "1", "true") + QStringLiteral("<GenerateKeyPairMechanism>"))
        << QStringList {"Key type was not specified for this CK_ATTRIBUTE!"};
    // The inner call empties the private list, the outer one removes the two public attributes.
    // Only the private list is reported, so it is checked first.
    QTest::newRow("csr both lists empty")
        << "GenerateCsr"
        << docs::replaced(docs::replaced(csr, privateBlock, QStringLiteral("<PrivateKeyAttributes/>")),
                          attr("UnsignedLongAttribute", "289", "2048") + attr("BoolAttribute", "266", "true"),
                          QString())
        << QStringList {"No private key attribute was parsed!"};
    QTest::newRow("csr public list empty")
        << "GenerateCsr"
        << docs::replaced(csr, attr("UnsignedLongAttribute", "289", "2048") + attr("BoolAttribute", "266", "true"),
                          QString())
        << QStringList {"No public key attribute was parsed!"};
    // CsrAttributes is optional in the schema, but the provider inside it is required by the
    // parser. The KovData that disappears with it causes no warning.
    QTest::newRow("csr without CsrAttributes")
        << "GenerateCsr"
        << docs::replaced(csr, QStringLiteral("<CsrAttributes><KovData/><EnrollmentCspProvider>Provider"
                                              "</EnrollmentCspProvider></CsrAttributes>"),
                          QString())
        << QStringList {"EnrollmentCspProvider is null or empty!"};
    QTest::newRow("csr empty subject")
        << "GenerateCsr"
        << docs::replaced(csr, QStringLiteral("3011310f300d06035504030c065369676e6572"), QString())
        << QStringList {"CsrSubject is null or empty!"};
    QTest::newRow("csr without CsrType")
        << "GenerateCsr" << docs::replaced(csr, QStringLiteral("<CsrType>PKCS10</CsrType>"), QString())
        << QStringList {"CsrType was not parsed!"};
    // Zero is a valid mechanism, the one the complete document uses. The parser therefore has to
    // remember whether the element was seen and cannot take 0 to mean missing.
    QTest::newRow("csr without key pair mechanism")
        << "GenerateCsr"
        << docs::replaced(csr, QStringLiteral("<GenerateKeyPairMechanism>0</GenerateKeyPairMechanism>"), QString())
        << QStringList {"GenerateKeyPairMechanism was not parsed!"};
    QTest::newRow("csr without digest mechanism")
        << "GenerateCsr" << docs::replaced(csr, QStringLiteral("<CsrDigestMechanism>592</CsrDigestMechanism>"), QString())
        << QStringList {"CsrDigestMechanism was not parsed!"};
    QTest::newRow("csr without signing mechanism")
        << "GenerateCsr" << docs::replaced(csr, QStringLiteral("<CsrSigningMechanism>1</CsrSigningMechanism>"), QString())
        << QStringList {"CsrSigningMechanism was not parsed!"};
    // 4294967888 is 4294967296 + 592. Cut down to 32 bits it would become 592 again, the valid
    // digest mechanism of the original document, and the error would pass unnoticed.
    QTest::newRow("csr mechanism above 32 bits")
        << "GenerateCsr"
        << docs::replaced(csr, QStringLiteral(">592<"), QStringLiteral(">4294967888<"))
        << QStringList {"CsrDigestMechanism is not a 32-bit unsigned number!"};
    QTest::newRow("csr key pair mechanism not a number")
        << "GenerateCsr"
        << docs::replaced(csr, QStringLiteral("<GenerateKeyPairMechanism>0<"), QStringLiteral("<GenerateKeyPairMechanism>RSA<"))
        << QStringList {"GenerateKeyPairMechanism is not a 32-bit unsigned number!"};
    QTest::newRow("csr unexpected element after attributes were read")
        << "GenerateCsr" << docs::replaced(csr, QStringLiteral("<CsrType>"), QStringLiteral("<CsrVersion/><CsrType>"))
        << QStringList {"Unexpected element!"};
    // clang-format on
}

void OperationDataParserTest::refusals()
{
    QFETCH(QString, routine);
    QFETCH(QString, fragment);
    QFETCH(QStringList, warnings);
    // Has to exist before the parser is called, since the warnings are read from it afterwards.
    MessageCapture capture;
    QVERIFY(!parseAny(routine, fragment));
    // The whole list is compared, so an additional or repeated warning fails the row just like a
    // missing one.
    QCOMPARE(capture.warnings(), warnings);
}

// Bad arguments have to be refused before anything is read or written. The fourteen calls share
// one capture, and each adds exactly one warning, in call order.
void OperationDataParserTest::argumentChecks()
{
    const Pkcs11OperationDataParser parser;
    QXmlStreamReader reader(QStringLiteral("<a/>"));
    MessageCapture capture;

    Pkcs11LibraryData* library = nullptr;
    // Stands for an output pointer that is already in use. It is an address only, not a library
    // object, and must not be dereferenced or deleted; the comparison below checks that the parser
    // left it alone.
    auto* taken = reinterpret_cast<Pkcs11LibraryData*>(&reader);
    QVERIFY(!parser.parseLibraryData(nullptr, &library));
    QVERIFY(!parser.parseLibraryData(&reader, nullptr));
    QVERIFY(!parser.parseLibraryData(&reader, &taken));
    QCOMPARE(taken, reinterpret_cast<Pkcs11LibraryData*>(&reader));
    // With both arguments null only the reader is reported, which shows that it is checked first.
    QVERIFY(!parser.parseLocation(nullptr, nullptr));
    QVERIFY(!parser.parseLocation(&reader, nullptr));
    CK_ATTRIBUTE attribute{};
    QVERIFY(!parser.parseAttribute(nullptr, &attribute, QStringLiteral("BoolAttribute")));
    QVERIFY(!parser.parseAttribute(&reader, nullptr, QStringLiteral("BoolAttribute")));
    QVERIFY(!parser.parseAttribute(&reader, &attribute, QString()));
    GetSlotsOperationData* slotsOut = nullptr;
    QVERIFY(!parser.parseOperationData(nullptr, &slotsOut));
    // The cast selects the overload; a bare nullptr would fit several of them.
    QVERIFY(!parser.parseOperationData(&reader, static_cast<GetCertificatesOperationData**>(nullptr)));
    auto* takenSlots = reinterpret_cast<GetSlotsOperationData*>(&reader);
    QVERIFY(!parser.parseOperationData(&reader, &takenSlots));
    auto* takenCsr = reinterpret_cast<GenerateCsrOperationData*>(&reader);
    QVERIFY(!parser.parseOperationData(&reader, &takenCsr));
    QVERIFY(!parser.parseOperationData(&reader, static_cast<CreateObjectOperationData**>(nullptr)));
    QVERIFY(!parser.parseOperationData(nullptr, static_cast<GenerateCsrOperationData**>(nullptr)));

    // The wording differs between routines: parseLocation and the GetSlots and GetCertificates
    // overloads say NULL, the others nullptr. The texts are compared literally, so unifying them
    // in the parser means changing this list.
    QCOMPARE(capture.warnings(),
             (QStringList{"QXmlStreamReader is nullptr!", "Output pointer to pointer is nullptr!",
                          "Dereferenced output pointer to pointer is not nullptr!", "QXmlStreamReader is NULL!",
                          "Location output parameter is NULL!", "QXmlStreamReader is nullptr!",
                          "CK_ATTRIBUTE output parameter is nullptr!",
                          "Parent element name is null or empty. Unable to determine the CK_ATTRIBUTE type!",
                          "QXmlStreamReader is NULL!", "Output pointer to pointer is NULL!",
                          "Dereferenced output pointer to pointer is not NULL!",
                          "Dereferenced output pointer to pointer is not nullptr!",
                          "Output pointer to pointer is nullptr!", "QXmlStreamReader is nullptr!"}));
    // NoToken means that nothing was ever read: the refused calls left the reader at its start.
    QVERIFY(reader.tokenType() == QXmlStreamReader::NoToken);
}

// Only the exact word true gives true. The other spellings do not fail the parse; they are read as
// false.
void OperationDataParserTest::libraryData_data()
{
    // clang-format off
    QTest::addColumn<QString>("showPinForm");
    QTest::addColumn<bool>("read");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("digit 1") << "1" << false;
    QTest::newRow("TRUE") << "TRUE" << false;
    QTest::newRow("space before true") << " true" << false;
    // clang-format on
}

void OperationDataParserTest::libraryData()
{
    QFETCH(QString, showPinForm);
    QFETCH(bool, read);
    for (const Version v : {Version::V2022, Version::V2026}) {
        // The search text includes the start tag, so the change reaches ShowPinForm and no other
        // boolean.
        Positioned at(docs::replaced(docs::library(v), QStringLiteral("<ShowPinForm>true"),
                                     QStringLiteral("<ShowPinForm>") + showPinForm));
        Pkcs11LibraryData* out = nullptr;
        QVERIFY(Pkcs11OperationDataParser().parseLibraryData(&at.reader, &out));
        // Owned from here on, because a failing check below returns from the function at once and
        // would leak the raw pointer.
        std::unique_ptr<Pkcs11LibraryData> library(out);
        QVERIFY(at.atOwnEndTag());
        QCOMPARE(library->getShowPinForm(), read);
        QCOMPARE(library->getAllowManualSelection(), false);
        QCOMPARE(library->getPin1Name(), QStringLiteral("PIN"));
        QCOMPARE(library->getPin2Name(), QStringLiteral("QPIN"));
        const QList<Location> locations = library->getLocations();
        QCOMPARE(locations.size(), 2);
        QCOMPARE(locations.at(0).path, QStringLiteral("/opt/token/first.so"));
        // The stored codes are 2 for x64, the architecture of the first location, and 0 for both,
        // that of the second.
        QCOMPARE(locations.at(0).architecture, 2);
        QCOMPARE(locations.at(1).architecture, 0);
        // The 2022 format has no VendorExtensions. isNull is stricter than isEmpty: the value must
        // never have been set, not merely be blank.
        if (v == Version::V2022)
            QVERIFY(library->getVendorExtensions().isNull());
        else
            QCOMPARE(library->getVendorExtensions(), QStringLiteral("Monet+ ProID+Q"));
    }
}

// The 2022 format carries a bare serial number, the 2026 format a TokenIdentification with serial
// number and label. An empty label is accepted, unlike an empty serial number.
void OperationDataParserTest::tokenIdentification_data()
{
    // clang-format off
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("label");
    QTest::newRow("2022") << docs::getCertificates(Version::V2022) << "";
    QTest::newRow("2026") << docs::getCertificates(Version::V2026) << "Signing token";
    QTest::newRow("2026 empty label")
        << QStringLiteral("<GetCertificates>") + docs::token(Version::V2026, QStringLiteral("0123456789ABCDEF"), "")
               + QStringLiteral("</GetCertificates>")
        << "";
    // clang-format on
}

void OperationDataParserTest::tokenIdentification()
{
    QFETCH(QString, operation);
    QFETCH(QString, label);
    std::unique_ptr<GetCertificatesOperationData> out;
    bool atEnd = false;
    QVERIFY(parseInto(operation, out, &atEnd));
    QVERIFY(atEnd);
    QCOMPARE(out->getTokenSerialNumber(), QStringLiteral("0123456789ABCDEF"));
    // QString treats null and empty as equal here, so a label that was never set matches the empty
    // text of the 2022 row.
    QCOMPARE(out->getTokenLabel(), label);
}

// Character data inside GetSlots is skipped without an error, and the reader still has to arrive
// at the end tag.
void OperationDataParserTest::getSlotsWithText()
{
    std::unique_ptr<GetSlotsOperationData> out;
    bool atEnd = false;
    QVERIFY(parseInto(QStringLiteral("<GetSlots>any text</GetSlots>"), out, &atEnd));
    QVERIFY(out && atEnd);
}

// Covers the five value kinds in one list and checks how each is laid out in memory, not just that
// it was read.
void OperationDataParserTest::createObject()
{
    std::unique_ptr<CreateObjectOperationData> out;
    bool atEnd = false;
    QVERIFY(parseInto(docs::createObject(Version::V2026), out, &atEnd));
    QVERIFY(atEnd);
    QCOMPARE(out->getTokenSerialNumber(), QStringLiteral("0123456789ABCDEF"));
    QCOMPARE(out->getTokenLabel(), QStringLiteral("Signing token"));
    const QList<CK_ATTRIBUTE> list = out->getObjectAttributes();
    QCOMPARE(list.size(), 5);
    // Compared through the bytes of a local CK_ULONG, because the size and byte order of that type
    // depend on the platform.
    const CK_ULONG one = 1;
    QCOMPARE(list.at(0).type, CK_ATTRIBUTE_TYPE(0));
    QCOMPARE(valueOf(list.at(0)), QByteArray(reinterpret_cast<const char*>(&one), sizeof(one)));
    QCOMPARE(valueOf(list.at(1)), QByteArray("\x01"));
    QCOMPARE(list.at(2).type, CK_ATTRIBUTE_TYPE(3));
    // The length covers the nine characters only. A stored terminating zero would make it ten and
    // fail here.
    QCOMPARE(valueOf(list.at(2)), QByteArray("Key label"));
    QCOMPARE(valueOf(list.at(3)), QByteArray::fromHex("30030a0b0c"));
    QCOMPARE(list.at(4).type, CK_ATTRIBUTE_TYPE(272));
    // The date is kept as eight digits, year, month and day, and the time is dropped. The source
    // value is 23:59:59Z, so a conversion to a local time east of UTC would give 1 March instead.
    QCOMPARE(valueOf(list.at(4)), QByteArray("20240229"));
}

void OperationDataParserTest::generateCsr_data()
{
    // clang-format off
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("kovData");
    QTest::addColumn<QString>("label");
    const QString csr = docs::generateCsr(Version::V2022);
    QTest::newRow("2022 with KovData") << csr << true << "";
    // KovData has no content; its presence alone means true, so removing the empty element has to
    // give false.
    QTest::newRow("2026 without KovData")
        << docs::replaced(docs::generateCsr(Version::V2026), QStringLiteral("<KovData/>"), QString()) << false
        << "Signing token";
    // Exchanges the two element names through the placeholder Swap, since a direct replacement
    // would give both lists the same name. Leaving out the opening bracket lets one search text
    // match start and end tags alike. The copy is needed because replace changes the string in
    // place.
    QTest::newRow("key lists swapped")
        << QString(csr)
               .replace(QStringLiteral("PublicKeyAttributes>"), QStringLiteral("Swap>"))
               .replace(QStringLiteral("PrivateKeyAttributes>"), QStringLiteral("PublicKeyAttributes>"))
               .replace(QStringLiteral("Swap>"), QStringLiteral("PrivateKeyAttributes>"))
        << true << "";
    // clang-format on
}

void OperationDataParserTest::generateCsr()
{
    QFETCH(QString, operation);
    QFETCH(bool, kovData);
    QFETCH(QString, label);
    std::unique_ptr<GenerateCsrOperationData> out;
    bool atEnd = false;
    QVERIFY(parseInto(operation, out, &atEnd));
    QVERIFY(atEnd);
    QCOMPARE(out->getKovData(), kovData);
    QCOMPARE(out->getTokenLabel(), label);
    // The document holds 0, 592 and 1 for the three mechanisms; comparing with the named constants
    // shows that no two of them were mixed up.
    QCOMPARE(out->getGenerateKeyPairMechanism(), CK_MECHANISM_TYPE(CKM_RSA_PKCS_KEY_PAIR_GEN));
    QCOMPARE(out->getCsrDigestMechanism(), CK_MECHANISM_TYPE(CKM_SHA256));
    QCOMPARE(out->getCsrSigningMechanism(), CK_MECHANISM_TYPE(CKM_RSA_PKCS));
    QCOMPARE(out->getCsrSubject(), QStringLiteral("3011310f300d06035504030c065369676e6572"));
    QCOMPARE(out->getEnrollmentCspProvider(), QStringLiteral("Provider"));
    // The lists follow the element that opened them, wherever it stands.
    const bool swapped = QTest::currentDataTag() == QLatin1String("key lists swapped");
    // In the swapped row the attributes written for the public key arrive through the private
    // getter and the reverse. Exchanging the getters here lets the checks below serve both cases.
    const QList<CK_ATTRIBUTE> publicList = swapped ? out->getPrivateKeyAttributes() : out->getPublicKeyAttributes();
    const QList<CK_ATTRIBUTE> privateList = swapped ? out->getPublicKeyAttributes() : out->getPrivateKeyAttributes();
    QCOMPARE(publicList.size(), 2);
    QCOMPARE(publicList.at(0).type, CK_ATTRIBUTE_TYPE(CKA_MODULUS_BITS));
    QCOMPARE(privateList.size(), 3);
    QCOMPARE(privateList.at(2).type, CK_ATTRIBUTE_TYPE(CKA_ID));
    // The text 0102 is hexadecimal and becomes two bytes, not four characters.
    QCOMPARE(valueOf(privateList.at(2)), QByteArray("\x01\x02"));
}

// Needs no display, as only a QCoreApplication is created. The moc file has to be included because
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(OperationDataParserTest)
#include "tst_operationdataparser.moc"
