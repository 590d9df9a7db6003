/*
 * Plays the server for a signing client: it receives the client's request signals, records them,
 * and hands back signed answers built from scripted data. The constructor connects the signals of
 * the chosen protocol generation to handlers, which note the request and pass a ScriptedAnswer to
 * answer(). There it may be held back or tampered with before it is signed, wrapped and given to
 * the responder. Request signals are queued, so a test has to run the event loop, usually through
 * awaitAnswer, which also reports the client's failure text.
 */
#include "tests/protocol/scriptedserver.h"

#include "core/appexception.h"
#include "tests/support/devpki.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace {

// Escapes the text, so ids with special characters keep the XML well formed. Both values go into
// one arg call, which leaves a percent sequence inside the text untouched.
QString element(const char* name, const QString& text)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), text.toHtmlEscaped());
}

}

// The entries sit in an outer element that has the same name as they do. The body is inserted as
// it is, so whoever supplies it must have escaped its values already.
QString ScriptedAnswer::xml() const
{
    QString items;
    for (const ProvingData& entry : provingData)
        items += QStringLiteral("<ProvingData>") + element("DocId", entry.docId) + element("HashOid", entry.hashOid)
                 + element("HashValue", entry.hashValue) + QStringLiteral("</ProvingData>");
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><%1>").arg(root) + element("Nonce", nonce)
           + element("SessionId", sessionId) + QStringLiteral("<ProvingData>") + items
           + QStringLiteral("</ProvingData>") + body + QStringLiteral("</%1>").arg(root);
}

// Connects the answers to a manager by choosing its process method from the request kind. The
// lambda keeps the bare pointer, so the manager must outlive the last answer handed in.
ScriptedServer::ScriptedServer(AbstractCommunicationManager* manager, int generation)
    : ScriptedServer(manager, generation, [manager](RequestKind kind, const QString& text) {
          switch (kind) {
          case RequestKind::GetProvingData:
              manager->processGetProvingData(text);
              break;
          case RequestKind::GetDocumentInfo:
              manager->processGetDocumentInfoResponse(text);
              break;
          case RequestKind::GetDocumentPage:
              manager->processGetDocumentPageResponse(text);
              break;
          case RequestKind::SetPdfSignatureAppearance:
              manager->processSetPdfSignatureAppearanceResponse(text);
              break;
          case RequestKind::SignInit:
              manager->processSignInitResponse(text);
              break;
          case RequestKind::SignFinish:
              manager->processSignFinishResponse(text);
              break;
          case RequestKind::None:
              break;
          }
      })
{
}

// Uses connections by signature text, because the source is a plain QObject and the same signal
// name has different arguments in different generations.
ScriptedServer::ScriptedServer(QObject* requests, int generation, Respond respond) : _respond(std::move(respond))
{
    const auto listen = [this, requests](const char* signal, const char* slot, Qt::ConnectionType type) {
        // A wrong signature would otherwise only print a warning and leave a test waiting. The
        // first character is skipped because the SIGNAL macro puts a code digit before the name.
        if (!connect(requests, signal, this, slot, type))
            qFatal("The requests have no signal %s", signal + 1);
    };
    // The first generation has shorter signals without session and document ids. Its handlers fill
    // those in, and the return keeps the later signatures from being connected.
    if (generation == 1) {
        listen(SIGNAL(needGetDocumentInfoEvent(QString)), SLOT(onFirstDocumentInfo(QString)), Qt::QueuedConnection);
        listen(SIGNAL(needGetDocumentPageEvent(int, QString)), SLOT(onFirstDocumentPage(int, QString)),
               Qt::QueuedConnection);
        listen(SIGNAL(needSignInitEvent(QString, QString)), SLOT(onFirstSignInit(QString, QString)),
               Qt::QueuedConnection);
        listen(SIGNAL(needSignFinishEvent(QString, QString)), SLOT(onFirstSignFinish(QString, QString)),
               Qt::QueuedConnection);
        // The finish signal is noted directly, at the moment it is emitted. Request signals are
        // queued instead, so an answer is not handed in while the sender is still inside its emit.
        listen(SIGNAL(signingProcessFinishedEvent(bool)), SLOT(onFirstFinished(bool)), Qt::DirectConnection);
        return;
    }
    listen(SIGNAL(getProvingDataEvent(QString, QString, QString)), SLOT(onProvingData(QString, QString, QString)),
           Qt::QueuedConnection);
    listen(SIGNAL(needGetDocumentInfoEvent(QString, QString, QString)), SLOT(onDocumentInfo(QString, QString, QString)),
           Qt::QueuedConnection);
    listen(SIGNAL(needGetDocumentPageEvent(QString, QString, int, QString)),
           SLOT(onDocumentPage(QString, QString, int, QString)), Qt::QueuedConnection);
    // Placement exists in generation 3 only. As the connection is queued, Qt copies the position
    // and must know its type in the meta-type system.
    if (generation == 3)
        listen(SIGNAL(setPdfSignatureAppearanceEvent(QString, QString, int, PositionInPdfUserUnits, QString)),
               SLOT(onPlacement(QString, QString, int, PositionInPdfUserUnits, QString)), Qt::QueuedConnection);
    listen(SIGNAL(needSignInitEvent(QString, QString, QString, QString)),
           SLOT(onSignInit(QString, QString, QString, QString)), Qt::QueuedConnection);
    listen(SIGNAL(needSignFinishEvent(QString, QString, QString, QString)),
           SLOT(onSignFinish(QString, QString, QString, QString)), Qt::QueuedConnection);
    listen(SIGNAL(signingProcessFinishedEvent(bool, QString, QString)), SLOT(onFinished(bool, QString, QString)),
           Qt::DirectConnection);
    listen(SIGNAL(signedDocumentProgressEvent(QString, QString, QString)), SLOT(onProgress(QString, QString, QString)),
           Qt::DirectConnection);
}

// The further entries are stated in the document info answer alone. An id that was not added is
// still answered, with proving data derived from the id.
void ScriptedServer::addDocument(const QString& docId, const QList<ProvingData>& further)
{
    _main.insert(docId, provingDataOf(docId));
    _further.insert(docId, further);
}

// Without a given hash the value is the SHA-256 of the id, so repeated answers for one document
// agree. Only a null hash counts as not given; an empty one is used as it stands.
ProvingData ScriptedServer::provingDataOf(const QString& docId, const QString& hash)
{
    ProvingData entry;
    entry.docId = docId;
    entry.hashOid = QStringLiteral("2.16.840.1.101.3.4.2.1");
    entry.hashValue =
        hash.isNull()
            ? QString::fromLatin1(QCryptographicHash::hash(docId.toUtf8(), QCryptographicHash::Sha256).toBase64())
            : hash;
    return entry;
}

// Applies to one answer, the next that is really handed in. Held answers do not use it up until
// they are released.
void ScriptedServer::tamperNext(const std::function<void(ScriptedAnswer&)>& tamper)
{
    _tamper = tamper;
}

// Hands in the held answers in their original order and returns the failure texts of those the
// client rejected.
QStringList ScriptedServer::releaseHeld()
{
    // Both conditions are cleared first, otherwise answer() would put the released entries back on
    // hold.
    holding = false;
    holdingFrom.clear();
    // Empties the member before the loop, so answer() never changes the list being walked.
    const QList<std::pair<ScriptedAnswer, RequestKind>> held = std::exchange(_held, {});
    QStringList failures;
    for (const auto& [kept, kind] : held) {
        answer(kept, kind);
        if (!_lastFailure.isEmpty())
            failures << _lastFailure;
    }
    return failures;
}

// Waits for one answer more than earlier calls did. If an answer was handed in before the call,
// the count is already reached and it returns at once. Held answers are not counted. The result is
// the failure text of the latest answer, empty on success.
QString ScriptedServer::awaitAnswer()
{
    ++_awaited;
    const QDeadlineTimer deadline(10000);
    while (_answered < _awaited && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (_answered < _awaited) {
        // Gives up the missed answer after ten seconds, so the next call waits for a new one
        // instead of for two.
        _awaited = _answered;
        return QStringLiteral("no answer was handed in");
    }
    return _lastFailure;
}

// Keeps the order of the ids and puts the further entries right after their document: one id with
// two further entries gives three.
QList<ProvingData> ScriptedServer::statedFor(const QStringList& docIds, bool withFurther) const
{
    QList<ProvingData> stated;
    for (const QString& id : docIds) {
        stated.append(_main.value(id, provingDataOf(id)));
        if (withFurther)
            stated.append(_further.value(id));
    }
    return stated;
}

// Text that is not a JSON array gives an empty list.
QStringList ScriptedServer::idsOf(const QString& json)
{
    QStringList ids;
    for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array())
        ids.append(value.toString());
    return ids;
}

void ScriptedServer::note(const char* signal, const QVariantList& arguments)
{
    requests.append({QLatin1String(signal), arguments});
}

// Last step for all requests. The answer is taken by value, so tampering changes only this copy.
void ScriptedServer::answer(ScriptedAnswer answer, RequestKind kind)
{
    // Holding starts with the first request of a listed kind and then covers every later kind as
    // well, until it is released.
    if (holdingFrom.contains(kind))
        holding = true;
    if (holding) {
        _held.append({answer, kind});
        return;
    }
    if (_tamper) {
        // The member is cleared before the call, so the change works once and may itself set one
        // for the following answer.
        const auto tamper = std::move(_tamper);
        _tamper = nullptr;
        tamper(answer);
    }
    // A text set by the test is sent as it is, without signing or wrapping.
    QString text = answer.text;
    if (text.isEmpty())
        text = devpki::envelope(answer.nonce, devpki::signCms(answer.xml().toUtf8(), answer.signers));
    answerTexts.append(text);
    // Cleared before each hand-in, since it is set only on an exception and an old failure would
    // otherwise look current.
    _lastFailure.clear();
    try {
        _respond(kind, text);
    } catch (const AppException& e) {
        _lastFailure = e.getMessage();
        // An empty text means success to the callers, so an exception without a message gets a
        // substitute.
        if (_lastFailure.isEmpty())
            _lastFailure = QStringLiteral("empty message");
    }
    // Rejected answers count too, otherwise awaitAnswer would run into its deadline.
    ++_answered;
}

void ScriptedServer::onProvingData(const QString& sessionId, const QString& docIds, const QString& nonce)
{
    note("getProvingDataEvent", {sessionId, docIds, nonce});
    // The parameter hides the member here. The answer states the server's own session id, not the
    // one received, so a test can make them differ.
    answer(ScriptedAnswer(QStringLiteral("GetProvingDataResponse"), nonce, this->sessionId, statedFor(idsOf(docIds)),
                          QString()),
           RequestKind::GetProvingData);
}

void ScriptedServer::onDocumentInfo(const QString& sessionId, const QString& docId, const QString& nonce)
{
    note("needGetDocumentInfoEvent", {sessionId, docId, nonce});
    // The only answer that includes the further entries of a document.
    answer(ScriptedAnswer(
               QStringLiteral("GetDocumentInfoResponse"), nonce, this->sessionId, statedFor({docId}, true),
               QStringLiteral("<DocInfo><UsableForZep>false</UsableForZep><ContentType>application/pdf</ContentType>"
                              "<Pages>%1</Pages></DocInfo>")
                   .arg(pages)),
           RequestKind::GetDocumentInfo);
}

void ScriptedServer::onDocumentPage(const QString& sessionId, const QString& docId, int page, const QString& nonce)
{
    note("needGetDocumentPageEvent", {sessionId, docId, page, nonce});
    // The page number appears twice: page 3 is named "page 3" and has 3 as its number. Without a
    // pageData function a fixed text serves as the image.
    answer(ScriptedAnswer(
               QStringLiteral("GetDocumentPageResponse"), nonce, this->sessionId, statedFor({docId}),
               QStringLiteral("<Page><DocId>%1</DocId><Name>page %2</Name><Data>%3</Data></Page>"
                              "<PageNumber>%2</PageNumber>")
                   .arg(docId.toHtmlEscaped())
                   .arg(page)
                   .arg(pageData ? QString::fromLatin1(pageData(docId, page).toBase64()) : QStringLiteral("iVBORw0K"))),
           RequestKind::GetDocumentPage);
}

void ScriptedServer::onPlacement(const QString& sessionId, const QString& docId, int page,
                                 PositionInPdfUserUnits position, const QString& nonce)
{
    note("setPdfSignatureAppearanceEvent", {sessionId, docId, page, nonce});
    // The position is not among the noted arguments, so the latest one is kept here for the test
    // to read.
    lastPosition = position;
    answer(ScriptedAnswer(QStringLiteral("VoidResponse"), nonce, this->sessionId, statedFor({docId}), QString()),
           RequestKind::SetPdfSignatureAppearance);
}

void ScriptedServer::onSignInit(const QString& sessionId, const QString& docIds, const QString& certificate,
                                const QString& nonce)
{
    note("needSignInitEvent", {sessionId, docIds, certificate, nonce});
    QString toSign = QStringLiteral("3031300d");
    QString algorithm = QStringLiteral("1.2.840.113549.1.1.11");
    // Data and algorithm change together: with signedData the client gets the SHA-256 of the
    // joined documents as 64 hex digits, along with the OID of that hash.
    if (signedData) {
        toSign = QString::fromLatin1(
            QCryptographicHash::hash(signedData(idsOf(docIds)), QCryptographicHash::Sha256).toHex());
        algorithm = QStringLiteral("2.16.840.1.101.3.4.2.1");
    }
    answer(ScriptedAnswer(QStringLiteral("SignInitResponse"), nonce, this->sessionId, statedFor(idsOf(docIds)),
                          QStringLiteral("<SignInitOutput><DataToSign>%1</DataToSign>"
                                         "<SignatureAlgorithmOID>%2</SignatureAlgorithmOID></SignInitOutput>")
                              .arg(toSign, algorithm)),
           RequestKind::SignInit);
}

void ScriptedServer::onSignFinish(const QString& sessionId, const QString& docIds, const QString& signature,
                                  const QString& nonce)
{
    note("needSignFinishEvent", {sessionId, docIds, signature, nonce});
    const QStringList ids = idsOf(docIds);
    // All documents of a request end up in one signed document: ids a and b give "signed-a+b". The
    // proving data still names the originals.
    answer(ScriptedAnswer(QStringLiteral("SignFinishResponse"), nonce, this->sessionId, statedFor(ids),
                          QStringLiteral("<SignedDocument><Document><DocId>%1</DocId></Document></SignedDocument>")
                              .arg((QStringLiteral("signed-") + ids.join(QLatin1Char('+'))).toHtmlEscaped())),
           RequestKind::SignFinish);
}

void ScriptedServer::onFinished(bool successful, const QString& sessionId, const QString& signedDocs)
{
    // Needs no answer, so awaitAnswer does not count it.
    note("signingProcessFinishedEvent", {successful, sessionId, signedDocs});
}

void ScriptedServer::onProgress(const QString& sessionId, const QString& docId, const QString& signedDocId)
{
    note("signedDocumentProgressEvent", {sessionId, docId, signedDocId});
}

void ScriptedServer::onFirstDocumentInfo(const QString& nonce)
{
    // Noted like a later-generation request, with an empty session id and the fixed document id.
    onDocumentInfo(QString(), firstGenerationDocId, nonce);
}

void ScriptedServer::onFirstDocumentPage(int page, const QString& nonce)
{
    onDocumentPage(QString(), firstGenerationDocId, page, nonce);
}

void ScriptedServer::onFirstSignInit(const QString& certificate, const QString& nonce)
{
    // The single id is wrapped in a JSON array, because the shared handler reads its ids from one.
    onSignInit(QString(), QJsonDocument(QJsonArray{firstGenerationDocId}).toJson(), certificate, nonce);
}

void ScriptedServer::onFirstSignFinish(const QString& signature, const QString& nonce)
{
    onSignFinish(QString(), QJsonDocument(QJsonArray{firstGenerationDocId}).toJson(), signature, nonce);
}

void ScriptedServer::onFirstFinished(bool successful)
{
    // Noted with one argument, where later generations have three.
    note("signingProcessFinishedEvent", {successful});
}
