#include "lumtree11/platform/library.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return lumtree11::processAttach() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        // A non-NULL reserved argument means the process is exiting: its other threads are gone
        // and may have left state half changed, so nothing is freed then.
        if (reserved == nullptr)
            lumtree11::processDetach();
        break;
    default:
        break;
    }
    return TRUE;
}
