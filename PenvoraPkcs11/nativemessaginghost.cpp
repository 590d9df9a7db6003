/*
 * Connects the read thread, the protocol adapter and the write thread. A message arrives in
 * processMessage through a queued signal and goes to the adapter, whose sendMessage puts the reply
 * into the write thread's queue. The first message creates the adapter and must be a
 * CreateInstance call of the supported version and host type; otherwise the host logs the reason
 * and quits without a reply.
 */
#include "PenvoraPkcs11/nativemessaginghost.h"

#include "PenvoraPkcs11/Protocol1/nativemessaging1.h"
#include "PenvoraPkcs11/quitrequest.h"
#include "PenvoraPkcs11/readthread.h"
#include "PenvoraPkcs11/writethread.h"
#include "core/appexception.h"
#include "core/logger.h"
#include "ui/qttranslation.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

constexpr int threadWaitMs = 1000;
const char* const catalogue = "./Penvora_en";

// The last resort for a thread that outlived its timed wait. terminate may take effect later, so
// the wait without a limit makes sure the thread has ended before its object is deleted.
void stopThread(QThread* thread, const char* stillRunning)
{
    if (thread == nullptr || thread->isFinished())
        return;
    qInfo() << stillRunning;
    thread->terminate();
    thread->wait();
}

}

// QApplication keeps the reference to argc, so the variable must outlive this object; main's own
// parameter does.
NativeMessagingHost::NativeMessagingHost(int& argc, char** argv) : QApplication(argc, argv)
{
    qInfo() << "Initializing NativeMessagingHost";
}

NativeMessagingHost::~NativeMessagingHost()
{
    qInfo() << "Destroying NativeMessagingHost";
    qInfo() << "Requesting the interruption of the threads";
    // Both threads are interrupted before either is waited for, so they wind down side by side.
    // The timed waits take at most 1000 ms each, 2 seconds together. The pointers are null when
    // the host ends before startThreads.
    if (readThread != nullptr)
        readThread->interrupt();
    if (writeThread != nullptr)
        writeThread->interrupt();
    qInfo() << "Waiting for threads to finish execution";
    if (readThread != nullptr)
        readThread->wait(threadWaitMs);
    if (writeThread != nullptr)
        writeThread->wait(threadWaitMs);
    stopThread(readThread, "Read thread is still running");
    stopThread(writeThread, "Write thread is still running");
    delete adapter;
    adapter = nullptr;
    delete readThread;
    readThread = nullptr;
    delete writeThread;
    writeThread = nullptr;
}

bool NativeMessagingHost::initDefaultLanguage()
{
    if (!translator.load(QLatin1String(catalogue))) {
        qWarning().noquote() << QStringLiteral("Unable to load translation file ") + QLatin1String(catalogue);
        return false;
    }
    if (!installTranslator(&translator)) {
        qWarning() << "Unable to install translator";
        return false;
    }
    installQtTranslation(QStringLiteral("en"));
    return true;
}

void NativeMessagingHost::startThreads()
{
    try {
        readThread = new ReadThread();
        // Emitted in the read thread while this object lives in the main thread, so the call is
        // queued and waits for the event loop, which main enters after startThreads.
        connect(readThread, &ReadThread::processMessage, this, &NativeMessagingHost::processMessage);
        readThread->start(QThread::InheritPriority);
        writeThread = new WriteThread();
        writeThread->start(QThread::InheritPriority);
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("Unable to start Threads: ") + e.getDetails(true);
        requestApplicationQuit();
    }
}

void NativeMessagingHost::processMessage(QJsonObject jsonObj)
{
    if (adapter != nullptr) {
        adapter->processMessage(jsonObj);
        return;
    }
    try {
        acceptFirstMessage(jsonObj);
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("Unable to initialize NativeMessagingAdapter: ") + e.getDetails(true);
        requestApplicationQuit();
        return;
    }
    // The first message goes on to the adapter as well, which creates the instance and answers the
    // call.
    adapter->processMessage(jsonObj);
}

void NativeMessagingHost::acceptFirstMessage(QJsonObject& jsonObj)
{
    // "PenvoraPkcs11.1.0.0.qt.QES.CreateInstance" yields version "1.0.0" and host type "qt". Other
    // values such as "2.0.0" match too, so that the checks below can name what was refused.
    static const QRegularExpression firstMethod(
        QStringLiteral("^PenvoraPkcs11\\.(\\d+\\.\\d+\\.\\d+)\\.(\\w+)\\.QES\\.CreateInstance$"));
    if (jsonObj.isEmpty())
        throw AppException(QStringLiteral("Received empty JSON message"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    const QJsonValue method = jsonObj.value(QLatin1String("method"));
    if (!method.isString())
        throw AppException(QStringLiteral("Received JSON message does not specify NM method"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    const QRegularExpressionMatch match = firstMethod.match(method.toString());
    if (!match.hasMatch())
        throw AppException(QStringLiteral("Invalid NM method: %1").arg(Logger::limitedText(method.toString())),
                           PENVORA_SITE, AppException::defaultGeneralMessage());
    const QString version = match.captured(1);
    const QString hostType = match.captured(2);
    if (version != QLatin1String("1.0.0"))
        throw AppException(QStringLiteral("Unsupported NM version: %1").arg(version), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    if (hostType != QLatin1String("qt"))
        throw AppException(QStringLiteral("Invalid NM host type: %1").arg(hostType), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    adapter = new NativeMessaging1(version, hostType);
    connect(adapter, &NativeMessagingAdapter::sendMessage, writeThread, &WriteThread::addJsonDocument);
}
