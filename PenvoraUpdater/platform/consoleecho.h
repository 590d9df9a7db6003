#pragma once

namespace platform {
// Switches the echo of the standard input console on or off; the other mode bits stay as they were.
// Nothing happens when standard input is no console. While the echo is off, a signal that ends the
// process switches it on again first.
void setConsoleEcho(bool on);
}
