/*
 * Runs the generation-2 and generation-3 managers through the same scripted conversation, over
 * several documents and with single or batch signing. Before a test starts, the response-signing
 * certificate and its revocation data are announced in the shared properties, and the first
 * answer's signer is judged by them. A Session then asks for proving data first, since that answer
 * pins the signer and fills in the main proving data that later answers are compared with. Its
 * helpers send one request, wait for the answer and return the failure message, empty on success.
 */
#include "core/appexception.h"
#include "core/responsesigningcertificate.h"
#include "protocol/Protocol2/communicationmanager2.h"
#include "protocol/Protocol3/communicationmanager3.h"
#include "protocol/documentlist.h"
#include "protocol/penvoraproperties.h"
#include "tests/protocol/failuremessage.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/support/devpki.h"
#include "tests/support/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>

using Tamper = std::function<void(ScriptedAnswer&)>;
Q_DECLARE_METATYPE(Tamper)

namespace {

QString text(const char* key)
{
    // Falls back to the key when no translation is found, which is what initTestCase checks for.
    return QObject::tr(key);
}

QString docsJson(int count)
{
    // The ids run d1, d2 and so on, the same ones Session registers with the server; a count of 0
    // gives an empty array.
    QJsonArray docs;
    for (int i = 1; i <= count; ++i)
        docs.append(QJsonObject{{QStringLiteral("docId"), QStringLiteral("d%1").arg(i)},
                                {QStringLiteral("docName"), QStringLiteral("D%1.pdf").arg(i)},
                                {QStringLiteral("viewable"), true}});
    return QString::fromUtf8(QJsonDocument(docs).toJson());
}

// The host's response-signing certificate with its OCSP response or CRL, as the signing API sets it.
void announce(const QString& signer, const QString& revocation)
{
    // The fixture's name chooses the field: crl-int2 goes in as Crl, ocsp-good as OcspResponse.
    const bool crl = revocation.startsWith(QLatin1String("crl"));
    ResponseSigningCertificate certificate;
    certificate.deserialize(
        QJsonObject{{QStringLiteral("Certificate"), QString::fromLatin1(devpki::der(signer).toBase64())},
                    {crl ? QStringLiteral("Crl") : QStringLiteral("OcspResponse"),
                     QString::fromLatin1(devpki::fixture(revocation).toBase64())}});
    // The properties are one shared instance, so this stays in force until the next announce;
    // init() puts signer2 back before each test and data row.
    PenvoraProperties::instance()->setResponseSigningCertificate(certificate);
}

// A generation-2 or -3 session as the signing API starts it, with the server that answers it.
struct Session
{
    Session(int generation, int count, SignatureType type = SignatureType::Single) : documents(docsJson(count))
    {
        documents.setCurrentDocIndex(0);
        if (generation == 3)
            manager = std::make_unique<CommunicationManager3>(&documents);
        else
            manager = std::make_unique<CommunicationManager2>(&documents);
        // The session id is set from outside here, where generation 1 learns it from an answer. It
        // must equal the server's default, or regular answers would fail on the session.
        manager->setSessionId(QStringLiteral("session-1"));
        manager->signatureType = type;
        server = std::make_unique<ScriptedServer>(manager.get(), generation);
        for (int i = 1; i <= count; ++i)
            server->addDocument(QStringLiteral("d%1").arg(i));
    }

    DocItem* doc(int i) { return documents.getDocs().at(i); }
    const ScriptedServer::Request& last() const { return server->requests.last(); }
    QString provingData()
    {
        manager->requestGetProvingData();
        return server->awaitAnswer();
    }
    QString documentInfo(int index)
    {
        // The request names no document: the current one decides, so a page() after
        // documentInfo(1) is asked for d2.
        documents.setCurrentDocIndex(index);
        manager->requestGetDocumentInfo();
        return server->awaitAnswer();
    }
    QString page(int number)
    {
        manager->requestGetDocumentPage(number);
        return server->awaitAnswer();
    }
    QString signInit()
    {
        manager->requestSignInit(QStringLiteral("-----BEGIN CERTIFICATE-----"));
        return server->awaitAnswer();
    }
    QString signFinish()
    {
        manager->requestSignFinish(QStringLiteral("3045022100ab"));
        return server->awaitAnswer();
    }

    // The order matters: the manager points to the list and the server listens to the manager, so
    // destruction in reverse takes the server first and the list last.
    DocumentList documents;
    std::unique_ptr<DocumentSessionManager> manager;
    std::unique_ptr<ScriptedServer> server;
};

}

class CommunicationManager23Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void wholeConversation_data();
    void wholeConversation();
    void provingDataAnswers_data();
    void provingDataAnswers();
    void answerMismatches_data();
    void answerMismatches();
    void pageMismatch();
    void furtherProvingData();
    void signingRefusals();
    void placement();
    void placementMismatches();
    void refusedPlacement();
    void noCurrentDocument();
};

void CommunicationManager23Test::initTestCase()
{
    if (!devpki::available())
        QSKIP("the build compiles in named trust anchors: no answer can be signed here");
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    QVERIFY(text("CommunicationMismatchNonce") != QLatin1String("CommunicationMismatchNonce"));
}

void CommunicationManager23Test::init()
{
    announce(QStringLiteral("signer2"), QStringLiteral("ocsp-good"));
}

void CommunicationManager23Test::wholeConversation_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<SignatureType>("type");
    QTest::addColumn<int>("count");
    for (int generation : {2, 3})
        for (int count : {2, 3}) {
            QTest::addRow("generation %d, single, %d documents", generation, count)
                << generation << SignatureType::Single << count;
            QTest::addRow("generation %d, batch, %d documents", generation, count)
                << generation << SignatureType::Batch << count;
        }
}

void CommunicationManager23Test::wholeConversation()
{
    QFETCH(int, generation);
    QFETCH(SignatureType, type);
    QFETCH(int, count);

    Session s(generation, count, type);
    QCOMPARE(s.provingData(), QString());
    const QString all = count == 2 ? QStringLiteral(R"(["d1","d2"])") : QStringLiteral(R"(["d1","d2","d3"])");
    // Only session and ids are compared; the nonce behind them differs in each request and is
    // judged at the end.
    QCOMPARE(s.last().arguments.mid(0, 2), (QVariantList{QStringLiteral("session-1"), all}));
    QVERIFY(s.manager->getServerCertificate().equals(X509Certificate2Ultra(devpki::pem("signer2"), QSsl::Pem)));

    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("d%1").arg(i + 1);
        QCOMPARE(*s.doc(i)->getMainProvingData(), ScriptedServer::provingDataOf(id));
        QCOMPARE(s.documentInfo(i), QString());
        QCOMPARE(s.last().arguments.mid(0, 2), (QVariantList{QStringLiteral("session-1"), id}));
        QCOMPARE(s.page(2), QString());
        QCOMPARE(s.last().arguments.mid(0, 3), (QVariantList{QStringLiteral("session-1"), id, 2}));
        if (generation == 3) {
            // The values go in as x1, x2, y1, y2, as the checks below show: 10.5 and 200.25
            // horizontally, 20 and 80.75 vertically.
            s.manager->requestSetPdfSignatureAppearance(1, PositionInPdfUserUnits{10.5, 200.25, 20, 80.75});
            QCOMPARE(s.server->awaitAnswer(), QString());
            QCOMPARE(s.last().arguments.mid(0, 3), (QVariantList{QStringLiteral("session-1"), id, 1}));
            QCOMPARE(s.server->lastPosition.x1, 10.5);
            QCOMPARE(s.server->lastPosition.x2, 200.25);
            QCOMPARE(s.server->lastPosition.y1, 20.0);
            QCOMPARE(s.server->lastPosition.y2, 80.75);
        }
    }

    QJsonArray expected;
    // Single signs all documents in one round and gives each the same signed id, signed-d1+d2 for
    // two. Batch runs SignInit and SignFinish once per document, in list order, and each gets an
    // id of its own, such as signed-d1.
    if (type == SignatureType::Single) {
        QCOMPARE(s.signInit(), QString());
        QCOMPARE(s.last().arguments.mid(0, 3),
                 (QVariantList{QStringLiteral("session-1"), all, QStringLiteral("-----BEGIN CERTIFICATE-----")}));
        QCOMPARE(s.signFinish(), QString());
        QCOMPARE(s.last().arguments.mid(0, 3),
                 (QVariantList{QStringLiteral("session-1"), all, QStringLiteral("3045022100ab")}));
        const QString signedId = count == 2 ? QStringLiteral("signed-d1+d2") : QStringLiteral("signed-d1+d2+d3");
        for (int i = 0; i < count; ++i)
            expected.append(QJsonObject{{QStringLiteral("documentId"), QStringLiteral("d%1").arg(i + 1)},
                                        {QStringLiteral("signedDocumentId"), signedId}});
    } else {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("d%1").arg(i + 1);
            const QString one = QStringLiteral(R"([")") + id + QStringLiteral(R"("])");
            QCOMPARE(s.signInit(), QString());
            QCOMPARE(s.last().arguments.at(1).toString(), one);
            QCOMPARE(s.documents.getSigningDoc(), s.doc(i));
            QCOMPARE(s.signFinish(), QString());
            // The progress event is recorded after the SignFinish request that led to it, so the
            // request is the last record but one.
            QCOMPARE(s.server->requests.at(s.server->requests.size() - 2).arguments.at(1).toString(), one);
            QCOMPARE(s.last().signal, QStringLiteral("signedDocumentProgressEvent"));
            QCOMPARE(s.last().arguments,
                     (QVariantList{QStringLiteral("session-1"), id, QStringLiteral("signed-") + id}));
            QVERIFY(!s.documents.getSigningDoc());
            expected.append(QJsonObject{{QStringLiteral("documentId"), id},
                                        {QStringLiteral("signedDocumentId"), QStringLiteral("signed-") + id}});
        }
        QCOMPARE(failureOf([&] { s.manager->requestSignInit(QStringLiteral("PEM")); }),
                 QStringLiteral("All documents are already signed"));
        QCOMPARE(
            failureOf([&] { s.manager->requestGetDocumentInfo(); }),
            text("CommunicationMismatchRequest").arg(QStringLiteral("GetDocumentInfo"), QStringLiteral("SignInit")));
    }
    s.manager->finishSigning(true);
    QCOMPARE(s.last().signal, QStringLiteral("signingProcessFinishedEvent"));
    // QJsonObject keeps its keys sorted, so the order in which the fields were inserted cannot
    // make the two compact texts differ.
    QCOMPARE(s.last().arguments,
             (QVariantList{true, QStringLiteral("session-1"),
                           QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact))}));

    QSet<QString> nonces;
    int sent = 0;
    for (const ScriptedServer::Request& request : std::as_const(s.server->requests)) {
        // Progress and finish events carry no nonce; their last argument is a signed id or the
        // list of signed documents and must not be counted as one.
        if (request.signal.startsWith(QLatin1String("signed")) || request.signal.startsWith(QLatin1String("signing")))
            continue;
        ++sent;
        const QString nonce = request.arguments.last().toString();
        // 32 hex digits and 4 hyphens.
        QCOMPARE(nonce.size(), 36);
        nonces.insert(nonce);
    }
    // Equal numbers mean that no nonce was used twice. Generation 3 with two documents and a
    // single signature sends 1 + 2 * 3 + 2 = 9 requests.
    QCOMPARE(nonces.size(), sent);
}

void CommunicationManager23Test::provingDataAnswers_data()
{
    // clang-format off
    QTest::addColumn<QString>("announced");
    QTest::addColumn<QString>("revocation");
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("message");
    // pinned tells whether the manager holds a server certificate after the answer, stated which
    // documents have complete main proving data by then. Together they show how far an answer got
    // before it failed.
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QStringList>("stated");

    const Tamper none = [](ScriptedAnswer&) {};
    const QString signer2 = QStringLiteral("signer2");
    const QStringList both{QStringLiteral("d1"), QStringLiteral("d2")};
    // Entries are matched by id here, so swapped ones pass, whereas a SignInit answer must keep
    // the order of the documents.
    QTest::newRow("entries in other order")
        << signer2 << "ocsp-good"
        << Tamper([](ScriptedAnswer& a) { std::swap(a.provingData[0], a.provingData[1]); }) << "" << true << both;
    QTest::newRow("with crl") << signer2 << "crl-int2" << none << "" << true << both;
    // d1 is filled in before the lack of d2 is noticed, and it stays filled in after the failure.
    QTest::newRow("entry missing")
        << signer2 << "ocsp-good"
        << Tamper([](ScriptedAnswer& a) { a.provingData[1] = ScriptedServer::provingDataOf(QStringLiteral("d3")); })
        << "Missing proving data for document d2" << true << QStringList{QStringLiteral("d1")};
    QTest::newRow("another trusted server")
        << signer2 << "ocsp-good" << Tamper([](ScriptedAnswer& a) { a.signers = {QStringLiteral("signer2b")}; })
        << text("CommunicationMismatchServer") << false << QStringList();
    // The announced certificate is also the one that signs, so the signer matches and the answer
    // fails on the OCSP response; the next row does the same with a CRL.
    QTest::newRow("revoked by ocsp")
        << "revoked2" << "ocsp-revoked" << Tamper([](ScriptedAnswer& a) { a.signers = {QStringLiteral("revoked2")}; })
        << "Unable to verify requested certificate" << false << QStringList();
    QTest::newRow("revoked by crl")
        << "revoked2" << "crl-int2" << Tamper([](ScriptedAnswer& a) { a.signers = {QStringLiteral("revoked2")}; })
        << "Certificate is present in CRL" << false << QStringList();
    // The signer is pinned before nonce and session are compared, so this row and the next leave a
    // certificate but no proving data.
    QTest::newRow("wrong nonce")
        << signer2 << "ocsp-good" << Tamper([](ScriptedAnswer& a) { a.nonce = QStringLiteral("replayed"); })
        << text("CommunicationMismatchNonce") << true << QStringList();
    QTest::newRow("other session")
        << signer2 << "ocsp-good" << Tamper([](ScriptedAnswer& a) { a.sessionId = QStringLiteral("session-2"); })
        << text("CommunicationMismatchSession") << true << QStringList();
    // clang-format on
}

void CommunicationManager23Test::provingDataAnswers()
{
    QFETCH(QString, announced);
    QFETCH(QString, revocation);
    QFETCH(Tamper, tamper);
    QFETCH(QString, message);
    QFETCH(bool, pinned);
    QFETCH(QStringList, stated);

    announce(announced, revocation);
    Session s(2, 2);
    s.server->tamperNext(tamper);
    QCOMPARE(s.provingData(), message);
    QCOMPARE(!s.manager->getServerCertificate().isNull(), pinned);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(s.doc(i)->getMainProvingData()->isComplete(), stated.contains(s.doc(i)->getDocId()));

    // Nothing is pending after the answer; proving data, once stated, cannot be stated again.
    QCOMPARE(failureOf([&] { s.manager->requestGetProvingData(); }), QString());
    // After a failed first answer the outcome depends on what the row announced and how far that
    // answer got, so it is compared only where the first one passed.
    const QString again = s.server->awaitAnswer();
    if (message.isEmpty())
        QCOMPARE(again, QStringLiteral("Already set proving data for document d1"));
}

void CommunicationManager23Test::answerMismatches_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("message");

    for (int generation : {2, 3}) {
        // Fills in the generation, so that a row adds just its tamper and message. The return type
        // is written out because a deduced one would be a value, and QTestData cannot be copied.
        const auto row = [generation](const char* name) -> QTestData& {
            return QTest::addRow("%d: %s", generation, name) << generation;
        };
        row("other server after pinning") << Tamper([](ScriptedAnswer& a) { a.signers = {QStringLiteral("signer2b")}; })
                                          << text("CommunicationMismatchServer");
        row("other session") << Tamper([](ScriptedAnswer& a) { a.sessionId = QStringLiteral("session-2"); })
                             << text("CommunicationMismatchSession");
        // The nonce's hex digits are lower-case, so only the letter case changes: the comparison
        // must be case-sensitive.
        row("wrong nonce") << Tamper([](ScriptedAnswer& a) { a.nonce = a.nonce.toUpper(); })
                           << text("CommunicationMismatchNonce");
        // d2 is in the list and its entry is right, but the request was for d1, the current
        // document.
        row("other document") << Tamper([](ScriptedAnswer& a) {
            a.provingData = {ScriptedServer::provingDataOf(QStringLiteral("d2"))};
        }) << text("CommunicationMismatchDocument");
        row("tampered proving data") << Tamper([](ScriptedAnswer& a) {
            a.provingData.first().hashValue = QStringLiteral("dGFtcGVyZWQ=");
        }) << text("CommunicationMismatchDocument");
    }
}

void CommunicationManager23Test::answerMismatches()
{
    QFETCH(int, generation);
    QFETCH(Tamper, tamper);
    QFETCH(QString, message);

    Session s(generation, 2);
    QCOMPARE(s.provingData(), QString());
    QCOMPARE(s.documentInfo(0), QString());
    const QString earlier = s.server->answerTexts.last();
    s.server->tamperNext(tamper);
    QCOMPARE(s.documentInfo(0), message);
    // Set again because a tamper changes one answer only; the same change must give the same
    // message for a page as for document information.
    s.server->tamperNext(tamper);
    QCOMPARE(s.page(1), message);

    // A replayed earlier answer of the same kind is refused; the session goes on.
    s.server->tamperNext([&](ScriptedAnswer& a) { a.text = earlier; });
    QCOMPARE(s.documentInfo(0), text("CommunicationMismatchNonce"));
    QCOMPARE(s.documentInfo(0), QString());
}

void CommunicationManager23Test::pageMismatch()
{
    Session s(2, 1);
    QCOMPARE(s.provingData(), QString());
    // The answer says page 4 where 3 was asked. No document information was requested before: here
    // the proving data answer is enough to ask for pages.
    s.server->tamperNext([](ScriptedAnswer& a) { a.body.replace(QStringLiteral(">3<"), QStringLiteral(">4<")); });
    QCOMPARE(s.page(3), text("CommunicationMismatchPage").arg(QStringLiteral("4"), QStringLiteral("3")));
    QCOMPARE(s.page(3), QString());
}

void CommunicationManager23Test::furtherProvingData()
{
    Session s(2, 1);
    const ProvingData attachment = ScriptedServer::provingDataOf(QStringLiteral("d1-attachment"));
    // Session registered d1 without further entries; this call adds the attachment, which the
    // manager learns from the document information answer.
    s.server->addDocument(QStringLiteral("d1"), {attachment});
    QCOMPARE(s.provingData(), QString());
    QCOMPARE(s.documentInfo(0), QString());
    QCOMPARE(s.doc(0)->getProvingDataHash()->value(attachment.docId), attachment);

    // A learnt entry may be repeated in a page answer, but the same id with another hash, as in
    // the next answer, is refused.
    s.server->tamperNext([&](ScriptedAnswer& a) { a.provingData.append(attachment); });
    QCOMPARE(s.page(1), QString());
    s.server->tamperNext([&](ScriptedAnswer& a) {
        a.provingData.append(ScriptedServer::provingDataOf(attachment.docId, QStringLiteral("Y2hhbmdlZA==")));
    });
    QCOMPARE(s.page(1), text("CommunicationMismatchDocument"));
}

void CommunicationManager23Test::signingRefusals()
{
    {
        Session s(2, 2);
        QCOMPARE(s.provingData(), QString());
        // Three entries for two documents: repeating a right entry does not make it acceptable.
        s.server->tamperNext([](ScriptedAnswer& a) { a.provingData.append(a.provingData.first()); });
        QCOMPARE(s.signInit(), text("CommunicationMismatchDocument"));
        // Each entry is held against the document at the same place, so right entries in the wrong
        // order fail too.
        s.server->tamperNext([](ScriptedAnswer& a) { std::swap(a.provingData[0], a.provingData[1]); });
        QCOMPARE(s.signInit(), text("CommunicationMismatchDocument"));
        QCOMPARE(s.signInit(), QString());
        s.server->tamperNext([](ScriptedAnswer& a) {
            a.nonce.clear();
            a.nonce = QStringLiteral("x");
        });
        QCOMPARE(s.signFinish(), text("CommunicationMismatchNonce"));
        QVERIFY(!s.doc(0)->isSigned());
    }
    {
        // In a batch a document is being signed only from SignInit on, so a SignFinish straight
        // after the proving data finds none.
        Session s(2, 2, SignatureType::Batch);
        QCOMPARE(s.provingData(), QString());
        QCOMPARE(failureOf([&] { s.manager->requestSignFinish(QStringLiteral("00")); }),
                 QStringLiteral("No document is being signed"));
    }
    {
        // The value 2 is neither Single nor Batch. Proving data does not depend on the type, so
        // the refusal comes only at SignInit.
        Session s(2, 2, static_cast<SignatureType>(2));
        QCOMPARE(s.provingData(), QString());
        QCOMPARE(failureOf([&] { s.manager->requestSignInit(QStringLiteral("PEM")); }),
                 QStringLiteral("Unsupported signature creation type"));
    }
    // Without documents the proving data request is refused, but finishing still reports the flag,
    // the session and an empty JSON array.
    Session s(2, 0);
    QCOMPARE(failureOf([&] { s.manager->requestGetProvingData(); }), QStringLiteral("DocumentList cannot be used"));
    s.manager->finishSigning(false);
    QCOMPARE(s.last().arguments, (QVariantList{false, QStringLiteral("session-1"), QStringLiteral("[]")}));
}

void CommunicationManager23Test::placement()
{
    // A queued signal copies its arguments by meta type, so the placement reaches the server's
    // slot only if this type is registered.
    QVERIFY(QMetaType::fromName("PositionInPdfUserUnits").isValid());
    Session s(3, 2);
    QCOMPARE(s.provingData(), QString());
    // A placement is refused while the page is pending, and a placement answer later while
    // SignInit is pending. In both cases the pending request still gets its answer.
    s.manager->requestGetDocumentPage(2);
    QCOMPARE(failureOf([&] { s.manager->requestSetPdfSignatureAppearance(2, {}); }),
             text("CommunicationMismatchRequest")
                 .arg(QStringLiteral("SetPdfSignatureAppearance"), QStringLiteral("GetDocumentPage")));
    QCOMPARE(s.server->awaitAnswer(), QString());

    s.manager->requestSignInit(QStringLiteral("PEM"));
    QCOMPARE(failureOf([&] { s.manager->processSetPdfSignatureAppearanceResponse(QStringLiteral("<Response/>")); }),
             text("CommunicationMismatchResponse").arg(QStringLiteral("SetPdfSignatureAppearance")));
    QCOMPARE(s.server->awaitAnswer(), QString());
}

void CommunicationManager23Test::placementMismatches()
{
    Session s(3, 2);
    QCOMPARE(s.provingData(), QString());
    // Places on page 1 of d1, the current document, and returns the answer's failure, so each call
    // below is a new request with a new nonce.
    const auto place = [&] {
        s.manager->requestSetPdfSignatureAppearance(1, PositionInPdfUserUnits{1, 2, 3, 4});
        return s.server->awaitAnswer();
    };
    // The document is compared before the nonce.
    s.server->tamperNext([](ScriptedAnswer& a) {
        a.provingData = {ScriptedServer::provingDataOf(QStringLiteral("d2"))};
        a.nonce = QStringLiteral("x");
    });
    QCOMPARE(place(), text("CommunicationMismatchDocument"));
    s.server->tamperNext(
        [](ScriptedAnswer& a) { a.provingData.append(ScriptedServer::provingDataOf(QStringLiteral("new"))); });
    // The main entry is right, but a placement answer may not add an entry that was not learnt
    // before.
    QCOMPARE(place(), text("CommunicationMismatchDocument"));
    s.server->tamperNext([](ScriptedAnswer& a) { a.signers = {QStringLiteral("signer1")}; });
    QCOMPARE(place(), text("CommunicationMismatchServer"));
    // A regular answer still passes after three refused ones, so they left neither a pending
    // request nor another signer behind.
    QCOMPARE(place(), QString());
}

void CommunicationManager23Test::refusedPlacement()
{
    Session s(2, 1);
    const QString refused = QStringLiteral("Method SetPdfSignatureAppearance is not supported by this protocol");
    QCOMPARE(failureOf([&] { s.manager->requestSetPdfSignatureAppearance(1, {}); }), refused);
    QCOMPARE(failureOf([&] { s.manager->processSetPdfSignatureAppearanceResponse(QString()); }), refused);
    // The refused placement leaves nothing pending, unlike a SignInit refused because all
    // documents are signed, so the usual requests go on.
    QCOMPARE(s.provingData(), QString());
    QCOMPARE(s.documentInfo(0), QString());
}

void CommunicationManager23Test::noCurrentDocument()
{
    // Session selects index 0, but the list is empty, so there is no current document to ask
    // about.
    Session s(3, 0);
    QCOMPARE(failureOf([&] { s.manager->requestGetDocumentInfo(); }), QStringLiteral("No document is current"));
}

// The application object made here lets queued signals be delivered while a test waits for an
// answer.
QTEST_MAIN(CommunicationManager23Test)
#include "tst_communicationmanager23.moc"
