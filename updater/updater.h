#pragma once

#include "core/penvoraglobal.h"
#include "updater/downloadmanager.h"
#include "updater/httpresponse.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <functional>

// The update road: version file, its signature and version comparison, then on request the
// installer. Front-ends learn every outcome through the six hooks and read the members directly.
class PENVORA_EXPORT Updater : public QObject
{
    Q_OBJECT

public:
    Updater();

    void start();
    // Relies on the configuration that the last check loaded.
    void getInstaller();

    bool proxyAuthCanceled;
    // 0 while the version file is fetched, 1 while the installer is.
    int stage;
    HttpResponse response;
    DownloadManager manager;

protected:
    // The hooks, in this order after those of the base; the last two are also slots.
    virtual void newerVesion(const QString& version, const QString& website) = 0;
    virtual void actualVersion() = 0;
    virtual void errorOccured(const QString& message) = 0;
    virtual void install() = 0;

    // Runs a step of a slot; a failure is logged and ends the update with its message. True when the
    // step succeeded.
    bool runStep(const char* where, const std::function<void()>& step);

Q_SIGNALS:
    void checkVersion();

public Q_SLOTS:
    void checkForNewerVersion();
    void downloadDataFinished();
    void verificationOK();
    void on_verificationFailure();
    void downloadFailure();
    virtual void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) = 0;
    virtual void authentication(QNetworkProxy proxy, QAuthenticator* auth) = 0;

private:
    void configResponse();
};
