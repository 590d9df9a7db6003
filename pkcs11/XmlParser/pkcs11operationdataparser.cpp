#include "pkcs11/XmlParser/pkcs11operationdataparser.h"

#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/OperationData/ckattributelist.h"
#include "pkcs11/XmlParser/OperationData/pkcs11librarydata.h"
#include "pkcs11/XmlParser/operationxmlnamespace.h"

#include "core/cowner.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xmlversion.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

void xmlValidationErrorHandler(void* userData, const xmlError* error);

void xmlValidationErrorHandler(void* userData, const xmlError* error)
{
    Q_UNUSED(userData)
    if (error != nullptr && error->message != nullptr)
        qWarning().noquote() << QString::fromUtf8(error->message);
}

namespace {

// libxml2 before 2.12 hands the structured error handler a non-const error.
#if LIBXML_VERSION >= 21200
void registeredErrorHandler(void* userData, const xmlError* error)
#else
void registeredErrorHandler(void* userData, xmlErrorPtr error)
#endif
{
    xmlValidationErrorHandler(userData, error);
}

// The built-in schemas cannot change while the process runs, so each is compiled once, at its first
// use, and shared: a compiled schema is only read while documents are validated, each with a
// validation context of its own. A failed compilation logs its warning and is tried again next time.
class CompiledSchema
{
public:
    explicit CompiledSchema(QString path) : _path(std::move(path)) { }

    xmlSchemaPtr get()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (!_schema)
            _schema = compile();
        return _schema.get();
    }

private:
    XmlSchemaPtr compile() const
    {
        QFile schemaFile(_path);
        if (!schemaFile.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "Unable to load XSD schema from resources:" << _path;
            return nullptr;
        }
        const QByteArray schemaText = schemaFile.readAll();
        const XmlSchemaParserCtxtPtr parserContext(
            xmlSchemaNewMemParserCtxt(schemaText.constData(), int(schemaText.size())));
        if (!parserContext) {
            qWarning() << "Unable to create XSD schema parser.";
            return nullptr;
        }
        XmlSchemaPtr schema(xmlSchemaParse(parserContext.get()));
        if (!schema)
            qWarning() << "Unable to parse XSD schema.";
        return schema;
    }

    const QString _path;
    std::mutex _mutex;
    XmlSchemaPtr _schema;
};

// libxml2's global state must be set up once before threads parse at the same time. The schema
// parser builds its table of built-in types lazily and without a lock, so two schemas compiled at
// once on two threads would both build it and one copy would leak; it is built here first.
void initializeLibxml2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSchemaInitTypes();
    });
}

// The request's reader takes the text as UTF-8 whatever its declaration says, and so does the schema
// check (libxml2 would otherwise decode the bytes as the declaration says and validate other
// characters than the reader reads): a declaration that names another encoding is refused.
bool declaresOtherEncodingThanUtf8(const QString& xml)
{
    QXmlStreamReader reader(xml);
    reader.readNext();
    const QStringView encoding = reader.documentEncoding();
    if (encoding.isEmpty() || encoding.compare(u"UTF-8", Qt::CaseInsensitive) == 0)
        return false;
    qWarning().noquote()
        << QStringLiteral("Input XML declares the encoding %1; only UTF-8 is read").arg(encoding.toString());
    return true;
}

// A condition a routine needs before it can answer, and the warning when it fails.
struct Requirement
{
    bool failed;
    const char* warning;
};

// Warns of the first failed requirement, in the order given; true when none failed.
bool allMet(std::initializer_list<Requirement> requirements)
{
    for (const Requirement& requirement : requirements) {
        if (requirement.failed) {
            qWarning() << requirement.warning;
            return false;
        }
    }
    return true;
}

bool argumentsMissing(QXmlStreamReader* reader, const void* output, const void* dereferenced, bool nullText)
{
    if (nullText)
        return !allMet({{reader == nullptr, "QXmlStreamReader is NULL!"},
                        {output == nullptr, "Output pointer to pointer is NULL!"},
                        {dereferenced != nullptr, "Dereferenced output pointer to pointer is not NULL!"}});
    return !allMet({{reader == nullptr, "QXmlStreamReader is nullptr!"},
                    {output == nullptr, "Output pointer to pointer is nullptr!"},
                    {dereferenced != nullptr, "Dereferenced output pointer to pointer is not nullptr!"}});
}

template <typename Out>
bool outputArgumentsMissing(QXmlStreamReader* reader, Out** out, bool nullText)
{
    return argumentsMissing(reader, out, out == nullptr ? nullptr : *out, nullText);
}

// Stores a new record through out; when it cannot be made, failure is logged and nothing is stored.
template <typename Record, typename... Args>
bool created(Record** out, const char* failure, Args&&... args)
{
    try {
        *out = new Record(std::forward<Args>(args)...);
    } catch (...) {
        qWarning() << failure;
        return false;
    }
    return true;
}

QString elementText(QXmlStreamReader* reader)
{
    return reader->readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

bool unexpectedElement()
{
    qWarning() << "Unexpected element!";
    return false;
}

// Reads tokens until a non-start token for which isEnd holds, the end of the input or a reader
// error. Every start element goes to onStart; false from it stops the reading and is returned.
template <typename OnStart, typename IsEnd>
bool readElements(QXmlStreamReader* reader, OnStart onStart, IsEnd isEnd)
{
    while (!reader->atEnd()) {
        if (reader->readNext() == QXmlStreamReader::StartElement) {
            if (!onStart(reader->name()))
                return false;
        } else if (isEnd(reader->name())) {
            break;
        }
    }
    return true;
}

// One element of a routine's body and what reading it does, with the reader on its start tag;
// false stops the reading.
struct Element
{
    QStringView name;
    std::function<bool(QXmlStreamReader*)> read;
};
using Elements = std::vector<Element>;

// As readElements, each start element read by its entry in the table, one of another name by other.
template <typename Other, typename IsEnd>
bool readElements(QXmlStreamReader* reader, const Elements& table, Other other, IsEnd isEnd)
{
    return readElements(
        reader,
        [&](QStringView name) {
            for (const Element& element : table) {
                if (element.name == name)
                    return element.read(reader);
            }
            return other(name);
        },
        isEnd);
}

// An element that only holds others: they are read on as the routine's own.
Element container(QStringView name)
{
    return {name, [](QXmlStreamReader*) { return true; }};
}

// An element whose presence alone counts; what it holds is read on as the routine's own.
Element marker(QStringView name, bool& present)
{
    return {name, [&present](QXmlStreamReader*) {
                present = true;
                return true;
            }};
}

// An element whose text is the value.
Element text(QStringView name, QString& value)
{
    return {name, [&value](QXmlStreamReader* reader) {
                value = elementText(reader);
                return true;
            }};
}

// A switch, on when its text is exactly "true".
Element flag(QStringView name, std::optional<bool>& value)
{
    return {name, [&value](QXmlStreamReader* reader) {
                value = elementText(reader) == QLatin1String("true");
                return true;
            }};
}

// A Cryptoki number, which must fit 32 bits; what names the number in the warning defaults to the
// element's name.
Element number(QStringView name, std::optional<CK_ULONG>& value, QStringView what = {})
{
    return {name, [what = what.isEmpty() ? name : what, &value](QXmlStreamReader* reader) {
                CK_ULONG read = 0;
                if (!CkAttributeParser::toUnsigned32(elementText(reader), &read)) {
                    qWarning().noquote() << what << "is not a 32-bit unsigned number!";
                    return false;
                }
                value = read;
                return true;
            }};
}

using AttributeConversion = bool (CkAttributeParser::*)(CK_ATTRIBUTE_TYPE, const QString&, CK_ATTRIBUTE*) const;

struct AttributeKind
{
    QStringView element;
    AttributeConversion convert;
};

// The attribute elements and how each turns its value text into a CK_ATTRIBUTE.
const AttributeKind kAttributeKinds[] = {
    {u"BoolAttribute", &CkAttributeParser::getAttributeBoolean},
    {u"StringAttribute", &CkAttributeParser::getAttributeString},
    {u"UnsignedLongAttribute", &CkAttributeParser::getAttributeUnsignedLong},
    {u"ByteArrayAttribute", &CkAttributeParser::getAttributeHexBinary},
    {u"DateTimeAttribute", &CkAttributeParser::getAttributeDate},
};

const AttributeKind* attributeKind(QStringView element)
{
    for (const AttributeKind& kind : kAttributeKinds) {
        if (kind.element == element)
            return &kind;
    }
    return nullptr;
}

struct ArchitectureName
{
    QStringView name;
    int code;
};

// The architecture codes of a module location.
const ArchitectureName kArchitectures[] = {{u"both", 0}, {u"x86", 1}, {u"x64", 2}};

// The attribute values read so far; freed unless a record took them over.
struct PendingAttributes
{
    PendingAttributes() = default;
    PendingAttributes(const PendingAttributes&) = delete;
    PendingAttributes& operator=(const PendingAttributes&) = delete;
    ~PendingAttributes() { freeAttributeValues(list); }
    void handedOver() { list.clear(); }
    QList<CK_ATTRIBUTE> list;
};

// The token identification of either version: "TokenSerialNumber", or "TokenIdentification" with
// "SerialNumber" and "Label".
struct TokenIdentification
{
    bool read(QXmlStreamReader* reader, QStringView name)
    {
        if (name == u"TokenSerialNumber") {
            serial = elementText(reader);
        } else if (name == u"TokenIdentification") {
            inIdentification = true;
        } else if (inIdentification && name == u"SerialNumber") {
            serial = elementText(reader);
        } else if (inIdentification && name == u"Label") {
            label = elementText(reader);
        } else {
            return false;
        }
        return true;
    }
    void seenEnd(QStringView name)
    {
        if (name == u"TokenIdentification")
            inIdentification = false;
    }

    QString serial = QLatin1String("");
    QString label = QLatin1String("");
    bool inIdentification = false;
};

// An element of an operation body that names no entry of the routine's table: an attribute goes into
// list, refused once read when no list is open yet; a token element into token; anything else is
// unexpected.
bool readBodyElement(const Pkcs11OperationDataParser& parser, QXmlStreamReader* reader, QStringView name,
                     TokenIdentification& token, PendingAttributes* list)
{
    if (!attributeKind(name))
        return token.read(reader, name) || unexpectedElement();
    CK_ATTRIBUTE attribute{};
    if (!parser.parseAttribute(reader, &attribute, name.toString())) {
        qWarning() << "Unable to parse a CK_ATTRIBUTE!";
        return false;
    }
    if (list == nullptr) {
        std::free(attribute.pValue);
        qWarning() << "Key type was not specified for this CK_ATTRIBUTE!";
        return false;
    }
    list->list.append(attribute);
    return true;
}

}

bool Pkcs11OperationDataParser::validate(const QString& xml, const QString& xmlNamespace)
{
    qDebug() << "Validation of input XML started";
    if (xml.isEmpty()) {
        qWarning() << "XML is null or empty!";
        return false;
    }
    if (xmlNamespace.isEmpty()) {
        qWarning() << "XML namespace is null or empty!";
        return false;
    }
    CompiledSchema* compiled = nullptr;
    if (xmlNamespace == OperationXmlNamespace::version20221229()) {
        static CompiledSchema schema2022(QStringLiteral(":/Schemas/PenvoraOperation-2022-12-29.xsd"));
        compiled = &schema2022;
    } else if (xmlNamespace == OperationXmlNamespace::version20260204()) {
        static CompiledSchema schema2026(QStringLiteral(":/Schemas/PenvoraOperation-2026-02-04.xsd"));
        compiled = &schema2026;
    } else {
        qWarning() << "Unable to find XSD schema for provided XML namespace!";
        return false;
    }

    if (declaresOtherEncodingThanUtf8(xml)) {
        qWarning() << "Input XML is not valid!";
        return false;
    }
    initializeLibxml2();
    const QByteArray document = xml.toUtf8();
    const XmlDocumentPtr doc(
        xmlReadMemory(document.constData(), int(document.size()), nullptr, "UTF-8",
                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC));
    if (!doc) {
        qWarning() << "Unable to load XML.";
        return false;
    }
    const xmlSchemaPtr schema = compiled->get();
    if (!schema)
        return false;
    const XmlSchemaValidCtxtPtr validContext(xmlSchemaNewValidCtxt(schema));
    if (!validContext) {
        qWarning() << "Unable to create XML validation context.";
        return false;
    }
    xmlSchemaSetValidStructuredErrors(validContext.get(), registeredErrorHandler, nullptr);

    const bool valid = xmlSchemaValidateDoc(validContext.get(), doc.get()) == 0;
    if (valid)
        qDebug() << "Validation of input XML was successful";
    else
        qWarning() << "Input XML is not valid!";

    return valid;
}

bool Pkcs11OperationDataParser::parseLibraryData(QXmlStreamReader* reader, Pkcs11LibraryData** out) const
{
    if (outputArgumentsMissing(reader, out, false))
        return false;
    QList<Location> locations;
    QString pin1Name;
    QString pin2Name;
    QString vendorExtensions;
    std::optional<bool> showPinForm;
    std::optional<bool> allowManualSelection;
    const Elements elements = {
        container(u"Locations"),
        {u"Location",
         [&](QXmlStreamReader*) {
             Location location;
             if (!parseLocation(reader, &location)) {
                 qWarning() << "Unable to parse library Location!";
                 return false;
             }
             locations.append(location);
             return true;
         }},
        text(u"Pin1Name", pin1Name),
        text(u"Pin2Name", pin2Name),
        flag(u"ShowPinForm", showPinForm),
        flag(u"AllowManualSelection", allowManualSelection),
        text(u"VendorExtensions", vendorExtensions),
    };
    if (!readElements(
            reader, elements, [](QStringView) { return unexpectedElement(); },
            [](QStringView name) { return name == u"Pkcs11Library"; }))
        return false;
    if (!allMet({{pin1Name.isEmpty(), "Pin1Name is null or empty!"},
                 {pin2Name.isEmpty(), "Pin2Name is null or empty!"},
                 {locations.isEmpty(), "No library location parsed!"},
                 {!allowManualSelection.has_value(), "AllowManualSelection was not parsed!"},
                 {!showPinForm.has_value(), "ShowPinFormParsed was not parsed!"}}))
        return false;
    return created(out, "Unable to create the library data instance!", locations, pin1Name, pin2Name, *showPinForm,
                   *allowManualSelection, vendorExtensions);
}

bool Pkcs11OperationDataParser::parseLocation(QXmlStreamReader* reader, Location* location) const
{
    if (!allMet({{reader == nullptr, "QXmlStreamReader is NULL!"},
                 {location == nullptr, "Location output parameter is NULL!"}}))
        return false;
    bool architectureSeen = false;
    const Elements elements = {
        text(u"Path", location->path),
        {u"Architecture",
         [&](QXmlStreamReader*) {
             const QString architecture = elementText(reader);
             for (const ArchitectureName& known : kArchitectures) {
                 if (architecture == known.name) {
                     location->architecture = known.code;
                     architectureSeen = true;
                 }
             }
             return true;
         }},
    };
    if (!readElements(
            reader, elements, [](QStringView) { return unexpectedElement(); },
            [](QStringView name) { return name == u"Location"; }))
        return false;
    return allMet({{!architectureSeen, "Library Architecture was not parsed!"},
                   {location->path.isEmpty(), "Location path is null or empty!"}});
}

bool Pkcs11OperationDataParser::parseAttribute(QXmlStreamReader* reader, CK_ATTRIBUTE* attribute,
                                               QString parentElementName) const
{
    if (!allMet({{reader == nullptr, "QXmlStreamReader is nullptr!"},
                 {attribute == nullptr, "CK_ATTRIBUTE output parameter is nullptr!"},
                 {parentElementName.isEmpty(),
                  "Parent element name is null or empty. Unable to determine the CK_ATTRIBUTE type!"}}))
        return false;
    std::optional<CK_ATTRIBUTE_TYPE> type;
    QString value = QLatin1String("");
    const Elements elements = {number(u"Attribute", type, u"Attribute type"), text(u"Value", value)};
    if (!readElements(
            reader, elements, [](QStringView) { return unexpectedElement(); },
            [](QStringView name) { return name != u"Value" && name != u"Attribute" && !name.isEmpty(); }))
        return false;
    if (!allMet({{!type.has_value(), "Attribute type was not parsed!"},
                 {value.isEmpty(), "AttributeValue is null or empty!"}}))
        return false;

    const AttributeKind* kind = attributeKind(parentElementName);
    if (kind == nullptr)
        qWarning() << "Parent element name has an invalid value. Unable to determine the CK_ATTRIBUTE type!";
    if (kind == nullptr || !(this->*kind->convert)(*type, value, attribute)) {
        qWarning().noquote() << "Unable to create CK_ATTRIBUTE from" << parentElementName;
        return false;
    }
    return true;
}

bool Pkcs11OperationDataParser::parseOperationData(QXmlStreamReader* reader, GetSlotsOperationData** out) const
{
    if (outputArgumentsMissing(reader, out, true))
        return false;
    const bool read = readElements(
        reader, [](QStringView) { return unexpectedElement(); }, [](QStringView name) { return name == u"GetSlots"; });
    return read && created(out, "Unable to create the operation data instance!");
}

bool Pkcs11OperationDataParser::parseOperationData(QXmlStreamReader* reader, GetCertificatesOperationData** out) const
{
    if (outputArgumentsMissing(reader, out, true))
        return false;
    TokenIdentification token;
    const bool read = readElements(
        reader, [&](QStringView name) { return token.read(reader, name) || unexpectedElement(); },
        [&](QStringView name) {
            token.seenEnd(name);
            return name == u"GetCertificates";
        });
    return read && allMet({{token.serial.isEmpty(), "Token serial number is null or empty!"}})
           && created(out, "Unable to create the operation data instance!", token.serial, token.label);
}

bool Pkcs11OperationDataParser::parseOperationData(QXmlStreamReader* reader, CreateObjectOperationData** out) const
{
    if (outputArgumentsMissing(reader, out, false))
        return false;
    TokenIdentification token;
    PendingAttributes attributes;
    const bool read = readElements(
        reader, {container(u"ObjectAttributes")},
        [&](QStringView name) { return readBodyElement(*this, reader, name, token, &attributes); },
        [&](QStringView name) {
            token.seenEnd(name);
            return name == u"CreateObject";
        });
    if (!read
        || !allMet({{token.serial.isEmpty(), "Token serial number is null or empty!"},
                    {attributes.list.isEmpty(), "No object attribute was parsed!"}})
        || !created(out, "Unable to create the operation data instance!", token.serial, token.label, attributes.list))
        return false;
    attributes.handedOver();
    return true;
}

bool Pkcs11OperationDataParser::parseOperationData(QXmlStreamReader* reader, GenerateCsrOperationData** out) const
{
    if (outputArgumentsMissing(reader, out, false))
        return false;
    TokenIdentification token;
    PendingAttributes publicAttributes;
    PendingAttributes privateAttributes;
    // The key list that the attributes read next go into; none before the first list opens.
    PendingAttributes* selected = nullptr;
    QString csrSubject;
    QString enrollmentCspProvider;
    std::optional<CK_MECHANISM_TYPE> generateKeyPairMechanism;
    std::optional<CK_MECHANISM_TYPE> csrDigestMechanism;
    std::optional<CK_MECHANISM_TYPE> csrSigningMechanism;
    bool csrTypeSeen = false;
    bool kovData = false;
    const Elements elements = {
        {u"PublicKeyAttributes",
         [&](QXmlStreamReader*) {
             selected = &publicAttributes;
             return true;
         }},
        {u"PrivateKeyAttributes",
         [&](QXmlStreamReader*) {
             selected = &privateAttributes;
             return true;
         }},
        number(u"GenerateKeyPairMechanism", generateKeyPairMechanism),
        {u"CsrType",
         [&](QXmlStreamReader*) {
             elementText(reader);
             csrTypeSeen = true;
             return true;
         }},
        text(u"CsrSubject", csrSubject),
        text(u"EnrollmentCspProvider", enrollmentCspProvider),
        container(u"CsrAttributes"),
        marker(u"KovData", kovData),
        number(u"CsrDigestMechanism", csrDigestMechanism),
        number(u"CsrSigningMechanism", csrSigningMechanism),
    };
    const bool read = readElements(
        reader, elements, [&](QStringView name) { return readBodyElement(*this, reader, name, token, selected); },
        [&](QStringView name) {
            token.seenEnd(name);
            return name == u"GenerateCsr";
        });
    if (!read
        || !allMet({{privateAttributes.list.isEmpty(), "No private key attribute was parsed!"},
                    {publicAttributes.list.isEmpty(), "No public key attribute was parsed!"},
                    {token.serial.isEmpty(), "Token serial number is null or empty!"},
                    {csrSubject.isEmpty(), "CsrSubject is null or empty!"},
                    {enrollmentCspProvider.isEmpty(), "EnrollmentCspProvider is null or empty!"},
                    {!csrTypeSeen, "CsrType was not parsed!"},
                    {!generateKeyPairMechanism.has_value(), "GenerateKeyPairMechanism was not parsed!"},
                    {!csrDigestMechanism.has_value(), "CsrDigestMechanism was not parsed!"},
                    {!csrSigningMechanism.has_value(), "CsrSigningMechanism was not parsed!"}})
        || !created(out, "Unable to create the operation data instance!", token.serial, token.label,
                    *generateKeyPairMechanism, *csrSigningMechanism, *csrDigestMechanism, PKCS10, csrSubject,
                    enrollmentCspProvider, privateAttributes.list, publicAttributes.list, kovData))
        return false;
    privateAttributes.handedOver();
    publicAttributes.handedOver();
    return true;
}
