#pragma once

#include "protocol/abstractcommunicationmanager.h"
#include "protocol/provingdata.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// One answer before it is signed: the server's XML parts, who signs it and the envelope's nonce.
struct ScriptedAnswer
{
    ScriptedAnswer(const QString& root, const QString& nonce, const QString& sessionId,
                   const QList<ProvingData>& provingData, const QString& body)
        : root(root), nonce(nonce), sessionId(sessionId), provingData(provingData), body(body)
    {
    }

    QString root;
    QString nonce;
    QString sessionId;
    QList<ProvingData> provingData;
    // The kind's own children, after the proving data.
    QString body;
    QStringList signers{QStringLiteral("signer2")};
    // Handed in as it is instead of a newly signed answer.
    QString text;

    QString xml() const;
};

// The page's server as the tests play it. It listens to the manager's request signals by their
// signature texts, queued (the manager holds its mutex while it emits), builds each answer from the
// documents it knows, signs it as CMS with a development PKI signer, puts it into the envelope with
// the request's nonce and hands it to the manager's response operation.
class ScriptedServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString signal;
        QVariantList arguments;
    };

    // Hands an answer of a kind in; what it throws is the answer's failure.
    using Respond = std::function<void(RequestKind kind, const QString& text)>;

    // generation 1, 2 or 3: the signals to listen to.
    ScriptedServer(AbstractCommunicationManager* manager, int generation);
    // Listens to the signals of requests (a manager or a signing API object) and answers through respond.
    ScriptedServer(QObject* requests, int generation, Respond respond);

    // What the server states about a document: its main proving data and further entries.
    void addDocument(const QString& docId, const QList<ProvingData>& further = {});
    static ProvingData provingDataOf(const QString& docId, const QString& hash = QString());

    // Changes the next answer only.
    void tamperNext(const std::function<void(ScriptedAnswer&)>& tamper);
    // While set, the server keeps its answers, as one that stops answering does.
    bool holding = false;
    // The kinds whose answers the server keeps, and every answer after one of them.
    QList<RequestKind> holdingFrom;
    // Hands the kept answers in, in order, and stops holding; the messages of their failures.
    QStringList releaseHeld();
    // Processes events until the next answer has been handed in; the message of its failure, or empty.
    QString awaitAnswer();

    QString sessionId = QStringLiteral("session-1");
    // Generation 1: the id of the one document, which the requests do not name.
    QString firstGenerationDocId = QStringLiteral("d1");
    int pages = 3;
    QList<Request> requests;
    QList<QString> answerTexts;
    PositionInPdfUserUnits lastPosition;
    // When set, the bytes of each page the server sends; else a few bytes that are no image.
    std::function<QByteArray(const QString& docId, int page)> pageData;
    // When set, the data that the server has signed for the documents of a SignInit: the answer asks
    // for an RSA-SHA256 signature of its digest. Else a few bytes under an algorithm no token signs.
    std::function<QByteArray(const QStringList& docIds)> signedData;

private:
    QList<ProvingData> statedFor(const QStringList& docIds, bool withFurther = false) const;
    static QStringList idsOf(const QString& json);
    void note(const char* signal, const QVariantList& arguments);
    void answer(ScriptedAnswer answer, RequestKind kind);

private Q_SLOTS:
    void onProvingData(const QString& sessionId, const QString& docIds, const QString& nonce);
    void onDocumentInfo(const QString& sessionId, const QString& docId, const QString& nonce);
    void onDocumentPage(const QString& sessionId, const QString& docId, int page, const QString& nonce);
    void onPlacement(const QString& sessionId, const QString& docId, int page, PositionInPdfUserUnits position,
                     const QString& nonce);
    void onSignInit(const QString& sessionId, const QString& docIds, const QString& certificate, const QString& nonce);
    void onSignFinish(const QString& sessionId, const QString& docIds, const QString& signature, const QString& nonce);
    void onFinished(bool successful, const QString& sessionId, const QString& signedDocs);
    void onProgress(const QString& sessionId, const QString& docId, const QString& signedDocId);
    void onFirstDocumentInfo(const QString& nonce);
    void onFirstDocumentPage(int page, const QString& nonce);
    void onFirstSignInit(const QString& certificate, const QString& nonce);
    void onFirstSignFinish(const QString& signature, const QString& nonce);
    void onFirstFinished(bool successful);

private:
    Respond _respond;
    QHash<QString, ProvingData> _main;
    QHash<QString, QList<ProvingData>> _further;
    std::function<void(ScriptedAnswer&)> _tamper;
    QList<std::pair<ScriptedAnswer, RequestKind>> _held;
    int _answered = 0;
    int _awaited = 0;
    QString _lastFailure;
};
