#pragma once

#include <QByteArray>
#include <QString>

#include <deque>

class QIODevice;

// Frames on a host program's pipes: a 4-byte little-endian signed length, then that many bytes.
namespace PipeFrames {

enum class Step { Frame, NeedMore, BadLength };

// The largest frame body that the host programs take: a page's text beyond it can never be delivered.
constexpr qint64 hostFrameLimit = 536870912;

// Frames for a host's standard input, each the UTF-8 form of one message. The message is kept as it
// came and turned into UTF-8 a piece at a time, as the device takes the pieces: a page's text costs
// no second copy of its size. Each frame is its header, then its body, in the order appended.
class Writer
{
public:
    void append(const QString& message);
    // Hands the device pieces until it holds a few MiB not yet written, or nothing is left.
    void feed(QIODevice& device);
    // Hands the device everything that is left.
    void feedAll(QIODevice& device);
    // The bytes of the frames appended that have not reached the device yet.
    qint64 pendingBytes() const;

private:
    void feedWhile(QIODevice& device, qint64 deviceHolds);

    struct Pending
    {
        QString text;
        qint64 size;
        // Characters of text handed over; -1 while not even the header has been.
        qsizetype sent = -1;
    };
    std::deque<Pending> pending;
    qint64 bytes = 0;
};

// Takes the next whole frame's body from what the device holds. expectedLength keeps the length of a
// header already read (0 when none) between calls, as bytes arrive in pieces. Frames without a body
// are skipped. Throws AppException when the device hands out fewer bytes than it reported available.
Step read(QIODevice& device, qint64& expectedLength, QByteArray& body);

}
