#pragma once

#include "core/penvoraglobal.h"

#include <QString>

class QXmlStreamReader;

// The server's description of one document.
class PENVORA_EXPORT DocInfo
{
public:
    // Kept as the server sends it; nothing acts on it.
    bool usableForZep = false;
    QString contentType;
    int pages = 0;

    // The element "DocInfo", the reader just after its start tag.
    void deserialize(QXmlStreamReader* reader);
};
