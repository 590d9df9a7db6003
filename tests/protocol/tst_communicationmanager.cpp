/*
 * Runs the generation-1 communication manager against a scripted server and compares the resulting
 * state or failure message with the expected one. A Session holds one document list, the manager
 * working on it and the server listening to the manager. Answers come only while events are
 * processed, so a test sends a request, waits with awaitAnswer and then reads the document, the
 * list or the server's record. Document information has to come first, because its answer supplies
 * the signer, session and document that later answers are compared with.
 */
#include "core/appexception.h"
#include "protocol/Protocol1/communicationmanager.h"
#include "protocol/docitem.h"
#include "protocol/documentlist.h"
#include "tests/protocol/failuremessage.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/support/devpki.h"
#include "tests/support/testsupport.h"

#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>

using Tamper = std::function<void(ScriptedAnswer&)>;
// QTest keeps column values by meta type, so the function type must be declared before addColumn
// and QFETCH can use it.
Q_DECLARE_METATYPE(Tamper)

namespace {

// The English text of a translation key of the library.
QString text(const char* key)
{
    // tr() returns the key itself when it finds no translation, so the expected messages are real
    // texts only after initTestCase has installed one.
    return QObject::tr(key);
}

X509Certificate2Ultra certificate(const QString& name)
{
    return X509Certificate2Ultra(devpki::pem(name), QSsl::Pem);
}

// A generation-1 session as the window holds it, with the server that answers it.
struct Session
{
    // The window shows its one document from the start.
    Session() { documents.setCurrentDocIndex(0); }

    // Built in this order and destroyed in reverse: the manager points to the list and the server
    // listens to the manager, so each must outlive the one after it.
    DocumentList documents{DocItem()};
    CommunicationManager manager{&documents};
    ScriptedServer server{&manager, 1};

    DocItem* document() { return documents.getDocs().first(); }

    // Returns the failure of the answer, or an empty string when it was accepted. What the request
    // itself throws is not caught here, so tests of refused requests call the manager inside
    // failureOf.
    QString documentInfo()
    {
        manager.requestGetDocumentInfo();
        return server.awaitAnswer();
    }
    QString page(int number)
    {
        manager.requestGetDocumentPage(number);
        return server.awaitAnswer();
    }
};

}

class CommunicationManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void kindNames_data();
    void kindNames();
    void nonces();
    void provingDataOfOneDocument_data();
    void provingDataOfOneDocument();
    void provingDataOfSeveralDocuments();
    void pendingRequest();
    void wholeConversation();
    void answerMismatches_data();
    void answerMismatches();
    void firstAnswerBeforeDocumentInfo();
    void documentInfoPinsItsSigner();
    void refusedKinds();
    void signingWhenSigned();
    void signFinishWithoutSigningDocument();
};

void CommunicationManagerTest::initTestCase()
{
    if (!devpki::available())
        QSKIP("the build compiles in named trust anchors: no answer can be signed here");
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    // A missing translation could otherwise go unnoticed: the expected side would be the bare key,
    // which has no place markers for arg() to fill.
    QVERIFY(text("CommunicationMismatchNonce") != QLatin1String("CommunicationMismatchNonce"));
}

void CommunicationManagerTest::kindNames_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    const char* names[] = {"None", "GetProvingData", "GetDocumentInfo", "GetDocumentPage",
                           "SetPdfSignatureAppearance", "SignInit", "SignFinish"};
    for (int kind = 0; kind < 7; ++kind)
        QTest::addRow("%d", kind) << kind << names[kind];
    QTest::newRow("7") << 7 << "Unknown";
    QTest::newRow("-1") << -1 << "Unknown";
    // clang-format on
}

void CommunicationManagerTest::kindNames()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QCOMPARE(AbstractCommunicationManager::requestKindName(static_cast<RequestKind>(kind)), name);
}

void CommunicationManagerTest::nonces()
{
    Session s;
    const QString first = s.manager.generateNonce();
    const QString second = s.manager.generateNonce();
    QVERIFY(first != second);
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    for (const QString& nonce : {first, second})
        QVERIFY2(form.match(nonce).hasMatch(), qPrintable(nonce));
}

void CommunicationManagerTest::provingDataOfOneDocument_data()
{
    // clang-format off
    QTest::addColumn<QList<ProvingData>>("learnt");
    // The test first takes in learnt with new entries allowed, then judges checked with allowNew;
    // message is the failure expected of that second call.
    QTest::addColumn<QList<ProvingData>>("checked");
    QTest::addColumn<bool>("allowNew");
    QTest::addColumn<QString>("message");

    const ProvingData main = ScriptedServer::provingDataOf(QStringLiteral("d1"), QStringLiteral("aGFzaA=="));
    const ProvingData x = ScriptedServer::provingDataOf(QStringLiteral("x"));
    const ProvingData otherX = ScriptedServer::provingDataOf(QStringLiteral("x"), QStringLiteral("b3RoZXI="));
    const ProvingData y = ScriptedServer::provingDataOf(QStringLiteral("y"));
    ProvingData mainInOtherCase = main;
    // Base64 is case-sensitive: aGFzaA== becomes AGFZAA==, a different hash, so a comparison that
    // ignores case would accept this row.
    mainInOtherCase.hashValue = main.hashValue.toUpper();
    ProvingData mainOtherOid = main;
    mainOtherOid.hashOid = QStringLiteral("1.3.14.3.2.26");
    const QString mismatch = text("CommunicationMismatchDocument");
    const QList<ProvingData> none;

    QTest::newRow("empty list") << none << none << false << "";
    QTest::newRow("main only") << none << QList<ProvingData>{main} << false << "";
    QTest::newRow("main in other letter case") << none << QList<ProvingData>{mainInOtherCase} << false << mismatch;
    QTest::newRow("main with other hash oid") << none << QList<ProvingData>{mainOtherOid} << false << mismatch;
    QTest::newRow("new entry allowed") << none << QList<ProvingData>{main, x} << true << "";
    QTest::newRow("new entry refused") << none << QList<ProvingData>{main, x} << false << mismatch;
    QTest::newRow("learnt entry repeated") << QList<ProvingData>{main, x} << QList<ProvingData>{main, x} << false << "";
    QTest::newRow("learnt entry changed")
        << QList<ProvingData>{main, x} << QList<ProvingData>{main, otherX} << false << mismatch;
    // allowNew admits unknown ids only. Here x is already learnt, so its other hash is refused
    // although new entries are allowed.
    QTest::newRow("learnt entry changed, new allowed")
        << QList<ProvingData>{main, x} << QList<ProvingData>{main, otherX} << true << mismatch;
    QTest::newRow("unknown entry") << QList<ProvingData>{main, x} << QList<ProvingData>{main, y} << false << mismatch;
    // clang-format on
}

void CommunicationManagerTest::provingDataOfOneDocument()
{
    QFETCH(QList<ProvingData>, learnt);
    QFETCH(QList<ProvingData>, checked);
    QFETCH(bool, allowNew);
    QFETCH(QString, message);

    Session s;
    s.document()->setMainProvingData(ScriptedServer::provingDataOf(QStringLiteral("d1"), QStringLiteral("aGFzaA==")));
    s.manager.processProvingData(s.document(), learnt, true);
    QCOMPARE(failureOf([&] { s.manager.processProvingData(s.document(), checked, allowNew); }), message);
    // Of the rows, just "new entry allowed" gets here: the accepted entry must now be stored under
    // its own id.
    if (allowNew && message.isEmpty() && checked.size() > 1)
        QCOMPARE(s.document()->getProvingDataHash()->value(checked.at(1).docId), checked.at(1));

    QList<ProvingData> main{*s.document()->getMainProvingData()};
    QCOMPARE(failureOf([&] { s.manager.processProvingData(nullptr, main, false); }),
             text("ArgumentNull").arg(QStringLiteral("document")));
}

void CommunicationManagerTest::provingDataOfSeveralDocuments()
{
    Session s;
    DocItem a;
    DocItem b;
    a.setMainProvingData(ScriptedServer::provingDataOf(QStringLiteral("a")));
    b.setMainProvingData(ScriptedServer::provingDataOf(QStringLiteral("b")));
    const QList<ProvingData> inOrder{*a.getMainProvingData(), *b.getMainProvingData()};

    QCOMPARE(failureOf([&] { s.manager.processProvingData({&a, &b}, inOrder); }), QString());
    QCOMPARE(failureOf([&] {
                 // The same documents and entries, but b now meets the entry of a: the order
                 // counts, not just the set.
                 s.manager.processProvingData({&b, &a}, inOrder);
             }),
             text("CommunicationMismatchDocument"));
    QCOMPARE(failureOf([&] { s.manager.processProvingData({&a}, inOrder); }), text("CommunicationMismatchDocument"));
    // The counts are compared before any document is looked at: null documents would fail otherwise.
    QCOMPARE(failureOf([&] {
                 s.manager.processProvingData({nullptr, nullptr, nullptr}, inOrder);
             }),
             text("CommunicationMismatchDocument"));
}

void CommunicationManagerTest::pendingRequest()
{
    Session s;
    // The text is no signed envelope, yet the message is about the kind: whether an answer of this
    // kind is awaited is checked before the text is read.
    QCOMPARE(failureOf([&] { s.manager.processGetDocumentPageResponse(QStringLiteral("<Response/>")); }),
             text("CommunicationMismatchResponse").arg(QStringLiteral("GetDocumentPage")));
    QCOMPARE(s.documentInfo(), QString());

    // Sent without waiting, so the request is still pending during the calls that follow; the
    // server answers it at awaitAnswer below.
    s.manager.requestGetDocumentPage(2);
    // The page request stays pending through refused requests and a refused answer of another kind.
    QCOMPARE(failureOf([&] { s.manager.requestSignInit(QStringLiteral("PEM")); }),
             text("CommunicationMismatchRequest").arg(QStringLiteral("SignInit"), QStringLiteral("GetDocumentPage")));
    QCOMPARE(failureOf([&] { s.manager.processSignInitResponse(QStringLiteral("<Response/>")); }),
             text("CommunicationMismatchResponse").arg(QStringLiteral("SignInit")));
    QCOMPARE(s.server.awaitAnswer(), QString());
    // Refused requests emit nothing; the answer carries the page request's nonce, which still holds.
    QCOMPARE(s.server.requests.size(), 2);

    // An answer that fails after the pending check leaves nothing pending.
    s.server.tamperNext([](ScriptedAnswer& a) { a.sessionId = QStringLiteral("other"); });
    // The first answer for page 3 fails on its session; the second request can be sent only
    // because that failure ended the first.
    QCOMPARE(s.page(3), text("CommunicationMismatchSession"));
    QCOMPARE(s.page(3), QString());
}

void CommunicationManagerTest::wholeConversation()
{
    Session s;
    QCOMPARE(s.documentInfo(), QString());
    QCOMPARE(s.document()->getDocId(), QStringLiteral("d1"));
    QCOMPARE(*s.document()->getMainProvingData(), ScriptedServer::provingDataOf(QStringLiteral("d1")));
    QVERIFY(s.manager.getServerCertificate().equals(certificate(QStringLiteral("signer2"))));

    QCOMPARE(s.page(2), QString());
    s.manager.requestSignInit(QStringLiteral("-----BEGIN CERTIFICATE-----"));
    // The list has its signing document as soon as SignInit is requested, before the answer; the
    // SignFinish answer clears it again.
    QCOMPARE(s.documents.getSigningDoc(), s.document());
    QCOMPARE(s.server.awaitAnswer(), QString());
    s.manager.requestSignFinish(QStringLiteral("3045022100ab"));
    QCOMPARE(s.server.awaitAnswer(), QString());
    QCOMPARE(s.document()->getSignedDocumentId(), QStringLiteral("signed-d1"));
    QVERIFY(!s.documents.getSigningDoc());
    s.manager.finishSigning(true);

    QStringList nonces;
    // The first four records are the document information, page, SignInit and SignFinish requests,
    // each with its nonce last. The closing event is left out because its one argument is the
    // success flag.
    for (const ScriptedServer::Request& request : s.server.requests.mid(0, 4))
        nonces << request.arguments.last().toString();
    QCOMPARE(QSet<QString>(nonces.begin(), nonces.end()).size(), 4);
    QCOMPARE(s.server.requests.at(2).arguments.at(2).toString(), QStringLiteral("-----BEGIN CERTIFICATE-----"));
    QCOMPARE(s.server.requests.at(3).arguments.at(2).toString(), QStringLiteral("3045022100ab"));
    QCOMPARE(s.server.requests.last().signal, QStringLiteral("signingProcessFinishedEvent"));
    QCOMPARE(s.server.requests.last().arguments, QVariantList{true});
}

void CommunicationManagerTest::answerMismatches_data()
{
    // Each row changes the answer to a second request for page 2, when signer, session and main
    // proving data are already known from document information.
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("message");

    QTest::newRow("other server") << Tamper([](ScriptedAnswer& a) { a.signers = {QStringLiteral("signer1")}; })
                                  << text("CommunicationMismatchServer");
    QTest::newRow("other session") << Tamper([](ScriptedAnswer& a) { a.sessionId = QStringLiteral("session-2"); })
                                   << text("CommunicationMismatchSession");
    QTest::newRow("wrong nonce") << Tamper([](ScriptedAnswer& a) {
        a.nonce = QStringLiteral("00000000-0000-4000-8000-000000000000");
    }) << text("CommunicationMismatchNonce");
    QTest::newRow("other document") << Tamper([](ScriptedAnswer& a) {
        a.provingData = {ScriptedServer::provingDataOf(QStringLiteral("d2"))};
    }) << text("CommunicationMismatchDocument");
    QTest::newRow("tampered proving data")
        << Tamper([](ScriptedAnswer& a) { a.provingData.first().hashValue = QStringLiteral("dGFtcGVyZWQ="); })
        << text("CommunicationMismatchDocument");
    // The main entry stays right; the extra one is refused because document information did not
    // name x and a page answer may not add entries.
    QTest::newRow("unknown further entry")
        << Tamper([](ScriptedAnswer& a) { a.provingData.append(ScriptedServer::provingDataOf(QStringLiteral("x"))); })
        << text("CommunicationMismatchDocument");
    QTest::newRow("wrong page") << Tamper([](ScriptedAnswer& a) {
        // The page number stands in the body as element text, so >2< turns into >3<. The message
        // names the answered page first, then the asked one.
        a.body.replace(QStringLiteral(">2<"), QStringLiteral(">3<"));
    }) << text("CommunicationMismatchPage").arg(QStringLiteral("3"), QStringLiteral("2"));
}

void CommunicationManagerTest::answerMismatches()
{
    QFETCH(Tamper, tamper);
    QFETCH(QString, message);

    Session s;
    QCOMPARE(s.documentInfo(), QString());
    QCOMPARE(s.page(2), QString());
    const QString previous = s.server.answerTexts.last();
    s.server.tamperNext(tamper);
    QCOMPARE(s.page(2), message);

    // Nothing is pending, the asked page stays open, and a replayed earlier answer is refused.
    s.server.tamperNext([&](ScriptedAnswer& a) { a.text = previous; });
    // The earlier answer has the right signer, session, document and page; only its nonce tells it
    // from an answer to the new request.
    QCOMPARE(s.page(2), text("CommunicationMismatchNonce"));
    QCOMPARE(s.page(2), QString());
}

void CommunicationManagerTest::firstAnswerBeforeDocumentInfo()
{
    Session s;
    // No signer is known yet, so even an unchanged answer is refused, and the comparison of the
    // server is what reports it.
    QCOMPARE(s.page(1), text("CommunicationMismatchServer"));
}

void CommunicationManagerTest::documentInfoPinsItsSigner()
{
    Session s;
    s.server.sessionId = QStringLiteral("session-a");
    s.server.tamperNext([](ScriptedAnswer& a) {
        a.signers = {QStringLiteral("signer1")};
        a.nonce = QStringLiteral("stale");
    });
    // The signer is taken over before the nonce is compared: the answer fails, yet its certificate
    // stays with the manager, while the document remains without an id.
    QCOMPARE(s.documentInfo(), text("CommunicationMismatchNonce"));
    QVERIFY(s.manager.getServerCertificate().equals(certificate(QStringLiteral("signer1"))));
    QVERIFY(s.document()->getDocId().isNull());

    s.server.sessionId = QStringLiteral("session-b");
    // Document information may bring another signer and session, so the failed answer does not tie
    // the manager to signer1 and session-a.
    QCOMPARE(s.documentInfo(), QString());
    QVERIFY(s.manager.getServerCertificate().equals(certificate(QStringLiteral("signer2"))));

    // A later information answer replaces server and session before the list refuses it.
    s.server.tamperNext([](ScriptedAnswer& a) { a.signers = {QStringLiteral("signer1")}; });
    QCOMPARE(s.documentInfo(), QStringLiteral("DocumentList cannot be used"));
    QVERIFY(s.manager.getServerCertificate().equals(certificate(QStringLiteral("signer1"))));
    // The refused information answer moved the manager to signer1, so the server's usual signer2
    // no longer matches, and pages go through when signer1 signs them.
    QCOMPARE(s.page(1), text("CommunicationMismatchServer"));
    s.server.tamperNext([](ScriptedAnswer& a) { a.signers = {QStringLiteral("signer1")}; });
    QCOMPARE(s.page(1), QString());
}

void CommunicationManagerTest::refusedKinds()
{
    Session s;
    QCOMPARE(s.documentInfo(), QString());
    // With a page pending, a check of the pending request would report a mismatch. The texts
    // expected below show that unsupported kinds are refused ahead of it, and the final
    // awaitAnswer shows that the refusals leave the page request alone.
    s.manager.requestGetDocumentPage(1);
    const QString provingData = QStringLiteral("Method GetProvingData is not supported by this protocol");
    const QString placement = QStringLiteral("Method SetPdfSignatureAppearance is not supported by this protocol");
    QCOMPARE(failureOf([&] { s.manager.requestGetProvingData(); }), provingData);
    QCOMPARE(failureOf([&] { s.manager.processGetProvingData(QString()); }), provingData);
    QCOMPARE(failureOf([&] { s.manager.requestSetPdfSignatureAppearance(1, {}); }), placement);
    QCOMPARE(failureOf([&] { s.manager.processSetPdfSignatureAppearanceResponse(QString()); }), placement);
    QCOMPARE(s.server.awaitAnswer(), QString());
}

void CommunicationManagerTest::signingWhenSigned()
{
    Session s;
    QCOMPARE(s.documentInfo(), QString());
    s.manager.requestSignInit(QStringLiteral("PEM"));
    QCOMPARE(s.server.awaitAnswer(), QString());
    s.manager.requestSignFinish(QStringLiteral("00"));
    QCOMPARE(s.server.awaitAnswer(), QString());

    QCOMPARE(failureOf([&] { s.manager.requestSignInit(QStringLiteral("PEM")); }),
             QStringLiteral("All documents are already signed"));
    // The SignInit refused just above stays pending, unlike one refused because another request is
    // pending, so document information is refused on its account.
    QCOMPARE(failureOf([&] { s.manager.requestGetDocumentInfo(); }),
             text("CommunicationMismatchRequest").arg(QStringLiteral("GetDocumentInfo"), QStringLiteral("SignInit")));
}

void CommunicationManagerTest::signFinishWithoutSigningDocument()
{
    Session s;
    QCOMPARE(s.documentInfo(), QString());
    QCOMPARE(failureOf([&] { s.manager.requestSignFinish(QStringLiteral("00")); }),
             QStringLiteral("No document is being signed"));
    // The request stays pending; its answer finds no document to give the signed id to.
    ScriptedAnswer answer(
        QStringLiteral("SignFinishResponse"), s.manager.generateNonce(), s.server.sessionId,
        {ScriptedServer::provingDataOf(QStringLiteral("d1"))},
        QStringLiteral("<SignedDocument><Document><DocId>signed</DocId></Document></SignedDocument>"));
    // Built and signed by hand, because the refused request gave the server nothing to answer.
    // SignFinish is pending, so the answer gets past that check and fails on its nonce, which is
    // newly generated and not the request's.
    QCOMPARE(failureOf([&] {
                 s.manager.processSignFinishResponse(
                     devpki::envelope(answer.nonce, devpki::signCms(answer.xml().toUtf8(), answer.signers)));
             }),
             text("CommunicationMismatchNonce"));
    QVERIFY(!s.document()->isSigned());
}

// QTEST_MAIN supplies the application object whose event processing the queued signals need. The
// moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(CommunicationManagerTest)
#include "tst_communicationmanager.moc"
