#pragma once

#include "core/penvoraglobal.h"
#include "protocol/document.h"

#include <memory>

class QXmlStreamReader;

// The result of signing one document. Move-only: it owns its external signature.
class PENVORA_EXPORT SignedDocument
{
public:
    // Its docId is the id of the signed document.
    Document document;
    // A separate signature object, null when the answer has none; kept, nothing acts on it.
    std::unique_ptr<Document> externalSignature;

    // The element "SignedDocument", the reader just after its start tag.
    void deserialize(QXmlStreamReader* reader);
};
