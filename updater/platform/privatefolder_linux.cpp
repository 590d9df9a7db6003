/*
 * Creates the folder or takes an existing one, then checks what really lies at the path before it
 * is used.
 */
#include "updater/platform/privatefolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool makePrivateFolder(const QString& path, QString& errorText)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info
    { };
    // lstat() does not follow links, so a link to a folder fails the folder test below.
    if (lstat(native.constData(), &info) != 0) {
        errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errorText = QStringLiteral("not a folder");
        return false;
    }
    if (info.st_uid != geteuid()) {
        errorText = QStringLiteral("owned by another user");
        return false;
    }
    // Comes after the type and owner tests because chmod() follows links. An existing folder with
    // mode 0755 is narrowed to 0700 here.
    if ((info.st_mode & 07777) != S_IRWXU && chmod(native.constData(), S_IRWXU) != 0) {
        errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

}
