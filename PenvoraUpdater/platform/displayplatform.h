#pragma once

namespace platform {
// Called before the application object exists. A run that shows no window must not need a display:
// without one, such a run takes the offscreen platform.
void prepareDisplay(bool showsWindow);
}
