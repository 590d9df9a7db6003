/*
 * Joins base, "Tarnwick" and "Penvora". No separator is put after the base, so it must bring its
 * own; cleanPath drops a trailing one, hence the last append.
 */
#include "core/penvoradir.h"
#include "core/platform/coreplatform.h"

#include <QDir>

QString PenvoraDir::runtime()
{
    const QChar separator = platform::runtimeSeparator();
    return QDir::cleanPath(platform::runtimeBase() + QStringLiteral("Tarnwick") + separator + QStringLiteral("Penvora"))
           + separator;
}
