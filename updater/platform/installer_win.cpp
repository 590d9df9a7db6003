#include "updater/platform/installer.h"

#include <QProcess>

namespace platform {

bool startInstaller(const QString& path)
{
    return QProcess::startDetached(QStringLiteral("msiexec"), {QStringLiteral("/i"), path});
}

}
