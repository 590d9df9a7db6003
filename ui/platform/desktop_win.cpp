#include "ui/platform/desktop.h"

namespace platform {

// Windows opens windows in every interactive session and has composited the desktop since Windows 8.
QString displayUnavailableReason()
{
    return {};
}

bool canDrawTranslucentWindows()
{
    return true;
}

}
