#pragma once

// What the platform's library entry calls. Each platform file calls these from its own load and
// unload hook; the module keeps no other tie to how it was loaded.
namespace lumtree11 {

// The library is being loaded: creates the module state and the logger unless they exist.
// False when either cannot be created; a platform that can refuse the load does so then.
bool processAttach();

// The library is being unloaded: frees everything, whether or not C_Finalize was called.
void processDetach();

}
