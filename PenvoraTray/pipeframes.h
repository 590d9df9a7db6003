#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Frames on a host program's pipes: a 4-byte little-endian signed length, then that many bytes.
namespace PipeFrames {

enum class Step { Frame, NeedMore, BadLength };

// The largest frame body that the host programs take: a page's text beyond it can never be delivered.
constexpr qint64 hostFrameLimit = 536870912;

// Writes the UTF-8 form of the message as one frame: the header, then the body.
void write(QIODevice& device, const QString& message);

// Takes the next whole frame's body from what the device holds. expectedLength keeps the length of a
// header already read (0 when none) between calls, as bytes arrive in pieces. Frames without a body
// are skipped. Throws AppException when the device hands out fewer bytes than it reported available.
Step read(QIODevice& device, qint64& expectedLength, QByteArray& body);

}
