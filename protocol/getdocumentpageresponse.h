#pragma once

#include "core/penvoraglobal.h"
#include "protocol/document.h"
#include "protocol/serverresponse.h"

class QXmlStreamReader;

// The answer to GetDocumentPage, up to the end tag "GetDocumentPageResponse".
class PENVORA_EXPORT GetDocumentPageResponse : public ServerResponse
{
public:
    // Name and the decoded page image are never empty.
    Document page;
    // Counted from 1; meaningful only after a successful read.
    int pageNumber = 0;

    // The whole answer, the reader positioned at the start of the document.
    void deserialize(QXmlStreamReader* reader);
};
