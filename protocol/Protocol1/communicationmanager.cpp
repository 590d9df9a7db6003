/*
 * Runs the conversation with a server about one document whose id is unknown at the start. Each
 * supported request takes a lock for its kind and emits a signal with the nonce; the matching
 * process method opens the answer under the same kind, reads a record and checks it. The
 * document-information answer has to come first, because it supplies the server certificate,
 * session id and document id that later steps rely on. SignInit then marks the signing document
 * and SignFinish completes it.
 */
#include "protocol/Protocol1/communicationmanager.h"

#include "protocol/documentlist.h"

#include <QDebug>

CommunicationManager::CommunicationManager(DocumentList* documents) : AbstractCommunicationManager(documents) { }

void CommunicationManager::requestGetProvingData()
{
    refuseRequest(RequestKind::GetProvingData);
}

GetProvingDataResponse CommunicationManager::processGetProvingData(const QString&)
{
    // No return statement follows, so refuseResponse must leave by an exception.
    refuseResponse(RequestKind::GetProvingData);
}

void CommunicationManager::requestGetDocumentInfo()
{
    const Lock lock = openRequest(RequestKind::GetDocumentInfo);
    emit needGetDocumentInfoEvent(nonce);
}

GetDocumentInfoResponse CommunicationManager::processGetDocumentInfoResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::GetDocumentInfo, response, &processor);
    GetDocumentInfoResponse record = readRecord<GetDocumentInfoResponse>(processor);
    // Nothing is known about the server yet, so its certificate and session id are adopted from
    // this answer instead of compared; the nonce still ties the answer to the request.
    serverCertificate = processor.getServerCertificate();
    sessionId = record.sessionId;
    checkNonce(record);
    const QList<DocItem*> docs = documents->getDocs();
    // The document must still have a null id, so once an answer has given it one, a second
    // document-information answer is refused here.
    if (docs.size() != 1 || documents->getCurrentDocIndex() != 0 || !docs.first()->getDocId().isNull())
        throw AppException(QStringLiteral("DocumentList cannot be used"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    DocItem* document = docs.first();
    // Without entries the id stays null. Otherwise the first entry names the document, before
    // processProvingData is handed it.
    if (!record.provingData.isEmpty()) {
        document->setDocId(record.provingData.first().docId);
        document->setMainProvingData(record.provingData.first());
    }
    processProvingData(document, record.provingData, true);
    if (record.docInfo.pages <= 0)
        throw mismatch("DocumentContainsNoPages", PENVORA_SITE);
    return record;
}

void CommunicationManager::requestGetDocumentPage(int page)
{
    const Lock lock = openRequest(RequestKind::GetDocumentPage);
    // Kept as a member because the answer arrives in a separate call that receives only the
    // response text.
    requestedPage = page;
    emit needGetDocumentPageEvent(page, nonce);
}

GetDocumentPageResponse CommunicationManager::processGetDocumentPageResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::GetDocumentPage, response, &processor);
    GetDocumentPageResponse record = readRecord<GetDocumentPageResponse>(processor);
    checkAnswer(processor, record);
    checkPage(record);
    return record;
}

void CommunicationManager::requestSetPdfSignatureAppearance(int, PositionInPdfUserUnits)
{
    refuseRequest(RequestKind::SetPdfSignatureAppearance);
}

SetPdfSignatureAppearanceResponse CommunicationManager::processSetPdfSignatureAppearanceResponse(const QString&)
{
    refuseResponse(RequestKind::SetPdfSignatureAppearance);
}

void CommunicationManager::requestSignInit(const QString& certificate)
{
    const Lock lock = openRequest(RequestKind::SignInit);
    DocItem* next = documents->getNextUnsignedDoc();
    if (!next)
        throw AppException(QStringLiteral("All documents are already signed"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    // Set before the signal goes out, since SignFinish finds its document this way. With nothing
    // left to sign, the throw above leaves the previous value and emits nothing.
    documents->setSigningDoc(next);
    qInfo().noquote() << QStringLiteral("Signing certificate: ") + certificate;
    emit needSignInitEvent(certificate, nonce);
}

SignInitResponse CommunicationManager::processSignInitResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::SignInit, response, &processor);
    SignInitResponse record = readRecord<SignInitResponse>(processor);
    checkAnswer(processor, record);
    return record;
}

void CommunicationManager::requestSignFinish(const QString& signature)
{
    const Lock lock = openRequest(RequestKind::SignFinish);
    // Holds only between SignInit and the SignFinish answer, so a signature sent before or after
    // that span is refused.
    if (!documents->getSigningDoc())
        throw AppException(QStringLiteral("No document is being signed"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    emit needSignFinishEvent(signature, nonce);
}

SignFinishResponse CommunicationManager::processSignFinishResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::SignFinish, response, &processor);
    SignFinishResponse record = readRecord<SignFinishResponse>(processor);
    checkAnswer(processor, record);
    DocItem* signing = documents->getSigningDoc();
    // Only after a failed SignFinish request: there is no document to give the id to.
    if (!signing)
        throw AppException(QStringLiteral("No document is being signed"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    signing->setSignedDocumentId(record.signedDocument.document.docId);
    documents->setSigningDoc(nullptr);
    return record;
}

void CommunicationManager::finishSigning(bool successful)
{
    emit signingProcessFinishedEvent(successful);
}

// The proving data comes last, so an answer from another server, session or request does not reach
// the current document.
void CommunicationManager::checkAnswer(const ResponseCryptoProcessor& processor, ServerResponse& record)
{
    checkServerSessionNonce(processor, record);
    processProvingData(documents->getCurrentDoc(), record.provingData, false);
}
