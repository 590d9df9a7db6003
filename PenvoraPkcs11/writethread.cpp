/*
 * Writes replies to standard output as length-prefixed JSON from a thread of its own.
 * addJsonDocument and interrupt hand their changes to run under queueMutex, and queueFilled wakes
 * it. A write error ends the loop and makes the application quit, while a requested interruption
 * ends it without a further quit request.
 */
#include "PenvoraPkcs11/writethread.h"

#include "PenvoraPkcs11/platform/hoststreams.h"
#include "PenvoraPkcs11/quitrequest.h"
#include "core/appexception.h"

#include <QDebug>
#include <QMutexLocker>

WriteThread::WriteThread()
{
    const int error = HostStreams::setOutputBinary();
    if (error != 0)
        throw AppException(
            QStringLiteral("Cannot set STDOUT to binary mode. Function _setmode returned error: %1").arg(error),
            PENVORA_SITE, AppException::defaultGeneralMessage());
    qInfo() << "STDOUT successfully changed to binary mode";
    if (!stdoutFile.open(HostStreams::frameDescriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        qWarning() << "Cannot open STDOUT";
    stdoutStream.setDevice(&stdoutFile);
    // QDataStream writes big-endian by default; here the low byte goes first, so the length 5 is
    // sent as 05 00 00 00.
    stdoutStream.setByteOrder(QDataStream::LittleEndian);
}

WriteThread::~WriteThread()
{
    stdoutFile.close();
}

void WriteThread::addJsonDocument(QJsonDocument doc)
{
    QMutexLocker lock(&queueMutex);
    queue.append(doc);
    queueFilled.wakeOne();
}

void WriteThread::interrupt()
{
    // With the lock held, the wake-up cannot fall between run's check of the flag and its wait,
    // where it would be lost.
    QMutexLocker lock(&queueMutex);
    requestInterruption();
    queueFilled.wakeOne();
}

void WriteThread::writeToStdout(const QJsonDocument& doc)
{
    const QByteArray bytes = doc.toJson(QJsonDocument::Compact);
    if (bytes.size() > maximumMessageSize)
        throw AppException(QStringLiteral("Outgoing JSON message size %1 exceedes maximum allowed size %2")
                               .arg(bytes.size())
                               .arg(maximumMessageSize),
                           PENVORA_SITE, AppException::defaultGeneralMessage());
    if (!stdoutFile.isOpen())
        return;
    stdoutStream << static_cast<quint32>(bytes.size());
    // Raw, because the stream's operator for a QByteArray would add a length of its own.
    stdoutStream.writeRawData(bytes.constData(), static_cast<int>(bytes.size()));
    // flush pushes the frame out of QFile's buffer; otherwise a short reply could sit there while
    // the other side waits.
    if (stdoutStream.status() != QDataStream::Ok || !stdoutFile.flush())
        throw AppException(QStringLiteral("Unable to write JSON message to STDOUT: ") + stdoutFile.errorString(),
                           PENVORA_SITE, AppException::defaultGeneralMessage());
}

void WriteThread::run()
{
    try {
        for (;;) {
            QList<QJsonDocument> batch;
            {
                QMutexLocker lock(&queueMutex);
                // The interruption counts only once the queue is empty, so replies queued before
                // it are still taken up for writing. If it ends the wait with nothing queued,
                // batch stays empty and the next round leaves the loop.
                if (queue.isEmpty()) {
                    if (isInterruptionRequested())
                        break;
                    // Woken by a reply queued or by the interruption.
                    queueFilled.wait(&queueMutex);
                }
                batch.swap(queue);
            }
            // Written without the lock, so the main thread can queue the next reply meanwhile.
            for (const QJsonDocument& doc : std::as_const(batch))
                writeToStdout(doc);
        }
        qInfo() << "Exiting write thread without an exception";
        return;
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("Exiting write thread because of exception: ") + e.getDetails(true);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Exiting write thread because of exception: ")
                                    + QString::fromLocal8Bit(e.what());
    }
    requestApplicationQuit();
}
