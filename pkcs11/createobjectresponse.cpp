/*
 * Serializes the answer by writing the slot's record as the CreateObject element's whole content.
 */
#include "pkcs11/createobjectresponse.h"

QString CreateObjectResponse::serialize(const QString& xmlNamespace) const
{
    return writeDocument(xmlNamespace, QStringLiteral("CreateObject"),
                         [&](QXmlStreamWriter* writer) { getSlot().serialize(writer, xmlNamespace); });
}
