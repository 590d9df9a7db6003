/*
 * Dispatches the calls of one conversation to a PenvoraPkcs11 instance and sends the replies. A
 * call arrives in processMethodMessage with its name and id already stored in currentMethod and
 * currentId. Quick calls are answered before it returns; the four operations that report through a
 * Finished signal are answered later by the matching slot, under the id kept in operationId.
 * CreateInstance must come before the other calls, and a refused call leaves as an AppException,
 * which the base class turns into an error reply.
 */
#include "PenvoraPkcs11/Protocol1/nativemessaging1.h"

#include "PenvoraPkcs11/quitrequest.h"
#include "core/appexception.h"
#include "pkcs11/penvorapkcs11.h"

#include <QDebug>

namespace {

const char* const productVersion = "2.6.1";
const char* const hostTypeName = "qt";

}

NativeMessaging1::NativeMessaging1(const QString& version, const QString& hostType) : names(version, hostType) { }

NativeMessaging1::~NativeMessaging1()
{
    // A running operation keeps what it works on; the instance may go while it runs.
    delete instance;
}

// A repeated CreateInstance drops the old instance and starts over with a new one. The Finished
// signals are queued, so their slots run from the event loop of this object's thread, whichever
// thread emits them.
void NativeMessaging1::createInstance()
{
    delete instance;
    instance = new PenvoraPkcs11();
    connect(instance, SIGNAL(generateCsrFinished(QString, QString)), this, SLOT(onGenerateCsr(QString, QString)),
            Qt::QueuedConnection);
    connect(instance, SIGNAL(createObjectFinished(QString, QString)), this, SLOT(onCreateObject(QString, QString)),
            Qt::QueuedConnection);
    connect(instance, SIGNAL(getSlotsFinished(QString, QString)), this, SLOT(onGetSlots(QString, QString)),
            Qt::QueuedConnection);
    connect(instance, SIGNAL(getCertificatesFinished(QString, QString)), this,
            SLOT(onGetCertificates(QString, QString)), Qt::QueuedConnection);
    // Direct, so the slot runs at once in the emitting thread; it only logs and posts the quit
    // request, which works from any thread.
    connect(instance, SIGNAL(readyToTerminate()), this, SLOT(onReadyToTerminate()), Qt::DirectConnection);
}

QString NativeMessaging1::requiredArgument(const QJsonObject& json, const char* shortName)
{
    // toString gives an empty string for a value that is not a string, so a missing argument, a
    // number and "" are all refused here.
    const QString argument = argumentAt(json, 0).toString();
    if (argument.isEmpty())
        throw AppException(
            QStringLiteral("Method %1 requires an argument but it was not provided").arg(QLatin1String(shortName)),
            PENVORA_SITE, QString());
    return argument;
}

void NativeMessaging1::answerNow(const QString& result)
{
    emit sendMessage(answerMethod(QString(), currentMethod, result, currentId));
}

void NativeMessaging1::processMethodMessage(QJsonObject& json)
{
    const QString& method = currentMethod;
    // Checked before the method name, so after Terminate even CreateInstance is refused.
    if (terminating)
        throw AppException(QStringLiteral("The PenvoraPkcs11 is terminating!"), PENVORA_SITE, QString());
    if (method == names.createInstance()) {
        createInstance();
        answerNow();
        return;
    }
    if (instance == nullptr)
        throw AppException(QObject::tr("PenvoraInstanceDoesNotExist"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());

    if (method == names.disposeInstance()) {
        instance->beginTermination();
        answerNow();
    } else if (method == names.getNonce()) {
        answerNow(instance->generateNonce());
    } else if (method == names.getSlots()) {
        const QString request = requiredArgument(json, "GetSlots");
        instance->getSlots(request);
        // A result emitted inside getSlots is queued rather than delivered on the spot, which lets
        // the id be noted after the call. If the call throws, operationId stays as it was.
        operationId = currentId;
    } else if (method == names.getCertificates()) {
        const QString request = requiredArgument(json, "GetCertificates");
        instance->getCertificates(request);
        operationId = currentId;
    } else if (method == names.generateCsr()) {
        const QString request = requiredArgument(json, "GenerateCsr");
        instance->generateCsr(request);
        operationId = currentId;
    } else if (method == names.createObject()) {
        const QString request = requiredArgument(json, "CreateObject");
        instance->createObject(request);
        operationId = currentId;
    } else if (method == names.terminate()) {
        terminating = true;
        instance->beginTermination();
        answerNow();
    } else if (method == names.bringToFront()) {
        instance->bringToFront();
        answerNow();
    } else if (method == names.setProperty()) {
        QString properties = requiredArgument(json, "SetProperty");
        instance->setProperty(properties);
        answerNow();
    } else if (method == names.getVersion()) {
        answerNow(QStringLiteral("%1 (%2)").arg(QLatin1String(productVersion), QLatin1String(hostTypeName)));
    } else {
        throw AppException(QStringLiteral("Unknown method %1").arg(method), PENVORA_SITE, QString());
    }
}

void NativeMessaging1::onReadyToTerminate()
{
    qInfo() << "Terminating...";
    requestApplicationQuit();
}

// The method name comes from names because currentMethod may belong to a later call by the time
// the result arrives.
void NativeMessaging1::onGenerateCsr(QString error, QString data)
{
    emit sendMessage(answerMethod(error, names.generateCsr(), data, operationId));
}

void NativeMessaging1::onCreateObject(QString error, QString data)
{
    emit sendMessage(answerMethod(error, names.createObject(), data, operationId));
}

void NativeMessaging1::onGetSlots(QString error, QString data)
{
    emit sendMessage(answerMethod(error, names.getSlots(), data, operationId));
}

void NativeMessaging1::onGetCertificates(QString error, QString data)
{
    emit sendMessage(answerMethod(error, names.getCertificates(), data, operationId));
}
