#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QString>

// Turns the value text of one request attribute into a CK_ATTRIBUTE. On success the attribute owns a
// fresh malloc'ed buffer that its holder frees; on failure one warning is logged, the attribute is
// left untouched and nothing stays allocated.
class PENVORA_EXPORT CkAttributeParser
{
public:
    bool getAttributeBoolean(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const;
    bool getAttributeUnsignedLong(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const;
    bool getAttributeString(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const;
    bool getAttributeHexBinary(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const;
    bool getAttributeByteArray(CK_ATTRIBUTE_TYPE type, const QByteArray& bytes, CK_ATTRIBUTE* attribute) const;
    bool getAttributeDate(CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* attribute) const;

    CK_RV translateBool(const QString& text, CK_BBOOL* value) const;

    // Requests carry Cryptoki numbers of the 32-bit platform layout: a decimal text that does not fit
    // 32 bits is refused rather than cut down to another number.
    static bool toUnsigned32(const QString& text, CK_ULONG* value);
};
