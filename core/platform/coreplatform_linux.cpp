/*
 * Answers the platform questions for Linux through Qt paths and two direct system calls.
 */
#include "core/platform/coreplatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

QString runtimeBase()
{
    // $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/');
}

QChar runtimeSeparator()
{
    return QLatin1Char('/');
}

// A relative path is refused before the disk is asked, and a folder fails the isFile test.
bool isAbsoluteExistingPath(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo(path).isFile();
}

bool isRegularFile(const QString& path)
{
    struct stat status;
    // The status is read only after stat returned 0, since a failed call leaves it unset.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

quint64 currentThreadId()
{
    // This is the kernel's thread id, not the pthread handle.
    return static_cast<quint64>(::syscall(SYS_gettid));
}

bool isWindows()
{
    return false;
}

QString certificateStoreModuleName(bool is64Bit)
{
    return is64Bit ? QStringLiteral("Lumtree11-x64.so") : QStringLiteral("Lumtree11-x86.so");
}

}
