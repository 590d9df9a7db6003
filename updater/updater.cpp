/*
 * Drives an update through the download manager's signals: a data file is fetched, then its
 * signature, and only dataVerified leads on. The same slots serve both rounds and tell them apart
 * by stage: 0 compares the announced version, 1 saves the installer and calls install(). Failures
 * go to errorOccured(). A version check has to come before getInstaller(), which uses the
 * configuration loaded there.
 */
#include "updater/updater.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "core/penvoraconfig.h"

#include <QDebug>
#include <QNetworkProxyFactory>

Updater::Updater() : proxyAuthCanceled(false), stage(0)
{
    // Queued, so start() returns before the check begins and the check runs from the event loop.
    connect(this, &Updater::checkVersion, this, &Updater::checkForNewerVersion, Qt::QueuedConnection);
    connect(&manager, &DownloadManager::downloadDataFinished, this, &Updater::downloadDataFinished,
            Qt::QueuedConnection);
    connect(&manager, &DownloadManager::downloadProgress, this, &Updater::downloadProgress);
    connect(&manager, &DownloadManager::dataVerified, this, &Updater::verificationOK);
    connect(&manager, &DownloadManager::verificationFailure, this, &Updater::on_verificationFailure);
    // Has to be a direct call: Qt reads the authenticator when the signal returns, so the slot
    // must fill it before then.
    connect(manager.accessManager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Updater::authentication);
    connect(&manager, &DownloadManager::downloadFailure, this, &Updater::downloadFailure, Qt::QueuedConnection);
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void Updater::start()
{
    Q_EMIT checkVersion();
}

void Updater::getInstaller()
{
    // Set before sending, since the slots that follow choose the address and the next step by it.
    stage = 1;
    manager.sendHttpRequest(QUrl(PenvoraConfig::instance()->downloadUrl(), QUrl::TolerantMode),
                            DownloadManager::DataRequest);
}

void Updater::checkForNewerVersion()
{
    runStep(Q_FUNC_INFO, [this] {
        PenvoraConfig* config = PenvoraConfig::instance();
        // Loaded before url() is read; if loading throws, stage keeps its value and no request is
        // sent.
        config->loadConfig();
        stage = 0;
        manager.sendHttpRequest(QUrl(config->url(), QUrl::TolerantMode), DownloadManager::DataRequest);
    });
}

bool Updater::runStep(const char* where, const std::function<void()>& step)
{
    // Turns true only after step has returned, so a step left by an exception yields false.
    bool done = false;
    atBoundary(
        where,
        [&] {
            step();
            done = true;
        },
        [this](const AppException* failure) {
            // A null failure carries no message of its own, so the general one is reported.
            errorOccured(failure ? failure->getMessage() : AppException::defaultGeneralMessage());
        });
    return done;
}

void Updater::downloadDataFinished()
{
    // The signature sits beside the configured file, wherever the file itself was redirected to.
    QString url;
    if (stage == 0)
        url = PenvoraConfig::instance()->url();
    else if (stage == 1)
        url = PenvoraConfig::instance()->downloadUrl();
    else
        return;
    // The suffix is added to the configured text: an address ending in app.msi leads to
    // app.msi.sig.
    manager.sendHttpRequest(QUrl(url + QStringLiteral(".sig"), QUrl::TolerantMode), DownloadManager::SignatureRequest);
}

void Updater::verificationOK()
{
    qInfo() << "Updater Verification OK";
    if (stage == 0) {
        configResponse();
    } else if (stage == 1) {
        // Without a saved file there is nothing the install step could start; the failure is the
        // save's, which names the file and why, not the network's.
        if (manager.saveFile())
            install();
        else
            errorOccured(manager.saveError());
    }
}

void Updater::on_verificationFailure()
{
    qWarning() << "Error verifying file";
    errorOccured(QObject::tr("VerificationFailed"));
}

void Updater::downloadFailure()
{
    errorOccured(QObject::tr("DownloadingError"));
}

void Updater::configResponse()
{
    qInfo() << "Deserializing response";
    if (!response.deserializeXml(manager.data())) {
        errorOccured(QObject::tr("ResponseError"));
        return;
    }
    const QString announced = response.version().toString(-1);
    qInfo().noquote() << QStringLiteral("Http version response: ") + announced;
    qInfo().noquote() << QStringLiteral("Website url: ") + response.website();
    // Only a higher announced version counts as new: with 2.1.0 installed, 2.1.0 calls
    // actualVersion() and 2.2.0 calls newerVesion().
    if (PenvoraConfig::instance()->version() < response.version())
        newerVesion(announced, response.website());
    else
        actualVersion();
}
