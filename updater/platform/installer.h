#pragma once

#include "core/penvoraglobal.h"

#include <QString>

namespace platform {
// Hands the verified installer at path to the system's installer, started detached in the current
// directory. False when it could not be started.
PENVORA_EXPORT bool startInstaller(const QString& path);
}
