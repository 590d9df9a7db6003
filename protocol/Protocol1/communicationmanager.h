#pragma once

#include "core/penvoraglobal.h"
#include "protocol/abstractcommunicationmanager.h"

// Generation 1: one document whose id, session and server the first document-information answer
// tells; every later answer must come from that answer's signer.
class PENVORA_EXPORT CommunicationManager : public AbstractCommunicationManager
{
    Q_OBJECT

public:
    // The list holds exactly one document made with default values.
    explicit CommunicationManager(DocumentList* documents);

    void requestGetProvingData() override;
    GetProvingDataResponse processGetProvingData(const QString& response) override;
    void requestGetDocumentInfo() override;
    GetDocumentInfoResponse processGetDocumentInfoResponse(const QString& response) override;
    void requestGetDocumentPage(int page) override;
    GetDocumentPageResponse processGetDocumentPageResponse(const QString& response) override;
    void requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position) override;
    SetPdfSignatureAppearanceResponse processSetPdfSignatureAppearanceResponse(const QString& response) override;
    void requestSignInit(const QString& certificate) override;
    SignInitResponse processSignInitResponse(const QString& response) override;
    void requestSignFinish(const QString& signature) override;
    SignFinishResponse processSignFinishResponse(const QString& response) override;
    void finishSigning(bool successful) override;

Q_SIGNALS:
    void needGetDocumentInfoEvent(QString nonce);
    void needGetDocumentPageEvent(int page, QString nonce);
    void needSignInitEvent(QString certificate, QString nonce);
    void needSignFinishEvent(QString signature, QString nonce);
    void signingProcessFinishedEvent(bool successful);

private:
    // Server, session, nonce and proving data of an answer after the document-information one.
    void checkAnswer(const ResponseCryptoProcessor& processor, ServerResponse& record);
};
