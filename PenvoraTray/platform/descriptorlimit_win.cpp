#include "PenvoraTray/platform/descriptorlimit.h"

namespace platform {

// Windows has no per-process limit of open sockets to raise.
void raiseDescriptorLimit() { }

bool holdSpareDescriptors()
{
    return true;
}

void releaseSpareDescriptors() { }

}
