#include "PenvoraTray/envelopefields.h"
#include "PenvoraTray/nativemessages.h"
#include "PenvoraTray/pipeframes.h"
#include "core/appexception.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

struct Frames
{
    QList<QByteArray> bodies;
    bool badLength = false;
};

// The frames of a host's output stream, handed to the reader in pieces of the given size.
Frames readInPieces(const QByteArray& stream, int pieceSize)
{
    QByteArray pipe;
    QBuffer buffer(&pipe);
    buffer.open(QIODevice::ReadWrite);
    Frames frames;
    qint64 expectedLength = 0;
    qint64 readPos = 0;
    for (int fed = 0; fed < stream.size() && !frames.badLength; fed += pieceSize) {
        buffer.seek(pipe.size());
        buffer.write(stream.mid(fed, pieceSize));
        buffer.seek(readPos);
        for (;;) {
            QByteArray body;
            const PipeFrames::Step step = PipeFrames::read(buffer, expectedLength, body);
            if (step == PipeFrames::Step::Frame) {
                frames.bodies.append(body);
                continue;
            }
            frames.badLength = step == PipeFrames::Step::BadLength;
            break;
        }
        readPos = buffer.pos();
    }
    return frames;
}

// Whatever namespace a page names, the tray's own messages stay JSON objects of that namespace.
void checkEnvelope(const QByteArray& text)
{
    // The tray reads the envelope's fields itself; Qt's JSON reader must agree with it on every text.
    const QString message = QString::fromUtf8(text);
    const QJsonObject qt = QJsonDocument::fromJson(message.toUtf8()).object();
    const EnvelopeFields fields = EnvelopeFields::read(message);
    if (fields.method != qt.value(QLatin1String("method")).toString()
        || fields.id != qt.value(QLatin1String("id")).toString())
        std::abort();
    NativeMessages messages;
    messages.setNamespace(QString::fromUtf8(text));
    messages.isCheckContext(QString::fromUtf8(text));
    const QString id = messages.messageId(QString::fromUtf8(text));
    for (const QString& reply :
         {messages.checkContextReply(id, QStringLiteral("Bad context!")), messages.disposeInstanceMessage()}) {
        const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
        if (!object.value(QLatin1String("method")).toString().startsWith(messages.qualifiedName(QString())))
            std::abort();
    }
}

}

// One stream of a host's standard output: however it is cut into pieces, the same frames come out;
// each frame, read as a page's text, goes through the envelope.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    Q_UNUSED(previous)
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    const Frames whole = readInPieces(stream, qMax(1, stream.size()));
    for (const int pieceSize : {1, 3, 7}) {
        const Frames pieces = readInPieces(stream, pieceSize);
        if (pieces.bodies != whole.bodies || pieces.badLength != whole.badLength)
            std::abort();
    }
    for (const QByteArray& body : whole.bodies)
        checkEnvelope(body);
    checkEnvelope(stream);
    return 0;
}
