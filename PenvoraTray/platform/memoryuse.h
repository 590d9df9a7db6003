#pragma once

// How the tray's memory goes back to the system.
namespace platform {

// Large blocks (a page's text, a frame, the pieces a socket reads them in) are taken from the system for themselves and given back
// whole when freed, so that a burst of large texts leaves no heap of their size behind.
void returnLargeBlocks();

}
