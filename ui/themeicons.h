#pragma once

#include "core/penvoraglobal.h"

#include <QIcon>
#include <QString>

namespace UiTheme {
// The icon of an image file, one for the process (GUI thread only). Each window builds its widgets
// anew; a QIcon of its own renders its pixmaps into Qt's pixmap cache under names of its own, which
// no later window finds again, and the cache keeps every name it was given.
PENVORA_EXPORT QIcon icon(const QString& file);
}
