#pragma once

#include "protocol/uitheme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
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

// Names every widget of window whose text does not show whole: a label smaller than its text (at its
// width, when it wraps), a button smaller than its text, a text area or view whose content needs
// scrolling. Empty when everything shows whole.
inline QString clippedText(QWidget* window)
{
    QStringList clipped;
    const auto size = [](QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window))
            continue;
        const QString name = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ')
                             + widget->objectName() + QLatin1Char(' ');
        QSize needed;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
            needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
            needed = button->sizeHint();
        if (widget->width() < needed.width() || widget->height() < needed.height())
            clipped << name + size(widget->size()) + QStringLiteral(" < ") + size(needed);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
            if (area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0)
                clipped << name + QStringLiteral("scrolls");
        }
    }
    return clipped.join(QStringLiteral("; "));
}

// Says how a shown window lies outside the free area of its screen; empty when it lies within.
inline QString offScreen(const QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (area.contains(frame))
        return QString();
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    return window->objectName() + QStringLiteral(" at ") + text(frame) + QStringLiteral(" outside ") + text(area);
}

}
