/*
 * Shows an update run in one dialog: a finding or an error sets its text, button labels and stage
 * and brings it to the front. The dialog's downloadNewVersion signal starts the download,
 * downloadProgress rewrites the text meanwhile, and install passes the saved file to the system.
 * An installer that does not start ends in errorOccured, which puts the same dialog into
 * ErrorStage.
 */
#include "PenvoraUpdater/guiupdater.h"

#include "PenvoraUpdater/installerstart.h"
#include "PenvoraUpdater/progressunits.h"
#include "core/appexception.h"
#include "updater/ui/authenticationform.h"
#include "updater/updaterresult.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

GuiUpdater::GuiUpdater()
{
    qInfo() << "GuiUpdater is being constructed";
    dialog.setText(QObject::tr("LookingForVersion"));
    dialog.setUpdaterStage(SearchingStage);
    connect(this, SIGNAL(checkVersion()), &dialog, SLOT(show()), Qt::QueuedConnection);
    // Queued, so the dialog has finished handling its signal before downloadNewVersion changes its
    // text and stage.
    connect(&dialog, SIGNAL(downloadNewVersion()), this, SLOT(downloadNewVersion()), Qt::QueuedConnection);
}

void GuiUpdater::bringToFront()
{
    dialog.showNormal();
    dialog.raise();
    dialog.activateWindow();
}

void GuiUpdater::newerVesion(const QString&, const QString& website)
{
    qInfo() << "GuiUpdater found new version";
    // The notice is signed HTML and shown as it is; everything else put into the rich text is escaped.
    const QString notice = response.notice();
    // A null notice is replaced by the translated sentence with the version; an empty one that is
    // not null is taken as it is.
    const QString first = notice.isNull()
                              ? QStringLiteral("<p>") + QObject::tr("NewVersion.").arg(response.version().toString(6))
                                    + QStringLiteral("</p>")
                              : notice;
    // Escaping also covers double quotes, so the one string fits both the href attribute and the
    // visible link text.
    const QString address = website.toHtmlEscaped();
    const QString second = QStringLiteral("<p>") + QObject::tr("Note") + QStringLiteral(": ") + QObject::tr("NoteInfo")
                           + QStringLiteral("<br/> <a href=\"") + address + QStringLiteral("\">") + address
                           + QStringLiteral("</a></p>");
    dialog.setBtnOkText(QObject::tr("DownloadNowGui"));
    dialog.setBtnCancelText(QObject::tr("DownloadLater"));
    dialog.setText(first + second);
    dialog.setUpdaterStage(NewVersionStage);
    bringToFront();
}

void GuiUpdater::downloadNewVersion()
{
    // If the step fails, the dialog keeps its text, buttons and stage, and the download view is
    // not put over them.
    if (!runStep(Q_FUNC_INFO, [this] { getInstaller(); }))
        return;
    dialog.setBtnCancelText(QObject::tr("Cancel"));
    dialog.setText(QObject::tr("DownloadingData"));
    dialog.setUpdaterStage(DownloadingStage);
    bringToFront();
}

void GuiUpdater::actualVersion()
{
    qInfo() << "GuiUpdater did not find new version";
    dialog.setText(QStringLiteral("<p>") + QObject::tr("LatestVersion").arg(QObject::tr("AppToUpdate"))
                   + QStringLiteral("</p>"));
    dialog.setBtnOkText(QObject::tr("Ok"));
    dialog.setUpdaterStage(UpToDateStage);
    bringToFront();
}

void GuiUpdater::errorOccured(const QString& message)
{
    qInfo().noquote() << QStringLiteral("GuiUpdater error occured: ") + message;
    dialog.setText(QStringLiteral("<p>") + message.toHtmlEscaped() + QStringLiteral("</p>"));
    dialog.setBtnOkText(QObject::tr("Ok"));
    dialog.setUpdaterStage(ErrorStage);
    bringToFront();
}

void GuiUpdater::install()
{
    const QString path = QDir::toNativeSeparators(manager.fileName());
    qInfo().noquote() << QStringLiteral("Gui run installation ") + path;
    startInstallerOrFail(this, path, [this](const QString& message) { errorOccured(message); });
}

void GuiUpdater::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    const ProgressUnits progress = inLargestUnit(bytesReceived, bytesTotal);
    // The arguments are filled in together, so a "%" in the file name is not taken for a place
    // marker. The second line reads like "name .. 1/5 MB".
    dialog.setText(QStringLiteral("%1<br/>%5 .. %2/%3 %4")
                       .arg(QObject::tr("DownloadingData"), QString::number(progress.received),
                            QString::number(progress.total), QString::fromLatin1(progress.unit),
                            manager.downloadingFile().toHtmlEscaped()));
}

void GuiUpdater::authentication(QNetworkProxy, QAuthenticator* auth)
{
    // While the flag from a cancelled login is set, further requests return at once with auth
    // unfilled, instead of opening the form again.
    if (proxyAuthCanceled)
        return;
    AuthenticationForm form(&dialog);
    if (form.exec() == QDialog::Accepted) {
        auth->setUser(form.username());
        auth->setPassword(form.password());
    } else {
        proxyAuthCanceled = true;
    }
}
