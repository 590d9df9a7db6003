#pragma once

// Asks the application's event loop to end with exit code 0; safe from any thread, and before the loop
// runs (it then ends as soon as it starts).
void requestApplicationQuit();
