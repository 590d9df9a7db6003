/*
 * Carries the exchange for documents that are identified by id: proving data, document
 * information, pages, then signing. A request takes the lock, rebuilds docIds from the documents
 * it concerns and calls an emit hook; the process method for its answer reads the same docIds
 * again, so another request in between would change what the answer is compared with. The
 * proving-data answer fixes the server certificate for the later ones. The signature type decides
 * whether signing covers all documents at once or one per round.
 */
#include "protocol/Protocol2/documentsessionmanager.h"

#include "core/certificatevalidator.h"
#include "protocol/documentlist.h"
#include "protocol/penvoraproperties.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The pointer is read once here; putting another object into PenvoraProperties later would not
// reach this manager.
DocumentSessionManager::DocumentSessionManager(DocumentList* documents)
    : AbstractCommunicationManager(documents),
      responseSigningCertificate(PenvoraProperties::instance()->getResponseSigningCertificate())
{
}

// No answer handled here changes the session id, so the caller has to set it before the first
// request.
void DocumentSessionManager::setSessionId(const QString& sessionId)
{
    this->sessionId = sessionId;
}

// Ids a and b give ["a","b"]; an empty list gives [].
QString DocumentSessionManager::docIdsToJson() const
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(docIds)).toJson(QJsonDocument::Compact));
}

// Replaces the earlier ids and keeps the order of docs. The list also serves as the memory of what
// the last request named.
void DocumentSessionManager::setDocIdsFromDocuments(const QList<DocItem*>& docs)
{
    docIds.clear();
    for (DocItem* doc : docs)
        docIds.append(doc->getDocId());
}

QString DocumentSessionManager::getLastDocId() const
{
    // After a request that named three documents there is no one id to compare an answer with, so
    // this throws instead of picking one.
    if (docIds.size() != 1)
        throw AppException(QStringLiteral("Unable to extract single DocId"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    return docIds.first();
}

void DocumentSessionManager::requestGetProvingData()
{
    const Lock lock = openRequest(RequestKind::GetProvingData);
    const QList<DocItem*> docs = documents->getDocs();
    if (docs.isEmpty())
        throw AppException(QStringLiteral("DocumentList cannot be used"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    setDocIdsFromDocuments(docs);
    emitGetProvingData(sessionId, docIdsToJson(), nonce);
}

GetProvingDataResponse DocumentSessionManager::processGetProvingData(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::GetProvingData, response, &processor);
    const X509Certificate2Ultra signer = processor.getServerCertificate();
    // Compared before the record is read and before serverCertificate is assigned, so a foreign
    // signer does not become the server that later answers are checked against.
    if (!responseSigningCertificate->getCertificate().equals(signer))
        throw mismatch("CommunicationMismatchServer", PENVORA_SITE);
    CertificateValidator validator;
    validator.isCertificateValid(responseSigningCertificate->getRevocationData(), signer,
                                 processor.getCertificateChain());
    GetProvingDataResponse record = readRecord<GetProvingDataResponse>(processor);
    serverCertificate = signer;
    checkSession(record);
    checkNonce(record);
    // Entries are matched by id, not by position: documents a and b accept entries in the order b,
    // a. Entries for unlisted ids are ignored.
    for (DocItem* doc : documents->getDocs()) {
        for (const ProvingData& entry : std::as_const(record.provingData)) {
            if (entry.docId != doc->getDocId())
                continue;
            // Complete proving data is not replaced, so a repeated answer that names the same
            // document throws.
            if (doc->getMainProvingData()->isComplete())
                throw AppException(QStringLiteral("Already set proving data for document %1").arg(doc->getDocId()),
                                   PENVORA_SITE, AppException::defaultGeneralMessage());
            doc->setMainProvingData(entry);
            // The first matching entry wins. Without the break, a duplicate entry would meet the
            // data just set and throw above.
            break;
        }
        // Catches a document without an entry as well as one whose entry is incomplete. Documents
        // earlier in the list keep the data they were given.
        if (!doc->getMainProvingData()->isComplete())
            throw AppException(QStringLiteral("Missing proving data for document %1").arg(doc->getDocId()),
                               PENVORA_SITE, AppException::defaultGeneralMessage());
    }
    return record;
}

void DocumentSessionManager::requestGetDocumentInfo()
{
    const Lock lock = openRequest(RequestKind::GetDocumentInfo);
    // Leaves exactly one id in docIds, which getLastDocId needs when the answer arrives.
    setDocIdsFromDocuments({currentDocument()});
    emitGetDocumentInfo(sessionId, docIds.first(), nonce);
}

GetDocumentInfoResponse DocumentSessionManager::processGetDocumentInfoResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::GetDocumentInfo, response, &processor);
    GetDocumentInfoResponse record = readRecord<GetDocumentInfoResponse>(processor);
    checkServerSessionNonce(processor, record);
    // Confirms that the answer is about the requested document before its proving data is applied.
    checkFirstDocId(record, getLastDocId());
    processProvingData(documents->getCurrentDoc(), record.provingData, true);
    if (record.docInfo.pages <= 0)
        throw mismatch("DocumentContainsNoPages", PENVORA_SITE);
    return record;
}

void DocumentSessionManager::requestGetDocumentPage(int page)
{
    const Lock lock = openRequest(RequestKind::GetDocumentPage);
    setDocIdsFromDocuments({currentDocument()});
    requestedPage = page;
    emitGetDocumentPage(sessionId, docIds.first(), requestedPage, nonce);
}

GetDocumentPageResponse DocumentSessionManager::processGetDocumentPageResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::GetDocumentPage, response, &processor);
    GetDocumentPageResponse record = readRecord<GetDocumentPageResponse>(processor);
    // Covers everything but the page itself, which checkPage handles next.
    checkCurrentDocumentAnswer(processor, record);
    checkPage(record);
    return record;
}

void DocumentSessionManager::requestSetPdfSignatureAppearance(int, PositionInPdfUserUnits)
{
    refuseRequest(RequestKind::SetPdfSignatureAppearance);
}

SetPdfSignatureAppearanceResponse DocumentSessionManager::processSetPdfSignatureAppearanceResponse(const QString&)
{
    refuseResponse(RequestKind::SetPdfSignatureAppearance);
}

void DocumentSessionManager::requestSignInit(const QString& certificate)
{
    const Lock lock = openRequest(RequestKind::SignInit);
    // The callback runs only for a batch, so a single signature neither looks for the next
    // unsigned document nor sets a signing document.
    nameSigningDocuments([this] {
        DocItem* next = documents->getNextUnsignedDoc();
        if (!next)
            throw AppException(QStringLiteral("All documents are already signed"), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
        documents->setSigningDoc(next);
        return next;
    });
    qInfo().noquote() << QStringLiteral("Signing certificate: ") + certificate;
    emitSignInit(sessionId, docIdsToJson(), certificate, nonce);
}

SignInitResponse DocumentSessionManager::processSignInitResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::SignInit, response, &processor);
    SignInitResponse record = readRecord<SignInitResponse>(processor);
    checkServerSessionNonce(processor, record);
    // The signing document matters only in a batch, where requestSignInit chose it.
    checkSigningProvingData(record, documents->getSigningDoc());
    return record;
}

void DocumentSessionManager::requestSignFinish(const QString& signature)
{
    const Lock lock = openRequest(RequestKind::SignFinish);
    // Stays with the document chosen at SignInit; taking the next unsigned one here could pair the
    // signature with another document.
    nameSigningDocuments([this] {
        DocItem* signing = documents->getSigningDoc();
        if (!signing)
            throw AppException(QStringLiteral("No document is being signed"), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
        return signing;
    });
    emitSignFinish(sessionId, docIdsToJson(), signature, nonce);
}

SignFinishResponse DocumentSessionManager::processSignFinishResponse(const QString& response)
{
    ResponseCryptoProcessor processor;
    const Lock lock = openResponse(RequestKind::SignFinish, response, &processor);
    SignFinishResponse record = readRecord<SignFinishResponse>(processor);
    checkServerSessionNonce(processor, record);
    DocItem* signing = documents->getSigningDoc();
    checkSigningProvingData(record, signing);
    const QString signedDocId = record.signedDocument.document.docId;
    // A single signature yields one signed document for the whole list, so with three documents
    // all three receive the same signed id.
    if (signatureType == SignatureType::Single) {
        for (DocItem* doc : documents->getDocs())
            doc->setSignedDocumentId(signedDocId);
    } else {
        signing->setSignedDocumentId(signedDocId);
        // Cleared after the id is stored, so another SignFinish request in the batch throws until
        // SignInit picks a document again.
        documents->setSigningDoc(nullptr);
        emitSignedDocumentProgress(sessionId, signing->getDocId(), signedDocId);
    }
    return record;
}

void DocumentSessionManager::finishSigning(bool successful)
{
    QJsonArray signedDocs;
    // The list reflects what was signed, whatever successful says: a batch that stops after two of
    // three documents still reports those two.
    for (DocItem* doc : documents->getDocs()) {
        if (!doc->isSigned())
            continue;
        QJsonObject entry;
        entry.insert(QStringLiteral("documentId"), doc->getDocId());
        entry.insert(QStringLiteral("signedDocumentId"), doc->getSignedDocumentId());
        signedDocs.append(entry);
    }
    emitSigningProcessFinished(successful, sessionId,
                               QString::fromUtf8(QJsonDocument(signedDocs).toJson(QJsonDocument::Compact)));
}

DocItem* DocumentSessionManager::currentDocument()
{
    DocItem* current = documents->getCurrentDoc();
    if (!current)
        throw AppException(QStringLiteral("No document is current"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    return current;
}

// The checks come first so that proving data from an answer about another document, session or
// request is not applied to the current one.
void DocumentSessionManager::checkCurrentDocumentAnswer(const ResponseCryptoProcessor& processor,
                                                        ServerResponse& record)
{
    checkServer(processor.getServerCertificate());
    checkSession(record);
    checkFirstDocId(record, getLastDocId());
    checkNonce(record);
    processProvingData(documents->getCurrentDoc(), record.provingData, false);
}

// A callback is taken instead of a document because choosing one can throw or set the signing
// document, which must not happen for a single signature.
void DocumentSessionManager::nameSigningDocuments(const std::function<DocItem*()>& batchDocument)
{
    if (signatureType == SignatureType::Single)
        setDocIdsFromDocuments(documents->getDocs());
    else if (signatureType != SignatureType::Batch)
        unsupportedSignatureType();
    else
        setDocIdsFromDocuments({batchDocument()});
}

void DocumentSessionManager::checkSigningProvingData(ServerResponse& record, DocItem* signing)
{
    // A single signature may have named many ids, so getLastDocId would throw here; the whole list
    // is passed on instead. In a batch docIds holds one id, and the answer must match it.
    if (signatureType == SignatureType::Single) {
        processProvingData(documents->getDocs(), record.provingData);
    } else if (signatureType == SignatureType::Batch) {
        checkFirstDocId(record, getLastDocId());
        processProvingData(signing, record.provingData, false);
    } else {
        unsupportedSignatureType();
    }
}

void DocumentSessionManager::unsupportedSignatureType()
{
    throw AppException(QStringLiteral("Unsupported signature creation type"), PENVORA_SITE,
                       AppException::defaultGeneralMessage());
}
