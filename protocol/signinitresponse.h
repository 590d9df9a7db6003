#pragma once

#include "core/penvoraglobal.h"
#include "protocol/serverresponse.h"
#include "protocol/signinitoutput.h"

class QXmlStreamReader;

// The answer to SignInit, up to the end tag "SignInitResponse".
class PENVORA_EXPORT SignInitResponse : public ServerResponse
{
public:
    SignInitOutput signInitOutput;

    // The whole answer, the reader positioned at the start of the document.
    void deserialize(QXmlStreamReader* reader);
};
