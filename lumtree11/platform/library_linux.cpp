#include "lumtree11/platform/library.h"

// ELF constructors run at load and destructors at unload. A destructor also runs at process exit,
// where nothing tells it from an unload, so both free everything. A constructor cannot refuse the
// load: after a failed attach every function answers CKR_GENERAL_ERROR.
__attribute__((constructor)) static void lumtree11Load()
{
    lumtree11::processAttach();
}

__attribute__((destructor)) static void lumtree11Unload()
{
    lumtree11::processDetach();
}
