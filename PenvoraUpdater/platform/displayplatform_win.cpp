#include "PenvoraUpdater/platform/displayplatform.h"

namespace platform {

// Every Windows session has a desktop.
void prepareDisplay(bool) { }

}
