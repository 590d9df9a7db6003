/*
 * Tells the machine type of a module by reading its header bytes, without loading it. The first 64
 * bytes decide between a PE and an ELF image, and one reader for each format reports the type in
 * Windows terms. On a result other than Read the caller's machine value is left untouched.
 */
#include "core/platform/moduleimage.h"

#include <QFile>

namespace platform {

namespace {

// The quint8 casts keep a byte above 0x7f from being sign-extended: the bytes 64 86 give 0x8664.
quint16 le16(const QByteArray& bytes, qsizetype at)
{
    return quint16(quint8(bytes[at])) | quint16(quint8(bytes[at + 1])) << 8;
}

quint32 le32(const QByteArray& bytes, qsizetype at)
{
    return quint32(le16(bytes, at)) | quint32(le16(bytes, at + 2)) << 16;
}

ImageRead readPe(QFile& file, const QByteArray& start, quint16* machine)
{
    constexpr qsizetype newHeaderOffset = 0x3c;
    // The offset field ends at 0x3c + 4 = 64, exactly what the caller has read.
    if (start.size() < newHeaderOffset + 4)
        return ImageRead::NoHeader;
    const quint32 at = le32(start, newHeaderOffset);
    if (!file.seek(at))
        return ImageRead::NoHeader;
    // An offset beyond the end of the file shows up here as a short read. Six bytes cover the
    // signature and the machine field.
    const QByteArray header = file.read(6);
    if (header.size() < 6 || !header.startsWith(QByteArray("PE\0\0", 4)))
        return ImageRead::NoHeader;
    *machine = le16(header, 4);
    return ImageRead::Read;
}

ImageRead readElf(const QByteArray& start, quint16* machine)
{
    constexpr qsizetype machineOffset = 18;
    if (start.size() < machineOffset + 2)
        return ImageRead::NoHeader;
    const char elfClass = start[4];
    const char encoding = start[5];
    if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
        return ImageRead::NoHeader;
    // ELF states its own byte order: 62 is stored as 3e 00 with encoding 1 and as 00 3e with
    // encoding 2.
    const quint16 raw = encoding == 1 ? le16(start, machineOffset)
                                      : quint16(quint8(start[machineOffset])) << 8 | quint8(start[machineOffset + 1]);
    constexpr quint16 em386 = 3, emIa64 = 50, emX8664 = 62, emAarch64 = 183;
    const bool wide = elfClass == 2;
    switch (raw) {
    case em386:
        *machine = machineI386;
        break;
    // A 32-bit class image for x86-64 or IA-64 is not one that a 64-bit process loads.
    case emX8664:
        *machine = wide ? machineAmd64 : 0;
        break;
    case emIa64:
        *machine = wide ? machineIa64 : 0;
        break;
    case emAarch64:
        *machine = machineArm64;
        break;
    // An unlisted machine still counts as Read, with 0 as its type.
    default:
        *machine = 0;
        break;
    }
    return ImageRead::Read;
}

}

ImageRead readImageMachine(const QString& path, quint16* machine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ImageRead::NotMapped;
    const QByteArray start = file.read(64);
    if (start.startsWith("MZ"))
        return readPe(file, start, machine);
    if (start.startsWith("\x7f"
                         "ELF"))
        return readElf(start, machine);
    return ImageRead::NotMapped;
}

}
