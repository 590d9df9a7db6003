/*
 * Runs a signing session for the API objects of the different generations: it reads the
 * properties, creates the window, connects its signals to the API object and takes the window down
 * again. Each setupAndViewForm describes its session as a Plan, and start() carries that out, so
 * checks and connection order live in one place. Answers from the host go to the current window
 * and are dropped when there is none. Certificate stores can outlive their place in the
 * properties, because a window waiting for deletion may still use them; they are retired and
 * deleted later.
 */
#include "api/signingapi.h"

#include "core/terminationrequested.h"
#include "core/appexception.h"
#include "core/pathchecks.h"
#include "core/pkcs11certstore.h"
#include "protocol/Protocol2/documentsessionmanager.h"
#include "protocol/penvoraproperties.h"
#include "ui/closedialog.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"
#include "ui/pinform.h"
#include "ui/waitdialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// The detailed message stays untranslated and the translated general text travels with it as the
// last argument.
[[noreturn]] void refuse(const QString& message)
{
    throw AppException(message, PENVORA_SITE, QObject::tr("GeneralExceptionMessage"));
}

[[noreturn]] void refuseValue(const QString& key, const QString& value)
{
    refuse(QStringLiteral("JSON node %1 has invalid value: %2").arg(key, value));
}

// Only a string shows up in the message, since toString() gives empty text for other JSON types.
[[noreturn]] void refuseType(const QString& key, const QJsonValue& value)
{
    refuse(QStringLiteral("JSON node %1 has invalid value: Unable to read << %2").arg(key, value.toString()));
}

// Integral and within 32 bits, else -1, which every ranged key refuses.
int wholeNumber(const QJsonValue& value)
{
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double outside the range of int is
    // undefined. So 1024 stays 1024, while 12.5 (floor 12) and 3000000000 (above INT_MAX) both
    // become -1.
    if (!std::isfinite(number) || std::floor(number) != number || number < INT_MIN || number > INT_MAX)
        return -1;
    return static_cast<int>(number);
}

// The value of key when present: checked for its JSON type, then handed to apply.
template <typename Apply>
void readKey(const QJsonObject& object, const char* key, QJsonValue::Type type, Apply&& apply)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key leaves the target as it is. A key set to null is not undefined, so it goes on
    // to the type check and is refused.
    if (value.isUndefined())
        return;
    if (value.type() != type)
        refuseType(QLatin1String(key), value);
    apply(QLatin1String(key), value);
}

// Includes hidden windows and those released but not yet deleted, which is what the store handling
// needs. The QPointers turn null as the windows are destroyed.
QList<QPointer<MainWindow>> signingWindows()
{
    QList<QPointer<MainWindow>> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(widget))
            found.append(window);
    return found;
}

// Stores taken out of the properties while windows that were given them still existed.
struct RetiredStores
{
    // Owned by this entry until the sweep deletes them.
    QList<Pkcs11CertStore*> stores;
    // The windows that existed at the time of retirement; one created later does not delay the
    // deletion.
    QList<QPointer<MainWindow>> windows;
};

// One list for the whole process, since the windows of several API objects can share the stores in
// the properties.
std::vector<RetiredStores>& retiredStores()
{
    static std::vector<RetiredStores> retired;
    return retired;
}

void sweepRetiredStores()
{
    // A certificate listing that outlived its dialog may still read its store on the pool.
    if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        // Tries again every 100 ms until the pool is idle. Any task on the global pool counts, not
        // just a certificate listing.
        QTimer::singleShot(100, qApp, &sweepRetiredStores);
        return;
    }
    auto& retired = retiredStores();
    for (auto entry = retired.begin(); entry != retired.end();) {
        // With two windows recorded, the stores stay until both are gone.
        const bool windowsGone = std::all_of(entry->windows.begin(), entry->windows.end(),
                                             [](const QPointer<MainWindow>& window) { return window.isNull(); });
        if (windowsGone) {
            qDeleteAll(entry->stores);
            // erase() returns the next entry, so the iterator advances only in the other branch.
            entry = retired.erase(entry);
        } else {
            ++entry;
        }
    }
}

// JSON has a single number type, hence Double even for whole numbers. store runs only after
// accepted has agreed, and the predicates must reject -1 because it stands for an unusable number.
template <typename Store>
void readRanged(const QJsonObject& object, const char* key, bool (*accepted)(int), Store&& store)
{
    readKey(object, key, QJsonValue::Double, [&](const QString& name, const QJsonValue& value) {
        const int number = wholeNumber(value);
        if (!accepted(number))
            refuseValue(name, QString::number(number));
        store(number);
    });
}

template <typename Enum, typename Store>
void readWord(const QJsonObject& object, const char* key, const QList<QPair<QString, Enum>>& words, Store&& store)
{
    readKey(object, key, QJsonValue::String, [&](const QString& name, const QJsonValue& value) {
        // The input is lowered and the table is not, so the words in the table must be in lower
        // case: "ZoomPage" matches the entry "zoompage".
        const QString word = value.toString().toLower();
        for (const auto& [text, meaning] : words) {
            if (text == word) {
                store(meaning);
                return;
            }
        }
        refuseValue(name, word);
    });
}

}

// api is both the target of the connections made by name and the owner of this object. The
// properties come from instance() and are shared, so a setting made through one API object is seen
// by the others.
SigningApi::SigningApi(QObject* api, int generation, HasReceiver hasReceiver)
    : _api(api), _generation(generation), _hasReceiver(std::move(hasReceiver)),
      _properties(PenvoraProperties::instance())
{
}

bool SigningApi::isVisible() const
{
    return _window && _window->isVisible();
}

void SigningApi::setLanguage(const QString& language)
{
    qInfo().noquote() << "Starting function setLanguage" << language;
    // Only the part before the first hyphen selects the file: "en-US" loads ./Penvora_en, relative
    // to the working directory. Splitting keeps empty parts, so first() has an element even for
    // empty text.
    const QString first = language.split(QLatin1Char('-'), Qt::KeepEmptyParts, Qt::CaseSensitive).first();
    // The text becomes part of a file name, so only a language tag may reach it.
    if (!isLanguageTag(language) || !_translator.load(QStringLiteral("./Penvora_") + first)) {
        // When the tag check fails, load() has not run and the translator still holds the previous
        // language. Loading an empty name discards it, so both kinds of failure leave the same
        // state.
        static_cast<void>(_translator.load(QString()));
        throw AppException(QObject::tr("UnsupportedLanguage").arg(language), PENVORA_SITE, QString());
    }
    if (!QCoreApplication::installTranslator(&_translator))
        throw AppException(QObject::tr("LanguageInstallationFailed").arg(language), PENVORA_SITE, QString());
}

// Reads the JSON into a separate copy of the properties and commits it at the end, so a refused
// value leaves the shared properties as they were. The visible window is excluded first, because
// it works with the current values.
void SigningApi::setProperty(QString& json)
{
    qInfo().noquote() << QStringLiteral("Properties to be set: ") + json;
    if (isVisible())
        refuse(QStringLiteral("Properties cannot be modified while application window is visible"));
    PenvoraProperties edited;
    // Stores read into a copy that is not committed belong to no one else.
    struct StoresOfFailedCopy
    {
        PenvoraProperties& copy;
        bool committed = false;
        // Also runs while an exception unwinds. The guard is declared after edited and therefore
        // destroyed before it, so the reference is still valid here.
        ~StoresOfFailedCopy()
        {
            if (!committed)
                qDeleteAll(copy.getSigningCertificateStores());
        }
    } guard{edited};

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        refuse(QStringLiteral("Unable to parse properties as JSON structure"));
    const QJsonObject object = document.object();
    // object() is empty for a document that is an array, so [1] is refused here just like {}.
    if (object.isEmpty())
        refuse(QStringLiteral("Unable to convert properties to JSON object"));

    const QJsonValue language = object.value(QLatin1String("Language"));
    if (!language.isUndefined()) {
        if (!language.isString())
            refuse(QStringLiteral("JSON node %1 has invalid value").arg(QLatin1String("Language")));
        // Takes effect at once and not at the commit, so the translated text of a later refusal is
        // already looked up in the new language.
        setLanguage(language.toString());
    }
    const QJsonValue stores = object.value(QLatin1String("CertStores"));
    if (!stores.isUndefined()) {
        if (!stores.isArray())
            refuse(QStringLiteral("JSON node %1 has invalid value").arg(QLatin1String("CertStores")));
        QJsonArray definition = stores.toArray();
        edited.setSigningCertificateStores(definition);
    }
    readKey(object, "FilterOnlyValidCerts", QJsonValue::Bool,
            [&](const QString&, const QJsonValue& value) { edited.setFilterOnlyValidCerts(value.toBool()); });
    readKey(object, "FilterOnlyQualifiedCerts", QJsonValue::Bool,
            [&](const QString&, const QJsonValue& value) { edited.setFilterOnlyQualifiedCerts(value.toBool()); });
    // Values below 1 are refused here, while the separate setPageCacheSize() raises negative ones
    // to 0.
    readRanged(
        object, "PageCacheSize", [](int n) { return n >= 1; }, [&](int n) { edited.setPageCacheSize(n); });
    readRanged(
        object, "ZoomValue", [](int n) { return n >= 10 && n <= 6400; }, [&](int n) { edited.setZoomValue(n); });
    readWord<ZoomMode>(object, "ZoomMode",
                       {{QStringLiteral("default"), ZoomMode::Default},
                        {QStringLiteral("zoompage"), ZoomMode::ZoomPage},
                        {QStringLiteral("zoomwidth"), ZoomMode::ZoomWidth}},
                       [&](ZoomMode mode) { edited.setZoomMode(mode); });
    // 0 means no fixed size: when width and height are both 0, start() maximises the window.
    // Otherwise the least width is 800, so 799 is refused.
    readRanged(
        object, "WindowWidth", [](int n) { return n == 0 || n >= 800; }, [&](int n) { edited.setWindowWidth(n); });
    readRanged(
        object, "WindowHeight", [](int n) { return n == 0 || n >= 450; }, [&](int n) { edited.setWindowHeight(n); });
    // Zero is accepted for both or for neither, so 1024 by 0 is refused. The test reads the copy,
    // so a key that was left out counts with the value the copy already has.
    if ((edited.getWindowWidth() == 0) != (edited.getWindowHeight() == 0))
        refuse(QStringLiteral("JSON node \"WindowWidth\" or \"WindowHeight\" has invalid value"));
    const QJsonValue styleSheet = object.value(QLatin1String("StyleSheet"));
    // A style sheet in the JSON is never applied; text that is not empty merely leaves a warning
    // in the log.
    if (!styleSheet.isUndefined() && !styleSheet.toString().isEmpty())
        qWarning() << "Ignoring provided StyleSheet";
    readKey(object, "ShowSuccessDialog", QJsonValue::Bool,
            [&](const QString&, const QJsonValue& value) { edited.setShowSuccessDialog(value.toBool()); });
    readWord<DocumentPanelMode>(object, "DocumentPanelMode",
                                {{QStringLiteral("wrapped"), DocumentPanelMode::Wrapped},
                                 {QStringLiteral("opened"), DocumentPanelMode::Opened},
                                 {QStringLiteral("fullopened"), DocumentPanelMode::FullOpened}},
                                [&](DocumentPanelMode mode) { edited.setDocumentPanelMode(mode); });
    readKey(object, "Theme", QJsonValue::String,
            [&](const QString&, const QJsonValue& value) { edited.setTheme(value.toString()); });

    const QString certificateKey = QStringLiteral("ResponseSigningCertificate");
    // Needed in every call, even if a certificate is already held, because readKey() alone would
    // accept its absence.
    if (!object.contains(certificateKey))
        refuse(QStringLiteral("JSON node %1 is missing").arg(certificateKey));
    readKey(
        object, "ResponseSigningCertificate", QJsonValue::Object, [&](const QString& name, const QJsonValue& value) {
            ResponseSigningCertificate certificate;
            certificate.deserialize(value.toObject());
            const ResponseSigningCertificate* held = _properties->getResponseSigningCertificate();
            // Once a certificate is held, only an equal one is accepted, so it cannot be exchanged
            // through a later call. The first one is taken as given.
            if (!held->isNull() && certificate != *held)
                refuseValue(name, QStringLiteral("new is different than previous \n>> NEW >>\n%1\n>> PREVIOUS>>\n%2\n")
                                      .arg(certificate.toString(), held->toString()));
            edited.setResponseSigningCertificate(certificate);
        });
    // Fetched before the commit, which replaces the stores in the shared properties; afterwards
    // the old pointers could no longer be reached through them.
    const QList<Pkcs11CertStore*> replaced = _properties->getSigningCertificateStores();
    edited.commit();
    // Set before retire(), so that the guard does not delete stores which the shared properties
    // now hold.
    guard.committed = true;
    retire(replaced);
}

void SigningApi::signDocument(QString& sessionId, QString& documents, QString& signatureType, QString& selectedDocId)
{
    qInfo("Starting function %s", "signDocument");
    // Must be settled before the start, which demands certificate stores unless the session is
    // view-only.
    _properties->setViewOnly(false);
    // Case does not matter: "Batch" and "batch" both choose a batch signature.
    const QString type = signatureType.toLower();
    if (type != QLatin1String("single") && type != QLatin1String("batch"))
        refuse(QStringLiteral("Unknown signature type ") + signatureType);
    setupAndViewForm(sessionId, documents, selectedDocId,
                     type == QLatin1String("batch") ? SignatureType::Batch : SignatureType::Single);
}

void SigningApi::viewDocument(QString& sessionId, QString& documents, QString& selectedDocId)
{
    qInfo("Starting function %s", "viewDocument");
    _properties->setViewOnly(true);
    setupAndViewForm(sessionId, documents, selectedDocId, SignatureType::Single);
}

// Relays a signal to the signal of the same text on the API object, so both classes must declare
// it with the same parameters.
void SigningApi::chain(QObject* source, const char* signal)
{
    QObject::connect(source, signal, _api, signal);
}

// Asks about receivers on the API object, not on source: what counts is whether the host is
// listening. name serves only for the message.
void SigningApi::checkAndChain(QObject* source, const char* signal, const char* name)
{
    if (!_hasReceiver(signal))
        throw AppException(QObject::tr("EventHandlerNotSet").arg(QLatin1String(name)), PENVORA_SITE, QString());
    chain(source, signal);
}

void SigningApi::setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId,
                                  SignatureType signatureType)
{
    qInfo().noquote() << QStringLiteral("Setting up SessionId: ") + sessionId + QStringLiteral(" docs: ") + documents
                             + QStringLiteral(" sigType: ")
                             + (signatureType == SignatureType::Batch ? QStringLiteral("batch")
                                                                      : QStringLiteral("single"));
    if (!_properties->isStyleSheetApplied())
        _properties->applyDefaultStyleSheet();
    using Step = Plan::Step;
    // The lambdas capture parameters by reference. That holds because start() calls them before
    // this method returns.
    Plan plan;
    plan.createWindow = [&] {
        return _generation == 3 ? createMainWindowProtocol3(documents, selectedDocId)
                                : createMainWindowProtocol2(documents, selectedDocId);
    };
    // Runs before the connections are made and the window is shown, so the manager knows its
    // session before the host can receive a request.
    plan.prepare = [&](MainWindow* window) {
        auto* manager = dynamic_cast<DocumentSessionManager*>(window->getCommunicationManager());
        manager->setSessionId(sessionId);
        manager->signatureType = signatureType;
    };
    plan.requiresResponseCertificate = true;
    plan.steps = {
        {Step::Required, SIGNAL(getProvingDataEvent(QString, QString, QString)), "GetProvingDataEvent"},
        {Step::Required, SIGNAL(needGetDocumentInfoEvent(QString, QString, QString)), "NeedGetDocumentInfoEvent"},
        {Step::Required, SIGNAL(needGetDocumentPageEvent(QString, QString, int, QString)), "NeedGetDocumentPageEvent"},
    };
    if (_generation == 3)
        plan.steps.push_back(
            {Step::Required,
             SIGNAL(setPdfSignatureAppearanceEvent(QString, QString, int, PositionInPdfUserUnits, QString)),
             "SetPdfSignatureAppearanceEvent"});
    // The order of the two signingProcessFinishedEvent entries matters, since Qt calls receivers
    // in the order they were connected. The slot releases the window first, so the host's handler
    // finds no running session and may start the next one.
    plan.steps.insert(
        plan.steps.end(),
        {
            {Step::Required, SIGNAL(needSignInitEvent(QString, QString, QString, QString)), "NeedSignInitEvent"},
            {Step::Required, SIGNAL(needSignFinishEvent(QString, QString, QString, QString)), "NeedSignFinishEvent"},
            {Step::Optional, SIGNAL(loadConfigurationEvent()), nullptr},
            {Step::Optional, SIGNAL(saveConfigurationEvent(QString)), nullptr},
            {Step::ToSlot, SIGNAL(signingProcessFinishedEvent(bool, QString, QString)),
             SLOT(intermediateSigningProcessFinishedEventHandler(bool, QString, QString))},
            {Step::Required, SIGNAL(signingProcessFinishedEvent(bool, QString, QString)),
             "SigningProcessFinishedEvent"},
            {Step::Required, SIGNAL(signedDocumentProgressEvent(QString, QString, QString)), "SignedDocumentProgress"},
        });
    plan.maximiseAtZeroSize = true;
    start(plan);
}

void SigningApi::setFilterOnlyValidCerts(bool value)
{
    qInfo("Starting function %s ", "setFilterOnlyValidCerts");
    _properties->setFilterOnlyValidCerts(value);
}

void SigningApi::setFilterOnlyQualifiedCerts(bool value)
{
    qInfo("Starting function %s ", "setFilterOnlyQualifiedCerts");
    _properties->setFilterOnlyQualifiedCerts(value);
}

// Negative sizes become 0, so -5 is stored as 0 instead of being refused.
void SigningApi::setPageCacheSize(int kib)
{
    qInfo("Starting function %s ", "setPageCacheSize");
    _properties->setPageCacheSize(std::max(kib, 0));
}

void SigningApi::setSigningCertificateStores(QString definition)
{
    qInfo("Starting function %s ", "setSigningCertificateStores");
    // The old list is read before it is replaced and retired afterwards, so the properties no
    // longer hold these stores when they may be deleted.
    const QList<Pkcs11CertStore*> replaced = _properties->getSigningCertificateStores();
    _properties->setSigningCertificateStores(definition);
    retire(replaced);
}

void SigningApi::signDocument()
{
    qInfo("Starting function %s", "signDocument");
    _properties->setViewOnly(false);
    setupAndViewForm();
}

void SigningApi::viewDocument()
{
    qInfo("Starting function %s", "viewDocument");
    _properties->setViewOnly(true);
    setupAndViewForm();
}

// The variant without session id or document list: it uses the signals with shorter parameter
// lists and needs no response signing certificate.
void SigningApi::setupAndViewForm()
{
    qInfo() << "Setting up";
    _properties->applyDefaultStyleSheet();
    using Step = Plan::Step;
    Plan plan;
    plan.createWindow = [] { return createMainWindowProtocol1(); };
    plan.requiresResponseCertificate = false;
    // As in the other variant, the releasing slot has to come before the host's
    // signingProcessFinishedEvent entry.
    plan.steps = {
        {Step::Required, SIGNAL(needGetDocumentInfoEvent(QString)), "NeedGetDocumentInfoEvent"},
        {Step::Required, SIGNAL(needGetDocumentPageEvent(int, QString)), "NeedGetDocumentPageEvent"},
        {Step::Required, SIGNAL(needSignInitEvent(QString, QString)), "NeedSignInitEvent"},
        {Step::Required, SIGNAL(needSignFinishEvent(QString, QString)), "NeedSignFinishEvent"},
        {Step::Optional, SIGNAL(loadConfigurationEvent()), nullptr},
        {Step::Optional, SIGNAL(saveConfigurationEvent(QString)), nullptr},
        {Step::ToSlot, SIGNAL(signingProcessFinishedEvent(bool)),
         SLOT(intermediateSigningProcessFinishedEventHandler(bool))},
        {Step::Required, SIGNAL(signingProcessFinishedEvent(bool)), "SigningProcessFinishedEvent"},
    };
    plan.maximiseAtZeroSize = false;
    start(plan);
}

// Carries out a plan in a fixed order: reset the termination state, check the conditions, create
// and prepare the window, connect, then show. The conditions are checked before the window exists,
// so a refusal there creates nothing.
void SigningApi::start(const Plan& plan)
{
    MsgBox::setToTerminate(false);
    // Left set by an earlier termination, this flag would make beginTermination() return false
    // throughout the new session.
    terminationRequested = false;
    if (plan.requiresResponseCertificate && _properties->getResponseSigningCertificate()->isNull())
        refuse(QStringLiteral("Missing response signing certificate"));
    if (_window)
        throw AppException(QObject::tr("ComponentAlreadyRunning"), PENVORA_SITE, QString());
    if (_properties->getSigningCertificateStores().isEmpty() && !_properties->isViewOnly())
        throw AppException(QObject::tr("MissingCertificateStores"), PENVORA_SITE, QString());

    // Comes before the window is created, so that the new window finds the fresh copies while an
    // older one keeps the stores it was given.
    detachStoresInUse();
    _window = plan.createWindow();
    if (plan.prepare)
        plan.prepare(_window);
    QObject* manager = _window->getCommunicationManager();
    for (const Plan::Step& step : plan.steps) {
        // The meaning of step.name depends on the kind: a label for the error message, a slot in
        // SLOT() form, or null. Optional signals come from the window itself, the others from its
        // communication manager.
        switch (step.kind) {
        case Plan::Step::Required:
            checkAndChain(manager, step.signal, step.name);
            break;
        case Plan::Step::Optional:
            if (_hasReceiver(step.signal))
                chain(_window, step.signal);
            break;
        case Plan::Step::ToSlot:
            QObject::connect(manager, step.signal, _api, step.name);
            break;
        }
    }
    // Lets the window start the same termination as the host, through the API object's terminate
    // slot.
    QObject::connect(_window, SIGNAL(terminate()), _api, SLOT(terminate()));

    qInfo() << "Show mainWindow";
    // Centred; on a screen smaller than the window it gives up what its least size allows, and one still
    // taller than the screen keeps its title bar on it.
    const QRect area = _window->screen()->availableGeometry();
    // With a window of 1200 x 900 and a least size of 800 x 450, an area of 1024 x 700 gives 1024
    // x 700. An area of 640 x 400 gives 800 x 450, because the least size is applied last.
    const QSize size = _window->size().boundedTo(area.size()).expandedTo(_window->minimumSize());
    QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area);
    // In the second case centring puts the top at (400 - 450) / 2 = -25 relative to the area, and
    // it is moved back to 0.
    if (placed.top() < area.top())
        placed.moveTop(area.top());
    _window->setGeometry(placed);
    _window->show();
    // Follows setGeometry(), so the placed rectangle remains the size the window returns to when
    // it is restored.
    if (plan.maximiseAtZeroSize && _properties->getWindowWidth() == 0 && _properties->getWindowHeight() == 0)
        _window->showMaximized();
}

// Takes over ownership of the stores. The caller must already have replaced them in the
// properties, since without any window they are deleted right here.
void SigningApi::retire(const QList<Pkcs11CertStore*>& stores)
{
    if (stores.isEmpty())
        return;
    const QList<QPointer<MainWindow>> windows = signingWindows();
    if (windows.isEmpty()) {
        qDeleteAll(stores);
        return;
    }
    // Queued, so the sweep runs from the event loop after the window's destructor has finished,
    // including the deletion of its children.
    for (MainWindow* window : windows)
        QObject::connect(window, &QObject::destroyed, qApp, &sweepRetiredStores, Qt::QueuedConnection);
    retiredStores().push_back({stores, windows});
}

// Gives the properties their own copies of the stores when a window still exists, such as one that
// was released but is waiting for a signing task. Otherwise the stores stay in place and nothing
// is copied.
void SigningApi::detachStoresInUse()
{
    if (signingWindows().isEmpty())
        return;
    const QList<Pkcs11CertStore*> inUse = _properties->getSigningCertificateStores();
    QList<Pkcs11CertStore*> copies;
    for (const Pkcs11CertStore* store : inUse)
        copies << new Pkcs11CertStore(store->getName(), store->getLibraryPath(), store->isPathDefinedByUser(),
                                      store->getArchitecture(), store->getShowPinForm(), store->getPin1Name(),
                                      store->getPin2Name(), store->getDefinitionType());
    // The originals leave the properties before they are retired, and the copies take their place.
    _properties->setSigningCertificateStores(copies);
    retire(inUse);
}

// Text is deduced from the handler, so one helper serves handlers that take the response by value
// or by reference. An answer arriving after the window was released is ignored.
template <typename Text>
void SigningApi::forward(void (MainWindow::*answer)(Text), QString& response)
{
    if (_window)
        (_window->*answer)(response);
}

void SigningApi::processGetProvingDataResponse(QString& response)
{
    qInfo("Starting function %s", "processGetProvingDataResponse");
    forward(&MainWindow::processGetProvingDataResponse, response);
}

void SigningApi::processGetDocumentInfoResponse(QString& response)
{
    qInfo("Starting function %s", "processGetDocumentInfoResponse");
    forward(&MainWindow::processGetDocumentInfoResponse, response);
}

void SigningApi::processGetDocumentPageResponse(QString& response)
{
    qInfo("Starting function %s", "processGetDocumentPageResponse");
    forward(&MainWindow::processGetDocumentPageResponse, response);
}

void SigningApi::processSetPdfSignatureAppearanceResponse(QString& response)
{
    qInfo("Starting function %s", "processSetPdfSignatureAppearanceResponse");
    forward(&MainWindow::processSetPdfSignatureAppearanceResponse, response);
}

void SigningApi::processSignInitResponse(QString& response)
{
    qInfo("Starting function %s", "processSignInitResponse");
    forward(&MainWindow::processSignInitResponse, response);
}

void SigningApi::processSignFinishResponse(QString& response)
{
    qInfo("Starting function %s", "processSignFinishResponse");
    forward(&MainWindow::processSignFinishResponse, response);
}

void SigningApi::connectTerminationChain()
{
    // Generation 1 leaves the wait dialogs of the process open.
    if (_generation != 1)
        QObject::connect(_api, SIGNAL(terminateSignal()), _api, SLOT(rejectWaitDialogs()));
    // Connection order is call order: the dialogs are told to end first and the window is closed
    // last. The slots are looked up by name on the API object, so it has to declare every one of
    // them.
    for (const char* slot : {SLOT(rejectPinForm()), SLOT(rejectMsgBox()), SLOT(rejectCloseDialog()),
                             SLOT(rejectCertDialog()), SLOT(closePenvora())})
        QObject::connect(_api, SIGNAL(terminateSignal()), _api, slot);
}

bool SigningApi::beginTermination()
{
    // exchange() sets the flag and returns its former value in one step: the first caller gets
    // false and goes on, later ones get true and stop. start() clears it.
    if (terminationRequested.exchange(true))
        return false;
    if (_generation != 1)
        qInfo() << "Terminating all windows";
    return true;
}

void SigningApi::rejectWaitDialogs()
{
    WaitDialog::rejectAll();
}

void SigningApi::rejectPinForm()
{
    PinForm::rejectOpened();
}

void SigningApi::rejectMsgBox()
{
    // Stays in force after this call until start() resets it for the next session.
    MsgBox::setToTerminate(true);
}

void SigningApi::rejectCloseDialog()
{
    CloseDialog::terminate();
}

void SigningApi::rejectCertDialog()
{
    if (_window)
        _window->rejectCertDialog();
}

void SigningApi::closePenvora()
{
    if (!_window)
        return;
    // The end of the session normally releases the window inside this close, and the host may start the
    // next session from there: only the window closed here is released.
    MainWindow* closing = _window;
    closing->close();
    // The comparison is reliable because the release defers deletion: closing still exists here,
    // so a new window cannot have the same address.
    if (_window == closing)
        releaseWindow();
}

void SigningApi::releaseWindow()
{
    // The window may be inside one of its own emissions, so it goes once control is back in the loop,
    // and not before a signing task that reads its documents has ended.
    if (_window)
        _window->deleteWhenIdle();
    // Cleared at once although the window itself lives on for a while. This lets start() accept a
    // new session, keeps late answers from the old window, and makes a second release do nothing.
    _window = nullptr;
}

void SigningApi::bringToFront()
{
    qInfo("Starting function %s", "bringToFront");
    if (_window)
        _window->bringToFront();
}

// Passes a configuration from the host to the current window; without one it is only logged.
void SigningApi::loadConfigurationEvent(const QString& configuration)
{
    qInfo().noquote() << "Loading configuration" << configuration;
    if (_window)
        _window->loadConfigurationEvent(configuration);
}

void SigningApi::saveConfigurationEvent(bool saved)
{
    qInfo() << "Saving configuration";
    if (_window)
        _window->saveConfigurationEvent(saved);
}
