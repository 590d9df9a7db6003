#pragma once

#include "core/penvoraglobal.h"
#include "protocol/serverresponse.h"

class QXmlStreamReader;

// The answer to GetProvingData; it has no end name and is read to the end of the text.
class PENVORA_EXPORT GetProvingDataResponse : public ServerResponse
{
public:
    // The whole answer, the reader positioned at the start of the document.
    void deserialize(QXmlStreamReader* reader);
};
