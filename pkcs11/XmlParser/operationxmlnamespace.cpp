/*
 * Builds each namespace string once, on first use, in a function-local static, so the returned
 * references stay valid and the versions can build on baseUri().
 */
#include "pkcs11/XmlParser/operationxmlnamespace.h"

namespace OperationXmlNamespace {

const QString& baseUri()
{
    static const QString uri = QStringLiteral("https://schemas.tarnwick.eu");
    return uri;
}

const QString& version20221229()
{
    static const QString uri = baseUri() + QStringLiteral("/Penvora/Pkcs11Operation/2022/12/29");
    return uri;
}

const QString& version20260204()
{
    static const QString uri = baseUri() + QStringLiteral("/Penvora/Pkcs11Operation/2026/02/04");
    return uri;
}

}
