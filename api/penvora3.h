/*
 * Declares the host's side of a generation 3 session: methods to start it and to deliver answers,
 * and signals that ask the host for data. Compared with generation 2 there is one more exchange,
 * setPdfSignatureAppearanceEvent and its response method. Handlers for the required signals must
 * be connected before signDocument or viewDocument is called, because the start checks for them
 * and throws when one is missing.
 */
#pragma once

#include "api/ipenvora.h"
#include "api/signingapi.h"
#include "core/penvoraglobal.h"
#include "core/signaturetype.h"
#include "protocol/positioninpdfuserunits.h"

#include <QObject>
#include <QString>

// The signing API of generation 3: the session of generation 2 with the visible signature placed by the user in PDF
// documents and its appearance set on the server.
class PENVORA_EXPORT Penvora3 : public QObject, public IPenvora
{
    Q_OBJECT
    Q_INTERFACES(IPenvora)

public:
    Penvora3();
    ~Penvora3() override;

    void setLanguage(QString language);
    void setProperty(QString& json);
    void signDocument(QString& sessionId, QString& documents, QString& signatureType, QString& selectedDocId);
    void viewDocument(QString& sessionId, QString& documents, QString& selectedDocId);
    // Takes the signature type as an enum, whereas signDocument takes it as text and refuses words
    // other than single and batch. It leaves the view-only setting as the last call set it.
    void setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId, SignatureType signatureType);

    void processGetProvingDataResponse(QString& response);
    void processGetDocumentInfoResponse(QString& response) override;
    void processGetDocumentPageResponse(QString& response) override;
    void processSetPdfSignatureAppearanceResponse(QString& response);
    void processSignInitResponse(QString& response) override;
    void processSignFinishResponse(QString& response) override;
    void bringToFront() override;

    void loadConfigurationEvent(QString configuration);
    void saveConfigurationEvent(bool saved);
    bool isVisible();

public slots:
    // Runs ahead of the host's handler, since it is connected before the signal that reaches the
    // host.
    void intermediateSigningProcessFinishedEventHandler(bool successful, QString sessionId, QString documents);
    void terminate() override;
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
    // The type name in this parameter list is matched as text when the signal is connected, so it
    // must stay spelled like the registered name.
    void setPdfSignatureAppearanceEvent(QString sessionId, QString docId, int page, PositionInPdfUserUnits position,
                                        QString nonce);
    void needSignInitEvent(QString sessionId, QString docIds, QString certificate, QString nonce);
    void needSignFinishEvent(QString sessionId, QString docIds, QString signature, QString nonce);
    void signingProcessFinishedEvent(bool successful, QString sessionId, QString signedDocs);
    void signedDocumentProgressEvent(QString sessionId, QString docId, QString signedDocId);
    QString loadConfigurationEvent();
    // Optional for the host: it is connected only if a receiver exists when the session starts.
    bool saveConfigurationEvent(QString data);
    void terminateSignal();

private:
    // Holds a pointer back to this object and a lambda that captures it, so the two cannot be
    // separated.
    SigningApi _api;
};
