// Taking in one PKCS#11 operation request: Pkcs11OperationDataParser::validate, and the whole
// PenvoraPkcs11InputXmlParser::parse (validation, then the request record), against a bare libxml2
// xmlReadMemory + xmlSchemaValidateDoc of the same document with the same built-in schema. The bare
// side gets the document as UTF-8 bytes and the schema text from the library's resource, both read
// once; it is timed with the schema parsed once and kept, and with the schema parsed for every
// document as the library's validator does.
#include "bench/library/benchrun.h"
#include "core/cowner.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/penvorapkcs11inputxmlparser.h"
#include "tests/pkcs11/operationdocuments.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

using docs::Version;

namespace {

// Holds one schema both as text and in parsed form. Both public methods end in validateWith, so
// the two bare sides differ only in whether the schema is parsed again.
class BareValidator
{
public:
    explicit BareValidator(const QString& schemaResource)
    {
        QFile file(schemaResource);
        if (!file.open(QIODevice::ReadOnly))
            benchrun::fail(QStringLiteral("no schema resource ") + schemaResource);
        _schemaText = file.readAll();
        // Needs _schemaText filled first, since parseSchema reads it. A schema that does not parse
        // ends the run here, before anything is timed.
        _schema = parseSchema();
    }
    BareValidator(const BareValidator&) = delete;
    BareValidator& operator=(const BareValidator&) = delete;

    bool validate(const QByteArray& document) const { return validateWith(_schema.get(), document); }

    bool parseSchemaAndValidate(const QByteArray& document) const
    {
        // The temporary schema lives until the end of this statement, so the raw pointer stays
        // valid during validation, and freeing the schema counts in the measured time.
        return validateWith(parseSchema().get(), document);
    }

private:
    XmlSchemaPtr parseSchema() const
    {
        const XmlSchemaParserCtxtPtr context(
            xmlSchemaNewMemParserCtxt(_schemaText.constData(), int(_schemaText.size())));
        XmlSchemaPtr schema(context ? xmlSchemaParse(context.get()) : nullptr);
        if (!schema)
            benchrun::fail(QStringLiteral("the schema does not parse"));
        return schema;
    }

    // Gives true only for a result of 0. A document that is not well-formed leaves doc null, hence
    // context null, and gives false just as a schema violation or an internal libxml2 error does.
    static bool validateWith(xmlSchemaPtr schema, const QByteArray& document)
    {
        // The flags keep libxml2 from printing errors and warnings and from fetching anything over
        // the network.
        const XmlDocumentPtr doc(xmlReadMemory(document.constData(), int(document.size()), nullptr, nullptr,
                                               XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET));
        const XmlSchemaValidCtxtPtr context(doc ? xmlSchemaNewValidCtxt(schema) : nullptr);
        return context && xmlSchemaValidateDoc(context.get(), doc.get()) == 0;
    }

    QByteArray _schemaText;
    XmlSchemaPtr _schema;
};

// Each instantiation has the same plain signature, so requests with different record types fit one
// table. Building the parser and freeing the record are part of each measured call.
template <typename T>
void parseRequest(const QString& document)
{
    const std::unique_ptr<PenvoraPkcs11OperationData<T>> record(PenvoraPkcs11InputXmlParser<T>().parse(document));
    if (!record || record->nonce.isEmpty())
        benchrun::fail(QStringLiteral("no request record"));
}

struct Request
{
    QString name;
    Version version;
    QString document;
    // Must be instantiated with the record type that matches the operation in document.
    void (*parse)(const QString&);
};

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        // Declared first, so the log handler is in place for the set-up and is removed only after
        // everything below is destroyed.
        const benchrun::QuietLogging logging;
        const BareValidator bare2022(QStringLiteral(":/Schemas/PenvoraOperation-2022-12-29.xsd"));
        const BareValidator bare2026(QStringLiteral(":/Schemas/PenvoraOperation-2026-02-04.xsd"));

        const Request requests[] = {
            {QStringLiteral("GetSlots"), Version::V2026, docs::request(Version::V2026, docs::getSlots()),
             parseRequest<GetSlotsOperationData>},
            {QStringLiteral("GetCertificates"), Version::V2026,
             docs::request(Version::V2026, docs::getCertificates(Version::V2026)),
             parseRequest<GetCertificatesOperationData>},
            {QStringLiteral("CreateObject"), Version::V2026,
             docs::request(Version::V2026, docs::createObject(Version::V2026)),
             parseRequest<CreateObjectOperationData>},
            {QStringLiteral("GenerateCsr"), Version::V2026,
             docs::request(Version::V2026, docs::generateCsr(Version::V2026)), parseRequest<GenerateCsrOperationData>},
            {QStringLiteral("GenerateCsr"), Version::V2022,
             docs::request(Version::V2022, docs::generateCsr(Version::V2022)), parseRequest<GenerateCsrOperationData>},
        };
        for (const Request& request : requests) {
            const BareValidator& bare = request.version == Version::V2022 ? bare2022 : bare2026;
            const QString xmlNamespace = docs::ns(request.version);
            // Converted once, outside the timed calls, so the bare sides do not pay for it.
            const QByteArray utf8 = request.document.toUtf8();
            // Both validators must accept the document before timing starts; a rejection here
            // names the request.
            if (!Pkcs11OperationDataParser::validate(request.document, xmlNamespace) || !bare.validate(utf8))
                benchrun::fail(QStringLiteral("the request is not valid: ") + request.name);

            benchrun::Comparison comparison(QStringLiteral("Operation request %1, version %2, %3 bytes")
                                                .arg(request.name, docs::versionName(request.version))
                                                .arg(utf8.size()));
            const auto valid = [](bool isValid) {
                if (!isValid)
                    benchrun::fail(QStringLiteral("not valid"));
            };
            // These lambdas hold references to locals of this loop pass, which is enough because
            // run is called before the pass ends.
            const auto ours = [&] { valid(Pkcs11OperationDataParser::validate(request.document, xmlNamespace)); };
            const auto kept = [&] { valid(bare.validate(utf8)); };
            const auto each = [&] { valid(bare.parseSchemaAndValidate(utf8)); };
            const int validate = comparison.side(QStringLiteral("ours A: Pkcs11OperationDataParser::validate"), ours);
            const int parse = comparison.side(QStringLiteral("ours B: PenvoraPkcs11InputXmlParser::parse"),
                                              [&] { request.parse(request.document); });
            const int once =
                comparison.side(QStringLiteral("bare 1: xmlReadMemory + xmlSchemaValidateDoc, schema kept"), kept);
            const int perDocument =
                comparison.side(QStringLiteral("bare 2: the same, schema parsed per document"), each);
            // The library side comes first: medians of 30 us and 10 us print as "ours A / bare 1 =
            // 3.00", the names being the labels up to their first colon.
            comparison.ratio(validate, once);
            comparison.ratio(validate, perDocument);
            // parse also builds the record, which neither bare side does, so these two ratios
            // include that extra work.
            comparison.ratio(parse, once);
            comparison.ratio(parse, perDocument);
            // Sides and ratios are only stored until this call. If the slowest side takes 0.5 ms,
            // the default 0.05 s share gives 100 calls per side in each of 21 rounds, after a
            // warm-up of 25.
            comparison.run(options);
        }
    });
}
