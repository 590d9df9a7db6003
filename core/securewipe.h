#pragma once

#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QString>

// Overwrite a PIN in place before its memory goes back, then empty it. A copy that still shares the
// data keeps its own bytes; the last holder wipes them.
PENVORA_EXPORT void wipeSecret(QByteArray& secret);
PENVORA_EXPORT void wipeSecret(QString& secret);
