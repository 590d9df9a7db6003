/*
 * Converts request text into typed, malloc'ed Cryptoki attribute values. Each getter refuses a
 * null output, converts the text into its own buffer and calls fill as the last step, which hands
 * that buffer to the attribute. Text and hexadecimal values are first turned into bytes and share
 * getAttributeByteArray; booleans, numbers and dates have fixed-size buffers of their own.
 */
#include "pkcs11/XmlParser/ckattributeparser.h"

#include <QDateTime>
#include <QDebug>

#include <cstdlib>
#include <cstring>

namespace {

bool outputMissing(const void* output)
{
    if (output == nullptr) {
        qWarning() << "Output parameter is NULL!";
        return true;
    }
    return false;
}

// Passes ownership of value to the attribute, so it is called only when nothing can fail any more.
// It does not free an earlier pValue.
void fill(CK_ATTRIBUTE* attribute, CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length)
{
    attribute->type = type;
    attribute->pValue = value;
    attribute->ulValueLen = length;
}

}

bool CkAttributeParser::toUnsigned32(const QString& text, CK_ULONG* value)
{
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok, 10);
    // 4294967295 is the largest number accepted; 4294967296 is refused, and value is then left
    // unwritten.
    if (!ok || number > 0xFFFFFFFFULL)
        return false;
    *value = static_cast<CK_ULONG>(number);
    return true;
}

CK_RV CkAttributeParser::translateBool(const QString& text, CK_BBOOL* value) const
{
    if (outputMissing(value))
        return CKR_ARGUMENTS_BAD;
    // Case does not matter, so "TRUE" and "True" pass, but other spellings such as "1" or "yes"
    // end in CKR_ATTRIBUTE_VALUE_INVALID.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        *value = CK_TRUE;
        return CKR_OK;
    }
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        *value = CK_FALSE;
        return CKR_OK;
    }
    return CKR_ATTRIBUTE_VALUE_INVALID;
}

bool CkAttributeParser::getAttributeBoolean(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const
{
    if (outputMissing(attribute))
        return false;
    auto* value = static_cast<CK_BBOOL*>(std::malloc(sizeof(CK_BBOOL)));
    if (value == nullptr) {
        qWarning() << "Unable to allocate pValue";
        return false;
    }
    if (translateBool(text, value) != CKR_OK) {
        qWarning() << "Attribute value is invalid";
        // The attribute does not own the buffer yet, so it has to be freed here.
        std::free(value);
        return false;
    }
    fill(attribute, type, value, sizeof(CK_BBOOL));
    return true;
}

bool CkAttributeParser::getAttributeUnsignedLong(CK_ATTRIBUTE_TYPE type, const QString& text,
                                                 CK_ATTRIBUTE* attribute) const
{
    if (outputMissing(attribute))
        return false;
    auto* value = static_cast<CK_ULONG*>(std::malloc(sizeof(CK_ULONG)));
    if (value == nullptr) {
        qWarning() << "Unable to allocate pValue!";
        return false;
    }
    if (!toUnsigned32(text, value)) {
        qWarning() << "Unable to convert parsed value to ULong!";
        std::free(value);
        return false;
    }
    // The length is the platform's CK_ULONG size, which may be 8 bytes although the number itself
    // fits 32 bits.
    fill(attribute, type, value, sizeof(CK_ULONG));
    return true;
}

bool CkAttributeParser::getAttributeByteArray(CK_ATTRIBUTE_TYPE type, const QByteArray& bytes,
                                              CK_ATTRIBUTE* attribute) const
{
    if (outputMissing(attribute))
        return false;
    // malloc(0) may give null; one spare byte keeps an empty value a valid, freeable buffer.
    void* value = std::malloc(static_cast<size_t>(bytes.size()) + (bytes.isEmpty() ? 1 : 0));
    if (value == nullptr) {
        qWarning() << "Unable to allocate pValue";
        return false;
    }
    if (!bytes.isEmpty())
        std::memcpy(value, bytes.constData(), static_cast<size_t>(bytes.size()));
    // The length is the true byte count: an empty value reports 0, not the spare byte.
    fill(attribute, type, value, static_cast<CK_ULONG>(bytes.size()));
    return true;
}

bool CkAttributeParser::getAttributeString(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const
{
    // The length counts UTF-8 bytes, not characters, and no terminating NUL is included.
    return getAttributeByteArray(type, text.toUtf8(), attribute);
}

bool CkAttributeParser::getAttributeHexBinary(CK_ATTRIBUTE_TYPE type, const QString& text,
                                              CK_ATTRIBUTE* attribute) const
{
    // Two digits make one byte: "0A1F" becomes the bytes 0x0A and 0x1F, with length 2.
    return getAttributeByteArray(type, QByteArray::fromHex(text.toUtf8()), attribute);
}

bool CkAttributeParser::getAttributeDate(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const
{
    if (outputMissing(attribute))
        return false;
    // Only the date part is kept: "2026-02-04T10:30:00" gives the year "2026", month "02" and day
    // "04".
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    const QDate date = parsed.date();
    const QByteArray day = date.toString(QStringLiteral("dd")).toUtf8();
    const QByteArray month = date.toString(QStringLiteral("MM")).toUtf8();
    const QByteArray year = date.toString(QStringLiteral("yyyy")).toUtf8();
    // Never filled; it only supplies the field sizes for the check below.
    CK_DATE probe;
    // A year outside 0..9999 would not fill the four digits of the field.
    if (!parsed.isValid() || year.size() != int(sizeof(probe.year)) || month.size() != int(sizeof(probe.month))
        || day.size() != int(sizeof(probe.day))) {
        qWarning() << "Unable to parse the dateTime!";
        return false;
    }
    // Allocated after the text has been accepted, so the refusal above has nothing to free.
    auto* value = static_cast<CK_DATE*>(std::malloc(sizeof(CK_DATE)));
    if (value == nullptr) {
        qWarning() << "Unable to allocate pValue";
        return false;
    }
    // CK_DATE holds digit characters without a NUL, so exactly 4, 2 and 2 bytes are copied.
    std::memcpy(value->year, year.constData(), sizeof(value->year));
    std::memcpy(value->month, month.constData(), sizeof(value->month));
    std::memcpy(value->day, day.constData(), sizeof(value->day));
    fill(attribute, type, value, sizeof(CK_DATE));
    return true;
}
