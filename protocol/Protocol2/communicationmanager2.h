/*
 * Declares the signals through which this generation sends its requests and reports signing, plus
 * the overrides that emit them. A receiver sends the request and hands the answer to the matching
 * process method inherited from the base.
 */
#pragma once

#include "core/penvoraglobal.h"
#include "protocol/Protocol2/documentsessionmanager.h"

// Generation 2: five request kinds; the placement of the visible signature is refused.
class PENVORA_EXPORT CommunicationManager2 : public DocumentSessionManager
{
    Q_OBJECT

public:
    explicit CommunicationManager2(DocumentList* documents);

Q_SIGNALS:
    // docIds is a compact JSON array of all listed documents, for example ["a","b"].
    void getProvingDataEvent(QString sessionId, QString docIds, QString nonce);
    void needGetDocumentInfoEvent(QString sessionId, QString docId, QString nonce);
    void needGetDocumentPageEvent(QString sessionId, QString docId, int page, QString nonce);
    // docIds names all documents for a single signature, but just the one being signed in a batch.
    void needSignInitEvent(QString sessionId, QString docIds, QString certificate, QString nonce);
    void needSignFinishEvent(QString sessionId, QString docIds, QString signature, QString nonce);
    // signedDocs is a JSON array of objects pairing documentId with signedDocumentId.
    void signingProcessFinishedEvent(bool successful, QString sessionId, QString signedDocs);
    void signedDocumentProgressEvent(QString sessionId, QString docId, QString signedDocId);

protected:
    // The overrides are protected because the request methods of the base call them, after taking
    // the lock and filling docIds.
    void emitGetProvingData(const QString& sessionId, const QString& docIds, const QString& nonce) override;
    void emitGetDocumentInfo(const QString& sessionId, const QString& docId, const QString& nonce) override;
    void emitGetDocumentPage(const QString& sessionId, const QString& docId, int page, const QString& nonce) override;
    void emitSignInit(const QString& sessionId, const QString& docIds, const QString& certificate,
                      const QString& nonce) override;
    void emitSignFinish(const QString& sessionId, const QString& docIds, const QString& signature,
                        const QString& nonce) override;
    void emitSigningProcessFinished(bool successful, const QString& sessionId, const QString& signedDocs) override;
    void emitSignedDocumentProgress(const QString& sessionId, const QString& docId,
                                    const QString& signedDocId) override;
};
