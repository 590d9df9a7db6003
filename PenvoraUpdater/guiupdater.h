#pragma once

#include "updater/ui/updaterdialog.h"
#include "updater/updater.h"

// The window front-end: the whole check in one updater dialog, whose buttons end the program.
class GuiUpdater : public Updater
{
    Q_OBJECT

public:
    GuiUpdater();

public Q_SLOTS:
    void downloadNewVersion();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void authentication(QNetworkProxy proxy, QAuthenticator* auth) override;

protected:
    void newerVesion(const QString& version, const QString& website) override;
    void actualVersion() override;
    void errorOccured(const QString& message) override;
    void install() override;

private:
    void bringToFront();

    UpdaterDialog dialog;
};
