/*
 * Declares the QObject through which a host runs a generation 2 signing session. The host connects
 * to the signals, starts the session, and answers each request signal by passing the server's
 * reply to the matching process... method. SigningApi connects signals and slots by their text, so
 * names and parameter lists are part of the contract: a changed one still compiles and fails only
 * at run time.
 */
#pragma once

#include "api/ipenvora.h"
#include "api/signingapi.h"
#include "core/penvoraglobal.h"
#include "core/signaturetype.h"

#include <QObject>
#include <QString>

// The signing API of generation 2: a session of several documents with proving data, started by the
// host with its session id, and the server's answers checked against the response-signing certificate.
class PENVORA_EXPORT Penvora2 : public QObject, public IPenvora
{
    Q_OBJECT
    Q_INTERFACES(IPenvora)

public:
    Penvora2();
    ~Penvora2() override;

    void setLanguage(QString language);
    void setProperty(QString& json);
    void signDocument(QString& sessionId, QString& documents, QString& signatureType, QString& selectedDocId);
    void viewDocument(QString& sessionId, QString& documents, QString& selectedDocId);
    void setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId, SignatureType signatureType);

    void processGetProvingDataResponse(QString& response);
    void processGetDocumentInfoResponse(QString& response) override;
    void processGetDocumentPageResponse(QString& response) override;
    void processSignInitResponse(QString& response) override;
    void processSignFinishResponse(QString& response) override;
    void bringToFront() override;

    void loadConfigurationEvent(QString configuration);
    void saveConfigurationEvent(bool saved);
    bool isVisible();

public slots:
    // Connected by text to signingProcessFinishedEvent, so its parameter list has to fit that
    // signal's.
    void intermediateSigningProcessFinishedEventHandler(bool successful, QString sessionId, QString documents);
    void terminate() override;
    // Targets of terminateSignal, looked up by name; they must stay slots.
    void rejectWaitDialogs();
    void rejectPinForm();
    void rejectMsgBox();
    void rejectCloseDialog();
    void rejectCertDialog();
    void closePenvora();

signals:
    void getProvingDataEvent(QString sessionId, QString docIds, QString nonce);
    void needGetDocumentInfoEvent(QString sessionId, QString docId, QString nonce);
    void needGetDocumentPageEvent(QString sessionId, QString docId, int page, QString nonce);
    void needSignInitEvent(QString sessionId, QString docIds, QString certificate, QString nonce);
    void needSignFinishEvent(QString sessionId, QString docIds, QString signature, QString nonce);
    void signingProcessFinishedEvent(bool successful, QString sessionId, QString signedDocs);
    void signedDocumentProgressEvent(QString sessionId, QString docId, QString signedDocId);
    // The result comes from the slot the host connected, which needs a direct connection, since a
    // queued one returns nothing to the emitter. The overload with an argument goes the other way
    // and passes a configuration to the window.
    QString loadConfigurationEvent();
    bool saveConfigurationEvent(QString data);
    void terminateSignal();

private:
    // A value member, so it lives exactly as long as this object, whose address it holds.
    SigningApi _api;
};
