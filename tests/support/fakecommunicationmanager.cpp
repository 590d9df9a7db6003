/*
 * Replaces the protocol manager in window tests, so that they need no server. Requests pass
 * through record, which throws the configured refusal or appends an entry to requests, and answers
 * pass through plainRecord, which parses the text straight into the record type. Signing also
 * moves document state: in batch mode a SignInit request chooses the signing document, and the
 * SignFinish answer stores the signed id on it and clears the choice. Tests set the public fields
 * beforehand and inspect requests and finished afterwards.
 */
#include "tests/support/fakecommunicationmanager.h"

#include "protocol/documentlist.h"

#include <QUnhandledException>
#include <QXmlStreamReader>

FakeCommunicationManager::FakeCommunicationManager(DocumentList* documents)
    : AbstractCommunicationManager(documents) { }

void FakeCommunicationManager::record(RequestKind kind, int page, PositionInPdfUserUnits position, const QString& text)
{
    // Thrown before anything is appended, so a refused request leaves no entry in requests.
    if (!refusal.isEmpty())
        throw AppException(refusal, PENVORA_SITE, QString());
    DocItem* current = documents->getCurrentDoc();
    requests.append(Request{kind, page, position, text, current ? current->getDocId() : QString()});
}

template <class Record>
Record FakeCommunicationManager::plainRecord(const QString& response) const
{
    // Comes before the parsing, so even a well-formed response fails. Qt Concurrent uses this same
    // type to report exceptions that are not derived from QException.
    if (answersFailUnhandled)
        throw QUnhandledException();
    QXmlStreamReader reader(response);
    Record result;
    result.deserialize(&reader);
    return result;
}

void FakeCommunicationManager::requestGetProvingData()
{
    record(RequestKind::GetProvingData);
}

GetProvingDataResponse FakeCommunicationManager::processGetProvingData(const QString& response)
{
    return plainRecord<GetProvingDataResponse>(response);
}

void FakeCommunicationManager::requestGetDocumentInfo()
{
    record(RequestKind::GetDocumentInfo);
}

GetDocumentInfoResponse FakeCommunicationManager::processGetDocumentInfoResponse(const QString& response)
{
    return plainRecord<GetDocumentInfoResponse>(response);
}

void FakeCommunicationManager::requestGetDocumentPage(int page)
{
    record(RequestKind::GetDocumentPage, page);
}

GetDocumentPageResponse FakeCommunicationManager::processGetDocumentPageResponse(const QString& response)
{
    return plainRecord<GetDocumentPageResponse>(response);
}

void FakeCommunicationManager::requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position)
{
    record(RequestKind::SetPdfSignatureAppearance, page, position);
}

SetPdfSignatureAppearanceResponse
FakeCommunicationManager::processSetPdfSignatureAppearanceResponse(const QString& response)
{
    return plainRecord<SetPdfSignatureAppearanceResponse>(response);
}

void FakeCommunicationManager::requestSignInit(const QString& certificate)
{
    // Must run first: if it throws a refusal, the signing document stays as it was. The -1 stands
    // for a request without a page.
    record(RequestKind::SignInit, -1, {}, certificate);
    if (signatureType == SignatureType::Batch)
        documents->setSigningDoc(documents->getNextUnsignedDoc());
}

SignInitResponse FakeCommunicationManager::processSignInitResponse(const QString& response)
{
    // Runs ahead of plainRecord, and therefore also when answersFailUnhandled then makes the
    // answer throw.
    if (onSignInitAnswer)
        onSignInitAnswer();
    return plainRecord<SignInitResponse>(response);
}

void FakeCommunicationManager::requestSignFinish(const QString& signature)
{
    record(RequestKind::SignFinish, -1, {}, signature);
}

SignFinishResponse FakeCommunicationManager::processSignFinishResponse(const QString& response)
{
    SignFinishResponse record = plainRecord<SignFinishResponse>(response);
    const QString signedDocId = record.signedDocument.document.docId;
    // A batch answer belongs to the one document chosen by requestSignInit, and without such a
    // document the id is dropped. In the other modes one answer covers all documents, which then
    // share the same signed id.
    if (signatureType == SignatureType::Batch) {
        if (DocItem* signing = documents->getSigningDoc())
            signing->setSignedDocumentId(signedDocId);
        documents->setSigningDoc(nullptr);
    } else {
        for (DocItem* doc : documents->getDocs())
            doc->setSignedDocumentId(signedDocId);
    }
    return record;
}

void FakeCommunicationManager::finishSigning(bool successful)
{
    finished.append(successful);
}
