#pragma once

#include "ui/uitheme.h"

#include <QApplication>
#include <QFile>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <QtTest>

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

// Presses Tab on the window, as the keyboard would, until target has the focus; false when the tab
// chain never reaches it.
inline bool tabTo(QWidget* target)
{
    QWidget* window = target->window();
    for (int step = 0; step < 30 && window->focusWidget() != target; ++step)
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    return window->focusWidget() == target;
}

// Return on whatever has the focus in the window, delivered through the window system.
inline void pressReturn(QWidget* window)
{
    QTest::keyClick(window->window()->windowHandle(), Qt::Key_Return);
}

}
