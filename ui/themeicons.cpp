/*
 * Fills a process-wide table of icons on demand, so that later requests for the same file share
 * one QIcon.
 */
#include "ui/themeicons.h"

#include <QCoreApplication>
#include <QHash>

namespace UiTheme {

namespace {

QHash<QString, QIcon>& sharedIcons()
{
    static QHash<QString, QIcon> icons;
    return icons;
}

void dropIcons()
{
    sharedIcons().clear();
}

}

QIcon icon(const QString& file)
{
    // Only dropIcons empties a filled table, so an empty one has no routine pending.
    QHash<QString, QIcon>& icons = sharedIcons();
    // The icons go with the application object.
    if (icons.isEmpty())
        qAddPostRoutine(dropIcons);
    auto found = icons.constFind(file);
    if (found == icons.constEnd())
        found = icons.insert(file, QIcon(file));
    return *found;
}

}
