#pragma once

#include "core/penvoraglobal.h"

#include <QString>

// Before the application object is made: whether the program can open its windows. When it cannot,
// it says why in one plain line on standard error and in its log.
PENVORA_EXPORT bool canOpenWindows(const QString& program);

// Says on standard error, and in the log, that the desktop has no system tray yet.
PENVORA_EXPORT void reportNoSystemTray(const QString& program);
