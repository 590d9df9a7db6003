/*
 * Defines the program's one shared termination flag, false at startup.
 */
#include "api/terminationrequested.h"

std::atomic<bool> terminationRequested{false};
