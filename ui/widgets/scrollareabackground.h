#pragma once

#include <QDebug>
#include <QScrollArea>
#include <QStyle>

// Gives a scroll area's content widget, found as the first child of its first child (the viewport), the
// window background of the theme.
inline void markScrollAreaContentBackground(QScrollArea* area)
{
    QObject* viewport = area->children().value(0);
    auto* content = viewport ? qobject_cast<QWidget*>(viewport->children().value(0)) : nullptr;
    if (!content) {
        qWarning() << "Couldn't find required children of scroll area";
        return;
    }
    content->setProperty("global_background", true);
    area->style()->unpolish(content);
    area->style()->polish(content);
}
