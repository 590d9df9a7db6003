#pragma once

#include "core/penvoraglobal.h"
#include "protocol/serverresponse.h"
#include "protocol/signeddocument.h"

class QXmlStreamReader;

// The answer to SignFinish, up to the end tag "SignFinishResponse". Move-only, as its signed document.
class PENVORA_EXPORT SignFinishResponse : public ServerResponse
{
public:
    SignedDocument signedDocument;

    // The whole answer, the reader positioned at the start of the document.
    void deserialize(QXmlStreamReader* reader);
};
