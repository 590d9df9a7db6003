#include "updater/platform/installer.h"

#include <QProcess>

namespace platform {

// The desktop's opener picks the package tool that installs the file.
bool startInstaller(const QString& path)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

}
