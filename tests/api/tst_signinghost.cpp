#include "api/penvora2.h"
#include "api/penvora3.h"
#include "core/appexception.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/api/apitestsupport.h"
#include "tests/support/devpki.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"
#include "ui/waitdialog.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <type_traits>

// A signing host as a real one uses the API: it sets the properties, listens to every signal by its
// text, passes each request to the page's server (played by the scripted server, which signs its answers
// with the development PKI) and hands each answer back later, never inside the request's emission.
class SigningHostTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void viewingSession_data();
    void viewingSession();
    void refusedAnswerEndsSession_data();
    void refusedAnswerEndsSession();
    void manySessionsLeaveNothing();

private:
    void start(int generation);
    void closeBoxes();

    std::unique_ptr<QObject> _api;
    std::unique_ptr<ScriptedServer> _server;
    QStringList _boxes;
    QList<bool> _finished;
    QList<bool> _visibleAtEnd;
    QTimer _boxCloser;
};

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

template <class Api>
ScriptedServer::Respond answersThrough(Api* api)
{
    return [api](RequestKind kind, const QString& text) {
        QString answer = text;
        switch (kind) {
        case RequestKind::GetProvingData:
            api->processGetProvingDataResponse(answer);
            break;
        case RequestKind::GetDocumentInfo:
            api->processGetDocumentInfoResponse(answer);
            break;
        case RequestKind::GetDocumentPage:
            api->processGetDocumentPageResponse(answer);
            break;
        case RequestKind::SetPdfSignatureAppearance:
            if constexpr (std::is_same_v<Api, Penvora3>)
                api->processSetPdfSignatureAppearanceResponse(answer);
            break;
        case RequestKind::SignInit:
            api->processSignInitResponse(answer);
            break;
        case RequestKind::SignFinish:
            api->processSignFinishResponse(answer);
            break;
        case RequestKind::None:
            break;
        }
    };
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

void saveShot(const QString& name)
{
    const QString dir = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    QVERIFY(apitest::shownWindow()->grab().save(dir + "/" + name + ".png"));
}

}

void SigningHostTest::initTestCase()
{
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    connect(&_boxCloser, &QTimer::timeout, this, &SigningHostTest::closeBoxes);
    _boxCloser.start(10);
}

void SigningHostTest::init()
{
    _boxes.clear();
    _finished.clear();
    _visibleAtEnd.clear();
}

void SigningHostTest::cleanup()
{
    _server.reset();
    _api.reset();
    QCOMPARE(apitest::windowsLeft(), 0);
}

void SigningHostTest::closeBoxes()
{
    if (MsgBox::_msgBoxInstances.isEmpty())
        return;
    MsgBox* box = MsgBox::_msgBoxInstances.last();
    _boxes << box->findChild<QLabel*>("lblInfo")->text();
    box->findChild<QPushButton*>("btnOK")->click();
}

void SigningHostTest::start(int generation)
{
    QJsonObject properties{{"CertStores", QJsonArray{QJsonObject{{"Name", "SoftHSM"},
                                                                 {"Value", "/usr/lib/softhsm/libsofthsm2.so"},
                                                                 {"Architecture", "both"},
                                                                 {"ShowPinForm", true},
                                                                 {"Pin1Name", "PIN"},
                                                                 {"Pin2Name", "PUK"}}}},
                           {"ZoomMode", "zoomwidth"},
                           {"ResponseSigningCertificate", apitest::responseCertificate()}};
    QString json = QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact));
    QString session = QStringLiteral("session-1");
    QString docs = documents();
    QString selected = QStringLiteral("d2");
    auto started = [&](auto* api) {
        _api.reset(api);
        _server = std::make_unique<ScriptedServer>(api, generation, answersThrough(api));
        connect(api, &std::remove_pointer_t<decltype(api)>::signingProcessFinishedEvent, this, [this, api](bool ok) {
            _finished << ok;
            _visibleAtEnd << api->isVisible();
        });
        api->setProperty(json);
        api->viewDocument(session, docs, selected);
    };
    if (generation == 2)
        started(new Penvora2);
    else
        started(new Penvora3);
    for (const char* docId : {"d1", "d2", "d3"})
        _server->addDocument(QString::fromLatin1(docId));
    _server->sessionId = session;
    _server->pageData = pagePng;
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

QTEST_MAIN(SigningHostTest)
#include "tst_signinghost.moc"
