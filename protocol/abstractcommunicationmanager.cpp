/*
 * Keeps the turns of a signing session in order and compares answers with what was asked.
 * openRequest claims the single pending slot and makes a nonce; openResponse demands the same
 * kind, frees the slot and hands the text to the crypto processor. Both return the held lock, so
 * the caller goes on using the shared session fields undisturbed. The check functions then compare
 * the record with the certificate, session id, nonce, page and document, and throw on a
 * difference.
 */
#include "protocol/abstractcommunicationmanager.h"

#include "core/appexception.h"
#include "protocol/docitem.h"
#include "protocol/documentlist.h"

#include <QDebug>
#include <QUuid>

AbstractCommunicationManager::AbstractCommunicationManager(DocumentList* documents) : documents(documents) { }

AbstractCommunicationManager::~AbstractCommunicationManager() = default;

X509Certificate2Ultra AbstractCommunicationManager::getServerCertificate() const
{
    return serverCertificate;
}

QString AbstractCommunicationManager::requestKindName(RequestKind kind)
{
    // The unsigned cast sends negative numbers to the default as well: -1 becomes 4294967295 and
    // yields "Unknown".
    switch (static_cast<quint32>(kind)) {
    case 0:
        return QStringLiteral("None");
    case 1:
        return QStringLiteral("GetProvingData");
    case 2:
        return QStringLiteral("GetDocumentInfo");
    case 3:
        return QStringLiteral("GetDocumentPage");
    case 4:
        return QStringLiteral("SetPdfSignatureAppearance");
    case 5:
        return QStringLiteral("SignInit");
    case 6:
        return QStringLiteral("SignFinish");
    default:
        return QStringLiteral("Unknown");
    }
}

QString AbstractCommunicationManager::generateNonce()
{
    const QString value = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    qInfo().noquote() << QStringLiteral("Generated nonce:") + value;
    return value;
}

// Entries are handled in order and learnt ones stay even if a later one throws. For the entries
// main, B, B' with allowNew, where B' has B's docId but other data, B is inserted, B' then fails
// against it, and B remains in the document.
void AbstractCommunicationManager::processProvingData(DocItem* document, QList<ProvingData>& provingData, bool allowNew)
{
    if (!document)
        throw AppException(QObject::tr("ArgumentNull").arg(QStringLiteral("document")), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    for (qsizetype i = 0; i < provingData.size(); ++i) {
        const ProvingData& entry = provingData.at(i);
        if (i == 0) {
            if (entry != *document->getMainProvingData())
                throw mismatch("CommunicationMismatchDocument", PENVORA_SITE);
            // The main entry is compared but not put into the hash, which holds further entries.
            continue;
        }
        QHash<QString, ProvingData>* known = document->getProvingDataHash();
        const auto found = known->constFind(entry.docId);
        if (found != known->constEnd()) {
            if (*found != entry)
                throw mismatch("CommunicationMismatchDocument", PENVORA_SITE);
        } else if (allowNew) {
            // The hash belongs to the document, so what is learnt here is what later answers are
            // compared with.
            known->insert(entry.docId, entry);
        } else {
            throw mismatch("CommunicationMismatchDocument", PENVORA_SITE);
        }
    }
}

void AbstractCommunicationManager::processProvingData(const QList<DocItem*>& documents,
                                                      const QList<ProvingData>& provingData)
{
    // Equal sizes keep at(i) in range below: three documents with two entries throw before any
    // comparison.
    if (documents.size() != provingData.size())
        throw mismatch("CommunicationMismatchDocument", PENVORA_SITE);
    for (qsizetype i = 0; i < documents.size(); ++i) {
        // In a list of one the entry has index 0, so it is compared with the document's main
        // proving data and the hash is not consulted.
        QList<ProvingData> entry{provingData.at(i)};
        processProvingData(documents.at(i), entry, false);
    }
}

AbstractCommunicationManager::Lock AbstractCommunicationManager::openRequest(RequestKind kind)
{
    qInfo().noquote() << QStringLiteral("Emitting %1 request").arg(requestKindName(kind));
    // Taken before pendingRequest is read; otherwise two threads could both find None and both
    // claim the slot.
    Lock lock(mutex);
    // A refused request changes nothing: if SignInit is pending and GetDocumentPage is asked for,
    // this throws, and SignInit keeps its slot and its nonce.
    if (pendingRequest != RequestKind::None)
        throw AppException(
            QObject::tr("CommunicationMismatchRequest").arg(requestKindName(kind), requestKindName(pendingRequest)),
            PENVORA_SITE, QString());
    pendingRequest = kind;
    nonce = generateNonce();
    // Ownership of the locked mutex moves to the caller, and the mutex is released when the
    // caller's Lock is destroyed.
    return lock;
}

AbstractCommunicationManager::Lock AbstractCommunicationManager::openResponse(RequestKind kind, const QString& response,
                                                                              ResponseCryptoProcessor* processor)
{
    qInfo().noquote() << QStringLiteral("Processing %1 response").arg(requestKindName(kind));
    Lock lock(mutex);
    // An answer of the wrong kind leaves the slot as it is, so the expected answer can still be
    // processed.
    if (pendingRequest != kind)
        throw AppException(QObject::tr("CommunicationMismatchResponse").arg(requestKindName(kind)), PENVORA_SITE,
                           QString());
    // Freed before the text is processed, so a processor that throws does not block the next
    // request. It also means that one request admits one answer: a second try needs a new request.
    // The nonce stays for checkNonce.
    pendingRequest = RequestKind::None;
    processor->processResponse(response);
    return lock;
}

void AbstractCommunicationManager::refuseRequest(RequestKind kind)
{
    qInfo().noquote() << QStringLiteral("Emitting %1 request").arg(requestKindName(kind));
    // Throws without touching pendingRequest or nonce, so a request already under way can still be
    // answered.
    refuse(kind);
}

void AbstractCommunicationManager::refuseResponse(RequestKind kind)
{
    qInfo().noquote() << QStringLiteral("Processing %1 response").arg(requestKindName(kind));
    refuse(kind);
}

void AbstractCommunicationManager::refuse(RequestKind kind)
{
    throw AppException(QStringLiteral("Method %1 is not supported by this protocol").arg(requestKindName(kind)),
                       PENVORA_SITE, AppException::defaultGeneralMessage());
}

void AbstractCommunicationManager::checkServer(const X509Certificate2Ultra& signer) const
{
    if (!serverCertificate.equals(signer))
        throw mismatch("CommunicationMismatchServer", PENVORA_SITE);
}

void AbstractCommunicationManager::checkServerSessionNonce(const ResponseCryptoProcessor& processor,
                                                           const ServerResponse& record) const
{
    // The order decides which mismatch is reported: an answer with both a foreign signer and a
    // stale nonce is reported as a server mismatch.
    checkServer(processor.getServerCertificate());
    checkSession(record);
    checkNonce(record);
}

void AbstractCommunicationManager::checkSession(const ServerResponse& record) const
{
    if (record.sessionId != sessionId)
        throw mismatch("CommunicationMismatchSession", PENVORA_SITE);
}

void AbstractCommunicationManager::checkNonce(const ServerResponse& record) const
{
    // Exact comparison, letter case included, so the answer must return the nonce just as it was
    // sent.
    if (record.nonce != nonce)
        throw mismatch("CommunicationMismatchNonce", PENVORA_SITE);
}

void AbstractCommunicationManager::checkPage(const GetDocumentPageResponse& record)
{
    if (record.pageNumber != requestedPage)
        throw AppException(QObject::tr("CommunicationMismatchPage")
                               .arg(QString::number(record.pageNumber), QString::number(requestedPage)),
                           PENVORA_SITE, QString());
    // Reset on success alone: with page 3 requested, an answer for page 2 throws and requestedPage
    // stays 3.
    requestedPage = -1;
}

void AbstractCommunicationManager::checkFirstDocId(const ServerResponse& record, const QString& docId)
{
    // The empty test must come first, because first() on an empty list is undefined.
    if (record.provingData.isEmpty() || record.provingData.first().docId != docId)
        throw mismatch("CommunicationMismatchDocument", PENVORA_SITE);
}

// PENVORA_SITE fills the last three parameters, so the exception names the place of the check and
// not this helper. It is returned, not thrown, which leaves the throw visible at the call.
AppException AbstractCommunicationManager::mismatch(const char* key, const QString& file, unsigned long line,
                                                    const QString& function)
{
    return AppException(QObject::tr(key), file, line, function, QString());
}
