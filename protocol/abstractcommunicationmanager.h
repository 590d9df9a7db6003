#pragma once

#include "core/appexception.h"
#include "core/penvoraglobal.h"
#include "core/responsecryptoprocessor.h"
#include "core/signaturetype.h"
#include "core/x509certificate2ultra.h"
#include "protocol/getdocumentinforesponse.h"
#include "protocol/getdocumentpageresponse.h"
#include "protocol/getprovingdataresponse.h"
#include "protocol/positioninpdfuserunits.h"
#include "protocol/setpdfsignatureappearanceresponse.h"
#include "protocol/signfinishresponse.h"
#include "protocol/signinitresponse.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QXmlStreamReader>

#include <mutex>

class DocItem;
class DocumentList;

// The kinds of request of a signing session; the numbers are fixed.
enum class RequestKind : qint32 {
    None = 0,
    GetProvingData = 1,
    GetDocumentInfo = 2,
    GetDocumentPage = 3,
    SetPdfSignatureAppearance = 4,
    SignInit = 5,
    SignFinish = 6,
};

// One signing session's conversation with the page's server. Requests leave as signals with a fresh
// nonce, one at a time; each answer must match the pending request before it is verified, read and
// checked against the session. The signals are emitted with the mutex held: an answer must come back
// later, never from inside the emission.
class PENVORA_EXPORT AbstractCommunicationManager : public QObject
{
    Q_OBJECT

public:
    // The window's list, which outlives the manager.
    explicit AbstractCommunicationManager(DocumentList* documents);
    ~AbstractCommunicationManager() override;

    virtual void requestGetProvingData() = 0;
    virtual GetProvingDataResponse processGetProvingData(const QString& response) = 0;
    virtual void requestGetDocumentInfo() = 0;
    virtual GetDocumentInfoResponse processGetDocumentInfoResponse(const QString& response) = 0;
    virtual void requestGetDocumentPage(int page) = 0;
    virtual GetDocumentPageResponse processGetDocumentPageResponse(const QString& response) = 0;
    virtual void requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position) = 0;
    virtual SetPdfSignatureAppearanceResponse processSetPdfSignatureAppearanceResponse(const QString& response) = 0;
    virtual void requestSignInit(const QString& certificate) = 0;
    virtual SignInitResponse processSignInitResponse(const QString& response) = 0;
    virtual void requestSignFinish(const QString& signature) = 0;
    virtual SignFinishResponse processSignFinishResponse(const QString& response) = 0;
    virtual void finishSigning(bool successful) = 0;

    // Null until the session's first answer has pinned its signer.
    X509Certificate2Ultra getServerCertificate() const;
    // "Unknown" for numbers outside the kinds.
    static QString requestKindName(RequestKind kind);
    // A lower-case UUID without braces.
    QString generateNonce();
    // The answer's proving data against one document: the first entry is its main proving data, the
    // others must be known further entries, or are learnt when allowNew.
    void processProvingData(DocItem* document, QList<ProvingData>& provingData, bool allowNew);
    // One entry per document, in the documents' order, each its main proving data.
    void processProvingData(const QList<DocItem*>& documents, const QList<ProvingData>& provingData);

    // Set by the signing API before the first request; generation 1 keeps single.
    SignatureType signatureType = SignatureType::Single;

protected:
    using Lock = std::unique_lock<QMutex>;

    // Request steps up to the new nonce; the caller keeps the lock until its signal has been emitted.
    Lock openRequest(RequestKind kind);
    // Response steps up to the verified envelope; the caller keeps the lock until it returns.
    Lock openResponse(RequestKind kind, const QString& response, ResponseCryptoProcessor* processor);
    // Log text and refusal of a kind that the generation does not speak; takes no lock.
    [[noreturn]] static void refuseRequest(RequestKind kind);
    [[noreturn]] static void refuseResponse(RequestKind kind);

    template <class Record>
    static Record readRecord(const ResponseCryptoProcessor& processor);

    void checkServer(const X509Certificate2Ultra& signer) const;
    // The answer comes from the pinned server, in this session, for the last request.
    void checkServerSessionNonce(const ResponseCryptoProcessor& processor, const ServerResponse& record) const;
    void checkSession(const ServerResponse& record) const;
    void checkNonce(const ServerResponse& record) const;
    void checkPage(const GetDocumentPageResponse& record);
    // The first entry must name the document the request named.
    static void checkFirstDocId(const ServerResponse& record, const QString& docId);
    // A mismatch of the answer with the session: the translated key, no general message.
    static AppException mismatch(const char* key, const QString& file, unsigned long line, const QString& function);

    X509Certificate2Ultra serverCertificate;
    QString sessionId;
    DocumentList* documents;
    QString nonce;
    RequestKind pendingRequest = RequestKind::None;
    qint32 requestedPage = -1;
    QMutex mutex;

private:
    [[noreturn]] static void refuse(RequestKind kind);
};

template <class Record>
Record AbstractCommunicationManager::readRecord(const ResponseCryptoProcessor& processor)
{
    QXmlStreamReader reader(processor.getContent());
    Record record;
    record.deserialize(&reader);
    return record;
}
