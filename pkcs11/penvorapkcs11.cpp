/*
 * Takes a signed request for a PKCS#11 operation through to its finished signal. An entry point
 * processes the signed content, parses it into the operation's record, uses up the nonce, opens
 * the window and looks for a module library; the token work then runs in a pool task. The answer
 * goes out once both the result and the minimal window time have arrived, whichever comes second.
 * From acceptance to answer, currentAsyncOperation marks the service as busy and also selects the
 * record and the signal. A page needs a fresh generateNonce call for each request it wants
 * accepted.
 */
#include "pkcs11/penvorapkcs11.h"

#include "core/appexception.h"
#include "core/pathchecks.h"
#include "core/responsecryptoprocessor.h"
#include "pkcs11/XmlParser/penvorapkcs11inputxmlparser.h"
#include "pkcs11/penvorapkcs11properties.h"
#include "pkcs11/ui/mainwindowpkcs11.h"
#include "core/boundary.h"
#include "ui/dialogplacement.h"
#include "ui/qttranslation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <exception>

#include <openssl/crypto.h>

namespace {

const QString terminatingMessage = QStringLiteral("The PenvoraPkcs11 is terminating!");

using ResultPair = QPair<QString, QString>;

}

// The watcher is connected once here because startTask reuses it, giving it a new future for each
// operation.
PenvoraPkcs11::PenvoraPkcs11()
    : QObject(nullptr), properties(PenvoraPkcs11Properties::instance()), pkcs11Manager(nullptr), window(nullptr),
      currentAsyncOperation(NoOperation), futureWatcher(nullptr), minimalTimeReached(false), resultReceived(false),
      asyncResult(QString(), QString()), terminating(false)
{
    connect(&futureWatcher, SIGNAL(resultReadyAt(int)), this, SLOT(onPkcs11ManagerResultReceived(int)));
    connect(&pkcs11Manager, SIGNAL(pinRequestedSignal()), this, SLOT(onPinDialogShown()));
}

PenvoraPkcs11::~PenvoraPkcs11()
{
    // A task still running keeps its own record and manager; its late result reaches nobody.
    closeWindow();
}

// Called where something new would begin. The slots do not call it, so an operation that was
// already running when termination began can still reach its end and report it.
void PenvoraPkcs11::checkNotTerminating() const
{
    if (terminating)
        throw AppException(terminatingMessage, PENVORA_SITE, AppException::defaultGeneralMessage());
}

QString PenvoraPkcs11::generateNonce()
{
    checkNotTerminating();
    QString text = QUuid::createUuid().toString();
    // QUuid writes 38 characters, braces included; taking 36 from index 1 drops both braces and
    // leaves the 8-4-4-4-12 form.
    if (text.size() == 38)
        text = text.mid(1, 36).toLower();
    qInfo().noquote() << "Generated nonce:" << text;
    nonce = text;
    return nonce;
}

// The operation tag and the record passed here must belong together: launchAsyncOperation and
// returnAsyncMethodResult find the record again by the tag alone. The same holds for the three
// entry points below.
void PenvoraPkcs11::getSlots(const QString& request)
{
    runEntryPoint(GetSlots, getSlotsData, "GetSlotsDescription", request);
}

void PenvoraPkcs11::getCertificates(const QString& request)
{
    runEntryPoint(GetCertificates, getCertificatesData, "GetCertificatesDescription", request);
}

void PenvoraPkcs11::generateCsr(const QString& request)
{
    runEntryPoint(GenerateCsr, generateCsrData, "GenerateCsrDescription", request);
}

void PenvoraPkcs11::createObject(const QString& request)
{
    runEntryPoint(CreateObject, createObjectData, "CreateObjectDescription", request);
}

// Shared body of the four entry points. It returns as soon as the work is handed on, with the
// operation still current; the answer follows by signal. A failure before that is thrown to the
// caller instead, and no finished signal is emitted for it.
template <typename T>
void PenvoraPkcs11::runEntryPoint(AsyncOperation operation, Record<T>& member, const char* descriptionKey,
                                  const QString& request)
{
    QMutexLocker locker(&mutex);
    // These two checks stay outside the try block. Inside it, a refused second request would run
    // the catch block and close the window and clear the state of the operation that is still
    // running.
    checkNotTerminating();
    if (currentAsyncOperation != NoOperation)
        throw AppException(QStringLiteral("Another asynchronous method is already running"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    // Set before anything can launch, since launchAsyncOperation switches on it.
    currentAsyncOperation = operation;
    try {
        // The signer is compared before the content is parsed and the nonce is used up, so a
        // request from another signer leaves the stored nonce as it was.
        ResponseCryptoProcessor processor;
        processor.processSignedContent(request);
        // Once the page named the server that answers it, no other trusted signer may speak for it,
        // whatever revocation data came with the name.
        ResponseSigningCertificate& expected = properties->getResponseSigningCertificate();
        if (!expected.getCertificate().isNull() && expected.getCertificate() != processor.getServerCertificate()) {
            qWarning().noquote() << "The request is not signed by the response-signing certificate";
            throw AppException(QObject::tr("CommunicationMismatchUnstrustedServer"), PENVORA_SITE, QString());
        }
        // The member itself is filled, not a local copy, because a path chosen by the user arrives
        // in a later slot call that has only the member to work from.
        member.reset(PenvoraPkcs11InputXmlParser<T>().parse(processor.getContent()));
        // Must come before openWindow, which puts this certificate into the window title.
        signerCertificate = processor.getServerCertificate();
        // From here on the nonce is spent: a request that fails later, for example because no
        // library is found, has to be repeated with a new one.
        processNonce(member->nonce);
        openWindow(QObject::tr(descriptionKey));
        const QString libraryPath = pkcs11Manager.findUsablePkcs11Library(*member->library);
        // A library found by the search starts the task at once. Without one, and if the request
        // allows it, the operation stays current until the file dialog delivers a path or a
        // rejection to one of the two window slots.
        if (!libraryPath.isEmpty())
            launchAsyncOperation(libraryPath);
        else if (member->library->getAllowManualSelection())
            window->showFileDialog();
        else
            throw AppException(QStringLiteral("NoUsablePkcs11LibraryFound"), PENVORA_SITE, QString());
    } catch (...) {
        // Drops the record and returns to the idle state, otherwise every later request would be
        // refused as already running. The exception then goes on to the caller.
        member.reset();
        endOperation();
        throw;
    }
}

// Cleanup for an operation that failed before it had a result. Both flags are cleared because a
// minimalTimeReached left over from this call would let the next one answer before its own time is
// up.
void PenvoraPkcs11::endOperation()
{
    closeWindow();
    currentAsyncOperation = NoOperation;
    minimalTimeReached = false;
    resultReceived = false;
}

// The stored nonce must be non-empty as well as equal. After use it is empty, so without the first
// test a request carrying an empty nonce would match it.
void PenvoraPkcs11::processNonce(const QString& requestNonce)
{
    if (nonce.isEmpty() || nonce != requestNonce)
        throw AppException(QObject::tr("CommunicationMismatchNonce"), PENVORA_SITE, QString());
    // Cleared on a match only, which makes the nonce good for one request.
    nonce = QString();
}

void PenvoraPkcs11::openWindow(const QString& description)
{
    if (window)
        return;
    window = new MainWindowPkcs11(nullptr);
    // Without a primary screen the window is simply not moved.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(DialogPlacement::centredIn(window->size(), screen->availableGeometry()).topLeft());
    window->setDescription(description);
    window->updateWindowTitle(signerCertificate);
    window->show();
    window->bringToFront();
    // Queued: the answer may end the operation and delete the window, which must not happen while
    // its file dialog is still emitting.
    connect(window, SIGNAL(userDefinedPathAcquired(QString)), this, SLOT(onUserDefinedPathReceived(QString)),
            Qt::QueuedConnection);
    connect(window, SIGNAL(userRejectedDialog()), this, SLOT(onUserRejectedDialog()), Qt::QueuedConnection);

    const int minimalTime = properties->getMinimalWindowDisplayTime();
    if (minimalTime > 0) {
        // The timer dies with its window, so the timer of a failed call cannot count for a later one.
        auto* timer = new QTimer(window);
        timer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early, and the time is a minimum.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, SIGNAL(timeout()), this, SLOT(onMinimalOpenWindowTimeReached()));
        timer->start(minimalTime);
    } else {
        // With no minimum set, the flag is true from the start and the result alone releases the
        // answer.
        minimalTimeReached = true;
    }
}

// Does nothing when no window is open, so it can be called on every way out, including the
// destructor.
void PenvoraPkcs11::closeWindow()
{
    if (!window)
        return;
    window->close();
    delete window;
    // A null pointer is how openWindow, bringToFront, setProperty and onPinDialogShown know that
    // there is no window.
    window = nullptr;
}

void PenvoraPkcs11::bringToFront()
{
    checkNotTerminating();
    if (window)
        window->bringToFront();
}

// Replaces the settings from a JSON object. ResponseSigningCertificate is required in each call,
// while Language and MinimalWindowDisplayTime are optional.
void PenvoraPkcs11::setProperty(QString& properties)
{
    qInfo().noquote() << "Properties to be set: " + properties;
    checkNotTerminating();
    const QString general = AppException::defaultGeneralMessage();
    if (window)
        throw AppException(QStringLiteral("Properties cannot be modified while application window is visible"),
                           PENVORA_SITE, general);

    // Starts from the defaults and not from the stored settings, so an optional key that is left
    // out goes back to its default: language "en", time 0.
    PenvoraPkcs11Properties edited;
    const QJsonDocument document = QJsonDocument::fromJson(properties.toUtf8());
    if (document.isNull())
        throw AppException(QStringLiteral("Unable to parse properties as JSON structure"), PENVORA_SITE, general);
    // A document that holds an array yields an empty object here, and is refused together with a
    // plain {}.
    const QJsonObject json = document.object();
    if (json.isEmpty())
        throw AppException(QStringLiteral("Unable to convert properties to JSON object"), PENVORA_SITE, general);

    const QString languageKey = QStringLiteral("Language");
    if (json.contains(languageKey)) {
        const QJsonValue value = json.value(languageKey);
        if (!value.isString())
            throw AppException(QStringLiteral("JSON node %1 has invalid value").arg(languageKey), PENVORA_SITE,
                               general);
        edited.setLanguage(value.toString());
        setLanguage(value.toString());
    }

    const QString timeKey = QStringLiteral("MinimalWindowDisplayTime");
    if (json.contains(timeKey)) {
        const QJsonValue value = json.value(timeKey);
        if (!value.isDouble())
            throw AppException(
                QStringLiteral("JSON node %1 has invalid value: Unable to read << %2").arg(timeKey, value.toString()),
                PENVORA_SITE, general);
        // toInt gives the fallback -1 for a number that is not a whole int, so 1500.5 fails the
        // range test below while 1500 passes. The upper limit equals ten minutes.
        const int milliseconds = value.toInt(-1);
        if (milliseconds < 0 || milliseconds > 600000)
            throw AppException(
                QStringLiteral("JSON node %1 has invalid value: %2").arg(timeKey, QString::number(milliseconds)),
                PENVORA_SITE, general);
        edited.setMinimalWindowDisplayTime(milliseconds);
    }

    const QString certificateKey = QStringLiteral("ResponseSigningCertificate");
    if (!json.contains(certificateKey))
        throw AppException(QStringLiteral("JSON node %1 is missing").arg(certificateKey), PENVORA_SITE, general);
    const QJsonValue certificateValue = json.value(certificateKey);
    if (!certificateValue.isObject())
        throw AppException(QStringLiteral("JSON node %1 has invalid value: Unable to read << %2")
                               .arg(certificateKey, certificateValue.toString()),
                           PENVORA_SITE, general);
    // Once a certificate is held, later calls must repeat it unchanged; only the language and the
    // time can still vary.
    ResponseSigningCertificate certificate;
    certificate.deserialize(certificateValue.toObject());
    ResponseSigningCertificate& stored = this->properties->getResponseSigningCertificate();
    // held as soon as its certificate was set, even with empty revocation data
    if (!stored.getCertificate().isNull() && stored != certificate)
        throw AppException(QStringLiteral("JSON node %1 has invalid value: new is different than previous \n"
                                          ">> NEW >>\n%2\n>> PREVIOUS>>\n%3\n")
                               .arg(certificateKey, certificate.toString(), stored.toString()),
                           PENVORA_SITE, general);
    edited.setResponseSigningCertificate(certificate);

    // Stored last, after each key has been checked, so an exception above leaves the process-wide
    // record as it was.
    PenvoraPkcs11Properties::commit(edited);
}

// Only the part before the first hyphen selects the file: "cs-CZ" loads Penvora_cs. The tag test
// stands first in the condition, so a string that fails it is never passed to load.
void PenvoraPkcs11::setLanguage(const QString& language)
{
    qInfo().noquote() << "Starting function setLanguage" << language;
    checkNotTerminating();
    // The language names a file to load, so only a language tag may reach the file name.
    const QString part = language.split(QLatin1Char('-')).first();
    if (!isLanguageTag(language) || !translator.load(QStringLiteral("./Penvora_") + part))
        throw AppException(QObject::tr("UnsupportedLanguage").arg(language), PENVORA_SITE, QString());
    // The application keeps a pointer to the translator and no copy, which is why it is a member
    // and not a local.
    if (!QCoreApplication::installTranslator(&translator))
        throw AppException(QObject::tr("LanguageInstallationFailed").arg(language), PENVORA_SITE, QString());
    installQtTranslation(part);
}

// Works once; a second call throws. When idle it reports readiness at once, otherwise
// returnAsyncMethodResult does so after the running operation has ended.
void PenvoraPkcs11::beginTermination()
{
    QMutexLocker locker(&mutex);
    checkNotTerminating();
    terminating = true;
    if (currentAsyncOperation == NoOperation) {
        qInfo() << "Application is ready to terminate";
        emit readyToTerminate();
    } else {
        qInfo() << "Application is not ready to terminate yet. Waiting for async operation to finish";
    }
}

// Hands one operation to the global thread pool. The lambda holds its own shares of the manager,
// the record and the promise and does not capture this.
template <typename T, typename TokenFunction>
void PenvoraPkcs11::startTask(const Record<T>& record, const QString& libraryPath, TokenFunction tokenFunction)
{
    // The task has a manager of its own, so that it never reaches into this object, which may be
    // destroyed while the token work runs; its PIN notices still arrive through our manager. Whoever
    // lets go of it last frees it, on its own thread.
    taskManager.reset(new Pkcs11Manager(nullptr), [](Pkcs11Manager* manager) {
        if (manager->thread() == QThread::currentThread())
            delete manager;
        else
            manager->deleteLater();
    });
    // The signal is emitted on the pool thread while pkcs11Manager lives on ours, so Qt queues it
    // and the window is touched on its own thread only.
    connect(taskManager.get(), &Pkcs11Manager::pinRequestedSignal, &pkcs11Manager, &Pkcs11Manager::pinRequestedSignal);

    // QPromise can be moved but not copied; sharing it keeps the lambda copyable.
    auto promise = std::make_shared<QPromise<ResultPair>>();
    // The watcher gets the future before the task is queued, so it follows the new operation from
    // the beginning.
    futureWatcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, manager = taskManager, data = record, libraryPath,
                                          tokenFunction]() mutable {
        const QString requestNonce = data->nonce;
        ResultPair result;
        // The token functions answer their own failures; anything else must still end the operation.
        try {
            result = ((*manager).*tokenFunction)(requestNonce, data.get(), libraryPath);
        } catch (const AppException& e) {
            qWarning().noquote() << e.getDetails(true);
            // The pair is error first, response second. The page gets the short message, and the
            // details go to the log only.
            result = qMakePair(e.getMessage(), QString());
        } catch (const std::exception& e) {
            qWarning().noquote() << "The token operation failed:" << e.what();
            result = qMakePair(QStringLiteral("The token operation failed: %1").arg(QString::fromLocal8Bit(e.what())),
                               QString());
        } catch (...) {
            qWarning().noquote() << "The token operation failed with an unknown exception";
            result = qMakePair(QStringLiteral("The token operation failed"), QString());
        }
        // Let go before answering, so that the main thread normally frees them.
        manager.reset();
        data.reset();
        // The token module and Qt leave OpenSSL state (error queue, random generators) on this
        // thread, which OpenSSL frees when the thread ends. Qt does not join its pool threads, so
        // at exit that end may come after OpenSSL's own cleanup and the state is never freed.
        OPENSSL_thread_stop();
        // This wakes onPkcs11ManagerResultReceived through the watcher, on the watcher's thread.
        promise->addResult(result);
        promise->finish();
    });
}

// Reached from runEntryPoint with a library that was found, or from the file dialog with the path
// the user chose. The record for the current operation must already be filled.
void PenvoraPkcs11::launchAsyncOperation(const QString& libraryPath)
{
    switch (currentAsyncOperation) {
    case GetSlots:
        startTask(getSlotsData, libraryPath, &Pkcs11Manager::getSlots);
        break;
    case GetCertificates:
        startTask(getCertificatesData, libraryPath, &Pkcs11Manager::getCertificates);
        break;
    case GenerateCsr:
        startTask(generateCsrData, libraryPath, &Pkcs11Manager::generateCsr);
        break;
    case CreateObject:
        startTask(createObjectData, libraryPath, &Pkcs11Manager::createObject);
        break;
    default:
        throw AppException(QStringLiteral("Current async operation is not defined"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    }
}

// Ends the current operation and answers it. The slots that call it already hold the mutex, so it
// must not lock it again.
void PenvoraPkcs11::returnAsyncMethodResult()
{
    closeWindow();
    // Gives up our share of the manager; the task has normally dropped its own by now, so the
    // manager is freed here.
    taskManager.reset();
    const int operation = currentAsyncOperation;
    switch (operation) {
    case GetSlots:
        getSlotsData.reset();
        break;
    case GetCertificates:
        getCertificatesData.reset();
        break;
    case GenerateCsr:
        generateCsrData.reset();
        break;
    case CreateObject:
        createObjectData.reset();
        break;
    default:
        break;
    }
    // Termination suppresses only the response. The window, the manager and the record above are
    // released either way.
    if (terminating) {
        qInfo() << "Application is terminating - the response will not be sent";
    } else {
        switch (operation) {
        case GetSlots:
            emit getSlotsFinished(asyncResult.first, asyncResult.second);
            break;
        case GetCertificates:
            emit getCertificatesFinished(asyncResult.first, asyncResult.second);
            break;
        case GenerateCsr:
            emit generateCsrFinished(asyncResult.first, asyncResult.second);
            break;
        case CreateObject:
            emit createObjectFinished(asyncResult.first, asyncResult.second);
            break;
        default:
            throw AppException(QStringLiteral("Received result of an unknown async method"), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
        }
    }
    // The operation counts as running until its signal has been emitted; only then can a new
    // request be accepted.
    currentAsyncOperation = NoOperation;
    minimalTimeReached = false;
    resultReceived = false;
    // The delayed counterpart of beginTermination, which found an operation running and left this
    // signal to us.
    if (terminating) {
        qInfo() << "Application is ready to terminate";
        emit readyToTerminate();
    }
}

// Stores the result and answers if the window has been shown long enough. With a minimum of 2000
// ms, a result after 300 ms only waits here and the timer slot answers at 2000 ms; a result after
// 5000 ms is answered from here.
void PenvoraPkcs11::onPkcs11ManagerResultReceived(int resultIndex)
{
    QMutexLocker locker(&mutex);
    atBoundary(Q_FUNC_INFO, [&] {
        asyncResult = futureWatcher.resultAt(resultIndex);
        resultReceived = true;
        if (minimalTimeReached)
            returnAsyncMethodResult();
    });
}

// The other half of the pair: if no result has come yet, only the flag is set and the slot that
// brings the result will answer.
void PenvoraPkcs11::onMinimalOpenWindowTimeReached()
{
    QMutexLocker locker(&mutex);
    atBoundary(Q_FUNC_INFO, [&] {
        minimalTimeReached = true;
        if (resultReceived)
            returnAsyncMethodResult();
    });
}

// Continues the operation that runEntryPoint left waiting for a library, using the record it
// stored.
void PenvoraPkcs11::onUserDefinedPathReceived(const QString& path)
{
    QMutexLocker locker(&mutex);
    atBoundary(Q_FUNC_INFO, [&] { launchAsyncOperation(path); });
}

// A rejected dialog is treated as a result with an error and no response. It takes the same way
// out as a task's result, so the minimal display time applies to it too.
void PenvoraPkcs11::onUserRejectedDialog()
{
    QMutexLocker locker(&mutex);
    atBoundary(Q_FUNC_INFO, [&] {
        asyncResult = qMakePair(QStringLiteral("UserRejectedFileDialog"), QString());
        resultReceived = true;
        if (minimalTimeReached)
            returnAsyncMethodResult();
    });
}

// The notice is queued from the pool thread and may arrive after the window has closed, hence the
// test.
void PenvoraPkcs11::onPinDialogShown()
{
    if (window)
        window->bringToFront();
}
