/*
 * Checks on paths, language texts and the build, partly left to the platform layer.
 */
#include "core/pathchecks.h"
#include "core/platform/coreplatform.h"

#include <QRegularExpression>

bool isDriveLetterPath(const QString& path)
{
    // "C:\a" and "c:/a" match; "C:\" alone does not, since something must follow the slash.
    static const QRegularExpression drivePath(QStringLiteral("^[a-zA-Z]:[\\\\/].+"));
    return !path.isEmpty() && drivePath.match(path).hasMatch();
}

bool isAbsoluteExistingPath(const QString& path)
{
    return platform::isAbsoluteExistingPath(path);
}

bool is64BitBuild()
{
    return QT_POINTER_SIZE == 8;
}

bool isWindows()
{
    return platform::isWindows();
}

bool isLanguageTag(const QString& language)
{
    // "en" and "en-US" match, "en_US" does not.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]+(-[A-Za-z0-9]+)?$"));
    return tag.match(language).hasMatch();
}
