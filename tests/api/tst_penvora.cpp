/*
 * Tests the Penvora object from the host's side, from its signal and slot texts to a document
 * signed on a token. The tests share the process-wide PenvoraProperties, the termination flags and
 * the captured log, so each sets or clears what it relies on, and the first one needs the
 * properties untouched. Where a conversation is needed, startServer ties the object to a scripted
 * server whose recorded requests show what was asked and in which order. A timer closes message
 * boxes and keeps their texts, and after each test cleanup requires that no signing window is
 * left.
 */
#include "api/penvora.h"
#include "api/penvora2.h"
#include "core/appexception.h"
#include "core/pkcs11certstore.h"
#include "protocol/penvoraproperties.h"
#include "tests/api/apitestsupport.h"
#include "tests/protocol/failuremessage.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/support/devpki.h"
#include "tests/support/logcapture.h"
#include "tests/support/softhsmtoken.h"
#include "tests/ui/pintestsupport.h"
#include "tests/ui/signingtestsupport.h"
#include "ui/certdialog.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"
#include "ui/waitdialog.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

// The first-generation signing API as a host drives it: setters, a start without arguments, the
// checks of its receivers, termination, and a document signed on a SoftHSM2 token from end to end.
class PenvoraTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    // Has to stay the first test: Qt Test runs the slots in the order of declaration, and later
    // ones put stores into the shared properties.
    void signingNeedsStoresViewingStarts();
    void hostInterface();
    void setters_data();
    void setters();
    void receiverChecks_data();
    void receiverChecks();
    void terminationLeavesWaitDialogs();
    void signsDocument();
    void storesReplacedDuringSessionStayAlive();

private:
    // A host answering through the object with the scripted server, which signs with the development PKI.
    void startServer(Penvora& api);
    // Called by the timer and not by a test, so it is no slot that Qt Test would run.
    void closeBoxes();

    std::unique_ptr<testsupport::SoftHsmToken> _token;
    std::unique_ptr<testsupport::LogCapture> _log;
    // Made by startServer in the tests that need answers, and released in cleanup.
    std::unique_ptr<ScriptedServer> _server;
    // One store as the setter takes it: name and module path with a bar between them.
    QString _softHsmStores;
    // Texts of the boxes closed during the current test, emptied in init.
    QStringList _boxes;
    QTimer _boxCloser;
};

// Function objects as test data columns need a metatype, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(std::function<void(Penvora&)>)
Q_DECLARE_METATYPE(std::function<bool(PenvoraProperties&)>)

namespace {

using Listeners = std::vector<std::unique_ptr<QSignalSpy>>;

// A host that listens by their texts to the named signals only.
Listeners listenTo(QObject* api, const QStringList& signatures)
{
    // The "2" is the mark that Qt's SIGNAL macro puts before a signature; it is added by hand
    // because the texts come from a list. The listening lasts as long as the returned list, so
    // callers keep it in a variable.
    Listeners listeners;
    for (const QString& signature : signatures)
        listeners.push_back(std::make_unique<QSignalSpy>(api, ("2" + signature.toLatin1()).constData()));
    return listeners;
}

// The order counts: the viewing test takes the first listener as the one for document information.
const QStringList requestSignals{"needGetDocumentInfoEvent(QString)", "needGetDocumentPageEvent(int,QString)",
                                 "needSignInitEvent(QString,QString)", "needSignFinishEvent(QString,QString)"};

// The seven signals that a host may listen to. The eighth in hostInterface, terminateSignal, is
// not among them.
QStringList allSignals()
{
    return requestSignals
           + QStringList{"loadConfigurationEvent()", "saveConfigurationEvent(QString)",
                         "signingProcessFinishedEvent(bool)"};
}

// Writes the page number on the sheet, so that a picture of the window shows which page it is.
QByteArray pagePng(const QString&, int page)
{
    QImage image(420, 594, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so the painting is finished before
    // the image is saved.
    QPainter(&image).drawText(image.rect().adjusted(0, 40, 0, 0), Qt::AlignHCenter,
                              QStringLiteral("Agreement, page %1").arg(page));
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer need not be opened first, as Qt's image writer opens a closed device itself. A
    // failed save gives an empty array.
    return image.save(&buffer, "PNG") ? png : QByteArray();
}

// Names without their parameters, in the order they came in. Comparing the whole list therefore
// also finds a request too many.
QStringList signalsOf(const ScriptedServer& server)
{
    QStringList seen;
    for (const ScriptedServer::Request& request : server.requests)
        seen << request.signal;
    return seen;
}

// A window alone is not enough: wait dialogs have to be gone and Sign has to be enabled. Tests
// poll this before they click.
bool pageShown()
{
    MainWindow* window = apitest::shownWindow();
    return window && WaitDialog::_waitDialogInstances.isEmpty()
           && window->findChild<QAbstractButton*>("btnSign")->isEnabled();
}

}

void PenvoraTest::initTestCase()
{
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    // One token for all tests, made only after the check above, which may skip them all.
    _token = std::make_unique<testsupport::SoftHsmToken>();
    QVERIFY(_token->isValid());
    QVERIFY(signingtest::putSignerCertificate(*_token));
    _softHsmStores = QStringLiteral("SoftHSM|") + testsupport::SoftHsmToken::modulePath();
    _log = std::make_unique<testsupport::LogCapture>();
    QDir::setCurrent(qEnvironmentVariable("PENVORA_BIN_DIR"));
    PenvoraProperties::instance();
    connect(&_boxCloser, &QTimer::timeout, this, &PenvoraTest::closeBoxes);
    // Runs during all tests, because a message box can open in the middle of a call that a test is
    // waiting for.
    _boxCloser.start(10);
}

void PenvoraTest::init()
{
    // Runs before each test and each data row, so log and boxes hold nothing from the one before.
    _log->clear();
    _boxes.clear();
}

void PenvoraTest::cleanup()
{
    // The server goes first and tasks in the global thread pool are waited for, so that nothing is
    // still at work when the windows are counted. A test that leaves its window behind fails here.
    _server.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(apitest::windowsLeft(), 0);
}

void PenvoraTest::closeBoxes()
{
    // The box is left for a later tick while it is not yet visible.
    if (MsgBox::_msgBoxInstances.isEmpty() || !MsgBox::_msgBoxInstances.last()->isVisible())
        return;
    MsgBox* box = MsgBox::_msgBoxInstances.last();
    // Taken before the click, as the box may be gone after it.
    _boxes << box->findChild<QLabel*>("lblInfo")->text();
    box->findChild<QPushButton*>("btnOK")->click();
}

void PenvoraTest::startServer(Penvora& api)
{
    // Through the interface that every generation offers.
    IPenvora* host = qobject_cast<IPenvora*>(&api);
    // Passes on the four kinds of answer that this generation works with; the other kinds are
    // dropped. The plain pointer is captured, so the API object has to exist whenever an answer
    // arrives.
    _server = std::make_unique<ScriptedServer>(&api, 1, [host](RequestKind kind, const QString& text) {
        QString answer = text;
        if (kind == RequestKind::GetDocumentInfo)
            host->processGetDocumentInfoResponse(answer);
        else if (kind == RequestKind::GetDocumentPage)
            host->processGetDocumentPageResponse(answer);
        else if (kind == RequestKind::SignInit)
            host->processSignInitResponse(answer);
        else if (kind == RequestKind::SignFinish)
            host->processSignFinishResponse(answer);
    });
    _server->pageData = pagePng;
}

// Runs first: nothing has set certificate stores in this process yet.
void PenvoraTest::signingNeedsStoresViewingStarts()
{
    // States what the test depends on: were a store already set, the refusal below would not come.
    QVERIFY(PenvoraProperties::instance()->getSigningCertificateStores().isEmpty());
    // Nor a response-signing certificate, which this generation never asks for.
    QVERIFY(PenvoraProperties::instance()->getResponseSigningCertificate()->isNull());
    Penvora api;
    // All signals are heard, so the failure that follows can only come from the missing stores and
    // not from the receiver checks.
    const Listeners listeners = listenTo(&api, allSignals());
    QCOMPARE(failureOf([&] { api.signDocument(); }), QObject::tr("MissingCertificateStores"));
    QVERIFY(!api.isVisible());

    // An empty text means that the call did not fail. Viewing starts without stores, on the same
    // object that has just refused to sign.
    QCOMPARE(failureOf([&] { api.viewDocument(); }), QString());
    QVERIFY(api.isVisible());
    QVERIFY(PenvoraProperties::instance()->isViewOnly());
    // The window opens the conversation itself: the one document's information, without session or document id.
    QSignalSpy& info = *listeners.front();
    // No server is attached, so the request stays unanswered and the count stays at one. The macro
    // lets the event loop run until it has come.
    QTRY_COMPARE(info.size(), 1);
    QCOMPARE(info.first().first().toString().size(), 36);
    const QStringList logged = _log->messages();
    QVERIFY(logged.contains("Starting function viewDocument"));
    QVERIFY(logged.contains("Setting up"));
    QVERIFY(logged.contains("Show mainWindow"));
    // No event loop runs between the two statements: the window has to be hidden when terminate
    // returns.
    api.terminate();
    QVERIFY(!api.isVisible());
}

// Hosts connect by these texts and may drive the object through IPenvora.
void PenvoraTest::hostInterface()
{
    Penvora api;
    const QMetaObject* meta = api.metaObject();
    QStringList signalTexts;
    QStringList slotTexts;
    // Starts at the offset of the class itself, which leaves out what it inherits. The methods
    // come in the order of declaration, so moving a signal or slot changes the lists below.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString text = QString::fromLatin1(method.methodSignature());
        // Signals are listed with their return type, because two of them hand a value back to the
        // object: a QString and a bool.
        if (method.methodType() == QMetaMethod::Signal)
            signalTexts << QString::fromLatin1(method.typeName()) + " " + text;
        else if (method.methodType() == QMetaMethod::Slot)
            slotTexts << text;
    }
    QCOMPARE(signalTexts,
             (QStringList{"void needGetDocumentInfoEvent(QString)", "void needGetDocumentPageEvent(int,QString)",
                          "void needSignInitEvent(QString,QString)", "void needSignFinishEvent(QString,QString)",
                          "QString loadConfigurationEvent()", "bool saveConfigurationEvent(QString)",
                          "void signingProcessFinishedEvent(bool)", "void terminateSignal()"}));
    QCOMPARE(slotTexts,
             (QStringList{"intermediateSigningProcessFinishedEventHandler(bool)", "terminate()", "rejectPinForm()",
                          "rejectMsgBox()", "rejectCloseDialog()", "rejectCertDialog()", "closePenvora()"}));
    // The cast by interface has to lead to the same address as the one by type, else a host would
    // call into the wrong object.
    QCOMPARE(qobject_cast<IPenvora*>(&api), static_cast<IPenvora*>(&api));
    // Finds the class by its name as text, without its type.
    QVERIFY(api.qt_metacast("Penvora"));
}

void PenvoraTest::setters_data()
{
    using Call = std::function<void(Penvora&)>;
    using Check = std::function<bool(PenvoraProperties&)>;
    // Each row gives a call, the function name expected in the log, the expected error and a
    // check. An empty check stands for a call that fails and has to leave the stores as they were.
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("error");
    QTest::addColumn<Check>("check");
    const QString unparsable = QObject::tr("UnableToParseSigningCertificateStoresDefinition");
    const QString noneUsable = QObject::tr("NotFoundAnyUsableCertificateStore");
    const QString module = testsupport::SoftHsmToken::modulePath();
    // clang-format off
    QTest::newRow("page cache -1") << Call([](Penvora& a) { a.setPageCacheSize(-1); }) << "setPageCacheSize" << "" << Check([](PenvoraProperties& p) { return p.getPageCacheSize() == 0; });
    // Gives 0 like the row before it: a negative size is raised to 0, while 2048 below is kept as
    // it is.
    QTest::newRow("page cache 0") << Call([](Penvora& a) { a.setPageCacheSize(0); }) << "setPageCacheSize" << "" << Check([](PenvoraProperties& p) { return p.getPageCacheSize() == 0; });
    QTest::newRow("page cache 2048") << Call([](Penvora& a) { a.setPageCacheSize(2048); }) << "setPageCacheSize" << "" << Check([](PenvoraProperties& p) { return p.getPageCacheSize() == 2048; });
    // Each filter row also checks that the other filter stays off, so two setters that were mixed
    // up would show.
    QTest::newRow("only valid") << Call([](Penvora& a) { a.setFilterOnlyValidCerts(true); }) << "setFilterOnlyValidCerts" << "" << Check([](PenvoraProperties& p) { return p.getFilterOnlyValidCerts() && !p.getFilterOnlyQualifiedCerts(); });
    QTest::newRow("only qualified") << Call([](Penvora& a) { a.setFilterOnlyQualifiedCerts(true); }) << "setFilterOnlyQualifiedCerts" << "" << Check([](PenvoraProperties& p) { return p.getFilterOnlyQualifiedCerts() && !p.getFilterOnlyValidCerts(); });
    // Three parts cannot be split into pairs of name and path, so the text is refused before any
    // store is used.
    QTest::newRow("odd number of parts") << Call([module](Penvora& a) { a.setSigningCertificateStores("SoftHSM|" + module + "|Other"); }) << "setSigningCertificateStores" << unparsable << Check();
    // Well formed, one pair, but its module does not exist, so no store remains and the call
    // fails.
    QTest::newRow("no usable store") << Call([](Penvora& a) { a.setSigningCertificateStores("Gone|/nonexistent/pkcs11.so"); }) << "setSigningCertificateStores" << noneUsable << Check();
    // Two pairs, of which the first has no module: it is dropped without an error and one store
    // remains, under the second name.
    QTest::newRow("two stores") << Call([module](Penvora& a) { a.setSigningCertificateStores("Gone|/nonexistent/pkcs11.so|SoftHSM again|" + module); }) << "setSigningCertificateStores" << "" << Check([](PenvoraProperties& p) { return p.getSigningCertificateStores().size() == 1 && p.getSigningCertificateStores().first()->getName() == "SoftHSM again"; });
    // clang-format on
}

void PenvoraTest::setters()
{
    QFETCH(std::function<void(Penvora&)>, call);
    QFETCH(QString, logged);
    QFETCH(QString, error);
    QFETCH(std::function<bool(PenvoraProperties&)>, check);
    PenvoraProperties& properties = *PenvoraProperties::instance();
    // Starting values that no row expects as its result, so a check cannot pass because of what
    // was there before.
    properties.setPageCacheSize(777);
    properties.setFilterOnlyValidCerts(false);
    properties.setFilterOnlyQualifiedCerts(false);
    Penvora api;
    api.setSigningCertificateStores(_softHsmStores);
    // Pointers, not copies: the comparison at the end asks for the same store objects.
    const QList<Pkcs11CertStore*> before = properties.getSigningCertificateStores();
    QCOMPARE(before.size(), 1);
    // Cleared after the preparation, which logs too, so that the first message belongs to the call
    // under test.
    _log->clear();

    QCOMPARE(failureOf([&] { call(api); }), error);
    // The expected text ends with a space. If nothing was logged, value(0) gives an empty string
    // and the comparison fails without an index out of range.
    QCOMPARE(_log->messages().value(0), QStringLiteral("Starting function %1 ").arg(logged));
    if (check)
        QVERIFY(check(properties));
    else
        QCOMPARE(properties.getSigningCertificateStores(), before);
}

void PenvoraTest::receiverChecks_data()
{
    // Most rows leave out two signals while the error names one, which fixes the order of the
    // checks: with document information and sign finish both missing, the first is reported.
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QString>("error");
    const QString notSet = QObject::tr("EventHandlerNotSet");
    // clang-format off
    QTest::newRow("document info") << QStringList{"needGetDocumentInfoEvent(QString)", "needSignFinishEvent(QString,QString)"} << notSet.arg("NeedGetDocumentInfoEvent");
    QTest::newRow("page") << QStringList{"needGetDocumentPageEvent(int,QString)", "signingProcessFinishedEvent(bool)"} << notSet.arg("NeedGetDocumentPageEvent");
    QTest::newRow("sign init") << QStringList{"needSignInitEvent(QString,QString)", "needSignFinishEvent(QString,QString)"} << notSet.arg("NeedSignInitEvent");
    QTest::newRow("sign finish") << QStringList{"needSignFinishEvent(QString,QString)", "loadConfigurationEvent()"} << notSet.arg("NeedSignFinishEvent");
    QTest::newRow("end of session") << QStringList{"signingProcessFinishedEvent(bool)"} << notSet.arg("SigningProcessFinishedEvent");
    // An empty error means that the session starts: a host without these two can still sign.
    QTest::newRow("configuration signals optional") << QStringList{"loadConfigurationEvent()", "saveConfigurationEvent(QString)"} << "";
    // clang-format on
}

void PenvoraTest::receiverChecks()
{
    QFETCH(QStringList, skipped);
    QFETCH(QString, error);
    Penvora api;
    api.setSigningCertificateStores(_softHsmStores);
    // Starts from all signals and takes the row's own away, so nothing but those can cause the
    // error.
    QStringList heard = allSignals();
    for (const QString& signal : skipped)
        heard.removeAll(signal);
    const Listeners listeners = listenTo(&api, heard);
    // Both flags are set as a finished termination leaves them, to show below that a start resets
    // them.
    terminationRequested = true;
    MsgBox::setToTerminate(true);

    QCOMPARE(failureOf([&] { api.signDocument(); }), error);
    // Every start clears both, also one that fails.
    QVERIFY(!terminationRequested);
    QVERIFY(!MsgBox::_terminating);
    // The window is visible exactly in the row that expects no error.
    QCOMPARE(api.isVisible(), error.isEmpty());
    if (error.isEmpty()) {
        MainWindow* window = apitest::shownWindow();
        // Centred at its size: a window of this generation never starts maximised.
        QCOMPARE(window->geometry().center(), window->screen()->availableGeometry().center());
        QVERIFY(!window->isMaximized());
    }
    // The window is held from the checks on, also when they fail.
    QCOMPARE(failureOf([&] { api.signDocument(); }), QObject::tr("ComponentAlreadyRunning"));
    // Still one window: the refused second start has not made another.
    QCOMPARE(apitest::windowsLeft(), 1);
    // Termination has to remove the window also when the start had failed and it was never shown.
    api.terminate();
    QCOMPARE(apitest::windowsLeft(), 0);
}

void PenvoraTest::terminationLeavesWaitDialogs()
{
    QWidget parent;
    parent.show();
    // Belongs to a widget of this test and not to the signing window, so only a termination that
    // reaches all wait dialogs would close it.
    WaitDialog waiting(&parent, nullptr);
    waiting.show();
    Penvora api;
    const Listeners listeners = listenTo(&api, allSignals());
    QList<bool> finished;
    // Adds two values per signal, so {false, false} means one signal that reports no success, sent
    // when the window was already hidden.
    connect(&api, &Penvora::signingProcessFinishedEvent, this, [&](bool ok) { finished << ok << api.isVisible(); });
    api.viewDocument();
    // Removes the messages of the start, so the log below covers the termination alone.
    _log->clear();

    api.terminate();
    QCOMPARE(finished, (QList<bool>{false, false}));
    QVERIFY(waiting.isVisible());
    QVERIFY(terminationRequested);
    QVERIFY(MsgBox::_terminating);
    const QStringList chain{"Starting function rejectPinForm", "Starting function rejectMsgBox",
                            "Starting function rejectCloseDialog", "Starting function rejectCertDialog",
                            "Starting function closePenvora"};
    // The chain runs in this order: the window goes last, once its dialogs are ended.
    const QStringList logged = _log->messages();
    // Other messages in between are skipped, but a step that is missing, repeated or out of turn
    // makes the lists differ.
    QStringList ran;
    for (const QString& line : logged)
        if (chain.contains(line))
            ran << line;
    QCOMPARE(ran, chain);
    QVERIFY(!logged.contains("Terminating all windows"));

    // Once set, the flag stops a further termination, also the one of the destructor.
    _log->clear();
    // An empty log shows that not even the first step of the chain ran again.
    api.terminate();
    QCOMPARE(_log->messages(), QStringList());
    // The second generation's chain does end it, so the dialog above was left open on purpose.
    terminationRequested = false;
    // Works only because the flag was reset just above; left set, it would stop this termination
    // too.
    Penvora2().terminate();
    QVERIFY(!waiting.isVisible());
}

void PenvoraTest::signsDocument()
{
    Penvora api;
    // Stores and receivers both have to be in place before signDocument, which refuses to start
    // without them.
    api.setSigningCertificateStores(_softHsmStores);
    startServer(api);
    QSignalSpy finished(&api, SIGNAL(signingProcessFinishedEvent(bool)));
    QList<bool> visibleAtEnd;
    // Notes whether the window is visible at the moment the host is told of the end, not some time
    // later.
    connect(&api, &Penvora::signingProcessFinishedEvent, this, [&] { visibleAtEnd << api.isVisible(); });
    api.signDocument();
    // Just these two requests: opening the document fetches its first page and no other.
    QTRY_COMPARE(signalsOf(*_server), (QStringList{"needGetDocumentInfoEvent", "needGetDocumentPageEvent"}));
    QCOMPARE(_server->requests.at(1).arguments.at(2).toInt(), 1);
    // The page request is recorded before its answer is shown, so the window needs a wait of its
    // own.
    QTRY_VERIFY(pageShown());
    MainWindow* window = apitest::shownWindow();
    QCOMPARE(window->findChild<QLabel*>("lblTotalPages")->text(), QStringLiteral("3"));
    // One document, no side list and no details panel: the picture of this generation to look at.
    const QString shots = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR");
    QDir().mkpath(shots);
    QVERIFY(window->grab().save(shots + "/gen1-first-page.png"));

    const QByteArray data("the one document of a first-generation session");
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    // Changes the next answer only. With the page already shown, that is the one to the SignInit
    // request which the click on Sign brings about, so this may not move up before the waits.
    _server->tamperNext([&](ScriptedAnswer& answer) {
        answer.body = QStringLiteral("<SignInitOutput><DataToSign>%1</DataToSign>"
                                     "<SignatureAlgorithmOID>2.16.840.1.101.3.4.2.1</SignatureAlgorithmOID>"
                                     "</SignInitOutput>")
                          .arg(digest);
    });
    // Both helpers have to be waiting before the click, because the dialogs they serve open as a
    // result of it.
    signingtest::whenCertDialogOpensConfirm();
    pintest::whenFormOpens({QString::fromLatin1(_token->pin()), pintest::Close::Ok});
    QTest::mouseClick(window->findChild<QAbstractButton*>("btnSign"), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
    QCOMPARE(finished.first().first().toBool(), true);
    // One entry, and false: the window was hidden before the host heard of the end.
    QCOMPARE(visibleAtEnd, QList<bool>{false});
    // The whole conversation in order, each request made once.
    QCOMPARE(signalsOf(*_server),
             (QStringList{"needGetDocumentInfoEvent", "needGetDocumentPageEvent", "needSignInitEvent",
                          "needSignFinishEvent", "signingProcessFinishedEvent"}));
    const QString pem = _server->requests.at(2).arguments.at(2).toString();
    // Parsed from the request itself, so the signature is checked with the certificate that the
    // host was really given.
    const X509Certificate2Ultra certificate(pem.toLatin1(), QSsl::Pem);
    QVERIFY(!certificate.isNull());
    const QString signature = _server->requests.at(3).arguments.at(2).toString();
    // Equal to its own lower-case form, so the hexadecimal text has no capital letters.
    QCOMPARE(signature, signature.toLower());
    // Takes the data and not the digest: the verification hashes it again, which also proves that
    // the right digest was signed.
    QVERIFY(signingtest::opensslVerifies(signature, data, certificate));
    QCOMPARE(_boxes, QStringList{QObject::tr("SigningSuccessfulDialogText")});
    // Looks through everything logged since the test began, the signing included.
    for (const QString& line : _log->messages())
        QVERIFY2(!line.contains(QString::fromLatin1(_token->pin())), qPrintable(line));
}

// The stores that a running window was given stay alive while the host replaces the list: the user
// then cancels the certificate dialog, which unloads the module of the store it listed.
void PenvoraTest::storesReplacedDuringSessionStayAlive()
{
    Penvora api;
    api.setSigningCertificateStores(_softHsmStores);
    startServer(api);
    api.signDocument();
    QTRY_VERIFY(pageShown());
    bool replaced = false;
    // Acts once the certificates are listed, so the store is in use when the host replaces the
    // list. Local variables can be captured by reference because the dialog runs inside the click
    // below.
    dialogtest::whenReady(signingtest::certDialogListed, [&] {
        api.setSigningCertificateStores(QStringLiteral("Replacement|") + testsupport::SoftHsmToken::modulePath());
        replaced = true;
        // Cancelling comes after the replacement, which is the order under test.
        dialogtest::openModal<CertDialog>()->reject();
    });
    // Set up second but the first to act: it picks the store, and only this brings about the
    // listing that the other one waits for.
    dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; },
                          [] { certtest::activate(certtest::storeBox(*dialogtest::openModal<CertDialog>()), 0); });
    QTest::mouseClick(apitest::shownWindow()->findChild<QAbstractButton*>("btnSign"), Qt::LeftButton);
    // Checked without waiting: the click returns only after the dialog has been closed.
    QVERIFY(replaced);
    QCOMPARE(PenvoraProperties::instance()->getSigningCertificateStores().first()->getName(),
             QStringLiteral("Replacement"));
    // Cancelling the dialog ends neither the session nor the window.
    QVERIFY(api.isVisible());
    // The next dialog of the session offers the new list.
    QString offered;
    dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; },
                          [&] {
                              CertDialog* dialog = dialogtest::openModal<CertDialog>();
                              // All store rows in one string, so the check below can look for both
                              // names and print what was offered if it fails.
                              offered = certtest::rows(certtest::storeBox(*dialog)).join(QLatin1Char(','));
                              dialog->reject();
                          });
    QTest::mouseClick(apitest::shownWindow()->findChild<QAbstractButton*>("btnSign"), Qt::LeftButton);
    // The old name has to be missing too: a list that had only grown would still contain it.
    QVERIFY2(offered.contains("Replacement") && !offered.contains("SoftHSM"), qPrintable(offered));
    api.terminate();
    QCOMPARE(apitest::windowsLeft(), 0);
    // The replaced stores go once the window has: the sweep runs from the event loop.
    QCoreApplication::processEvents();
}

// The tests show real widgets, for which this macro sets up the application object before it runs
// them.
QTEST_MAIN(PenvoraTest)
#include "tst_penvora.moc"
