// Build tool: renders the bundle's SVG drawings to the PNG and ICO files the resources name.
//   rasterize png IN.svg OUT.png WIDTH HEIGHT
//   rasterize ico IN.svg OUT.ico
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// Returns a null image for an unreadable drawing, and also for a zero width or height, which is
// what toInt yields in main for text that is no number.
QImage render(const QString& svgPath, int width, int height)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

// Writes the lowest byte first whatever the byte order of the host: 0x1234 in two bytes becomes 34
// 12.
void appendLe(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// 32-bit bottom-up bitmap with an all-clear AND mask, as icon entries below 256 pixels are stored.
QByteArray dibEntry(const QImage& image)
{
    // The image must be square, as its width stands for both sides.
    const int size = image.width();
    // One mask bit per pixel, each row padded to a multiple of 32 bits: 48 pixels give 79 / 32 = 2
    // words, or 8 bytes.
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray out;
    appendLe(out, 40, 4);
    appendLe(out, size, 4);
    // The height counts the colour rows and the mask rows together, so a 16-pixel icon states 32.
    appendLe(out, size * 2, 4);
    appendLe(out, 1, 2);
    appendLe(out, 32, 2);
    appendLe(out, 0, 4);
    appendLe(out, size * size * 4 + maskStride * size, 4);
    out.append(QByteArray(16, '\0'));
    for (int y = size - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            appendLe(out, line[x], 4);
    }
    out.append(QByteArray(maskStride * size, '\0'));
    return out;
}

QByteArray pngEntry(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

bool writeIco(const QString& svgPath, const QString& outPath)
{
    const int sizes[] = {256, 64, 48, 32, 24, 16};
    QList<QByteArray> entries;
    for (int size : sizes) {
        const QImage image = render(svgPath, size, size);
        // One failed size ends the run before the output file is opened, so an existing icon is
        // not overwritten.
        if (image.isNull())
            return false;
        entries.append(size == 256 ? pngEntry(image) : dibEntry(image));
    }
    QByteArray out;
    appendLe(out, 0, 2);
    appendLe(out, 1, 2);
    appendLe(out, entries.size(), 2);
    // Image data starts after the 6-byte header and one 16-byte directory entry per size: 6 + 16 *
    // 6 = 102. Each further offset adds the length of the entry before it, so the data must be
    // appended in the same order.
    quint32 offset = 6 + 16 * entries.size();
    for (int i = 0; i < entries.size(); ++i) {
        // The side has a single byte, which 256 does not fit; the icon format writes it as 0.
        out.append(char(sizes[i] == 256 ? 0 : sizes[i]));
        out.append(char(sizes[i] == 256 ? 0 : sizes[i]));
        appendLe(out, 0, 2);
        appendLe(out, 1, 2);
        appendLe(out, 32, 2);
        appendLe(out, entries[i].size(), 4);
        appendLe(out, offset, 4);
        offset += entries[i].size();
    }
    for (const QByteArray& entry : entries)
        out.append(entry);
    QFile file(outPath);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

}

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    // The count includes the program name.
    if (args.size() == 6 && args[1] == QLatin1String("png")) {
        const QImage image = render(args[2], args[4].toInt(), args[5].toInt());
        ok = !image.isNull() && image.save(args[3], "PNG");
    } else if (args.size() == 4 && args[1] == QLatin1String("ico")) {
        ok = writeIco(args[2], args[3]);
    }
    if (!ok)
        std::fprintf(stderr, "rasterize: failed: %s\n", qPrintable(args.join(QLatin1Char(' '))));
    return ok ? 0 : 1;
}
