/*
 * Hands the installer path to the platform starter and turns its answer, given through a callback,
 * into either a call of failed or an exit with ExitTray.
 */
#include "PenvoraUpdater/installerstart.h"

#include "updater/platform/installer.h"
#include "updater/updaterresult.h"

#include <QCoreApplication>
#include <QDebug>

void startInstallerOrFail(QObject* frontEnd, const QString& path, std::function<void(const QString& message)> failed)
{
    platform::startInstaller(path, frontEnd, [failed](bool started) {
        if (!started) {
            qWarning() << "Unable to start the installer";
            failed(QObject::tr("InstallerStartFailed"));
            return;
        }
        QCoreApplication::exit(ExitTray);
    });
}
