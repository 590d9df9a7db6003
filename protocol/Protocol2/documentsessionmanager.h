#pragma once

#include "core/penvoraglobal.h"
#include "core/responsesigningcertificate.h"
#include "protocol/abstractcommunicationmanager.h"

#include <QStringList>

#include <functional>

// The conversation of generations 2 and 3: documents named by id in every request, the session id in
// every signal, the proving data pinned to the response-signing certificate. Each generation declares
// its own signals and emits them through the hooks below; this class has no meta-object of its own, so
// both generations derive from the base as far as Qt can tell.
class PENVORA_EXPORT DocumentSessionManager : public AbstractCommunicationManager
{
public:
    explicit DocumentSessionManager(DocumentList* documents);

    void setSessionId(const QString& sessionId);
    QString docIdsToJson() const;
    void setDocIdsFromDocuments(const QList<DocItem*>& docs);
    QString getLastDocId() const;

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

protected:
    virtual void emitGetProvingData(const QString& sessionId, const QString& docIds, const QString& nonce) = 0;
    virtual void emitGetDocumentInfo(const QString& sessionId, const QString& docId, const QString& nonce) = 0;
    virtual void emitGetDocumentPage(const QString& sessionId, const QString& docId, int page,
                                     const QString& nonce) = 0;
    virtual void emitSignInit(const QString& sessionId, const QString& docIds, const QString& certificate,
                              const QString& nonce) = 0;
    virtual void emitSignFinish(const QString& sessionId, const QString& docIds, const QString& signature,
                                const QString& nonce) = 0;
    virtual void emitSigningProcessFinished(bool successful, const QString& sessionId, const QString& signedDocs) = 0;
    virtual void emitSignedDocumentProgress(const QString& sessionId, const QString& docId,
                                            const QString& signedDocId) = 0;

    // The document the window shows; refused when there is none.
    DocItem* currentDocument();
    // Server, session, first document and nonce of an answer about the current document, then its
    // proving data; the page and placement answers share them.
    void checkCurrentDocumentAnswer(const ResponseCryptoProcessor& processor, ServerResponse& record);

    QStringList docIds;
    ResponseSigningCertificate* responseSigningCertificate;

private:
    // The documents that SignInit and SignFinish name: all of them when single, else the batch's one.
    void nameSigningDocuments(const std::function<DocItem*()>& batchDocument);
    // The proving data of a SignInit or SignFinish answer; signing is the batch's document.
    void checkSigningProvingData(ServerResponse& record, DocItem* signing);
    [[noreturn]] static void unsupportedSignatureType();
};
