#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <QList>

// Frees the malloc'ed value buffer of every attribute in the list and clears its pointer, so a list
// that is freed twice frees nothing the second time.
PENVORA_EXPORT void freeAttributeValues(QList<CK_ATTRIBUTE>& attributes);
