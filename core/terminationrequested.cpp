/*
 * Holds the one process-wide flag, which starts out false.
 */
#include "core/terminationrequested.h"

std::atomic<bool> terminationRequested{false};
