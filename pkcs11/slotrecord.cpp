/*
 * Keeps what was read about one slot and its token, and writes it as XML. Each description is
 * paired with the return value of reading it, and serialize goes by that value, not by the
 * description, when it decides whether to write the details. Whoever stores a description must
 * therefore also set its return value to CKR_OK, or the details stay out of the response.
 */
#include "pkcs11/slotrecord.h"

#include "pkcs11/XmlParser/operationxmlnamespace.h"

#include <QXmlStreamWriter>

#include <cstring>

namespace {

// Descriptions that were never read: blank fields, which read as empty texts.
CK_SLOT_INFO blankSlotInfo()
{
    CK_SLOT_INFO info;
    std::memset(&info, 0, sizeof(info));
    // Cryptoki text fields have a fixed width, are padded with blanks and carry no terminating
    // null, so an empty text is all blanks rather than zeros.
    std::memset(info.slotDescription, ' ', sizeof(info.slotDescription));
    std::memset(info.manufacturerID, ' ', sizeof(info.manufacturerID));
    return info;
}

CK_TOKEN_INFO blankTokenInfo()
{
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    // The text fields are blanked after the zeroing, which would otherwise overwrite them; flags
    // and counters stay 0.
    std::memset(info.label, ' ', sizeof(info.label));
    std::memset(info.manufacturerID, ' ', sizeof(info.manufacturerID));
    std::memset(info.model, ' ', sizeof(info.model));
    std::memset(info.serialNumber, ' ', sizeof(info.serialNumber));
    return info;
}

// CK_ULONG differs in width between platforms; widening it first gives the same text on each.
// CKR_TOKEN_NOT_PRESENT (0xE0) becomes "224".
QString decimal(CK_ULONG number)
{
    return QString::number(static_cast<qulonglong>(number));
}

}

// Both return values start as CKR_GENERAL_ERROR, so a record nobody filled is written with 5 for
// each and two empty description elements.
SlotRecord::SlotRecord() : slotInfo(0, blankSlotInfo()), tokenInfo(blankTokenInfo()) { }

CK_SLOT_ID SlotRecord::getSlotId() const
{
    return slotId;
}

void SlotRecord::setSlotId(CK_SLOT_ID slotId)
{
    this->slotId = slotId;
}

Pkcs11SlotInfo SlotRecord::getSlotInfo() const
{
    return slotInfo;
}

void SlotRecord::setSlotInfo(const Pkcs11SlotInfo& slotInfo)
{
    this->slotInfo = slotInfo;
}

CK_RV SlotRecord::getSlotInfoRv() const
{
    return slotInfoRv;
}

void SlotRecord::setSlotInfoRv(CK_RV slotInfoRv)
{
    this->slotInfoRv = slotInfoRv;
}

Pkcs11TokenInfo SlotRecord::getTokenInfo() const
{
    return tokenInfo;
}

void SlotRecord::setTokenInfo(const Pkcs11TokenInfo& tokenInfo)
{
    this->tokenInfo = tokenInfo;
}

CK_RV SlotRecord::getTokenInfoRv() const
{
    return tokenInfoRv;
}

void SlotRecord::setTokenInfoRv(CK_RV tokenInfoRv)
{
    this->tokenInfoRv = tokenInfoRv;
}

QString SlotRecord::getTokenPlatform() const
{
    return tokenPlatform;
}

void SlotRecord::setTokenPlatform(const QString& tokenPlatform)
{
    this->tokenPlatform = tokenPlatform;
}

// The elements keep a fixed order, and both return values are written whether or not the reads
// succeeded, so a reader can tell a failed read from blank texts.
void SlotRecord::serialize(QXmlStreamWriter* writer, const QString& xmlNamespace) const
{
    writer->writeStartElement(xmlNamespace, QStringLiteral("Slot"));
    writer->writeTextElement(xmlNamespace, QStringLiteral("SlotId"), decimal(slotId));
    writer->writeTextElement(xmlNamespace, QStringLiteral("SlotInfoRv"), decimal(slotInfoRv));
    // After a failed read the element is still present but has no children.
    if (slotInfoRv != CKR_OK) {
        writer->writeEmptyElement(xmlNamespace, QStringLiteral("SlotInfo"));
    } else {
        writer->writeStartElement(xmlNamespace, QStringLiteral("SlotInfo"));
        writer->writeTextElement(xmlNamespace, QStringLiteral("Manufacturer"), slotInfo.getManufacturerId());
        writer->writeTextElement(xmlNamespace, QStringLiteral("Description"), slotInfo.getSlotDescription());
        writer->writeEndElement();
    }
    writer->writeTextElement(xmlNamespace, QStringLiteral("TokenInfoRv"), decimal(tokenInfoRv));
    if (tokenInfoRv != CKR_OK) {
        writer->writeEmptyElement(xmlNamespace, QStringLiteral("TokenInfo"));
    } else {
        writer->writeStartElement(xmlNamespace, QStringLiteral("TokenInfo"));
        writer->writeTextElement(xmlNamespace, QStringLiteral("Manufacturer"), tokenInfo.getManufacturerId());
        writer->writeTextElement(xmlNamespace, QStringLiteral("Model"), tokenInfo.getModel());
        writer->writeTextElement(xmlNamespace, QStringLiteral("SerialNumber"), tokenInfo.getSerialNumber());
        writer->writeTextElement(xmlNamespace, QStringLiteral("Label"), tokenInfo.getLabel());
        // Written as the XML Schema words for a boolean, not as 1 or 0.
        writer->writeTextElement(xmlNamespace, QStringLiteral("HasProtectedAuthPath"),
                                 tokenInfo.hasProtectedAuthenticationPath() ? QStringLiteral("true")
                                                                            : QStringLiteral("false"));
        writer->writeEndElement();
    }
    // Placed outside the TokenInfo branch, so in this version it appears even when the token could
    // not be read.
    if (xmlNamespace == OperationXmlNamespace::version20260204())
        writer->writeTextElement(xmlNamespace, QStringLiteral("TokenPlatform"), tokenPlatform);
    writer->writeEndElement();
}
