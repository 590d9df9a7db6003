#include "ui/uitheme.h"

namespace {
QString& currentPath()
{
    static QString path = QStringLiteral(":/Themes/LightTheme");
    return path;
}
}

namespace UiTheme {

QString path()
{
    return currentPath();
}

void setPath(const QString& themePath)
{
    currentPath() = themePath;
}

}
