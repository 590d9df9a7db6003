#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"

#include <QString>

class QXmlStreamWriter;

// One slot of an operation response: its descriptions as far as they could be read, with the
// return values of reading them.
class PENVORA_EXPORT SlotRecord
{
public:
    SlotRecord();

    CK_SLOT_ID getSlotId() const;
    void setSlotId(CK_SLOT_ID slotId);
    Pkcs11SlotInfo getSlotInfo() const;
    void setSlotInfo(const Pkcs11SlotInfo& slotInfo);
    CK_RV getSlotInfoRv() const;
    void setSlotInfoRv(CK_RV slotInfoRv);
    Pkcs11TokenInfo getTokenInfo() const;
    void setTokenInfo(const Pkcs11TokenInfo& tokenInfo);
    CK_RV getTokenInfoRv() const;
    void setTokenInfoRv(CK_RV tokenInfoRv);
    QString getTokenPlatform() const;
    void setTokenPlatform(const QString& tokenPlatform);

    // Writes one "Slot" element; "TokenPlatform" only in the 2026-02-04 version.
    void serialize(QXmlStreamWriter* writer, const QString& xmlNamespace) const;

private:
    CK_SLOT_ID slotId = 0;
    Pkcs11SlotInfo slotInfo;
    CK_RV slotInfoRv = CKR_GENERAL_ERROR;
    Pkcs11TokenInfo tokenInfo;
    CK_RV tokenInfoRv = CKR_GENERAL_ERROR;
    QString tokenPlatform;
};
