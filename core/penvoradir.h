#pragma once

#include "core/penvoraglobal.h"

#include <QString>

// The per-user runtime directory: logs and the tray's stamp files.
class PENVORA_EXPORT PenvoraDir
{
public:
    // Ends with the separator, so names are appended directly; the folder is not created.
    static QString runtime();
};
