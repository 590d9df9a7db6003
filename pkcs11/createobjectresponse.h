#pragma once

#include "pkcs11/singleslotresponse.h"

// The answer to CreateObject: the token the object was created on.
class PENVORA_EXPORT CreateObjectResponse : public SingleSlotResponse
{
public:
    QString serialize(const QString& xmlNamespace) const;
};
