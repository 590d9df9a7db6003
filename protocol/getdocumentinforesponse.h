#pragma once

#include "core/penvoraglobal.h"
#include "protocol/docinfo.h"
#include "protocol/serverresponse.h"

class QXmlStreamReader;

// The answer to GetDocumentInfo, up to the end tag "GetDocumentInfoResponse".
class PENVORA_EXPORT GetDocumentInfoResponse : public ServerResponse
{
public:
    DocInfo docInfo;

    // The whole answer, the reader positioned at the start of the document.
    void deserialize(QXmlStreamReader* reader);
};
