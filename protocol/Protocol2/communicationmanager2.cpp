/*
 * Turns each hook called by DocumentSessionManager into the matching signal of this class. The
 * base picks the moment and builds the arguments, so they pass through unchanged and unchecked.
 */
#include "protocol/Protocol2/communicationmanager2.h"

CommunicationManager2::CommunicationManager2(DocumentList* documents) : DocumentSessionManager(documents) { }

void CommunicationManager2::emitGetProvingData(const QString& sessionId, const QString& docIds, const QString& nonce)
{
    emit getProvingDataEvent(sessionId, docIds, nonce);
}

// Takes one bare document id, while the proving-data and signing hooks take a JSON array even for
// one document, such as ["a"].
void CommunicationManager2::emitGetDocumentInfo(const QString& sessionId, const QString& docId, const QString& nonce)
{
    emit needGetDocumentInfoEvent(sessionId, docId, nonce);
}

void CommunicationManager2::emitGetDocumentPage(const QString& sessionId, const QString& docId, int page,
                                                const QString& nonce)
{
    emit needGetDocumentPageEvent(sessionId, docId, page, nonce);
}

void CommunicationManager2::emitSignInit(const QString& sessionId, const QString& docIds, const QString& certificate,
                                         const QString& nonce)
{
    emit needSignInitEvent(sessionId, docIds, certificate, nonce);
}

void CommunicationManager2::emitSignFinish(const QString& sessionId, const QString& docIds, const QString& signature,
                                           const QString& nonce)
{
    emit needSignFinishEvent(sessionId, docIds, signature, nonce);
}

// When no document was signed, signedDocs is the text [] and not an empty string.
void CommunicationManager2::emitSigningProcessFinished(bool successful, const QString& sessionId,
                                                       const QString& signedDocs)
{
    emit signingProcessFinishedEvent(successful, sessionId, signedDocs);
}

// Reached only from the batch branch of the SignFinish answer, so a single signature ends without
// this signal.
void CommunicationManager2::emitSignedDocumentProgress(const QString& sessionId, const QString& docId,
                                                       const QString& signedDocId)
{
    emit signedDocumentProgressEvent(sessionId, docId, signedDocId);
}
