/*
 * Adds the placing of a PDF signature to the document session and turns the session's protected
 * emit hooks into Qt signals. The placement request opens the pending slot under the lock and
 * emits its signal before the lock goes. Its answer passes through the crypto processor, is read
 * into a record and is checked before the caller gets it. The hooks hold no state and forward
 * their arguments unchanged.
 */
#include "protocol/Protocol3/communicationmanager3.h"

CommunicationManager3::CommunicationManager3(DocumentList* documents) : DocumentSessionManager(documents)
{
    // Registers the position type under this name so that Qt can copy it into the event of a
    // queued connection.
    qRegisterMetaType<PositionInPdfUserUnits>("PositionInPdfUserUnits");
}

void CommunicationManager3::requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position)
{
    // The lock needs a name: an unnamed temporary would be released at the end of this statement,
    // before docIds, sessionId and nonce are used.
    const Lock lock = openRequest(RequestKind::SetPdfSignatureAppearance);
    setDocIdsFromDocuments({currentDocument()});
    // The nonce read here is the one openRequest has just made, so the emission must come after
    // it.
    emit setPdfSignatureAppearanceEvent(sessionId, docIds.first(), page, position, nonce);
}

SetPdfSignatureAppearanceResponse
CommunicationManager3::processSetPdfSignatureAppearanceResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::SetPdfSignatureAppearance, response, &processor);
    SetPdfSignatureAppearanceResponse record = readRecord<SetPdfSignatureAppearanceResponse>(processor);
    // Runs before the return, so an answer for which it throws does not reach the caller as a
    // record.
    checkCurrentDocumentAnswer(processor, record);
    return record;
}

void CommunicationManager3::emitGetProvingData(const QString& sessionId, const QString& docIds, const QString& nonce)
{
    emit getProvingDataEvent(sessionId, docIds, nonce);
}

void CommunicationManager3::emitGetDocumentInfo(const QString& sessionId, const QString& docId, const QString& nonce)
{
    emit needGetDocumentInfoEvent(sessionId, docId, nonce);
}

void CommunicationManager3::emitGetDocumentPage(const QString& sessionId, const QString& docId, int page,
                                                const QString& nonce)
{
    emit needGetDocumentPageEvent(sessionId, docId, page, nonce);
}

void CommunicationManager3::emitSignInit(const QString& sessionId, const QString& docIds, const QString& certificate,
                                         const QString& nonce)
{
    emit needSignInitEvent(sessionId, docIds, certificate, nonce);
}

void CommunicationManager3::emitSignFinish(const QString& sessionId, const QString& docIds, const QString& signature,
                                           const QString& nonce)
{
    emit needSignFinishEvent(sessionId, docIds, signature, nonce);
}

void CommunicationManager3::emitSigningProcessFinished(bool successful, const QString& sessionId,
                                                       const QString& signedDocs)
{
    emit signingProcessFinishedEvent(successful, sessionId, signedDocs);
}

void CommunicationManager3::emitSignedDocumentProgress(const QString& sessionId, const QString& docId,
                                                       const QString& signedDocId)
{
    emit signedDocumentProgressEvent(sessionId, docId, signedDocId);
}
