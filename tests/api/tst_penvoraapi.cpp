/*
 * Drives the two API generations, Penvora2 and Penvora3, the way a host does: JSON properties go
 * in, signals are connected, a session is started, and the window, the emitted signals and the
 * exception text are checked. The small helpers at the top build the JSON, turn a thrown
 * AppException into a comparable string and connect a spy to the signals of an object. Sessions
 * need an order: a committed response-signing certificate first, then receivers for the required
 * signals, then the start. The tests share process-wide state, namely the PenvoraProperties
 * instance, terminationRequested, MsgBox::_terminating and the loaded translation, so a test that
 * depends on one of these sets it itself or relies on the value an earlier step left.
 */
#include "api/penvora2.h"
#include "api/penvora3.h"
#include "core/terminationrequested.h"
#include "core/appexception.h"
#include "protocol/penvoraproperties.h"
#include "tests/api/apitestsupport.h"
#include "tests/support/devpki.h"
#include "tests/support/logcapture.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include <memory>

// The signing API as a host sees it: properties, session start, termination and language.
class PenvoraApiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void setProperty_data();
    void setProperty();
    void propertiesStartFromDefaults();
    void responseSigningCertificateIsFixed();
    void startFailures_data();
    void startFailures();
    void startWithoutResponseCertificate_data();
    void startWithoutResponseCertificate();
    void sessionStartsCentredAndEnds();
    void startsMaximisedAtZeroSize();
    void windowLargerThanTheScreenOpensOnIt();
    void propertiesRefusedWhileShown();
    void startInsideEndOfSession();
    void terminateRunsOnce();
    void destroyReleasesWindowAfterTerminationElsewhere();
    void answersWithoutWindowAreIgnored();
    void language_data();
    void language();
    void interfaceCast();
    void hostInterface_data();
    void hostInterface();

private:
    // Created once in initTestCase and emptied by init, so a test that counts messages sees just
    // its own. It stays null when initTestCase skips, but then QtTest runs neither init nor the
    // test functions.
    std::unique_ptr<testsupport::LogCapture> _log;
};

namespace {

// Compact output keeps the JSON free of whitespace. QJsonObject orders its keys itself, so the
// order in which a row lists its properties has no influence on the text.
QString text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The object is taken by value, so the certificate goes into a copy and the caller's object stays
// as it was. Properties without this node are refused, which is why nearly all rows and tests
// build their JSON here; a row aimed at another node would otherwise fail on the missing
// certificate.
QString withCertificate(QJsonObject object)
{
    object.insert("ResponseSigningCertificate", apitest::responseCertificate());
    return text(object);
}

// An empty result stands for success, so an expected error of "" in the data tables means that the
// call must not throw. Just AppException is caught: another exception type leaves this function
// and fails the test, and an AppException with an empty message could not be told from success.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (AppException& e) {
        return e.getMessage();
    }
    return QString();
}

// The ids matter to the callers: startFailures and startWithoutResponseCertificate preselect "d2",
// the second entry, so the selected document is not simply the first one. The two raw literals are
// joined by the compiler into one JSON array.
QString twoDocuments()
{
    return QStringLiteral(R"([{"docId":"d1","docName":"One.pdf","viewable":true,"icon":"Text"},)"
                          R"({"docId":"d2","docName":"Two.pdf","viewable":true,"icon":"Text"}])");
}

using Listeners = std::vector<std::unique_ptr<QSignalSpy>>;

// A host that listens to every signal of its object by its text, except those named.
Listeners listen(QObject* api, const QStringList& skipped = {})
{
    // The caller has to keep the returned list in a variable for as long as the session needs
    // receivers. Destroying a spy disconnects it, and a start without receivers for the required
    // signals is refused.
    Listeners listeners;
    const QMetaObject* meta = api->metaObject();
    // Beginning at methodOffset leaves out inherited methods, such as the destroyed signal of
    // QObject, and keeps those declared by the API class itself.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // The comparison uses the bare name without parameters, so one entry in skipped leaves out
        // all overloads of that signal.
        if (method.methodType() != QMetaMethod::Signal || skipped.contains(QString::fromLatin1(method.name())))
            continue;
        // The SIGNAL() macro puts the digit 2 in front of a signature, and QSignalSpy expects that
        // form from its string constructor. For terminateSignal the text becomes
        // "2terminateSignal()"; without the digit the spy would not connect.
        const QByteArray signal = "2" + method.methodSignature();
        // Held through a pointer because QSignalSpy is a QObject and can be neither copied nor
        // moved into the vector.
        listeners.push_back(std::make_unique<QSignalSpy>(api, signal.constData()));
    }
    return listeners;
}

}

void PenvoraApiTest::initTestCase()
{
    // A skip inside initTestCase skips the whole test class, not just this function.
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    _log = std::make_unique<testsupport::LogCapture>();
    // The working directory belongs to the process, so relative paths in all the tests below
    // resolve against the directory named by this variable. It is set before this function first
    // asks for the properties instance.
    QDir::setCurrent(qEnvironmentVariable("PENVORA_BIN_DIR"));
    PenvoraProperties::instance();
}

// QtTest calls this before each test function and, for the data-driven ones, before each row.
void PenvoraApiTest::init()
{
    _log->clear();
}

void PenvoraApiTest::setProperty_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("error");
    // The first marker takes the node name and the second the refused value. The "unreadable"
    // template is for a value of the wrong JSON type, "invalid" for one of the right type but
    // outside the allowed values.
    const QString invalid = QStringLiteral("JSON node %1 has invalid value: %2");
    const QString unreadable = QStringLiteral("JSON node %1 has invalid value: Unable to read << %2");
    const QString pair = QStringLiteral("JSON node \"WindowWidth\" or \"WindowHeight\" has invalid value");
    // clang-format off
    QTest::newRow("not JSON") << "{\"ZoomValue\": " << "Unable to parse properties as JSON structure";
    // An empty object gets the same message as an array: both parse as JSON, unlike the row above,
    // but neither is accepted as a set of properties.
    QTest::newRow("empty object") << "{}" << "Unable to convert properties to JSON object";
    QTest::newRow("array") << "[1, 2]" << "Unable to convert properties to JSON object";
    QTest::newRow("only the certificate") << withCertificate({}) << "";
    QTest::newRow("certificate missing") << text({{"ZoomValue", 100}}) << "JSON node ResponseSigningCertificate is missing";
    QTest::newRow("certificate a string") << text({{"ResponseSigningCertificate", "abc"}}) << unreadable.arg("ResponseSigningCertificate", "abc");
    QTest::newRow("language a number") << withCertificate({{"Language", 5}}) << "JSON node Language has invalid value";
    QTest::newRow("stores an object") << withCertificate({{"CertStores", QJsonObject{}}}) << "JSON node CertStores has invalid value";
    QTest::newRow("filter the string true") << withCertificate({{"FilterOnlyValidCerts", "true"}}) << unreadable.arg("FilterOnlyValidCerts", "true");
    // The number 1 is not taken as true. The message quotes a refused value just when it is a
    // string, so here the text ends right after "<< ".
    QTest::newRow("filter the number 1") << withCertificate({{"FilterOnlyQualifiedCerts", 1}}) << unreadable.arg("FilterOnlyQualifiedCerts", "");
    QTest::newRow("page cache 1") << withCertificate({{"PageCacheSize", 1}}) << "";
    QTest::newRow("page cache 0") << withCertificate({{"PageCacheSize", 0}}) << invalid.arg("PageCacheSize", "0");
    // The bounds are inclusive: 10 and 6400 pass, while 9 and 6401 are refused with the value
    // quoted.
    QTest::newRow("zoom 10") << withCertificate({{"ZoomValue", 10}}) << "";
    QTest::newRow("zoom 6400") << withCertificate({{"ZoomValue", 6400}}) << "";
    QTest::newRow("zoom 9") << withCertificate({{"ZoomValue", 9}}) << invalid.arg("ZoomValue", "9");
    QTest::newRow("zoom 6401") << withCertificate({{"ZoomValue", 6401}}) << invalid.arg("ZoomValue", "6401");
    // A number that is no 32-bit integer is reported as -1 and not as the value sent, so 150.5
    // must be neither rounded nor cut to 150.
    QTest::newRow("zoom fractional") << withCertificate({{"ZoomValue", 150.5}}) << invalid.arg("ZoomValue", "-1");
    // 4294967396 is 2 to the power of 32 plus 100. Cut to 32 bits it would become 100, a valid
    // zoom, so this row proves that the value is refused and not wrapped.
    QTest::newRow("zoom beyond 32 bits") << withCertificate({{"ZoomValue", 4294967396.0}}) << invalid.arg("ZoomValue", "-1");
    QTest::newRow("zoom a string") << withCertificate({{"ZoomValue", "100"}}) << unreadable.arg("ZoomValue", "100");
    QTest::newRow("zoom mode in capitals") << withCertificate({{"ZoomMode", "ZoomWidth"}}) << "";
    // The value is lowered before it is compared, which is why "Fit" comes back as "fit" in the
    // message and why "ZoomWidth" passes in the row above.
    QTest::newRow("zoom mode unknown") << withCertificate({{"ZoomMode", "Fit"}}) << invalid.arg("ZoomMode", "fit");
    // Zero is allowed for both dimensions together or not at all. A single 0 meets the other
    // dimension's default, which is not zero, and gives the message about the pair instead of the
    // one quoting a value.
    QTest::newRow("width 0 alone") << withCertificate({{"WindowWidth", 0}}) << pair;
    QTest::newRow("height 0 alone") << withCertificate({{"WindowHeight", 0}}) << pair;
    QTest::newRow("both 0") << withCertificate({{"WindowWidth", 0}, {"WindowHeight", 0}}) << "";
    // The least accepted size is 800 by 450, so 799 and 449 fail by one. Zero is the exception,
    // and just as a pair.
    QTest::newRow("width 799") << withCertificate({{"WindowWidth", 799}}) << invalid.arg("WindowWidth", "799");
    QTest::newRow("width negative") << withCertificate({{"WindowWidth", -800}}) << invalid.arg("WindowWidth", "-800");
    QTest::newRow("height 449") << withCertificate({{"WindowHeight", 449}}) << invalid.arg("WindowHeight", "449");
    QTest::newRow("size 800 x 450") << withCertificate({{"WindowWidth", 800}, {"WindowHeight", 450}}) << "";
    QTest::newRow("style sheet ignored") << withCertificate({{"StyleSheet", "QWidget {}"}}) << "";
    QTest::newRow("success dialog a string") << withCertificate({{"ShowSuccessDialog", "no"}}) << unreadable.arg("ShowSuccessDialog", "no");
    QTest::newRow("panel mode unknown") << withCertificate({{"DocumentPanelMode", "Hidden"}}) << invalid.arg("DocumentPanelMode", "hidden");
    QTest::newRow("panel mode fullopened") << withCertificate({{"DocumentPanelMode", "FULLOPENED"}}) << "";
    QTest::newRow("theme dark") << withCertificate({{"Theme", "Dark"}}) << "";
    QTest::newRow("theme unknown") << withCertificate({{"Theme", "blue"}}) << "Unknown Penvora theme: blue";
    // tr() runs while the table is built, so the expected text is in the language loaded at that
    // moment.
    QTest::newRow("empty store list") << withCertificate({{"CertStores", QJsonArray{}}}) << QObject::tr("UnableToParseSigningCertificateStoresDefinition");
    // Two properties are wrong here, the language and a zoom of 1, which is below 10. The expected
    // error is the one about the language, which fixes that it is reported first.
    QTest::newRow("language without translation") << withCertificate({{"Language", "xx"}, {"ZoomValue", 1}}) << QObject::tr("UnsupportedLanguage").arg("xx");
    // clang-format on
}

void PenvoraApiTest::setProperty()
{
    QFETCH(QString, json);
    QFETCH(QString, error);
    // Written straight into the shared instance as a marker. 333 is a valid zoom that no row uses
    // and that differs from the default, so the last check can tell a commit from a refusal: "zoom
    // 6400" leaves 6400, "only the certificate" leaves the default 100, and "zoom 9" must leave
    // 333.
    PenvoraProperties::instance()->setZoomValue(333);
    Penvora3 api;
    QCOMPARE(failureOf([&] { api.setProperty(json); }), error);
    // Nothing is committed by a failing call.
    QCOMPARE(PenvoraProperties::instance()->getZoomValue() == 333, !error.isEmpty());
}

// A second call does not build on the first. Properties missing from the new JSON go back to their
// defaults, so a host has to send its full set each time.
void PenvoraApiTest::propertiesStartFromDefaults()
{
    Penvora2 api;
    QString json = withCertificate({{"ZoomValue", 150},
                                    {"ZoomMode", "zoompage"},
                                    {"PageCacheSize", 2048},
                                    {"FilterOnlyValidCerts", true},
                                    {"ShowSuccessDialog", false},
                                    {"DocumentPanelMode", "wrapped"},
                                    {"WindowWidth", 1000},
                                    {"WindowHeight", 600}});
    api.setProperty(json);
    // The pointer is fetched once and read again after the second call, so a commit has to change
    // the shared object in place. Replacing the object would leave this pointer dangling.
    PenvoraProperties* properties = PenvoraProperties::instance();
    QCOMPARE(properties->getZoomValue(), 150);
    QCOMPARE(properties->getZoomMode(), ZoomMode::ZoomPage);
    QCOMPARE(properties->getPageCacheSize(), 2048);
    QVERIFY(properties->getFilterOnlyValidCerts());
    QVERIFY(!properties->getShowSuccessDialog());
    QCOMPARE(properties->getDocumentPanelMode(), DocumentPanelMode::Wrapped);
    QCOMPARE(properties->getWindowWidth(), 1000);
    QVERIFY(!properties->isStyleSheetApplied());

    // The certificate alone is the smallest accepted input, so the values checked from here on are
    // the defaults themselves.
    QString again = withCertificate({});
    api.setProperty(again);
    QCOMPARE(properties->getZoomValue(), 100);
    QCOMPARE(properties->getZoomMode(), ZoomMode::Default);
    QCOMPARE(properties->getPageCacheSize(), 33554432);
    QVERIFY(!properties->getFilterOnlyValidCerts());
    QVERIFY(properties->getShowSuccessDialog());
    QCOMPARE(properties->getDocumentPanelMode(), DocumentPanelMode::Opened);
    QCOMPARE(properties->getWindowWidth(), 800);
    QCOMPARE(properties->getWindowHeight(), 530);
}

// Once a certificate is committed, setProperty refuses a different one, even through another API
// object, because the value lives in the shared properties. The first call passes whether or not
// an earlier test has set a certificate, since those tests use the same default one.
void PenvoraApiTest::responseSigningCertificateIsFixed()
{
    Penvora2 api;
    QString first = withCertificate({});
    api.setProperty(first);
    // Taken before the refused call, as the expected message quotes the certificate held until
    // then.
    const QString held = PenvoraProperties::instance()->getResponseSigningCertificate()->toString();
    QJsonObject object{{"ResponseSigningCertificate", apitest::responseCertificate(QStringLiteral("ocsp-full"))}};
    QString other = text(object);
    // Reads the second certificate separately, outside the shared properties, just to obtain the
    // text that the message shows under NEW.
    ResponseSigningCertificate fresh;
    fresh.deserialize(apitest::responseCertificate(QStringLiteral("ocsp-full")));
    QCOMPARE(failureOf([&] { api.setProperty(other); }),
             QStringLiteral("JSON node ResponseSigningCertificate has invalid value: new is different than previous "
                            "\n>> NEW >>\n%1\n>> PREVIOUS>>\n%2\n")
                 .arg(fresh.toString(), held));
    // The original certificate is still accepted after the refusal, so the failed call has not
    // replaced the held one.
    QString same = withCertificate({});
    QCOMPARE(failureOf([&] { api.setProperty(same); }), QString());
}

void PenvoraApiTest::startFailures_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QString>("error");
    // Several rows leave two signals unconnected. The expected error names the one that is checked
    // first, so these rows also fix the order of the checks: with getProvingDataEvent and
    // needGetDocumentInfoEvent both missing, the message must name GetProvingDataEvent.
    const QString notSet = QObject::tr("EventHandlerNotSet");
    // clang-format off
    QTest::newRow("unknown signature type") << 2 << "sign:double" << QStringList() << "Unknown signature type double";
    QTest::newRow("empty signature type") << 2 << "sign:" << QStringList() << "Unknown signature type ";
    // "Batch" with a capital passes the reading of the type, so the start gets as far as the
    // stores. The properties hold nothing but the certificate, hence the missing stores.
    QTest::newRow("signing without stores") << 2 << "sign:Batch" << QStringList() << QObject::tr("MissingCertificateStores");
    QTest::newRow("proving data") << 2 << "view" << QStringList{"getProvingDataEvent", "needGetDocumentInfoEvent"} << notSet.arg("GetProvingDataEvent");
    QTest::newRow("document info") << 2 << "view" << QStringList{"needGetDocumentInfoEvent", "needSignInitEvent"} << notSet.arg("NeedGetDocumentInfoEvent");
    QTest::newRow("page") << 3 << "view" << QStringList{"needGetDocumentPageEvent"} << notSet.arg("NeedGetDocumentPageEvent");
    QTest::newRow("appearance") << 3 << "view" << QStringList{"setPdfSignatureAppearanceEvent", "needSignInitEvent"} << notSet.arg("SetPdfSignatureAppearanceEvent");
    QTest::newRow("sign init") << 2 << "view" << QStringList{"needSignInitEvent"} << notSet.arg("NeedSignInitEvent");
    QTest::newRow("sign finish") << 3 << "view" << QStringList{"needSignFinishEvent", "signingProcessFinishedEvent"} << notSet.arg("NeedSignFinishEvent");
    QTest::newRow("end of session") << 2 << "view" << QStringList{"signingProcessFinishedEvent", "loadConfigurationEvent"} << notSet.arg("SigningProcessFinishedEvent");
    // The name in this message has no "Event" at its end, unlike the other rows, so it cannot be
    // derived from the signal name.
    QTest::newRow("progress") << 3 << "view" << QStringList{"signedDocumentProgressEvent", "saveConfigurationEvent"} << notSet.arg("SignedDocumentProgress");
    QTest::newRow("configuration signals optional") << 3 << "view" << QStringList{"loadConfigurationEvent", "saveConfigurationEvent"} << "";
    // clang-format on
}

void PenvoraApiTest::startFailures()
{
    QFETCH(int, generation);
    QFETCH(QString, kind);
    QFETCH(QStringList, skipped);
    QFETCH(QString, error);
    QString properties = withCertificate({});
    QString session = QStringLiteral("session-1");
    QString documents = twoDocuments();
    QString selected = QStringLiteral("d2");
    // Penvora2 and Penvora3 have no common pointer type that the conditional could choose by
    // itself, so one branch is cast to QObject. Later calls cast back to reach the methods that
    // QObject does not have.
    std::unique_ptr<QObject> api(generation == 2 ? static_cast<QObject*>(new Penvora2) : new Penvora3);
    if (auto* two = qobject_cast<Penvora2*>(api.get()))
        two->setProperty(properties);
    else
        qobject_cast<Penvora3*>(api.get())->setProperty(properties);
    // Rows that sign have to use generation 2, because for generation 3 this lambda views whatever
    // the kind says.
    auto start = [&] {
        // Takes what follows the first colon: "sign:double" gives "double" and "sign:" gives an
        // empty type. For "view" the result is empty too and is not used.
        QString type = kind.section(':', 1);
        if (auto* two = qobject_cast<Penvora2*>(api.get())) {
            if (kind.startsWith("sign"))
                two->signDocument(session, documents, type, selected);
            else
                two->viewDocument(session, documents, selected);
        } else {
            qobject_cast<Penvora3*>(api.get())->viewDocument(session, documents, selected);
        }
    };
    // The receivers must be connected before the start, since their presence is what the start
    // checks.
    const Listeners listeners = listen(api.get(), skipped);
    // Set beforehand so that the comparison below can see whether the start cleared it.
    terminationRequested = true;
    QCOMPARE(failureOf(start), error);
    // Every start clears the flag, also one that fails; the signature type is read before the start.
    const bool started = !error.startsWith("Unknown signature type");
    QCOMPARE(!terminationRequested, started);
    QCOMPARE(!MsgBox::_terminating, started);
    auto window = [&] {
        auto* two = qobject_cast<Penvora2*>(api.get());
        return two ? two->isVisible() : qobject_cast<Penvora3*>(api.get())->isVisible();
    };
    QCOMPARE(window(), error.isEmpty());
    if (kind == "view") {
        // A window is held from the check of the receivers on, so a start stays refused until termination.
        QCOMPARE(failureOf(start), QObject::tr("ComponentAlreadyRunning"));
        // Called by name because api is a plain QObject pointer here and both classes offer
        // terminate() as a slot. In the same thread the call is direct, so the window is already
        // gone at the next line.
        QMetaObject::invokeMethod(api.get(), "terminate");
        QVERIFY(!window());
    }
    // The object is destroyed before the count, so a window that a refused start might have left
    // behind would show up here.
    api.reset();
    QCOMPARE(apitest::windowsLeft(), 0);
}

void PenvoraApiTest::startWithoutResponseCertificate_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<bool>("signing");
    QTest::newRow("generation 2, viewing") << 2 << false;
    QTest::newRow("generation 2, signing") << 2 << true;
    QTest::newRow("generation 3, viewing") << 3 << false;
    QTest::newRow("generation 3, signing") << 3 << true;
}

// A host that never set the server's response-signing certificate: the start is refused with the
// check's message, before the stores are looked at, with the termination flag cleared, and nothing
// is shown or asked.
void PenvoraApiTest::startWithoutResponseCertificate()
{
    QFETCH(int, generation);
    QFETCH(bool, signing);
    // Commits a fresh set of defaults over the shared properties, which removes the certificate
    // left by earlier tests. setProperty could not do this, as it demands one. Tests that start a
    // session afterwards therefore have to set the certificate again.
    PenvoraProperties().commit();
    QVERIFY(PenvoraProperties::instance()->getResponseSigningCertificate()->isNull());
    std::unique_ptr<QObject> api(generation == 2 ? static_cast<QObject*>(new Penvora2) : new Penvora3);
    const Listeners listeners = listen(api.get());
    QString session = QStringLiteral("session-1");
    QString documents = twoDocuments();
    QString selected = QStringLiteral("d2");
    // A valid type is needed because the type is read first; an unknown one would fail with its
    // own message before the certificate is checked.
    QString type = QStringLiteral("single");
    terminationRequested = true;
    const QString failure = failureOf([&] {
        if (auto* two = qobject_cast<Penvora2*>(api.get()))
            signing ? two->signDocument(session, documents, type, selected)
                    : two->viewDocument(session, documents, selected);
        else if (auto* three = qobject_cast<Penvora3*>(api.get()))
            signing ? three->signDocument(session, documents, type, selected)
                    : three->viewDocument(session, documents, selected);
    });
    QCOMPARE(failure, QStringLiteral("Missing response signing certificate"));
    QVERIFY(!terminationRequested);
    QCOMPARE(apitest::windowsLeft(), 0);
    for (const auto& listener : listeners)
        QCOMPARE(listener->count(), 0);
}

void PenvoraApiTest::sessionStartsCentredAndEnds()
{
    // Serves as the context object of the connection. It is declared before api and so outlives
    // it.
    QObject host;
    Penvora2 api;
    const Listeners listeners = listen(&api);
    QString properties = withCertificate({});
    api.setProperty(properties);
    QString session = QStringLiteral("s-2");
    QString documents = twoDocuments();
    QString selected;
    QList<bool> finished;
    // Starts as true so that the later check also fails if the handler never runs.
    bool visibleInHandler = true;
    // A failing QCOMPARE in here records the failure but returns just from the lambda, so the test
    // function itself goes on.
    connect(&api, &Penvora2::signingProcessFinishedEvent, &host, [&](bool ok, QString id, QString) {
        finished << ok;
        visibleInHandler = api.isVisible();
        QCOMPARE(id, QStringLiteral("s-2"));
    });
    api.viewDocument(session, documents, selected);
    QVERIFY(api.isVisible());
    QPointer<QWidget> window = apitest::shownWindow();
    QVERIFY(window);
    // The default size of 800 by 530 grows to the window's minimum in each dimension separately.
    // If the minimum were 900 by 500, for example, the expected size would be 900 by 530.
    QCOMPARE(window->size(), QSize(800, 530).expandedTo(window->minimumSize()));
    QCOMPARE(window->geometry().center(), window->screen()->availableGeometry().center());

    // Termination is synchronous: when it returns, the end of the session has been reported with
    // false, the window was hidden before that signal went out, and the window has been deleted,
    // which clears the QPointer.
    api.terminate();
    QCOMPARE(finished, QList<bool>{false});
    QVERIFY(!visibleInHandler);
    QVERIFY(terminationRequested);
    QVERIFY(MsgBox::_terminating);
    QCOMPARE(apitest::windowsLeft(), 0);
    QVERIFY(!window);
    // The flag set, a new start goes ahead and clears it.
    api.viewDocument(session, documents, selected);
    QVERIFY(api.isVisible());
    QVERIFY(!terminationRequested);
    // Closing ends the session with the same false result as terminating, but it leaves
    // terminationRequested unset.
    api.closePenvora();
    QVERIFY(!api.isVisible());
    QCOMPARE(finished, (QList<bool>{false, false}));
    QVERIFY(!terminationRequested);
}

namespace {

// Starts a viewing session whose window is asked the given size; its shown window.
MainWindow* viewSized(Penvora3& api, int width, int height)
{
    QString properties = withCertificate({{"WindowWidth", width}, {"WindowHeight", height}});
    api.setProperty(properties);
    QString session = QStringLiteral("s-3");
    QString documents = twoDocuments();
    QString selected;
    // The caller must already have connected receivers to api, or this start throws.
    api.viewDocument(session, documents, selected);
    return apitest::shownWindow();
}

}

// A size of 0 by 0 means filling the screen's available area. The width is not compared, because
// the window's minimum width may exceed that area.
void PenvoraApiTest::startsMaximisedAtZeroSize()
{
    Penvora3 api;
    const Listeners listeners = listen(&api);
    MainWindow* window = viewSized(api, 0, 0);
    QVERIFY(window);
    // The offscreen screen is narrower than the window's least width.
    const QRect available = window->screen()->availableGeometry();
    QCOMPARE(window->geometry().topLeft(), available.topLeft());
    QCOMPARE(window->height(), available.height());
}

// A window asked larger than the screen's free area (a small or highly scaled screen) gives up what
// its least size allows and stays centred; one still taller than the screen keeps its title bar on it.
void PenvoraApiTest::windowLargerThanTheScreenOpensOnIt()
{
    Penvora3 api;
    const Listeners listeners = listen(&api);
    MainWindow* window = viewSized(api, 1600, 1200);
    QVERIFY(window);
    const QRect available = window->screen()->availableGeometry();
    // Guards the premise of the test. On a screen with room for 1600 by 1200 nothing would have to
    // shrink and the checks below would prove nothing.
    QVERIFY(available.width() < 1600 && available.height() < 1200);
    // The order matters: the request is first cut to the screen and then raised to the minimum, so
    // the minimum wins. On a free area of 800 by 800 with a minimum of 900 by 500, the size would
    // go from 1600 by 1200 to 800 by 800 and end as 900 by 800.
    QCOMPARE(window->size(), QSize(1600, 1200).boundedTo(available.size()).expandedTo(window->minimumSize()));
    QCOMPARE(window->geometry().top(), available.top());
    QCOMPARE(window->geometry().center().x(), available.center().x());
    api.closePenvora();
}

void PenvoraApiTest::propertiesRefusedWhileShown()
{
    Penvora2 api;
    const Listeners listeners = listen(&api);
    QString properties = withCertificate({});
    api.setProperty(properties);
    QString session = QStringLiteral("s-4");
    QString documents = twoDocuments();
    QString selected;
    api.viewDocument(session, documents, selected);
    // Text that cannot be parsed is used on purpose. Getting the message about the visible window
    // instead of the parse error shows that visibility is checked before the JSON is read.
    QString garbage = QStringLiteral("not json");
    QCOMPARE(failureOf([&] { api.setProperty(garbage); }),
             QStringLiteral("Properties cannot be modified while application window is visible"));
}

// A host may start its next session from within the handler that reports the end of the last one.
// Termination must therefore finish with the old window without touching what the handler has just
// created.
void PenvoraApiTest::startInsideEndOfSession()
{
    Penvora3 api;
    const Listeners listeners = listen(&api);
    QString properties = withCertificate({});
    api.setProperty(properties);
    QString session = QStringLiteral("s-6");
    QString documents = twoDocuments();
    QString selected;
    // Differs from the empty string that stands for success, so a handler that never ran is
    // noticed as well.
    QString restartError = QStringLiteral("not restarted");
    bool restarted = false;
    connect(&api, &Penvora3::signingProcessFinishedEvent, this, [&] {
        // The second session reports its end through the same signal when it is closed below.
        // Without this guard the handler would then start a third one.
        if (restarted)
            return;
        restarted = true;
        // failureOf also keeps an AppException from travelling through the signal emission, which
        // Qt does not support.
        restartError = failureOf([&] { api.viewDocument(session, documents, selected); });
    });
    api.viewDocument(session, documents, selected);
    QPointer<MainWindow> first = apitest::shownWindow();
    api.terminate();
    QCOMPARE(restartError, QString());
    // The session started in the handler keeps its window; only the ended one goes.
    QCOMPARE(apitest::windowsLeft(), 1);
    QVERIFY(!first);
    QVERIFY(api.isVisible());
    // The nested start cleared the flag while terminate was still running, so terminate must not
    // set it again after the signal has returned.
    QVERIFY(!terminationRequested);
    api.closePenvora();
    QCOMPARE(apitest::windowsLeft(), 0);
}

void PenvoraApiTest::terminateRunsOnce()
{
    Penvora2 first;
    Penvora3 second;
    // Both flags are process-wide and may still be set by an earlier test, in which case the first
    // terminate below would have nothing to do.
    terminationRequested = false;
    MsgBox::setToTerminate(false);
    first.terminate();
    QVERIFY(MsgBox::_terminating);
    QVERIFY(terminationRequested);
    // A different object of the other generation finds the shared flag set, so this call and the
    // repeated one add no log message: three calls, one entry.
    second.terminate();
    first.terminate();
    QCOMPARE(_log->messages().filter(QStringLiteral("Terminating all windows")).size(), 1);
}

void PenvoraApiTest::destroyReleasesWindowAfterTerminationElsewhere()
{
    // The host, the window pointer and the result list live outside the block because the
    // destructor of api still emits into them when the block ends.
    QObject host;
    QPointer<MainWindow> window;
    QList<bool> finished;
    {
        Penvora3 api;
        const Listeners listeners = listen(&api);
        connect(&api, &Penvora3::signingProcessFinishedEvent, &host, [&](bool ok) { finished << ok; });
        QString properties = withCertificate({});
        api.setProperty(properties);
        QString session = QStringLiteral("s-5");
        QString documents = twoDocuments();
        QString selected;
        api.viewDocument(session, documents, selected);
        window = apitest::shownWindow();
        // Termination through another object sets the shared flag but leaves the window of api
        // alone. The destructor of api then has to end its own session even though termination is
        // already marked as requested.
        Penvora2 other;
        other.terminate();
        QVERIFY(window);
    }
    QCOMPARE(finished, QList<bool>{false});
    QCOMPARE(apitest::windowsLeft(), 0);
    QVERIFY(!window);
}

// Answers may arrive when no session has a window. The malformed text shows that they are dropped
// without an exception, which would otherwise leave the test function and fail it.
void PenvoraApiTest::answersWithoutWindowAreIgnored()
{
    Penvora3 api;
    QString answer = QStringLiteral("<garbage/>");
    api.processGetProvingDataResponse(answer);
    api.processGetDocumentInfoResponse(answer);
    api.processGetDocumentPageResponse(answer);
    api.processSetPdfSignatureAppearanceResponse(answer);
    api.processSignInitResponse(answer);
    api.processSignFinishResponse(answer);
    // These two calls are overloads that carry the host's answer; the signals of the same name
    // have different parameters.
    api.loadConfigurationEvent(answer);
    api.saveConfigurationEvent(false);
    api.bringToFront();
    QVERIFY(!api.isVisible());
    // The call is logged even though its answer is ignored.
    QVERIFY(_log->messages().contains(QStringLiteral("Starting function processSignFinishResponse")));
}

void PenvoraApiTest::language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("loads");
    // clang-format off
    QTest::newRow("language") << "sk" << true;
    QTest::newRow("with region") << "sk-SK" << true;
    // Follows two rows that load a translation, so it also shows that a refused language does not
    // keep the previous one active.
    QTest::newRow("no translation") << "de" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("path") << "../sk" << false;
    QTest::newRow("two dashes") << "sk-SK-x" << false;
    // clang-format on
}

void PenvoraApiTest::language()
{
    QFETCH(QString, language);
    QFETCH(bool, loads);
    Penvora2 api;
    const QString error = failureOf([&] { api.setLanguage(language); });
    QCOMPARE(error, loads ? QString() : QObject::tr("UnsupportedLanguage").arg(language));
    // translate returns the key itself when no translation is found, so a result other than
    // "FullPage" means that one is loaded. After a refused language the key must come back
    // unchanged.
    QCOMPARE(QCoreApplication::translate("QObject", "FullPage") != QStringLiteral("FullPage"), loads);
}

void PenvoraApiTest::interfaceCast()
{
    Penvora3 api;
    IPenvora* face = qobject_cast<IPenvora*>(&api);
    // The cast through the meta-object must arrive at the same interface pointer as the compiler's
    // own conversion.
    QCOMPARE(face, static_cast<IPenvora*>(&api));
    QVERIFY(api.qt_metacast("Penvora3"));
    // The generations are separate classes: a Penvora3 object does not pass for a Penvora2, which
    // the branching on qobject_cast in the tests above relies on.
    QVERIFY(!qobject_cast<Penvora2*>(&api));
}

// Hosts connect by these texts, in this meta-object order; the two generations differ only by the placement.
void PenvoraApiTest::hostInterface_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<QStringList>("signalTexts");
    const QStringList second{"void getProvingDataEvent(QString,QString,QString)",
                             "void needGetDocumentInfoEvent(QString,QString,QString)",
                             "void needGetDocumentPageEvent(QString,QString,int,QString)",
                             "void needSignInitEvent(QString,QString,QString,QString)",
                             "void needSignFinishEvent(QString,QString,QString,QString)",
                             "void signingProcessFinishedEvent(bool,QString,QString)",
                             "void signedDocumentProgressEvent(QString,QString,QString)",
                             "QString loadConfigurationEvent()",
                             "bool saveConfigurationEvent(QString)",
                             "void terminateSignal()"};
    QStringList third = second;
    // Index 3 places the extra signal straight after needGetDocumentPageEvent and before
    // needSignInitEvent. The position counts, as the lists are compared in order.
    third.insert(3, "void setPdfSignatureAppearanceEvent(QString,QString,int,PositionInPdfUserUnits,QString)");
    // clang-format off
    QTest::newRow("generation 2") << 2 << second;
    QTest::newRow("generation 3") << 3 << third;
    // clang-format on
}

void PenvoraApiTest::hostInterface()
{
    QFETCH(int, generation);
    QFETCH(QStringList, signalTexts);
    const std::unique_ptr<QObject> api(generation == 2 ? static_cast<QObject*>(new Penvora2) : new Penvora3);
    const QMetaObject* meta = api->metaObject();
    QStringList signalsSeen;
    QStringList slotsSeen;
    // Covers the methods the class declares itself, so moving one of them to a base class would
    // make it vanish from these lists.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalsSeen << QString::fromLatin1(method.typeName()) + " " + QString::fromLatin1(method.methodSignature());
        else if (method.methodType() == QMetaMethod::Slot)
            slotsSeen << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(signalsSeen, signalTexts);
    // The slot list is the same for both generations, so it is written here and not in the data
    // table. Adding, renaming or reordering a slot in either class breaks this comparison.
    QCOMPARE(slotsSeen, (QStringList{"intermediateSigningProcessFinishedEventHandler(bool,QString,QString)",
                                     "terminate()", "rejectWaitDialogs()", "rejectPinForm()", "rejectMsgBox()",
                                     "rejectCloseDialog()", "rejectCertDialog()", "closePenvora()"}));
    QVERIFY(qobject_cast<IPenvora*>(api.get()));
    // Looks the interface up by its plain name, whereas the cast above goes through the identifier
    // declared for it.
    QVERIFY(api->qt_metacast("IPenvora"));
}

// Supplies main() with the application object that the widgets need. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(PenvoraApiTest)
#include "tst_penvoraapi.moc"
