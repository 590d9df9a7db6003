#include "PenvoraTray/pipeframes.h"
#include "core/appexception.h"
#include "core/logger.h"

#include <QIODevice>
#include <QtEndian>

#include <limits>

namespace PipeFrames {

namespace {

const int kHeaderSize = 4;
// Each piece: at most this many characters, at most three times as many bytes.
const qsizetype kPieceCharacters = 1 << 20;
// Below this the device is given the next piece.
const qint64 kDeviceHolds = 4 << 20;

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

void Writer::append(const QString& message)
{
    const qint64 size = Logger::utf8Size(message);
    pending.push_back({message, size});
    bytes += kHeaderSize + size;
}

void Writer::feed(QIODevice& device)
{
    feedWhile(device, kDeviceHolds);
}

void Writer::feedAll(QIODevice& device)
{
    feedWhile(device, std::numeric_limits<qint64>::max());
}

qint64 Writer::pendingBytes() const
{
    return bytes;
}

// The header and the body as separate writes; a piece never ends between the two halves of a
// surrogate pair, so the pieces together are exactly the UTF-8 form of the whole text.
void Writer::feedWhile(QIODevice& device, qint64 deviceHolds)
{
    while (!pending.empty() && device.bytesToWrite() < deviceHolds) {
        Pending& frame = pending.front();
        if (frame.sent < 0) {
            uchar header[kHeaderSize];
            qToLittleEndian<qint32>(static_cast<qint32>(frame.size), header);
            device.write(reinterpret_cast<const char*>(header), kHeaderSize);
            bytes -= kHeaderSize;
            frame.sent = 0;
        }
        const QStringView rest = QStringView(frame.text).mid(frame.sent);
        qsizetype count = qMin(rest.size(), kPieceCharacters);
        if (count < rest.size() && rest[count - 1].isHighSurrogate())
            ++count;
        if (count > 0) {
            const QByteArray piece = rest.left(count).toUtf8();
            device.write(piece);
            bytes -= piece.size();
            frame.sent += count;
        }
        if (frame.sent == frame.text.size())
            pending.pop_front();
    }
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
