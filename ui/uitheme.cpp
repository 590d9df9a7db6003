#include "ui/uitheme.h"
#include "protocol/penvoraproperties.h"

namespace UiTheme {

QString path()
{
    // Reading the theme must not create the process-wide properties: that applies the style sheets.
    return PenvoraProperties::_instance ? PenvoraProperties::_instance->themePath : PenvoraProperties().themePath;
}

void setPath(const QString& themePath)
{
    PenvoraProperties::processWide().themePath = themePath;
}

}
