#pragma once

#include "core/penvoraglobal.h"

#include <QString>

#include <functional>

class QXmlStreamWriter;

// What every operation response starts with: the nonce of the request it answers and the path of
// the module that served it, and the document frame they are written in.
class PENVORA_EXPORT OperationResponse
{
public:
    QString getNonce() const;
    void setNonce(const QString& nonce);
    QString getLibraryPath() const;
    void setLibraryPath(const QString& libraryPath);

protected:
    // A compact document in the request's namespace (the default namespace, no prefixes) holding the
    // nonce, the module path and one operation element, whose content writeContent adds.
    QString writeDocument(const QString& xmlNamespace, const QString& operationElement,
                          const std::function<void(QXmlStreamWriter*)>& writeContent) const;

private:
    QString nonce;
    QString libraryPath;
};
