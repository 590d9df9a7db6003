#pragma once

// Ends the application's event loop in order when the system asks the program to end (the end of
// the user's session), so that everything the tray holds is released. Call once the application
// object exists.
namespace platform {

void quitOnTerminationRequest();

}
