#pragma once

#include "core/penvoraglobal.h"

#include <QString>

#include <functional>

class QObject;

namespace platform {
// Hands the verified installer at path to the system's installer, started in the current directory,
// and calls done, on the caller's thread and never after context has gone, with whether it started:
// at once on Windows, where the installer starts detached; on Linux once the desktop's opener has
// answered, since only its exit status says whether anything could open the file.
PENVORA_EXPORT void startInstaller(const QString& path, QObject* context, std::function<void(bool started)> done);
}
