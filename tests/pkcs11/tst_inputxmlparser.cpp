/*
 * Feeds whole request documents to PenvoraPkcs11InputXmlParser for four operation types and checks
 * the record it builds, or the message and the logged warnings of its refusal. The docs helpers
 * produce a request for the 2022 or 2026 version, and text replacement then alters it where a case
 * needs that. refusal() turns the outcome of a parse into a string, and refusalFor() chooses the
 * operation type from the name in a table row. The encoding test also redirects the process's
 * standard error to see that nothing is printed there directly.
 */
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/penvorapkcs11inputxmlparser.h"
#include "tests/pkcs11/messagecapture.h"
#include "tests/pkcs11/operationdocuments.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <unistd.h>

using docs::Version;

namespace {

// The message of the refusal, or a null string when a record was built.
template <typename T>
QString refusal(const QString& content)
{
    // The parser returns a record the caller owns; the smart pointer deletes it as soon as the
    // parse has succeeded. An exception of another type is not caught here and fails the test.
    try {
        std::unique_ptr<PenvoraPkcs11OperationData<T>> record(PenvoraPkcs11InputXmlParser<T>().parse(content));
        return QString();
    } catch (const AppException& e) {
        // QCOMPARE returns without a value on failure, so it cannot be used in a function that
        // returns a string. The mismatch is handed back as a text no row expects, and the caller's
        // comparison fails on it.
        if (e.getGeneralMessage() != AppException::defaultGeneralMessage())
            return QStringLiteral("wrong general message");
        return e.getMessage();
    }
}

// What is written to the process's standard error while it lives.
class StandardErrorCapture
{
public:
    // Redirects the file descriptor itself, so text from C libraries is caught as well as text
    // written through stdio. Flushing first sends what is already buffered to the old destination
    // and keeps it out of the capture.
    StandardErrorCapture()
    {
        std::fflush(stderr);
        if (_file.open()) {
            // The duplicate keeps the original destination open for restore(). While it is -1
            // there is nothing to undo.
            _saved = dup(STDERR_FILENO);
            dup2(_file.handle(), STDERR_FILENO);
        }
    }
    ~StandardErrorCapture() { restore(); }
    // A copy would hold the same saved descriptor, and both destructors would restore and close
    // it.
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Ends the capture and returns what was collected; later output goes to the original
    // destination again.
    QByteArray text()
    {
        restore();
        // The redirected descriptor shares its file position with the temporary file, so after
        // writing it stands at the end. Without the seek nothing would be read.
        _file.seek(0);
        return _file.readAll();
    }

private:
    void restore()
    {
        // Makes a second call do nothing, as happens when text() has restored the stream and the
        // destructor then runs.
        if (_saved < 0)
            return;
        // The flush has to come while the descriptor still points to the file, or the last
        // buffered text would appear on the real standard error.
        std::fflush(stderr);
        dup2(_saved, STDERR_FILENO);
        close(_saved);
        _saved = -1;
    }

    QTemporaryFile _file;
    int _saved = -1;
};

// Table rows carry the operation as text, while the parser needs it as a template argument, so the
// choice is made here. A name that matches none of the three comparisons is read as a certificate
// request operation.
QString refusalFor(const QString& body, const QString& content)
{
    if (body == QLatin1String("GetSlots"))
        return refusal<GetSlotsOperationData>(content);
    if (body == QLatin1String("GetCertificates"))
        return refusal<GetCertificatesOperationData>(content);
    if (body == QLatin1String("CreateObject"))
        return refusal<CreateObjectOperationData>(content);
    return refusal<GenerateCsrOperationData>(content);
}

}

class InputXmlParserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void records_data();
    void records();
    void earlierVersionWins_data();
    void earlierVersionWins();
    void refusals_data();
    void refusals();
    void declaredEncoding_data();
    void declaredEncoding();
};

void InputXmlParserTest::records_data()
{
    QTest::addColumn<int>("version");
    // The version travels through the table as an int and is cast back in the test body.
    for (const Version v : {Version::V2022, Version::V2026})
        QTest::newRow(qPrintable(docs::versionName(v))) << int(v);
}

void InputXmlParserTest::records()
{
    QFETCH(int, version);
    const auto v = Version(version);

    std::unique_ptr<PenvoraPkcs11OperationData<GetSlotsOperationData>> slotsRecord(
        PenvoraPkcs11InputXmlParser<GetSlotsOperationData>().parse(docs::request(v, docs::getSlots())));
    QCOMPARE(slotsRecord->nonce, docs::nonce());
    QCOMPARE(slotsRecord->xmlNamespace, docs::ns(v));
    QVERIFY(slotsRecord->operation != nullptr);
    QCOMPARE(slotsRecord->library->getLocations().size(), 2);
    // Vendor extensions must be missing in a 2022 record and present in a 2026 one, so one
    // comparison covers both rows.
    QCOMPARE(slotsRecord->library->getVendorExtensions().isNull(), v == Version::V2022);

    std::unique_ptr<PenvoraPkcs11OperationData<GetCertificatesOperationData>> certificates(
        PenvoraPkcs11InputXmlParser<GetCertificatesOperationData>().parse(docs::request(v, docs::getCertificates(v))));
    QCOMPARE(certificates->operation->getTokenSerialNumber(), QStringLiteral("0123456789ABCDEF"));
    QCOMPARE(certificates->xmlNamespace, docs::ns(v));

    std::unique_ptr<PenvoraPkcs11OperationData<CreateObjectOperationData>> create(
        PenvoraPkcs11InputXmlParser<CreateObjectOperationData>().parse(docs::request(v, docs::createObject(v))));
    QCOMPARE(create->operation->getObjectAttributes().size(), 5);

    std::unique_ptr<PenvoraPkcs11OperationData<GenerateCsrOperationData>> csr(
        PenvoraPkcs11InputXmlParser<GenerateCsrOperationData>().parse(docs::request(v, docs::generateCsr(v))));
    QCOMPARE(csr->operation->getPrivateKeyAttributes().size(), 3);
    QCOMPARE(csr->library->getPin2Name(), QStringLiteral("QPIN"));
}

void InputXmlParserTest::earlierVersionWins_data()
{
    // clang-format off
    QTest::addColumn<int>("document");
    QTest::addColumn<QString>("refusal");
    // A null string means that the document is accepted; the test body checks for that before it
    // parses again.
    QTest::newRow("2022 document naming 2026 in a comment") << int(Version::V2022) << QString();
    QTest::newRow("2026 document naming 2022 in a comment") << int(Version::V2026) << "Unsuccessful XML validation!";
    // clang-format on
}

void InputXmlParserTest::earlierVersionWins()
{
    QFETCH(int, document);
    // This local hides the function template of the same name, so the body goes through
    // refusalFor().
    QFETCH(QString, refusal);
    const auto v = Version(document);
    // The other version's namespace is placed in an XML comment, which changes no element. Only a
    // search through the raw text can be influenced by it.
    const QString other = docs::ns(v == Version::V2022 ? Version::V2026 : Version::V2022);
    const QString content = docs::replaced(docs::request(v, docs::getSlots()), QStringLiteral("<Nonce>"),
                                           QStringLiteral("<!-- ") + other + QStringLiteral(" --><Nonce>"));
    // A 2026 document is valid against its own schema (records), so its refusal shows the 2022 one was used.
    MessageCapture capture;
    QCOMPARE(refusalFor(QStringLiteral("GetSlots"), content), refusal);
    if (refusal.isNull()) {
        std::unique_ptr<PenvoraPkcs11OperationData<GetSlotsOperationData>> record(
            PenvoraPkcs11InputXmlParser<GetSlotsOperationData>().parse(content));
        QCOMPARE(record->xmlNamespace, OperationXmlNamespace::version20221229());
    }
}

void InputXmlParserTest::refusals_data()
{
    // clang-format off
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("content");
    // The lines expected in the log, in order. The last one is the message of the exception in
    // quotation marks, so refusals() checks the thrown message against it too.
    QTest::addColumn<QStringList>("warnings");

    const Version n = Version::V2026;
    const Version o = Version::V2022;
    const QString noBody = QStringLiteral("Unable to parse operation specific data!");
    QTest::newRow("no known namespace")
        << "GetSlots"
        << docs::replaced(docs::request(n, docs::getSlots()), docs::ns(n), QStringLiteral("urn:penvora:operation"))
        << QStringList {"\"Invalid XML namespace!\""};
    // One letter differs in case, which is enough: namespaces are compared exactly.
    QTest::newRow("namespace in other letter case")
        << "GetSlots" << docs::replaced(docs::request(n, docs::getSlots()), QStringLiteral("/Penvora/"),
                                        QStringLiteral("/penvora/"))
        << QStringList {"\"Invalid XML namespace!\""};
    QTest::newRow("schema violation") << "GetSlots" << docs::request(o, docs::getSlots(), QString(), QStringLiteral("short"))
                                      << QStringList {"Input XML is not valid!", "\"Unsuccessful XML validation!\""};
    // No schema warning is expected here. The document is valid, and it is the reader for the
    // wrong operation that stops at the element.
    QTest::newRow("GetCertificates request to the GetSlots reader")
        << "GetSlots" << docs::request(n, docs::getCertificates(n))
        << QStringList {"Unexpected element!", QLatin1Char('"') + noBody + QLatin1Char('"')};
    // The quotation marks show that this text is the exception's own message. In the neighbouring
    // rows the same words are a warning before a more general message.
    QTest::newRow("response document")
        << "GetSlots"
        << docs::response(o, QStringLiteral("<GetSlots><Slots/></GetSlots>"))
        << QStringList {"\"Unexpected element!\""};
    QTest::newRow("GetSlots with a child element")
        << "GetSlots"
        << docs::replaced(docs::request(n, docs::getSlots()), QStringLiteral("<GetSlots/>"),
                          QStringLiteral("<GetSlots><All/></GetSlots>"))
        << QStringList {"Unexpected element!", QLatin1Char('"') + noBody + QLatin1Char('"')};
    // The empty name passes the schema of this version, so the check in the library reader is what
    // refuses it.
    QTest::newRow("library refused after the schema")
        << "GetSlots"
        << docs::replaced(docs::request(o, docs::getSlots()), QStringLiteral(">QPIN<"), QStringLiteral("><"))
        << QStringList {"Pin2Name is null or empty!", "\"Unable to parse Pkcs11Library data!\""};
    // 4294967568 is 2^32 + 272. Cut to 32 bits it would be 272 again, the value it replaces, and
    // the request would wrongly pass.
    QTest::newRow("attribute type above 32 bits after good attributes")
        << "CreateObject"
        << docs::replaced(docs::request(n, docs::createObject(n)), QStringLiteral("<Attribute>272<"),
                          QStringLiteral("<Attribute>4294967568<"))
        << QStringList {"Attribute type is not a 32-bit unsigned number!", "Unable to parse a CK_ATTRIBUTE!",
                        QLatin1Char('"') + noBody + QLatin1Char('"')};
    QTest::newRow("2026 empty serial after both key lists")
        << "GenerateCsr"
        << docs::replaced(docs::request(n, docs::generateCsr(n)), QStringLiteral(">0123456789ABCDEF<"),
                          QStringLiteral("><"))
        << QStringList {"Token serial number is null or empty!", QLatin1Char('"') + noBody + QLatin1Char('"')};
    // 4294967297 is 2^32 + 1, which would turn into the original mechanism 1 if the upper bits
    // were dropped.
    QTest::newRow("mechanism above 32 bits")
        << "GenerateCsr"
        << docs::replaced(docs::request(o, docs::generateCsr(o)), QStringLiteral("<CsrSigningMechanism>1<"),
                          QStringLiteral("<CsrSigningMechanism>4294967297<"))
        << QStringList {"CsrSigningMechanism is not a 32-bit unsigned number!",
                        QLatin1Char('"') + noBody + QLatin1Char('"')};
    // clang-format on
}

void InputXmlParserTest::refusals()
{
    QFETCH(QString, body);
    QFETCH(QString, content);
    QFETCH(QStringList, warnings);
    MessageCapture capture;
    const QString message = refusalFor(body, content);
    QCOMPARE(QLatin1Char('"') + message + QLatin1Char('"'), warnings.last());
    // Schema violations come first with libxml2's own texts; otherwise the lines are exactly these.
    QStringList actual = capture.warnings();
    // Keeps just the last lines, as many as the row expects. With five captured and two expected,
    // mid(3) leaves the final two.
    if (warnings.first() == QLatin1String("Input XML is not valid!"))
        actual = actual.mid(actual.size() - warnings.size());
    QCOMPARE(actual, warnings);
}

// The schema check and the reader read the same characters: both take the text as UTF-8, and a
// declaration of another encoding, which would have the schema check decode the bytes otherwise,
// makes the request invalid.
void InputXmlParserTest::declaredEncoding_data()
{
    // clang-format off
    QTest::addColumn<QString>("declaration");
    QTest::addColumn<QString>("encoding"); // refused for it; empty: accepted
    QTest::newRow("UTF-8") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << "";
    QTest::newRow("utf-8 in lower case") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>" << "";
    QTest::newRow("none named") << "<?xml version=\"1.0\"?>" << "";
    // The declaration is replaced by nothing, so the document starts directly with its next
    // content.
    QTest::newRow("no declaration") << "" << "";
    QTest::newRow("UTF-16") << "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" << "UTF-16";
    QTest::newRow("UTF-7") << "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" << "UTF-7";
    QTest::newRow("ISO-8859-1") << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" << "ISO-8859-1";
    // clang-format on
}

void InputXmlParserTest::declaredEncoding()
{
    QFETCH(QString, declaration);
    QFETCH(QString, encoding);
    // "+AC8-" is "/" in UTF-7; "ü" and "ß" are two bytes each in UTF-8 and so two characters in ISO-8859-1
    const QString path = QStringLiteral("+AC8-opt+AC8-token+AC8-first.so");
    // Five characters, seven bytes in UTF-8. Decoded as ISO-8859-1 it would come back with seven
    // characters and fail the comparison at the end.
    const QString label = QStringLiteral("Grüße");
    const Version v = Version::V2026;
    QString content =
        docs::request(v, QStringLiteral("<GetCertificates>") + docs::token(v, QStringLiteral("0123456789ABCDEF"), label)
                             + QStringLiteral("</GetCertificates>"));
    content = docs::replaced(content, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), declaration);
    // Read as UTF-7 the new path would turn back into the one it replaces. Read as UTF-8 it stays
    // as typed, and that is what the record must contain.
    content = docs::replaced(content, QStringLiteral("/opt/token/first.so"), path);

    MessageCapture capture;
    // Has to start before the parse, since libxml2 prints errors to standard error when no handler
    // takes them. text() below also ends the redirection before the other checks run.
    StandardErrorCapture standardError;
    const QString message = refusalFor(QStringLiteral("GetCertificates"), content);
    QCOMPARE(QString::fromLocal8Bit(standardError.text()), QString());
    if (!encoding.isEmpty()) {
        QCOMPARE(message, QStringLiteral("Unsuccessful XML validation!"));
        // The encoding is reported first, then the request counts as invalid like one that breaks
        // the schema, and the exception's message comes last.
        QCOMPARE(capture.warnings(),
                 QStringList({QStringLiteral("Input XML declares the encoding %1; only UTF-8 is read").arg(encoding),
                              QStringLiteral("Input XML is not valid!"),
                              QStringLiteral("\"Unsuccessful XML validation!\"")}));
        return;
    }
    QVERIFY2(message.isNull(), qPrintable(message));
    // refusalFor() has already discarded its record, so the same content is parsed again to look
    // at the values.
    std::unique_ptr<PenvoraPkcs11OperationData<GetCertificatesOperationData>> record(
        PenvoraPkcs11InputXmlParser<GetCertificatesOperationData>().parse(content));
    // value(0) gives a default entry for an empty list, so a missing location fails the comparison
    // instead of reading out of range.
    QCOMPARE(record->library->getLocations().value(0).path, path);
    QCOMPARE(record->operation->getTokenLabel(), label);
}

QTEST_GUILESS_MAIN(InputXmlParserTest)
#include "tst_inputxmlparser.moc"
