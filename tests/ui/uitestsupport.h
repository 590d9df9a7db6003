#pragma once

#include "ui/uitheme.h"

#include <QApplication>
#include <QFile>
#include <QString>

namespace uitest {

inline QString readResource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Selects a theme the way the session properties install it: its "Style" text followed directly by
// its "Buttons" text becomes the application's style sheet.
inline void applyTheme(const QString& themePath)
{
    UiTheme::setPath(themePath);
    qApp->setStyleSheet(readResource(themePath + QStringLiteral("Style"))
                        + readResource(themePath + QStringLiteral("Buttons")));
}

inline const QString lightTheme = QStringLiteral(":/Themes/LightTheme");
inline const QString darkTheme = QStringLiteral(":/Themes/DarkTheme");

}
