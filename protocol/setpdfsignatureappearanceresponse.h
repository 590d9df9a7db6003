#pragma once

#include "core/penvoraglobal.h"
#include "protocol/serverresponse.h"

class QXmlStreamReader;

// The answer to SetPdfSignatureAppearance, up to the end tag "VoidResponse".
class PENVORA_EXPORT SetPdfSignatureAppearanceResponse : public ServerResponse
{
public:
    // The whole answer, the reader positioned at the start of the document.
    void deserialize(QXmlStreamReader* reader);
};
