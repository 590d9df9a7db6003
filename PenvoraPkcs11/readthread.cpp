/*
 * Reads length-prefixed JSON messages from standard input in a thread of its own. For each message
 * run takes a 4-byte length and then that many bytes through getBytes, parses them and emits the
 * object by processMessage. The loop has no normal end: end of input, an interruption, an
 * oversized length or bad JSON comes out as an exception, after which run asks the application to
 * quit.
 */
#include "PenvoraPkcs11/readthread.h"

#include "PenvoraPkcs11/platform/hoststreams.h"
#include "PenvoraPkcs11/quitrequest.h"
#include "core/appexception.h"

#include <QDebug>
#include <QtEndian>

QString systemErrorText(int code)
{
    if (code == 0)
        return QString();
    return QString::fromStdString(HostStreams::systemErrorText(code));
}

quint32 bytesLeft()
{
    std::uint32_t count = 0;
    int errorCode = 0;
    if (!HostStreams::bytesWaiting(count, errorCode))
        throw AppException(
            QStringLiteral("Error getting bytes left: %1 %2").arg(errorCode).arg(systemErrorText(errorCode)),
            PENVORA_SITE, AppException::defaultGeneralMessage());
    return count;
}

ReadThread::ReadThread()
{
    const int error = HostStreams::setInputBinary();
    if (error != 0)
        throw AppException(
            QStringLiteral("Cannot set 'stdin' to binary mode. _setmode returned error number: %1").arg(error),
            PENVORA_SITE, AppException::defaultGeneralMessage());
    qInfo() << "'stdin' successfully changed to binary mode";
}

QByteArray ReadThread::getBytes(int count)
{
    // The buffer grows with what arrives, so a header alone cannot make the host allocate its length.
    QByteArray buffer;
    // Each round takes what is there, up to what is still missing: for 100 bytes with 30 waiting
    // it reads 30 and then asks for 70.
    while (buffer.size() < count) {
        const quint32 available = bytesLeft();
        if (available == 0) {
            // Looked at only when no input is waiting, so bytes that have already arrived are read
            // first.
            if (isInterruptionRequested())
                throw AppException(QStringLiteral("Interruption of ReadThread is requested."), PENVORA_SITE,
                                   AppException::defaultGeneralMessage());
            // Woken by input, the writer's hang-up or the interruption.
            HostStreams::waitForInput();
            continue;
        }
        const qsizetype received = buffer.size();
        const qsizetype chunk = qMin<qsizetype>(count - received, available);
        buffer.resize(received + chunk);
        const long long got = HostStreams::readInput(buffer.data() + received, static_cast<std::uint32_t>(chunk));
        if (got == 0)
            throw AppException(QStringLiteral("End of file reached."), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
        // Cut back to what was really read. A failed read returns -1 and adds nothing, and the
        // next round starts with a new query.
        buffer.resize(received + qMax(got, 0LL));
    }
    return buffer;
}

void ReadThread::interrupt()
{
    // The flag is set first, so the thread finds it when the wake-up ends its wait.
    requestInterruption();
    HostStreams::wakeInputWait();
}

quint32 ReadThread::readMessageLength()
{
    const QByteArray header = getBytes(4);
    // The least significant byte comes first: 05 00 00 00 is 5.
    return qFromLittleEndian<quint32>(header.constData());
}

QByteArray ReadThread::readMessageFromStdin()
{
    const quint32 length = readMessageLength();
    // Checked before the body is read; the limit also fits an int, which the cast below relies on.
    if (length > maximumMessageSize)
        throw AppException(QStringLiteral("Incoming JSON message size %1 exceedes maximum allowed size %2")
                               .arg(length)
                               .arg(maximumMessageSize),
                           PENVORA_SITE, AppException::defaultGeneralMessage());
    return getBytes(static_cast<int>(length));
}

QJsonDocument ReadThread::readFromStdin()
{
    // A message of length 0 fails here too, as empty text is no JSON. An array parses, but
    // object() in run turns it into an empty object.
    const QJsonDocument document = QJsonDocument::fromJson(readMessageFromStdin());
    if (document.isNull())
        throw AppException(QStringLiteral("Unable to process received data as JSON message."), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    return document;
}

void ReadThread::run()
{
    try {
        for (;;)
            emit processMessage(readFromStdin().object());
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("Exiting read thread because of exception: ") + e.getDetails(true);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Exiting read thread because of exception: ")
                                    + QString::fromLocal8Bit(e.what());
    }
    requestApplicationQuit();
}
