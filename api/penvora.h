#pragma once

#include "api/ipenvora.h"
#include "api/signingapi.h"
#include "core/terminationrequested.h"
#include "core/penvoraglobal.h"

#include <QObject>
#include <QString>

// The signing API of generation 1: a session of one document whose server, session and document the
// server's first answer tells; no proving data, no response-signing certificate and no session id from
// the host, which sets the few properties it may through setters.
class PENVORA_EXPORT Penvora : public QObject, public IPenvora
{
    Q_OBJECT
    Q_INTERFACES(IPenvora)

public:
    Penvora();
    ~Penvora() override;

    void setLanguage(QString language);
    bool isVisible();
    void loadConfigurationEvent(QString configuration);
    void saveConfigurationEvent(bool saved);
    void setFilterOnlyValidCerts(bool value);
    void setFilterOnlyQualifiedCerts(bool value);
    // KiB; a negative size is taken as 0.
    void setPageCacheSize(int value);
    // Pairs of store name and value, all separated by "|".
    void setSigningCertificateStores(QString stores);
    void signDocument();
    void viewDocument();
    void setupAndViewForm();

    void processGetDocumentInfoResponse(QString& response) override;
    void processGetDocumentPageResponse(QString& response) override;
    void processSignInitResponse(QString& response) override;
    void processSignFinishResponse(QString& response) override;
    void bringToFront() override;

public slots:
    void intermediateSigningProcessFinishedEventHandler(bool successful);
    void terminate() override;
    void rejectPinForm();
    void rejectMsgBox();
    void rejectCloseDialog();
    void rejectCertDialog();
    void closePenvora();

signals:
    void needGetDocumentInfoEvent(QString nonce);
    void needGetDocumentPageEvent(int page, QString nonce);
    void needSignInitEvent(QString certificate, QString nonce);
    void needSignFinishEvent(QString signature, QString nonce);
    QString loadConfigurationEvent();
    bool saveConfigurationEvent(QString data);
    void signingProcessFinishedEvent(bool successful);
    void terminateSignal();

private:
    SigningApi _api;
};
