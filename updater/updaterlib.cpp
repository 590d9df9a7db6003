/*
 * Turns the update hooks into log lines and result codes for a caller without windows. Only the
 * version check is carried out; reaching the installer stage, by progress or by install(), answers
 * with EndedWithError.
 */
#include "updater/updaterlib.h"
#include "updater/updaterresult.h"

#include <QDebug>

UpdaterLib::UpdaterLib()
{
    qInfo() << "ConsoleLib is being constructed";
}

void UpdaterLib::newerVesion(const QString&, const QString&)
{
    qInfo() << "ConsoleLib found new version:";
    qInfo().noquote() << QObject::tr("NewVersion.").arg(response.version().toString(6));
    Q_EMIT updaterResult(FoundNewVersion);
}

void UpdaterLib::actualVersion()
{
    qInfo() << "ConsoleLib did not find new version.";
    Q_EMIT updaterResult(HasActualVersion);
}

void UpdaterLib::errorOccured(const QString& message)
{
    qInfo().noquote() << QStringLiteral("UpdaterLib error occured: ") + message;
    Q_EMIT updaterResult(EndedWithError);
}

void UpdaterLib::install()
{
    qInfo() << "Installation process is not implemented in UpdaterLib";
    Q_EMIT updaterResult(EndedWithError);
}

void UpdaterLib::downloadProgress(qint64, qint64)
{
    // Progress of the version file, in stage 0, needs no answer.
    if (stage != 1)
        return;
    qWarning() << "Installer download is not implemented in UpdaterLib";
    Q_EMIT updaterResult(EndedWithError);
}

// The authenticator stays unfilled, so Qt gets no credentials from here, and no result is emitted.
void UpdaterLib::authentication(QNetworkProxy, QAuthenticator*)
{
    qWarning() << "Proxy authentication is requested, but not implemented in UpdaterLib";
}
