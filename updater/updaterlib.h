#pragma once

#include "core/penvoraglobal.h"
#include "updater/updater.h"

// The update check without a user interface: each start ends in one updaterResult.
class PENVORA_EXPORT UpdaterLib : public Updater
{
    Q_OBJECT

public:
    UpdaterLib();

Q_SIGNALS:
    void updaterResult(int exitCode);

public Q_SLOTS:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void authentication(QNetworkProxy proxy, QAuthenticator* auth) override;

protected:
    void newerVesion(const QString& version, const QString& website) override;
    void actualVersion() override;
    void errorOccured(const QString& message) override;
    void install() override;
};
