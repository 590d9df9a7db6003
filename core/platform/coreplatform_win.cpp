/*
 * Answers the platform questions for Windows, with Qt for the folders and the Windows API for the
 * thread id.
 */
#include "core/platform/coreplatform.h"
#include "core/pathchecks.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <windows.h>

namespace platform {

QString runtimeBase()
{
    // Locating an empty name yields the home folder with a trailing "/", which both appended paths
    // rely on.
    const QString home =
        QStandardPaths::locate(QStandardPaths::HomeLocation, QString(), QStandardPaths::LocateDirectory);
    const QString lowLocal = home + QStringLiteral("AppData/LocalLow/");
    // Without a LocalLow folder the older profile layout is used, and its existence is not
    // checked.
    return QDir(lowLocal).exists() ? lowLocal : home + QStringLiteral("Local Settings/Application Data/");
}

QChar runtimeSeparator()
{
    return QLatin1Char('\\');
}

bool isAbsoluteExistingPath(const QString& path)
{
    return isDriveLetterPath(path) && QFileInfo::exists(path);
}

bool isRegularFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

quint64 currentThreadId()
{
    return GetCurrentThreadId();
}

bool isWindows()
{
    return true;
}

QString certificateStoreModuleName(bool is64Bit)
{
    return is64Bit ? QStringLiteral("Lumtree11-x64.dll") : QStringLiteral("Lumtree11-x86.dll");
}

}
