#pragma once

#include "core/penvoraglobal.h"

#include <QString>

// Qt's own texts (the file dialog, standard buttons) in the language of the program, from the Qt
// translations of the system, beside the program's own catalogue. A later call replaces the earlier
// language. Where the system has no Qt translation for the language, Qt's English stays; that ends
// nothing. Call on the application's thread once the application object exists.
PENVORA_EXPORT void installQtTranslation(const QString& language);
