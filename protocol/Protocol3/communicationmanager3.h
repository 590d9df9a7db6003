/*
 * Declares the signals through which a signing session speaks to its host, and the overrides that
 * emit them. The placement signal leaves straight from its request method, while the others go
 * through protected hooks that the base classes declare. This lets code that knows just the base
 * type start a signal that exists here. The signal arguments are passed by value, so a receiver in
 * another thread works on its own copies.
 */
#pragma once

#include "core/penvoraglobal.h"
#include "protocol/Protocol2/documentsessionmanager.h"

// Generation 3: generation 2 and the placement of the visible signature on a PDF page.
class PENVORA_EXPORT CommunicationManager3 : public DocumentSessionManager
{
    Q_OBJECT

public:
    // The list is handed on to the base class and not owned here.
    explicit CommunicationManager3(DocumentList* documents);

    void requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position) override;
    // Must follow requestSetPdfSignatureAppearance: with another kind pending, or none, it throws.
    SetPdfSignatureAppearanceResponse processSetPdfSignatureAppearanceResponse(const QString& response) override;

Q_SIGNALS:
    void getProvingDataEvent(QString sessionId, QString docIds, QString nonce);
    void needGetDocumentInfoEvent(QString sessionId, QString docId, QString nonce);
    void needGetDocumentPageEvent(QString sessionId, QString docId, int page, QString nonce);
    void setPdfSignatureAppearanceEvent(QString sessionId, QString docId, int page, PositionInPdfUserUnits position,
                                        QString nonce);
    void needSignInitEvent(QString sessionId, QString docIds, QString certificate, QString nonce);
    void needSignFinishEvent(QString sessionId, QString docIds, QString signature, QString nonce);
    // This signal and the next one carry no nonce, unlike the request signals above.
    void signingProcessFinishedEvent(bool successful, QString sessionId, QString signedDocs);
    void signedDocumentProgressEvent(QString sessionId, QString docId, QString signedDocId);

protected:
    // Each hook from here on matches one signal; a new argument has to be added to both.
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
