#include "PenvoraTray/pipeframes.h"
#include "core/appexception.h"

#include <QIODevice>
#include <QtEndian>

namespace PipeFrames {

namespace {

const int kHeaderSize = 4;

QByteArray readExactly(QIODevice& device, qint64 count)
{
    const QByteArray bytes = device.read(count);
    if (bytes.size() != count)
        throw AppException(
            QStringLiteral("Expected %1 bytes from STDOUT but received %2 bytes").arg(count).arg(bytes.size()),
            PENVORA_SITE, AppException::defaultGeneralMessage());
    return bytes;
}

}

void write(QIODevice& device, const QString& message)
{
    const QByteArray body = message.toUtf8();
    uchar header[kHeaderSize];
    qToLittleEndian<qint32>(static_cast<qint32>(body.size()), header);
    device.write(reinterpret_cast<const char*>(header), kHeaderSize);
    device.write(body);
}

Step read(QIODevice& device, qint64& expectedLength, QByteArray& body)
{
    while (device.bytesAvailable() > 0) {
        if (expectedLength == 0) {
            if (device.bytesAvailable() < kHeaderSize)
                return Step::NeedMore;
            expectedLength = qFromLittleEndian<qint32>(readExactly(device, kHeaderSize).constData());
            if (expectedLength < 0) {
                expectedLength = 0;
                return Step::BadLength;
            }
            continue;
        }
        if (device.bytesAvailable() < expectedLength)
            return Step::NeedMore;
        body = readExactly(device, expectedLength);
        expectedLength = 0;
        return Step::Frame;
    }
    return Step::NeedMore;
}

}
