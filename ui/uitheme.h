#pragma once

#include "core/penvoraglobal.h"

#include <QIcon>
#include <QString>

// The theme directory (":/Themes/LightTheme" or ":/Themes/DarkTheme", no trailing slash) from which
// widgets take their images when they are built: the directory followed by "/" and the image name. It is
// the theme path of the process-wide session properties.
namespace UiTheme {
PENVORA_EXPORT QString path();
PENVORA_EXPORT void setPath(const QString& themePath);
// The icon of an image file, one for the process (GUI thread only). Each window builds its widgets
// anew; a QIcon of its own renders its pixmaps into Qt's pixmap cache under names of its own, which
// no later window finds again, and the cache keeps every name it was given.
PENVORA_EXPORT QIcon icon(const QString& file);
}
