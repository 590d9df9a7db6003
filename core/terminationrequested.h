#pragma once

#include "core/penvoraglobal.h"

#include <atomic>

// Set when a signing session is ended, cleared when the next one starts. Written on the GUI thread,
// read once at fixed points by dialogs and pool work (PIN login, error boxes, the close question).
PENVORA_EXPORT extern std::atomic<bool> terminationRequested;
