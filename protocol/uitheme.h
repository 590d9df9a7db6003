#pragma once

#include "core/penvoraglobal.h"

#include <QString>

// The theme directory (":/Themes/LightTheme" or ":/Themes/DarkTheme", no trailing slash) from which
// widgets take their images when they are built: the directory followed by "/" and the image name. It is
// the theme path of the process-wide session properties.
namespace UiTheme {
PENVORA_EXPORT QString path();
PENVORA_EXPORT void setPath(const QString& themePath);
}
