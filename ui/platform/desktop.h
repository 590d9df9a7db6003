#pragma once

#include <QString>

// What the frameless windows and the programs' start need of the desktop.
namespace platform {

// Before the application object exists: empty when the program can open its windows, otherwise the
// reason in a few plain words.
QString displayUnavailableReason();

// Whether a window with a translucent background is blended with what lies under it; without that
// the translucent parts come out solid.
bool canDrawTranslucentWindows();

}
