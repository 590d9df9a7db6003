#include "api/penvora2.h"
#include "api/penvora3.h"
#include "core/appexception.h"
#include "protocol/configuration.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/api/apitestsupport.h"
#include "tests/support/devpki.h"
#include "tests/support/fakepkcs11.h"
#include "tests/support/softhsmtoken.h"
#include "tests/support/waitcanceldelay.h"
#include "tests/ui/signingtestsupport.h"
#include "tests/ui/viewertestsupport.h"
#include "ui/closedialog.h"
#include "ui/mainwindow.h"
#include "ui/pinform.h"
#include "ui/widgets/graphicsimageviewer.h"
#include "ui/msgbox.h"
#include "ui/waitdialog.h"

#include <QBuffer>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <type_traits>

// A signing host as a real one uses the API: it sets the properties, listens to every signal by its
// text, passes each request to the page's server (played by the scripted server, which signs its answers
// with the development PKI) and hands each answer back later, never inside the request's emission.
class SigningHostTest : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // The host's handlers, connected by the signals' texts.
    void onFinished(bool successful, const QString& sessionId, const QString& signedDocs);
    void onProgress(const QString& sessionId, const QString& docId, const QString& signedDocId);
    QString onLoadConfiguration();
    bool onSaveConfiguration(const QString& data);
    void noteWaitText();

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void viewingSession_data();
    void viewingSession();
    void refusedAnswerEndsSession_data();
    void refusedAnswerEndsSession();
    void manySessionsLeaveNothing();
    void silentServerCanBeLeft();
    void silentServerWhileSigningCanBeLeft_data();
    void silentServerWhileSigningCanBeLeft();
    void placedSignatureAndBatchOfThree();
    void singleSignatureForThree();
    void batchOfThreeWithProgress();
    void cancelDuringBatch_data();
    void cancelDuringBatch();
    void tokenErrorKeepsSession();
    void terminateWhilePinFormOpen();
    void nextSessionWhileEndedOneSigns();

private:
    // Starts a viewing session, or a signing session of the signature type when one is given.
    void start(int generation, const QString& signatureType = QString(), const QString& docs = QString());
    void closeBoxes();
    IPenvora* api() const;
    // Presses Sign once the window is idle and confirms the certificate dialog as a user does.
    void signWithDialog();
    // The SignFinish requests whose signature openssl verifies against the certificate chosen for them.
    int verifiedSignatures() const;

    std::unique_ptr<testsupport::SoftHsmToken> _token;
    std::unique_ptr<QObject> _api;
    std::unique_ptr<ScriptedServer> _server;
    std::function<void(const QString&)> _answerLoad;
    std::function<void(bool)> _answerSave;
    std::function<bool()> _isVisible;
    QStringList _boxes;
    QList<bool> _finished;
    QList<bool> _visibleAtEnd;
    QStringList _ends;
    QStringList _progress;
    QStringList _saved;
    QString _remembered;
    QStringList _waitTexts;
    QTimer _boxCloser;
    // The module of the one store the host sets.
    QString _module;
};

using signingtest::answerCloseQuestion;
using signingtest::translated;
using signingtest::waitCancel;

namespace {

QString documents()
{
    QJsonArray docs{
        QJsonObject{{"docId", "d1"}, {"docName", "Contract.pdf"}, {"viewable", true}, {"icon", "Text"}},
        QJsonObject{{"docId", "d2"}, {"docName", "Invoice.pdf"}, {"viewable", true}, {"icon", "Form"}},
        QJsonObject{{"docId", "d3"}, {"docName", "Archive.zip"}, {"viewable", false}, {"icon", "Container"}}};
    return QString::fromUtf8(QJsonDocument(docs).toJson(QJsonDocument::Compact));
}

// A page as a server renders one, sent as PNG.
QByteArray pagePng(const QString& docId, int page)
{
    QImage image(595, 842, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(30);
    painter.setFont(font);
    painter.drawText(QRect(40, 40, 515, 60), Qt::AlignLeft, QStringLiteral("%1, page %2").arg(docId).arg(page));
    painter.setPen(QColor(130, 130, 130));
    for (int y = 130; y < 780; y += 24)
        painter.drawLine(40, y, 555 - (y * 11 % 140), y);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The requests the server got, as "signal docId page".
QStringList requested(const ScriptedServer& server)
{
    QStringList seen;
    for (const ScriptedServer::Request& request : server.requests) {
        QString line = request.signal;
        if (request.signal == "needGetDocumentInfoEvent")
            line += " " + request.arguments.at(1).toString();
        if (request.signal == "needGetDocumentPageEvent")
            line += " " + request.arguments.at(1).toString() + " " + request.arguments.at(2).toString();
        seen << line;
    }
    return seen;
}

// Three documents to sign; the second, shown first, asks for a visible signature when placed is set.
QString signingDocuments(bool placed)
{
    QJsonArray docs{
        QJsonObject{{"docId", "d1"}, {"docName", "Contract.pdf"}, {"viewable", true}},
        QJsonObject{{"docId", "d2"}, {"docName", "Invoice.pdf"}, {"viewable", true}, {"visibleSignature", placed}},
        QJsonObject{{"docId", "d3"}, {"docName", "Terms.pdf"}, {"viewable", true}}};
    return QString::fromUtf8(QJsonDocument(docs).toJson(QJsonDocument::Compact));
}

// What the server has the token sign for documents: bytes of their own, so a signature of other data fails.
QByteArray signedData(const QStringList& docIds)
{
    return "signed data of " + docIds.join(QLatin1Char(',')).toUtf8();
}

QStringList idsOf(const QString& json)
{
    QStringList ids;
    for (const QJsonValue& id : QJsonDocument::fromJson(json.toUtf8()).array())
        ids << id.toString();
    return ids;
}

QList<ScriptedServer::Request> requestsOf(const ScriptedServer& server, const char* signal)
{
    QList<ScriptedServer::Request> found;
    for (const ScriptedServer::Request& request : server.requests)
        if (request.signal == QLatin1String(signal))
            found << request;
    return found;
}

// The end event's list of signed documents as the host reads it: "documentId=signedDocumentId".
QStringList signedPairs(const QString& signedDocs)
{
    QStringList pairs;
    for (const QJsonValue& entry : QJsonDocument::fromJson(signedDocs.toUtf8()).array())
        pairs << entry["documentId"].toString() + "=" + entry["signedDocumentId"].toString();
    return pairs;
}

bool settled()
{
    return WaitDialog::_waitDialogInstances.isEmpty() && apitest::shownWindow();
}

void click(const char* button)
{
    auto* target = apitest::shownWindow()->findChild<QAbstractButton*>(button);
    QVERIFY2(target && target->isEnabled(), button);
    target->click();
}

void saveShot(const QString& name, QWidget* widget = nullptr)
{
    const QString dir = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    QVERIFY((widget ? widget : apitest::shownWindow())->grab().save(dir + "/" + name + ".png"));
}

GraphicsImageViewer* viewer()
{
    return apitest::shownWindow()->findChild<GraphicsImageViewer*>("graphicsViewer");
}

// The pixmap items that the viewer adds over the page, in the order it adds them.
QList<QGraphicsPixmapItem*> overlayItems()
{
    QList<QGraphicsPixmapItem*> items;
    const QList<QGraphicsItem*> all = viewer()->scene()->items(Qt::AscendingOrder);
    for (int i = 1; i < all.size(); ++i)
        if (auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(all[i]))
            items << item;
    return items;
}

// The user moves the pointer to a scene point of the page viewer and presses, moves or releases there.
void mouseAt(QEvent::Type type, QPointF scenePos)
{
    viewertest::mouseAt(*viewer(), type, scenePos);
}

void clickAt(QPointF scenePos)
{
    mouseAt(QEvent::MouseButtonPress, scenePos);
    mouseAt(QEvent::MouseButtonRelease, scenePos);
}

}

void SigningHostTest::initTestCase()
{
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    // Before any module is loaded: the token copy is this process's own.
    _token = std::make_unique<testsupport::SoftHsmToken>();
    QVERIFY(_token->isValid());
    QVERIFY(signingtest::putSignerCertificate(*_token));
    // The host runs beside the library's translations and asks for English texts.
    QVERIFY(QDir::setCurrent(qEnvironmentVariable("PENVORA_BIN_DIR")));
    connect(&_boxCloser, &QTimer::timeout, this, &SigningHostTest::closeBoxes);
    _boxCloser.start(10);
}

void SigningHostTest::init()
{
    _boxes.clear();
    _finished.clear();
    _visibleAtEnd.clear();
    _ends.clear();
    _progress.clear();
    _saved.clear();
    _remembered.clear();
    _waitTexts.clear();
    _module = testsupport::SoftHsmToken::modulePath();
}

void SigningHostTest::cleanup()
{
    _server.reset();
    _api.reset();
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 30000);
    QCOMPARE(apitest::windowsLeft(), 0);
    QVERIFY(!PinForm::_instance);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
}

void SigningHostTest::closeBoxes()
{
    if (MsgBox::_msgBoxInstances.isEmpty())
        return;
    MsgBox* box = MsgBox::_msgBoxInstances.last();
    _boxes << box->findChild<QLabel*>("lblInfo")->text();
    box->findChild<QPushButton*>("btnOK")->click();
}

void SigningHostTest::onFinished(bool successful, const QString& sessionId, const QString& signedDocs)
{
    _finished << successful;
    _visibleAtEnd << _isVisible();
    _ends << sessionId + " " + signedDocs;
}

void SigningHostTest::onProgress(const QString& sessionId, const QString& docId, const QString& signedDocId)
{
    _progress << sessionId + " " + docId + " " + signedDocId;
}

QString SigningHostTest::onLoadConfiguration()
{
    _answerLoad(_remembered);
    return QString();
}

bool SigningHostTest::onSaveConfiguration(const QString& data)
{
    _saved << data;
    _remembered = data;
    _answerSave(true);
    return true;
}

void SigningHostTest::noteWaitText()
{
    if (!WaitDialog::_waitDialogInstances.isEmpty())
        _waitTexts << WaitDialog::_waitDialogInstances.last()->findChild<QLabel*>("lblWaitText")->text();
}

IPenvora* SigningHostTest::api() const
{
    return qobject_cast<IPenvora*>(_api.get());
}

void SigningHostTest::start(int generation, const QString& signatureType, const QString& docs)
{
    QJsonObject properties{{"CertStores", QJsonArray{apitest::softHsmStore(_module)}},
                           {"ZoomMode", "zoomwidth"},
                           {"Language", "en-GB"},
                           {"ResponseSigningCertificate", apitest::responseCertificate()}};
    // Signing at a fixed scale: a page fitted to the width changes size under the pointer while the
    // window's panels settle.
    if (!signatureType.isEmpty())
        properties.insert("ZoomMode", "default");
    QString json = QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact));
    QString session = QStringLiteral("session-1");
    QString documentsText = docs.isEmpty() ? documents() : docs;
    QString selected = QStringLiteral("d2");
    QString type = signatureType;
    auto started = [&](auto* api) {
        _api.reset(api);
        _server = std::make_unique<ScriptedServer>(api, generation, apitest::answersThrough(api));
        _server->sessionId = session;
        _server->pageData = pagePng;
        _server->signedData = signedData;
        for (const char* docId : {"d1", "d2", "d3"})
            _server->addDocument(QString::fromLatin1(docId));
        _answerLoad = [api](const QString& configuration) { api->loadConfigurationEvent(configuration); };
        _answerSave = [api](bool saved) { api->saveConfigurationEvent(saved); };
        _isVisible = [api] { return api->isVisible(); };
        QVERIFY(connect(api, SIGNAL(signingProcessFinishedEvent(bool, QString, QString)), this,
                        SLOT(onFinished(bool, QString, QString))));
        QVERIFY(connect(api, SIGNAL(signedDocumentProgressEvent(QString, QString, QString)), this,
                        SLOT(onProgress(QString, QString, QString))));
        QVERIFY(connect(api, SIGNAL(loadConfigurationEvent()), this, SLOT(onLoadConfiguration())));
        QVERIFY(connect(api, SIGNAL(saveConfigurationEvent(QString)), this, SLOT(onSaveConfiguration(QString))));
        // What the user reads while the server prepares a signature.
        connect(api, SIGNAL(needSignInitEvent(QString, QString, QString, QString)), this, SLOT(noteWaitText()),
                Qt::QueuedConnection);
        api->setProperty(json);
        if (type.isEmpty())
            api->viewDocument(session, documentsText, selected);
        else
            api->signDocument(session, documentsText, type, selected);
    };
    if (generation == 2)
        started(new Penvora2);
    else
        started(new Penvora3);
}

void SigningHostTest::viewingSession_data()
{
    QTest::addColumn<int>("generation");
    QTest::newRow("generation 2") << 2;
    QTest::newRow("generation 3") << 3;
}

void SigningHostTest::viewingSession()
{
    QFETCH(int, generation);
    const QString shot = QStringLiteral("gen%1-").arg(generation);
    start(generation);
    QStringList expected{"getProvingDataEvent", "needGetDocumentInfoEvent d2", "needGetDocumentPageEvent d2 1"};
    QTRY_COMPARE(requested(*_server), expected);
    QTRY_VERIFY(settled());
    QCOMPARE(apitest::shownWindow()->findChild<QLineEdit*>("leCurDoc")->text(), QStringLiteral("2"));
    QCOMPARE(apitest::shownWindow()->findChild<QLabel*>("lblTotalPages")->text(), QStringLiteral("3"));
    saveShot(shot + "1-first-page");
    // The title names the server whose certificate signs the answers.
    const X509Certificate2Ultra server(devpki::pem(QStringLiteral("signer2")), QSsl::Pem);
    QCOMPARE(apitest::shownWindow()->findChild<QLabel*>("pipeOwner1Lbl")->text(), translated("AppName"));
    QCOMPARE(apitest::shownWindow()->findChild<QLabel*>("pipeOwner2Lbl")->text(),
             server.subjectInfo(QSslCertificate::CommonName).value(0));

    click("btnNextPage");
    expected << "needGetDocumentPageEvent d2 2";
    QTRY_COMPARE(requested(*_server), expected);
    QTRY_VERIFY(settled());
    QCOMPARE(apitest::shownWindow()->findChild<QLineEdit*>("leCurrentPage")->text(), QStringLiteral("2"));
    saveShot(shot + "2-second-page");

    // Back to page 1: from the cache, the server is not asked.
    click("btnPreviousPage");
    QTRY_COMPARE(apitest::shownWindow()->findChild<QLineEdit*>("leCurrentPage")->text(), QStringLiteral("1"));
    QCoreApplication::processEvents();
    QCOMPARE(requested(*_server), expected);

    // The document that cannot be shown asks nothing.
    click("btnNextDoc");
    QTRY_COMPARE(apitest::shownWindow()->findChild<QLineEdit*>("leCurDoc")->text(), QStringLiteral("3"));
    QTRY_COMPARE(apitest::shownWindow()->findChild<QLineEdit*>("leCurrentPage")->text(), QStringLiteral("0"));
    QCOMPARE(requested(*_server), expected);
    saveShot(shot + "3-not-viewable");

    click("btnPrevDoc");
    QTRY_COMPARE(apitest::shownWindow()->findChild<QLineEdit*>("leCurDoc")->text(), QStringLiteral("2"));
    QTRY_VERIFY(settled());
    click("btnPrevDoc");
    expected << "needGetDocumentInfoEvent d1"
             << "needGetDocumentPageEvent d1 1";
    QTRY_COMPARE(requested(*_server), expected);
    QTRY_VERIFY(settled());
    saveShot(shot + "4-other-document");
    click("btnNextDoc");
    QTRY_COMPARE(apitest::shownWindow()->findChild<QLineEdit*>("leCurDoc")->text(), QStringLiteral("2"));
    QCoreApplication::processEvents();
    QCOMPARE(requested(*_server), expected);
    QCOMPARE(_boxes, QStringList());

    qobject_cast<IPenvora*>(_api.get())->terminate();
    QCOMPARE(_finished, QList<bool>{false});
    QCOMPARE(_visibleAtEnd, QList<bool>{false});
}

void SigningHostTest::refusedAnswerEndsSession_data()
{
    using Tamper = std::function<void(ScriptedAnswer&)>;
    QTest::addColumn<int>("generation");
    QTest::addColumn<Tamper>("tamper");
    for (int generation : {2, 3}) {
        const QByteArray g = QByteArray::number(generation);
        QTest::newRow("forged, generation " + g)
            << generation
            << Tamper([](ScriptedAnswer& a) { a.text = devpki::envelope(a.nonce, QByteArray("no CMS at all")); });
        QTest::newRow("other signer, generation " + g)
            << generation << Tamper([](ScriptedAnswer& a) { a.signers = {QStringLiteral("signer2b")}; });
        QTest::newRow("other session, generation " + g)
            << generation << Tamper([](ScriptedAnswer& a) { a.sessionId = QStringLiteral("session-2"); });
        QTest::newRow("replayed, generation " + g) << generation << Tamper();
    }
}

void SigningHostTest::refusedAnswerEndsSession()
{
    QFETCH(int, generation);
    QFETCH(std::function<void(ScriptedAnswer&)>, tamper);
    start(generation);
    // The proving data pass; the document information that follows is refused.
    _server->tamperNext([&](ScriptedAnswer&) {
        _server->tamperNext(tamper ? tamper : [this](ScriptedAnswer& a) { a.text = _server->answerTexts.last(); });
    });
    QTRY_VERIFY(!_finished.isEmpty());
    QCOMPARE(_finished, QList<bool>{false});
    QCOMPARE(_visibleAtEnd, QList<bool>{false});
    QCOMPARE(_boxes.size(), 1);
    QVERIFY(!_boxes.first().isEmpty());
    QCOMPARE(apitest::windowsLeft(), 0);
}

void SigningHostTest::manySessionsLeaveNothing()
{
    for (int round = 0; round < 20; ++round) {
        start(2 + round % 2);
        QTRY_COMPARE(_server->requests.size(), 3);
        QTRY_VERIFY(settled());
        qobject_cast<IPenvora*>(_api.get())->terminate();
        QCOMPARE(apitest::windowsLeft(), 0);
    }
    QCOMPARE(_finished.size(), 20);
    QCOMPARE(_boxes, QStringList());
}

// The server stops answering at the start of a signing session. Once the wait has lasted (shortened
// here), its Cancel asks the close question; yes ends the session as the user's close does, and the
// answer that comes after finds no window and is dropped without a box.
void SigningHostTest::silentServerCanBeLeft()
{
    const WaitCancelDelay delay(1);
    start(3, "single");
    _server->holding = true;
    QTRY_COMPARE(requested(*_server), QStringList{"getProvingDataEvent"});
    QTRY_VERIFY(waitCancel() && waitCancel()->isVisible());
    int asked = 0;
    answerCloseQuestion(true, &asked);
    QTest::mouseClick(waitCancel(), Qt::LeftButton);
    QTRY_COMPARE(_finished, QList<bool>{false});
    QVERIFY(asked > 0);
    QCOMPARE(_visibleAtEnd, QList<bool>{false});
    QCOMPARE(_ends, QStringList{"session-1 []"});
    QCOMPARE(apitest::windowsLeft(), 0);
    QCOMPARE(_server->releaseHeld(), QStringList());
    QCOMPARE(_boxes, QStringList());
    QCOMPARE(requested(*_server), QStringList({"getProvingDataEvent", "signingProcessFinishedEvent"}));
}

void SigningHostTest::silentServerWhileSigningCanBeLeft_data()
{
    QTest::addColumn<QString>("signatureType");
    QTest::addColumn<RequestKind>("silentAt");
    // clang-format off
    QTest::newRow("single, sign init") << "single" << RequestKind::SignInit;
    QTest::newRow("single, sign finish") << "single" << RequestKind::SignFinish;
    QTest::newRow("batch, sign init of the second") << "batch" << RequestKind::SignInit;
    // clang-format on
}

// The server stops answering while a document is being signed. A wait without Cancel gains one; a
// batch's own Cancel first interrupts the batch as it always does, and a second Cancel, once the
// silence has lasted, asks the close question. Yes ends the session as the user's close does.
void SigningHostTest::silentServerWhileSigningCanBeLeft()
{
    QFETCH(QString, signatureType);
    QFETCH(RequestKind, silentAt);
    const WaitCancelDelay delay(1);
    start(2, signatureType, signingDocuments(false));
    signingtest::PinTyper typer(QString::fromLatin1(_token->pin()));
    const bool batch = signatureType == QLatin1String("batch");
    // A batch's first document is signed; the server goes silent on the second.
    int inits = 0;
    connect(qobject_cast<Penvora2*>(_api.get()), &Penvora2::needSignInitEvent, this, [&] {
        if (!batch || ++inits == 2)
            _server->holdingFrom = {silentAt};
    });
    signWithDialog();
    QTRY_VERIFY_WITH_TIMEOUT(
        !requestsOf(*_server, silentAt == RequestKind::SignInit ? "needSignInitEvent" : "needSignFinishEvent").isEmpty()
            && _server->holding,
        60000);
    QTRY_VERIFY(waitCancel() && waitCancel()->isVisible());
    if (batch) {
        const dialogtest::LogLines log;
        QTest::mouseClick(waitCancel(), Qt::LeftButton);
        QTRY_COMPARE(WaitDialog::_waitDialogInstances.value(0)->findChild<QLabel*>("lblWaitText")->text(),
                     translated("SigningProcessInterrupt"));
        // Only once the batch is interrupted does its Cancel come to leave the silent server.
        QTRY_VERIFY(
            log.all().contains(QStringLiteral("The server has not answered for a while: the wait can be cancelled")));
    }
    int asked = 0;
    answerCloseQuestion(true, &asked);
    QTRY_VERIFY(waitCancel() && waitCancel()->isVisible());
    QTest::mouseClick(waitCancel(), Qt::LeftButton);
    QTRY_COMPARE(_finished, QList<bool>{false});
    QVERIFY(asked > 0);
    QCOMPARE(apitest::windowsLeft(), 0);
    QCOMPARE(_server->releaseHeld(), QStringList());
    QCOMPARE(_boxes, QStringList());
}

void SigningHostTest::signWithDialog()
{
    QTRY_VERIFY(settled());
    signingtest::whenCertDialogOpensConfirm();
    click("btnSign");
}

int SigningHostTest::verifiedSignatures() const
{
    QHash<QString, X509Certificate2Ultra> chosen;
    int verified = 0;
    for (const ScriptedServer::Request& request : _server->requests) {
        const QString docIds = request.arguments.value(1).toString();
        if (request.signal == "needSignInitEvent")
            chosen.insert(docIds, X509Certificate2Ultra(request.arguments.at(2).toString().toUtf8(), QSsl::Pem));
        if (request.signal == "needSignFinishEvent") {
            const QString signature = request.arguments.at(2).toString();
            if (signature == signature.toLower()
                && signingtest::opensslVerifies(signature, signedData(idsOf(docIds)), chosen.value(docIds)))
                ++verified;
        }
    }
    return verified;
}

void SigningHostTest::placedSignatureAndBatchOfThree()
{
    start(3, "batch", signingDocuments(true));
    QTRY_COMPARE(requestsOf(*_server, "needGetDocumentPageEvent").size(), 1);
    QTRY_VERIFY(settled());
    signingtest::PinTyper typer(QString::fromLatin1(_token->pin()),
                                [](PinForm* form) { saveShot("gen3-pin-form", form); });
    click("btnSign");
    QCOMPARE(_boxes, QStringList{translated("VisualSignatureIntroduction")});

    // The user drags the rectangle out on the page shown, waits for it to follow, and lets go.
    QSignalSpy drawn(viewer(), &GraphicsImageViewer::visualSignatureDrawn);
    const QPointF from(95, 125);
    const QPointF to(335, 245);
    mouseAt(QEvent::MouseButtonPress, from);
    mouseAt(QEvent::MouseMove, to);
    const int steps = drawn.size();
    QTRY_VERIFY(drawn.size() > steps);
    mouseAt(QEvent::MouseButtonRelease, to);
    const double zoom = viewer()->getZoom();
    // The area, five handles and the three controls.
    QTRY_COMPARE(overlayItems().size(), 9);
    saveShot("gen3-1-drawn");

    clickAt(overlayItems().at(6)->sceneBoundingRect().center());
    QTRY_COMPARE(requestsOf(*_server, "setPdfSignatureAppearanceEvent").last().arguments.at(2).toInt(), 1);
    QCOMPARE(requestsOf(*_server, "setPdfSignatureAppearanceEvent").last().arguments.at(1).toString(),
             QStringLiteral("d2"));
    // The page is 595 x 842 image pixels at zoom 1, 1.333 pixels a user unit, y from the bottom edge;
    // the viewer puts it 15 units into the scene.
    const double unit = 1.333 * zoom;
    const double pageHeight = 842 / 1.333;
    const PositionInPdfUserUnits placed = _server->lastPosition;
    QVERIFY2(qAbs(placed.x1 - (from.x() - 15) / unit) < 1, qPrintable(QString::number(placed.x1)));
    QVERIFY2(qAbs(placed.x2 - (to.x() - 15) / unit) < 1, qPrintable(QString::number(placed.x2)));
    QVERIFY2(qAbs(placed.y1 - (pageHeight - (from.y() - 15) / unit)) < 1, qPrintable(QString::number(placed.y1)));
    QVERIFY2(qAbs(placed.y2 - (pageHeight - (to.y() - 15) / unit)) < 1, qPrintable(QString::number(placed.y2)));
    QTRY_VERIFY(settled());
    // Approved: the area and the three controls, no handles.
    QTRY_COMPARE(overlayItems().size(), 4);
    saveShot("gen3-2-approved");

    // Next, with no other document waiting for a signature, opens the certificate dialog.
    signingtest::whenCertDialogOpensConfirm();
    clickAt(overlayItems().at(3)->sceneBoundingRect().center());
    QTRY_VERIFY_WITH_TIMEOUT(!_finished.isEmpty(), 60000);

    QCOMPARE(_finished, QList<bool>{true});
    QCOMPARE(_ends.size(), 1);
    QVERIFY(_ends.first().startsWith("session-1 "));
    QCOMPARE(signedPairs(_ends.first().section(' ', 1)), QStringList({"d1=signed-d1", "d2=signed-d2", "d3=signed-d3"}));
    QCOMPARE(requestsOf(*_server, "needSignFinishEvent").size(), 3);
    QCOMPARE(verifiedSignatures(), 3);
    QCOMPARE(_boxes.last(), translated("SigningSuccessfulDialogTextMultiDoc"));
    QCOMPARE(_visibleAtEnd, QList<bool>{false});
    QCOMPARE(apitest::windowsLeft(), 0);
}

void SigningHostTest::singleSignatureForThree()
{
    start(2, "single", signingDocuments(false));
    signingtest::PinTyper typer(QString::fromLatin1(_token->pin()));
    signWithDialog();
    QTRY_VERIFY_WITH_TIMEOUT(!_finished.isEmpty(), 60000);

    QCOMPARE(_finished, QList<bool>{true});
    const auto inits = requestsOf(*_server, "needSignInitEvent");
    QCOMPARE(inits.size(), 1);
    QCOMPARE(idsOf(inits[0].arguments.at(1).toString()), QStringList({"d1", "d2", "d3"}));
    QCOMPARE(requestsOf(*_server, "needSignFinishEvent").size(), 1);
    QCOMPARE(verifiedSignatures(), 1);
    QCOMPARE(signedPairs(_ends.first().section(' ', 1)),
             QStringList({"d1=signed-d1+d2+d3", "d2=signed-d1+d2+d3", "d3=signed-d1+d2+d3"}));
    QCOMPARE(_progress, QStringList());
    QCOMPARE(_waitTexts, QStringList{translated("PanelWaitTextForSignInit")});
    // Sent once, when the certificate was confirmed.
    QCOMPARE(_saved.size(), 1);
    QCOMPARE(_boxes, QStringList{translated("SigningSuccessfulDialogTextMultiDoc")});
}

void SigningHostTest::batchOfThreeWithProgress()
{
    start(2, "BATCH", signingDocuments(false));
    signingtest::PinTyper typer(QString::fromLatin1(_token->pin()));
    signWithDialog();
    QTRY_VERIFY_WITH_TIMEOUT(!_finished.isEmpty(), 60000);

    QCOMPARE(_finished, QList<bool>{true});
    QStringList inits;
    for (const auto& request : requestsOf(*_server, "needSignInitEvent"))
        inits << request.arguments.at(1).toString();
    QCOMPARE(inits, QStringList({R"(["d1"])", R"(["d2"])", R"(["d3"])"}));
    QCOMPARE(requestsOf(*_server, "needSignFinishEvent").size(), 3);
    QCOMPARE(verifiedSignatures(), 3);
    const QString progress = translated("PanelWaitTextForSignInitDoc");
    QCOMPARE(_waitTexts, QStringList({progress.arg(1).arg(3), progress.arg(2).arg(3), progress.arg(3).arg(3)}));
    QCOMPARE(_progress, QStringList({"session-1 d1 signed-d1", "session-1 d2 signed-d2", "session-1 d3 signed-d3"}));
    // The PIN is asked once and kept for the batch.
    QCOMPARE(typer.prompts, 1);
    // Sent when the certificate was confirmed and at the end, with the choice to keep the PIN.
    // The token's key needs no second PIN, so no form offered to keep one: the choice stays off.
    QCOMPARE(_saved.size(), 2);
    for (const QString& saved : _saved) {
        const Configuration configuration =
            Configuration::deserialize(QString::fromUtf8(QByteArray::fromBase64(saved.toLatin1())));
        QCOMPARE(configuration.pkcs11Library, testsupport::SoftHsmToken::modulePath());
        QCOMPARE(configuration.pkcs11TokenLabel, QStringLiteral("Penvora Test"));
        QCOMPARE(configuration.savePinOption, false);
    }
    for (const QString& saved : _saved)
        QVERIFY(!QByteArray::fromBase64(saved.toLatin1()).contains(_token->pin()));
}

void SigningHostTest::cancelDuringBatch_data()
{
    QTest::addColumn<int>("cancelAt");
    QTest::newRow("second of three") << 2;
    QTest::newRow("last") << 3;
}

void SigningHostTest::cancelDuringBatch()
{
    QFETCH(int, cancelAt);
    start(2, "batch", signingDocuments(false));
    signingtest::PinTyper typer(QString::fromLatin1(_token->pin()));
    // The user presses Cancel while that document is being signed: queued behind the server's answer,
    // before the token's signature can come back.
    int inits = 0;
    connect(qobject_cast<Penvora2*>(_api.get()), &Penvora2::needSignInitEvent, this, [&] {
        if (++inits != cancelAt)
            return;
        QMetaObject::invokeMethod(
            this,
            [cancelAt] {
                auto* cancel = WaitDialog::_waitDialogInstances.last()->findChild<QPushButton*>("btnCancel");
                QVERIFY(cancel->isVisible());
                saveShot(QStringLiteral("batch-%1-of-3").arg(cancelAt), WaitDialog::_waitDialogInstances.last());
                QTest::mouseClick(cancel, Qt::LeftButton);
            },
            Qt::QueuedConnection);
    });
    signWithDialog();
    if (cancelAt == 2) {
        // The second document is still signed, then the batch stops and the session stays open.
        QTRY_COMPARE_WITH_TIMEOUT(_boxes, QStringList{translated("OperationCanceled")}, 60000);
        QTRY_VERIFY(settled());
        QCOMPARE(requestsOf(*_server, "needSignFinishEvent").size(), 2);
        QCOMPARE(_progress.size(), 2);
        QCOMPARE(_finished, QList<bool>());
        QVERIFY(_isVisible());
        // Sign again signs the third document only.
        signWithDialog();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!_finished.isEmpty(), 60000);
    QCOMPARE(_finished, QList<bool>{true});
    // Cancel on the last document lets the signing end normally.
    QStringList boxes{translated("SigningSuccessfulDialogTextMultiDoc")};
    if (cancelAt == 2)
        boxes.prepend(translated("OperationCanceled"));
    QCOMPARE(_boxes, boxes);
    const auto signInits = requestsOf(*_server, "needSignInitEvent");
    QCOMPARE(signInits.size(), 3);
    QCOMPARE(signInits.last().arguments.at(1).toString(), QStringLiteral(R"(["d3"])"));
    QCOMPARE(verifiedSignatures(), 3);
    QCOMPARE(signedPairs(_ends.first().section(' ', 1)), QStringList({"d1=signed-d1", "d2=signed-d2", "d3=signed-d3"}));
}

void SigningHostTest::tokenErrorKeepsSession()
{
    start(2, "single", signingDocuments(false));
    // The token refuses a wrong PIN; the user then gives up on the next form.
    QPointer<PinForm> first;
    dialogtest::whenReady(pintest::formOpen, [&] {
        first = dialogtest::openModal<PinForm>();
        QTest::keyClicks(first->findChild<QLineEdit*>("lePin"), QStringLiteral("not the PIN"));
        pintest::closeForm(first, pintest::Close::Ok);
        dialogtest::whenReady([&] { return pintest::formOpen() && dialogtest::openModal<PinForm>() != first; },
                              [] { pintest::closeForm(dialogtest::openModal<PinForm>(), pintest::Close::Cancel); });
    });
    signWithDialog();
    QTRY_COMPARE_WITH_TIMEOUT(_boxes.size(), 2, 60000);
    QCOMPARE(_boxes, QStringList({translated("PinIncorrect").arg("PIN"), translated("OperationCanceled")}));
    QTRY_VERIFY(settled());
    QVERIFY(requestsOf(*_server, "needSignFinishEvent").isEmpty());
    QCOMPARE(_finished, QList<bool>());

    // Sign works again.
    signingtest::PinTyper typer(QString::fromLatin1(_token->pin()));
    signWithDialog();
    QTRY_VERIFY_WITH_TIMEOUT(!_finished.isEmpty(), 60000);
    QCOMPARE(_finished, QList<bool>{true});
    QCOMPARE(verifiedSignatures(), 1);
}

void SigningHostTest::terminateWhilePinFormOpen()
{
    start(3, "single", signingDocuments(false));
    bool terminated = false;
    dialogtest::whenReady(pintest::formOpen, [&] {
        saveShot("terminate-pin-form", dialogtest::openModal<PinForm>());
        api()->terminate();
        terminated = true;
    });
    signWithDialog();
    QTRY_VERIFY_WITH_TIMEOUT(terminated, 60000);
    QCOMPARE(_finished, QList<bool>{false});
    QCOMPARE(_visibleAtEnd, QList<bool>{false});
    // The host goes on running its event loop, as the signing task's end comes back through it.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 30000);
    QTRY_COMPARE(apitest::windowsLeft(), 0);
    QVERIFY(!PinForm::_instance);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
    QCOMPARE(_boxes, QStringList());
    QVERIFY(requestsOf(*_server, "needSignFinishEvent").isEmpty());
}

// The host ends a session while its signing task waits on the token, and starts the next one at once
// with the properties it has set before. The next session's listing must not reload the module under
// that signature: it gets a module object of its own, which the module refuses to initialise a second
// time, and lists the token once the ended session's task is over.
void SigningHostTest::nextSessionWhileEndedOneSigns()
{
    const QByteArray der = signingtest::signerCertificate();
    QVERIFY(!der.isEmpty());
    const auto ulongHex = &testsupport::FakePkcs11::ulongHex;
    testsupport::FakePkcs11 fake(
        {"slot 1", "sessionstate 1", "output " + QString::fromLatin1(QByteArray(256, 's').toHex()),
         "object 100 0x1=01 0x0=" + ulongHex(CKO_CERTIFICATE) + " 0x80=" + ulongHex(CKC_X_509)
             + " 0x11=" + QString::fromLatin1(der.toHex()) + " 0x102=01",
         "object 200 0x1=01 0x0=" + ulongHex(CKO_PRIVATE_KEY) + " 0x102=01 0x100=" + ulongHex(CKK_RSA),
         "delay C_Sign 3000"});
    _module = testsupport::FakePkcs11::modulePath();
    start(2, "single", signingDocuments(false));
    signWithDialog();
    QTRY_VERIFY_WITH_TIMEOUT(!fake.calls("C_Sign").isEmpty(), 30000);
    const int finalizedBeforeEnd = fake.calls("C_Finalize").size();
    QPointer<MainWindow> ended = apitest::shownWindow();
    int finalizedAtEnd = -1;
    connect(ended, &QObject::destroyed, this, [&] { finalizedAtEnd = fake.calls("C_Finalize").size(); });
    api()->terminate();
    QCOMPARE(_finished, QList<bool>{false});
    QVERIFY(ended);

    QString session = QStringLiteral("session-1");
    QString docs = signingDocuments(false);
    QString type = QStringLiteral("single");
    QString selected = QStringLiteral("d2");
    qobject_cast<Penvora2*>(_api.get())->signDocument(session, docs, type, selected);
    // The ended session's wait dialog is hidden, but goes only with its window.
    const auto nothingWaits = [] {
        return std::none_of(WaitDialog::_waitDialogInstances.begin(), WaitDialog::_waitDialogInstances.end(),
                            [](WaitDialog* dialog) { return dialog->isVisible(); });
    };
    QTRY_VERIFY(nothingWaits() && apitest::shownWindow() && apitest::shownWindow() != ended
                && requestsOf(*_server, "needGetDocumentPageEvent").size() == 2);
    QVERIFY(ended);

    // The user presses Sign while the ended session's task is still on the token; once it is over, the
    // dialog's Reload lists the token, and the user leaves the dialog.
    bool listed = false;
    const auto idle = [nothingWaits] { return nothingWaits() && MsgBox::_msgBoxInstances.isEmpty(); };
    const auto button = [](const char* name) { return certtest::button(*dialogtest::openModal<CertDialog>(), name); };
    dialogtest::whenReady([&] { return !ended && dialogtest::openModal<CertDialog>() && idle(); },
                          [&] {
                              dialogtest::whenReady(
                                  [&] { return fake.calls("C_Finalize").size() > finalizedBeforeEnd && idle(); },
                                  [&] {
                                      QTest::mouseClick(button("btnReload"), Qt::LeftButton);
                                      dialogtest::whenReady(signingtest::certDialogListed, [&] {
                                          listed = true;
                                          QTest::mouseClick(button("btnCancel"), Qt::LeftButton);
                                      });
                                  });
                          });
    // A failure above leaves the dialog through its owner, not through the test's time limit.
    QTimer failSafe;
    failSafe.setSingleShot(true);
    connect(&failSafe, &QTimer::timeout, this, [] {
        if (auto* dialog = dialogtest::openModal<CertDialog>())
            dialog->reject();
    });
    failSafe.start(90000);
    click("btnSign");
    QVERIFY(listed);
    // Until the ended window went, the module was finalised once: by that window, for its own object.
    QCOMPARE(finalizedAtEnd, finalizedBeforeEnd + 1);
    QVERIFY(requestsOf(*_server, "needSignFinishEvent").isEmpty());
    api()->terminate();
    QCOMPARE(_finished, QList<bool>({false, false}));
}

QTEST_MAIN(SigningHostTest)
#include "tst_signinghost.moc"
