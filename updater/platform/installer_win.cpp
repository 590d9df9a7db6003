/*
 * Launches msiexec detached and reports only whether it started, not whether the installation
 * succeeded.
 */
#include "updater/platform/installer.h"

#include <QProcess>

namespace platform {

void startInstaller(const QString& path, QObject*, std::function<void(bool)> done)
{
    done(QProcess::startDetached(QStringLiteral("msiexec"), {QStringLiteral("/i"), path}));
}

}
