/*
 * Holds one document of a signing session: what the JSON description says about it, what later
 * answers add, and its signing result. deserialize checks the types strictly and throws on the
 * first bad node. Several setters accept a value once and throw afterwards, so that a document's
 * identity and description do not change midway. Proving data and the visual signature are handed
 * out as pointers into the object, and callers change them in place.
 */
#include "protocol/docitem.h"

#include "core/appexception.h"
#include "protocol/uitheme.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// The format's %1 takes the key; file, line and function come from the caller, so the exception
// points to the failed check.
AppException jsonError(const char* format, const QString& key, QString file, unsigned long line, QString function)
{
    return AppException(QString::fromLatin1(format).arg(key), std::move(file), line, std::move(function),
                        AppException::defaultGeneralMessage());
}

// A required string: present, a string and not empty.
QString requiredString(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    // value() gives an undefined value for a missing key, which is no string, so this one test
    // covers missing, null, wrongly typed and empty.
    if (!value.isString() || value.toString().isEmpty())
        throw jsonError("JSON node %1 is missing or has invalid value", key, PENVORA_SITE);
    return value.toString();
}

AppException invalidOptional(const QString& key, QString file, unsigned long line, QString function)
{
    return jsonError("JSON node %1 has invalid value", key, std::move(file), line, std::move(function));
}

DocType docTypeOf(const QString& icon)
{
    static const QList<QPair<QString, DocType>> names{
        {QStringLiteral("Text"), DocType::Text},   {QStringLiteral("Form"), DocType::Form},
        {QStringLiteral("Image"), DocType::Image}, {QStringLiteral("Container"), DocType::Container},
        {QStringLiteral("Other"), DocType::Other},
    };
    // The match is exact: "Text" is found, "text" ends in the exception below.
    for (const auto& name : names) {
        if (name.first == icon)
            return name.second;
    }
    throw invalidOptional(QStringLiteral("icon"), PENVORA_SITE);
}

AppException alreadySet(const char* field, QString file, unsigned long line, QString function)
{
    return AppException(QStringLiteral("DocItem.%1 has already been set").arg(QLatin1String(field)), std::move(file),
                        line, std::move(function), AppException::defaultGeneralMessage());
}

}

DocItem::DocItem() = default;

// Meant for a fresh object: members are set as they are read, with no way back if a later node
// throws, and a second call would append the additional properties again.
void DocItem::deserialize(const QJsonObject& json)
{
    _docId = requiredString(json, QStringLiteral("docId"));
    _docName = requiredString(json, QStringLiteral("docName"));

    const QString viewableKey = QStringLiteral("viewable");
    const QJsonValue viewable = json.value(viewableKey);
    // Required and strictly boolean: neither the string "true" nor the number 1 is converted.
    if (!viewable.isBool())
        throw jsonError("JSON node %1 is missing or has invalid value", viewableKey, PENVORA_SITE);
    _viewable = viewable.toBool();
    if (!_viewable) {
        // Nothing of it can be shown: its information counts as loaded, with no pages.
        _infoLoaded = true;
        // With 0 stored, a later setTotalPages throws, since it takes -1 alone as not yet set.
        _totalPages = 0;
    }

    const QString visibleKey = QStringLiteral("visibleSignature");
    // Tested by presence, so an explicit null is an error here, while for icon and
    // additionalProperties null counts as absent.
    if (json.contains(visibleKey)) {
        const QJsonValue visible = json.value(visibleKey);
        if (!visible.isBool())
            throw invalidOptional(visibleKey, PENVORA_SITE);
        _visibleSignature = visible.toBool();
        // False leaves the state of the visual signature as it was.
        if (_visibleSignature)
            _visualSignature.setState(VisualSignatureState::required);
    }

    const QJsonValue icon = json.value(QStringLiteral("icon"));
    if (!icon.isUndefined() && !icon.isNull()) {
        if (!icon.isString())
            throw invalidOptional(QStringLiteral("icon"), PENVORA_SITE);
        _docType = docTypeOf(icon.toString());
    }

    const QString propertiesKey = QStringLiteral("additionalProperties");
    const QJsonValue properties = json.value(propertiesKey);
    if (!properties.isUndefined() && !properties.isNull()) {
        if (!properties.isArray())
            throw invalidOptional(propertiesKey, PENVORA_SITE);
        for (const QJsonValue& element : properties.toArray()) {
            // toObject gives an empty object for an element of another type, so such an element
            // fails on the missing label.
            const QJsonObject property = element.toObject();
            AdditionalProperty row;
            row.label = requiredString(property, QStringLiteral("label"));
            row.text = requiredString(property, QStringLiteral("text"));
            _additionalProperties.append(row);
        }
    }
}

QString DocItem::getDocId() const
{
    return _docId;
}

QString DocItem::getDocName() const
{
    return _docName;
}

QString DocItem::getContentType() const
{
    return _contentType;
}

bool DocItem::isViewable() const
{
    return _viewable;
}

QList<AdditionalProperty> DocItem::getAdditionalProperties() const
{
    return _additionalProperties;
}

bool DocItem::isInfoLoaded() const
{
    return _infoLoaded;
}

int DocItem::getTotalPages() const
{
    return _totalPages;
}

int DocItem::getCurrentPage() const
{
    return _currentPage;
}

bool DocItem::isSigned() const
{
    // Derived from the id and not stored apart, so setting an empty id makes the document unsigned
    // again.
    return !_signedDocumentId.isEmpty();
}

QString DocItem::getSignedDocumentId() const
{
    return _signedDocumentId;
}

bool DocItem::hasVisibleSignature() const
{
    return _visibleSignature;
}

QString DocItem::getIconPath() const
{
    QString image;
    switch (_docType) {
    case DocType::Text:
        image = QStringLiteral("/docTypeText");
        break;
    case DocType::Form:
        image = QStringLiteral("/docTypeForm");
        break;
    case DocType::Image:
        image = QStringLiteral("/docTypeImage");
        break;
    case DocType::Container:
        image = QStringLiteral("/docTypeContainer");
        break;
    // Covers DocType::Other and any type without an image of its own.
    default:
        image = QStringLiteral("/docTypeUnknown");
        break;
    }
    return UiTheme::path() + image;
}

ProvingData* DocItem::getMainProvingData()
{
    // Points into this object, so it must not outlive it. A write through it bypasses the check in
    // setMainProvingData.
    return &_mainProvingData;
}

QHash<QString, ProvingData>* DocItem::getProvingDataHash()
{
    // The communication manager adds newly learnt entries through this pointer.
    return &_provingDataHash;
}

VisualSignature* DocItem::getVisualSignature()
{
    return &_visualSignature;
}

void DocItem::setDocId(const QString& docId)
{
    // Tests for null, not for empty: an empty but non-null id counts as set. After a successful
    // deserialize this therefore throws.
    if (!_docId.isNull())
        throw alreadySet("DocId", PENVORA_SITE);
    _docId = docId;
}

void DocItem::setContentType(const QString& contentType)
{
    if (!_contentType.isNull())
        throw alreadySet("ContentType", PENVORA_SITE);
    _contentType = contentType;
}

void DocItem::setTotalPages(int totalPages)
{
    // Even the same number is refused the second time: 5 after 5 throws.
    if (_totalPages != -1)
        throw alreadySet("TotalPages", PENVORA_SITE);
    _totalPages = totalPages;
}

void DocItem::setMainProvingData(const ProvingData& provingData)
{
    // Incomplete data may still be replaced; once complete, it is fixed.
    if (_mainProvingData.isComplete())
        throw alreadySet("MainProvingData", PENVORA_SITE);
    _mainProvingData = provingData;
}

void DocItem::setInfoLoaded()
{
    // Goes one way: no method here sets the flag back to false.
    _infoLoaded = true;
}

void DocItem::setCurrentPage(int page)
{
    // Stored without a comparison with the total pages, so the range is the caller's duty.
    _currentPage = page;
}

void DocItem::setSignedDocumentId(const QString& signedDocumentId)
{
    // Unlike setDocId, this may be called again and replaces the earlier id.
    _signedDocumentId = signedDocumentId;
}
