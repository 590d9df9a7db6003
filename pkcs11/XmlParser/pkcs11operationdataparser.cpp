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
#include <mutex>
#include <utility>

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

bool argumentsMissing(QXmlStreamReader* reader, const void* output, const void* dereferenced, bool nullText)
{
    if (reader == nullptr) {
        if (nullText)
            qWarning() << "QXmlStreamReader is NULL!";
        else
            qWarning() << "QXmlStreamReader is nullptr!";
        return true;
    }
    if (output == nullptr) {
        if (nullText)
            qWarning() << "Output pointer to pointer is NULL!";
        else
            qWarning() << "Output pointer to pointer is nullptr!";
        return true;
    }
    if (dereferenced != nullptr) {
        if (nullText)
            qWarning() << "Dereferenced output pointer to pointer is not NULL!";
        else
            qWarning() << "Dereferenced output pointer to pointer is not nullptr!";
        return true;
    }
    return false;
}

template <typename Out>
bool outputArgumentsMissing(QXmlStreamReader* reader, Out** out, bool nullText)
{
    return argumentsMissing(reader, out, out == nullptr ? nullptr : *out, nullText);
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

bool isAttributeElement(QStringView name)
{
    return name == u"BoolAttribute" || name == u"StringAttribute" || name == u"UnsignedLongAttribute"
           || name == u"ByteArrayAttribute" || name == u"DateTimeAttribute";
}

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

bool readMechanism(QXmlStreamReader* reader, const char* name, CK_MECHANISM_TYPE* mechanism, bool* seen)
{
    CK_ULONG number = 0;
    if (!CkAttributeParser::toUnsigned32(elementText(reader), &number)) {
        qWarning().noquote() << name << "is not a 32-bit unsigned number!";
        return false;
    }
    *mechanism = number;
    *seen = true;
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
    bool showPinForm = false;
    bool showPinFormSeen = false;
    bool allowManualSelection = false;
    bool allowManualSelectionSeen = false;

    const bool read = readElements(
        reader,
        [&](QStringView name) {
            if (name == u"Locations")
                return true;
            if (name == u"Location") {
                Location location;
                if (!parseLocation(reader, &location)) {
                    qWarning() << "Unable to parse library Location!";
                    return false;
                }
                locations.append(location);
            } else if (name == u"Pin1Name") {
                pin1Name = elementText(reader);
            } else if (name == u"Pin2Name") {
                pin2Name = elementText(reader);
            } else if (name == u"ShowPinForm") {
                showPinForm = elementText(reader) == QLatin1String("true");
                showPinFormSeen = true;
            } else if (name == u"AllowManualSelection") {
                allowManualSelection = elementText(reader) == QLatin1String("true");
                allowManualSelectionSeen = true;
            } else if (name == u"VendorExtensions") {
                vendorExtensions = elementText(reader);
            } else {
                return unexpectedElement();
            }
            return true;
        },
        [](QStringView name) { return name == u"Pkcs11Library"; });
    if (!read)
        return false;

    if (pin1Name.isEmpty()) {
        qWarning() << "Pin1Name is null or empty!";
        return false;
    }
    if (pin2Name.isEmpty()) {
        qWarning() << "Pin2Name is null or empty!";
        return false;
    }
    if (locations.isEmpty()) {
        qWarning() << "No library location parsed!";
        return false;
    }
    if (!allowManualSelectionSeen) {
        qWarning() << "AllowManualSelection was not parsed!";
        return false;
    }
    if (!showPinFormSeen) {
        qWarning() << "ShowPinFormParsed was not parsed!";
        return false;
    }
    try {
        *out =
            new Pkcs11LibraryData(locations, pin1Name, pin2Name, showPinForm, allowManualSelection, vendorExtensions);
    } catch (...) {
        qWarning() << "Unable to create the library data instance!";
        return false;
    }
    return true;
}

bool Pkcs11OperationDataParser::parseLocation(QXmlStreamReader* reader, Location* location) const
{
    if (reader == nullptr) {
        qWarning() << "QXmlStreamReader is NULL!";
        return false;
    }
    if (location == nullptr) {
        qWarning() << "Location output parameter is NULL!";
        return false;
    }
    bool architectureSeen = false;
    const bool read = readElements(
        reader,
        [&](QStringView name) {
            if (name == u"Path") {
                location->path = elementText(reader);
            } else if (name == u"Architecture") {
                const QString architecture = elementText(reader);
                if (architecture == QLatin1String("x86")) {
                    location->architecture = 1;
                    architectureSeen = true;
                } else if (architecture == QLatin1String("x64")) {
                    location->architecture = 2;
                    architectureSeen = true;
                } else if (architecture == QLatin1String("both")) {
                    location->architecture = 0;
                    architectureSeen = true;
                }
            } else {
                return unexpectedElement();
            }
            return true;
        },
        [](QStringView name) { return name == u"Location"; });
    if (!read)
        return false;
    if (!architectureSeen) {
        qWarning() << "Library Architecture was not parsed!";
        return false;
    }
    if (location->path.isEmpty()) {
        qWarning() << "Location path is null or empty!";
        return false;
    }
    return true;
}

bool Pkcs11OperationDataParser::parseAttribute(QXmlStreamReader* reader, CK_ATTRIBUTE* attribute,
                                               QString parentElementName) const
{
    if (reader == nullptr) {
        qWarning() << "QXmlStreamReader is nullptr!";
        return false;
    }
    if (attribute == nullptr) {
        qWarning() << "CK_ATTRIBUTE output parameter is nullptr!";
        return false;
    }
    if (parentElementName.isEmpty()) {
        qWarning() << "Parent element name is null or empty. Unable to determine the CK_ATTRIBUTE type!";
        return false;
    }
    CK_ATTRIBUTE_TYPE type = 0;
    bool typeSeen = false;
    QString value = QLatin1String("");
    const bool read = readElements(
        reader,
        [&](QStringView name) {
            if (name == u"Attribute") {
                if (!toUnsigned32(elementText(reader), &type)) {
                    qWarning() << "Attribute type is not a 32-bit unsigned number!";
                    return false;
                }
                typeSeen = true;
            } else if (name == u"Value") {
                value = elementText(reader);
            } else {
                return unexpectedElement();
            }
            return true;
        },
        [](QStringView name) { return name != u"Value" && name != u"Attribute" && !name.isEmpty(); });
    if (!read)
        return false;
    if (!typeSeen) {
        qWarning() << "Attribute type was not parsed!";
        return false;
    }
    if (value.isEmpty()) {
        qWarning() << "AttributeValue is null or empty!";
        return false;
    }

    bool converted = false;
    if (parentElementName == QLatin1String("BoolAttribute")) {
        converted = getAttributeBoolean(type, value, attribute);
    } else if (parentElementName == QLatin1String("StringAttribute")) {
        converted = getAttributeString(type, value, attribute);
    } else if (parentElementName == QLatin1String("UnsignedLongAttribute")) {
        converted = getAttributeUnsignedLong(type, value, attribute);
    } else if (parentElementName == QLatin1String("ByteArrayAttribute")) {
        converted = getAttributeHexBinary(type, value, attribute);
    } else if (parentElementName == QLatin1String("DateTimeAttribute")) {
        converted = getAttributeDate(type, value, attribute);
    } else {
        qWarning() << "Parent element name has an invalid value. Unable to determine the CK_ATTRIBUTE type!";
    }
    if (!converted) {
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
    if (!read)
        return false;
    try {
        *out = new GetSlotsOperationData();
    } catch (...) {
        qWarning() << "Unable to create the operation data instance!";
        return false;
    }
    return true;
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
    if (!read)
        return false;
    if (token.serial.isEmpty()) {
        qWarning() << "Token serial number is null or empty!";
        return false;
    }
    try {
        *out = new GetCertificatesOperationData(token.serial, token.label);
    } catch (...) {
        qWarning() << "Unable to create the operation data instance!";
        return false;
    }
    return true;
}

bool Pkcs11OperationDataParser::parseOperationData(QXmlStreamReader* reader, CreateObjectOperationData** out) const
{
    if (outputArgumentsMissing(reader, out, false))
        return false;
    TokenIdentification token;
    PendingAttributes attributes;
    const bool read = readElements(
        reader,
        [&](QStringView name) {
            if (name == u"ObjectAttributes")
                return true;
            if (isAttributeElement(name)) {
                CK_ATTRIBUTE attribute{};
                if (!parseAttribute(reader, &attribute, name.toString())) {
                    qWarning() << "Unable to parse a CK_ATTRIBUTE!";
                    return false;
                }
                attributes.list.append(attribute);
                return true;
            }
            return token.read(reader, name) || unexpectedElement();
        },
        [&](QStringView name) {
            token.seenEnd(name);
            return name == u"CreateObject";
        });
    if (!read)
        return false;
    if (token.serial.isEmpty()) {
        qWarning() << "Token serial number is null or empty!";
        return false;
    }
    if (attributes.list.isEmpty()) {
        qWarning() << "No object attribute was parsed!";
        return false;
    }
    try {
        *out = new CreateObjectOperationData(token.serial, token.label, attributes.list);
    } catch (...) {
        qWarning() << "Unable to create the operation data instance!";
        return false;
    }
    attributes.handedOver();
    return true;
}

bool Pkcs11OperationDataParser::parseOperationData(QXmlStreamReader* reader, GenerateCsrOperationData** out) const
{
    if (outputArgumentsMissing(reader, out, false))
        return false;
    enum class KeyList { None, Public, Private };
    TokenIdentification token;
    PendingAttributes publicAttributes;
    PendingAttributes privateAttributes;
    KeyList selected = KeyList::None;
    QString csrSubject;
    QString enrollmentCspProvider;
    CK_MECHANISM_TYPE generateKeyPairMechanism = 0;
    CK_MECHANISM_TYPE csrDigestMechanism = 0;
    CK_MECHANISM_TYPE csrSigningMechanism = 0;
    bool generateKeyPairMechanismSeen = false;
    bool csrDigestMechanismSeen = false;
    bool csrSigningMechanismSeen = false;
    bool csrTypeSeen = false;
    bool kovData = false;

    const bool read = readElements(
        reader,
        [&](QStringView name) {
            if (name == u"PublicKeyAttributes") {
                selected = KeyList::Public;
            } else if (name == u"PrivateKeyAttributes") {
                selected = KeyList::Private;
            } else if (isAttributeElement(name)) {
                CK_ATTRIBUTE attribute{};
                if (!parseAttribute(reader, &attribute, name.toString())) {
                    qWarning() << "Unable to parse a CK_ATTRIBUTE!";
                    return false;
                }
                if (selected == KeyList::None) {
                    std::free(attribute.pValue);
                    qWarning() << "Key type was not specified for this CK_ATTRIBUTE!";
                    return false;
                }
                (selected == KeyList::Public ? publicAttributes : privateAttributes).list.append(attribute);
            } else if (name == u"GenerateKeyPairMechanism") {
                return readMechanism(reader, "GenerateKeyPairMechanism", &generateKeyPairMechanism,
                                     &generateKeyPairMechanismSeen);
            } else if (name == u"CsrType") {
                elementText(reader);
                csrTypeSeen = true;
            } else if (name == u"CsrSubject") {
                csrSubject = elementText(reader);
            } else if (name == u"EnrollmentCspProvider") {
                enrollmentCspProvider = elementText(reader);
            } else if (name == u"CsrAttributes") {
                return true;
            } else if (name == u"KovData") {
                kovData = true;
            } else if (name == u"CsrDigestMechanism") {
                return readMechanism(reader, "CsrDigestMechanism", &csrDigestMechanism, &csrDigestMechanismSeen);
            } else if (name == u"CsrSigningMechanism") {
                return readMechanism(reader, "CsrSigningMechanism", &csrSigningMechanism, &csrSigningMechanismSeen);
            } else {
                return token.read(reader, name) || unexpectedElement();
            }
            return true;
        },
        [&](QStringView name) {
            token.seenEnd(name);
            return name == u"GenerateCsr";
        });
    if (!read)
        return false;

    if (privateAttributes.list.isEmpty()) {
        qWarning() << "No private key attribute was parsed!";
        return false;
    }
    if (publicAttributes.list.isEmpty()) {
        qWarning() << "No public key attribute was parsed!";
        return false;
    }
    if (token.serial.isEmpty()) {
        qWarning() << "Token serial number is null or empty!";
        return false;
    }
    if (csrSubject.isEmpty()) {
        qWarning() << "CsrSubject is null or empty!";
        return false;
    }
    if (enrollmentCspProvider.isEmpty()) {
        qWarning() << "EnrollmentCspProvider is null or empty!";
        return false;
    }
    if (!csrTypeSeen) {
        qWarning() << "CsrType was not parsed!";
        return false;
    }
    if (!generateKeyPairMechanismSeen) {
        qWarning() << "GenerateKeyPairMechanism was not parsed!";
        return false;
    }
    if (!csrDigestMechanismSeen) {
        qWarning() << "CsrDigestMechanism was not parsed!";
        return false;
    }
    if (!csrSigningMechanismSeen) {
        qWarning() << "CsrSigningMechanism was not parsed!";
        return false;
    }
    try {
        *out = new GenerateCsrOperationData(token.serial, token.label, generateKeyPairMechanism, csrSigningMechanism,
                                            csrDigestMechanism, PKCS10, csrSubject, enrollmentCspProvider,
                                            privateAttributes.list, publicAttributes.list, kovData);
    } catch (...) {
        qWarning() << "Unable to create the operation data instance!";
        return false;
    }
    privateAttributes.handedOver();
    publicAttributes.handedOver();
    return true;
}
