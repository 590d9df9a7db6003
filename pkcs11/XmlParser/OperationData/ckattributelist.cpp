/*
 * Releases attribute values with free, the counterpart of the malloc that allocated them.
 */
#include "pkcs11/XmlParser/OperationData/ckattributelist.h"

#include <cstdlib>

void freeAttributeValues(QList<CK_ATTRIBUTE>& attributes)
{
    for (CK_ATTRIBUTE& attribute : attributes) {
        std::free(attribute.pValue);
        attribute.pValue = nullptr;
    }
}
