/*
 * Checks the images and style sheets built into the program's resources: that they exist, decode,
 * have the expected format and size, and give widgets the expected colours. The image and sheet
 * tests read the resources directly, with paths or names supplied by their data functions. The
 * colour tests apply a theme to the whole application, build a few widgets that are never shown,
 * and read palettes, fonts or rendered pixels; each applies its theme first, so it does not depend
 * on what an earlier row left installed.
 */
#include "tests/ui/uitestsupport.h"

#include <QDialog>
#include <QGraphicsView>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QResource>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Drawings that both themes must provide: themeIcons_data turns each name into one light and one
// dark row, so a name added here needs a file in both.
const QStringList sharedIcons = {"close",
                                 "maximize",
                                 "restore",
                                 "minimalize",
                                 "PVIcon",
                                 "connection",
                                 "ico",
                                 "msgError",
                                 "msgSuccess",
                                 "btnDetails",
                                 "btnSign",
                                 "plus",
                                 "minus",
                                 "next",
                                 "previous",
                                 "shiftLeft",
                                 "shiftRight",
                                 "defaultPageSize",
                                 "fullPageSize",
                                 "widthPageSize",
                                 "nextBig",
                                 "previousBig",
                                 "msgDocUnknown",
                                 "docTypeText",
                                 "docTypeForm",
                                 "docTypeImage",
                                 "docTypeContainer",
                                 "docTypeUnknown",
                                 "dots",
                                 "cmbStore",
                                 "cmbCertificate",
                                 "cmbSelectItem",
                                 "cmbStop",
                                 "info",
                                 "reload",
                                 "scrollUp",
                                 "scrollDown",
                                 "scrollLeft",
                                 "scrollRight",
                                 "dropDown",
                                 "dropDownDisabled",
                                 "btnOk",
                                 "docTypeTextH",
                                 "docTypeFormH",
                                 "docTypeImageH",
                                 "docTypeContainerH",
                                 "docTypeUnknownH"};

// A file that cannot be opened gives an empty array. Two missing files would thus compare equal,
// so a caller that compares results has to rule out the empty case itself.
QByteArray resourceBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Renders the widget off screen and reads one pixel at half its height, x counting from the left
// edge. Widget units and image pixels agree only at a device pixel ratio of 1.
QColor centrePixel(QWidget* widget, int x)
{
    return widget->grab().toImage().pixelColor(x, widget->height() / 2);
}

}

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void themeIcons_data();
    void themeIcons();
    void rasterSizes_data();
    void rasterSizes();
    void applicationIcon();
    void identicalInBothThemes_data();
    void identicalInBothThemes();
    void styleSheets_data();
    void styleSheets();
    void visualSignatureImages_data();
    void visualSignatureImages();
    void labelColours_data();
    void labelColours();
    void buttonColours_data();
    void buttonColours();
    void darkScrollBars();
};

void ResourcesTest::themeIcons_data()
{
    QTest::addColumn<QString>("path");
    for (const QString& name : sharedIcons) {
        QTest::newRow(qPrintable("light " + name)) << uitest::lightTheme + "/" + name;
        QTest::newRow(qPrintable("dark " + name)) << uitest::darkTheme + "/" + name;
    }
    // Required of the dark theme only, whose button sheet is expected to name them in
    // styleSheets_data.
    for (const char* name : {"scrollUpLighter", "scrollDownLighter"})
        QTest::newRow(qPrintable(QString("dark ") + name)) << uitest::darkTheme + "/" + name;
}

void ResourcesTest::themeIcons()
{
    QFETCH(QString, path);
    // The paths have no file suffix, so the reader has to recognise the format from the content.
    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
    // A blank drawing is as useless as a missing one.
    bool drawn = false;
    // Stops at the first pixel that is not fully transparent. An image without an alpha channel
    // passes at its first pixel, since qAlpha gives 255 there.
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    QVERIFY2(drawn, qPrintable(path));
}

void ResourcesTest::rasterSizes_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    // The two logos differ by one pixel in width, so they cannot share a row in the theme loop
    // below.
    QTest::newRow("light logo") << ":/Themes/LightTheme/PVIcon" << QByteArray("png") << QSize(150, 38);
    QTest::newRow("dark logo") << ":/Themes/DarkTheme/PVIcon" << QByteArray("png") << QSize(151, 38);
    for (const QString& theme : {uitest::lightTheme, uitest::darkTheme}) {
        QTest::newRow(qPrintable(theme + "/nextBig")) << theme + "/nextBig" << QByteArray("png") << QSize(150, 150);
        QTest::newRow(qPrintable(theme + "/previousBig"))
            << theme + "/previousBig" << QByteArray("png") << QSize(150, 150);
        QTest::newRow(qPrintable(theme + "/close")) << theme + "/close" << QByteArray("svg") << QSize(24, 24);
    }
    // clang-format on
}

void ResourcesTest::rasterSizes()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QImageReader reader(path);
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.read().size(), size);
}

void ResourcesTest::applicationIcon()
{
    const QString path = ":/Themes/LightTheme/ico";
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 6);
    // Largest first, in the order the images are stored: index 0 must give 256 by 256 and index 5
    // must give 16 by 16.
    const QList<int> sizes = {256, 64, 48, 32, 24, 16};
    for (int i = 0; i < sizes.size(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(sizes[i], sizes[i]));
        QVERIFY(image.hasAlphaChannel());
    }
    const QByteArray bytes = resourceBytes(path);
    // An ICO file starts with a 6-byte header followed by 16-byte directory entries, and an
    // image's offset sits 12 bytes into its entry. For the first image that is byte 18, for the
    // second 6 + 16 + 12 = 34. The values are little-endian on every host, hence the conversion.
    // The loop above has already read six images, so both entries exist by now.
    const quint32 firstOffset = qFromLittleEndian<quint32>(bytes.constData() + 6 + 12);
    QVERIFY2(bytes.mid(firstOffset, 4) == QByteArray("\x89PNG"), "the 256-pixel image is stored as PNG");
    const quint32 secondOffset = qFromLittleEndian<quint32>(bytes.constData() + 6 + 16 + 12);
    // An image not stored as PNG begins with a bitmap header, whose bits-per-pixel field is at
    // offset 14. With 32 bits the 64-pixel image has room for an 8-bit alpha channel.
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + secondOffset + 14), quint16(32));
}

void ResourcesTest::identicalInBothThemes_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"ico", "nextBig", "previousBig", "dropDown"})
        QTest::newRow(name) << QString(name);
}

void ResourcesTest::identicalInBothThemes()
{
    QFETCH(QString, name);
    const QByteArray light = resourceBytes(uitest::lightTheme + "/" + name);
    QVERIFY(!light.isEmpty());
    QCOMPARE(resourceBytes(uitest::darkTheme + "/" + name), light);
}

void ResourcesTest::styleSheets_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    // Images the sheet must mention. A name that starts with a colon is a full resource path,
    // others are looked up under the sheet's own theme. With an empty list only the images found
    // in the sheet are checked.
    QTest::addColumn<QStringList>("names");
    QTest::newRow("light style") << ":/Themes/LightThemeStyle" << QStringList{":/Themes/LightTheme/next"};
    QTest::newRow("dark style") << ":/Themes/DarkThemeStyle" << QStringList{};
    QTest::newRow("light buttons") << ":/Themes/LightThemeButtons"
                                   << QStringList{"scrollUp", "scrollDown", "scrollLeft", "scrollRight", "dropDown",
                                                  "dropDownDisabled"};
    QTest::newRow("dark buttons") << ":/Themes/DarkThemeButtons"
                                  << QStringList{"scrollUp", "scrollDown", "scrollUpLighter", "scrollDownLighter",
                                                 "scrollLeft", "scrollRight", "dropDown", "dropDownDisabled"};
    // clang-format on
}

void ResourcesTest::styleSheets()
{
    QFETCH(QString, path);
    QFETCH(QStringList, names);
    const QString text = uitest::readResource(path);
    QVERIFY(!text.trimmed().isEmpty());
    const QString theme = path.contains("Light") ? uitest::lightTheme : uitest::darkTheme;
    // Every image a sheet names must exist, or the arrow silently disappears.
    static const QRegularExpression url(R"(url\(([^)]+)\))");
    // Each match yields the text between the parentheses: url(:/Themes/LightTheme/next) gives
    // :/Themes/LightTheme/next. A quoted path would keep its quotes and fail the existence check,
    // so the sheets have to write paths unquoted.
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const QString image = it.next().captured(1);
        QVERIFY2(QFile::exists(image), qPrintable(image));
    }
    for (const QString& name : names) {
        const QString image = name.startsWith(':') ? name : theme + "/" + name;
        // The closing parenthesis is part of the search, so scrollUpLighter cannot stand in for
        // scrollUp.
        QVERIFY2(text.contains("url(" + image + ")"), qPrintable(image));
    }
}

void ResourcesTest::visualSignatureImages_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    for (const char* name : {"area.png", "areared.png", "transparent.png"})
        QTest::newRow(name) << QString(name) << 50;
    QTest::newRow("move.png") << "move.png" << 256;
    for (const char* name : {"resize-topleft.png", "resize-topright.png", "resize-bottomleft.png",
                             "resize-bottomright.png"})
        QTest::newRow(name) << QString(name) << 197;
    for (const char* name : {"remove.png", "approve.png", "approveDisabled.png", "next.png", "nextDisabled.png",
                             "eye.png", "eyeDisabled.png", "removeDisabled.png"})
        QTest::newRow(name) << QString(name) << 257;
    // clang-format on
}

void ResourcesTest::visualSignatureImages()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    const QString path = ":/Resources/VisualSignature/" + name;
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.read().size(), QSize(size, size));
    // Concerns how the file is packed, not the picture: QImageReader would decode a compressed
    // resource just as well, so the check has to ask QResource.
    QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
}

void ResourcesTest::labelColours_data()
{
    // clang-format off
    QTest::addColumn<QString>("theme");
    // Value of the dynamic property set on the label; an empty one stands for a plain label, on
    // which the property is not set at all.
    QTest::addColumn<QString>("cascade");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("globalBackground");
    QTest::newRow("light 1") << uitest::lightTheme << "1" << QColor("#4e4e4e") << true << false;
    QTest::newRow("light 3") << uitest::lightTheme << "3" << QColor("#777") << false << false;
    QTest::newRow("light 4") << uitest::lightTheme << "4" << QColor("#4e4e4e") << false << false;
    QTest::newRow("light plain label") << uitest::lightTheme << "" << QColor(109, 111, 113) << false << false;
    QTest::newRow("dark 1") << uitest::darkTheme << "1" << QColor(195, 194, 194) << true << false;
    QTest::newRow("dark 2") << uitest::darkTheme << "2" << QColor(180, 180, 180) << true << false;
    QTest::newRow("dark 4 keeps the label colour")
        << uitest::darkTheme << "4" << QColor(180, 180, 180) << false << false;
    // The frameless dialogs carry global_background; its font rule must not flatten the text levels.
    QTest::newRow("light 1 framed") << uitest::lightTheme << "1" << QColor("#4e4e4e") << true << true;
    QTest::newRow("light 2 framed") << uitest::lightTheme << "2" << QColor("#4e4e4e") << true << true;
    QTest::newRow("light 3 framed") << uitest::lightTheme << "3" << QColor("#777") << false << true;
    QTest::newRow("light plain label framed") << uitest::lightTheme << "" << QColor(109, 111, 113) << false << true;
    QTest::newRow("dark 1 framed") << uitest::darkTheme << "1" << QColor(195, 194, 194) << true << true;
    QTest::newRow("dark 2 framed") << uitest::darkTheme << "2" << QColor(180, 180, 180) << true << true;
    QTest::newRow("dark 3 framed") << uitest::darkTheme << "3" << QColor("#777") << false << true;
    // clang-format on
}

void ResourcesTest::labelColours()
{
    QFETCH(QString, theme);
    QFETCH(QString, cascade);
    QFETCH(QColor, colour);
    QFETCH(bool, bold);
    QFETCH(bool, globalBackground);
    uitest::applyTheme(theme);
    QDialog dialog;
    // Both properties are set before the label is polished, because property selectors are
    // evaluated then; a later change would not restyle the label by itself.
    if (globalBackground)
        dialog.setProperty("global_background", true);
    auto* label = new QLabel("text", &dialog);
    if (!cascade.isEmpty())
        label->setProperty("cascade", cascade);
    // The dialog is never shown, so without this call the label could still have the font and
    // palette from before the sheet was applied.
    label->ensurePolished();
    QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    QCOMPARE(label->font().bold(), bold);
    // Level 1 is the only larger one, 15 pixels against 12, framed or not: a framed row fails if
    // the dialog's font rule overrides it.
    QCOMPARE(label->font().pixelSize(), cascade == "1" ? 15 : 12);
}

void ResourcesTest::buttonColours_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<QColor>("background");
    QTest::newRow("light default") << uitest::lightTheme << true << QColor("#019d49");
    QTest::newRow("dark default") << uitest::darkTheme << true << QColor("#019d49");
    QTest::newRow("light other") << uitest::lightTheme << false << QColor(240, 240, 240);
    QTest::newRow("dark other") << uitest::darkTheme << false << QColor(147, 149, 152);
}

void ResourcesTest::buttonColours()
{
    QFETCH(QString, theme);
    QFETCH(bool, isDefault);
    QFETCH(QColor, background);
    uitest::applyTheme(theme);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* button = new QPushButton("Button", &dialog);
    // The dialog has to stay hidden: when shown, a QDialog without a default button makes an
    // auto-default one the default, and the "other" rows would then get the default colour.
    button->setDefault(isDefault);
    layout->addWidget(button);
    dialog.adjustSize();
    // x = 4 lies inside the left edge and clear of the centred caption, so the sample is
    // background and not text.
    QCOMPARE(centrePixel(button, 4), background);
}

void ResourcesTest::darkScrollBars()
{
    uitest::applyTheme(uitest::darkTheme);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* viewer = new QGraphicsView(&dialog);
    // This name is what sets the two views apart: the second one stays unnamed and shows the
    // general scroll bar colour.
    viewer->setObjectName("graphicsViewer");
    auto* other = new QGraphicsView(&dialog);
    for (QGraphicsView* view : {viewer, other}) {
        // The views hold no scene, so with the default policy there would be no scroll bars to
        // sample.
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setFixedSize(200, 200);
        layout->addWidget(view);
    }
    dialog.adjustSize();
    // Scroll bars are polished while their view is built, before it has a name: installing the
    // sheets again (as a session start does) applies the rules that select on the view's name.
    uitest::applyTheme(uitest::darkTheme);
    const QColor grey(130, 130, 130);
    QCOMPARE(centrePixel(viewer->verticalScrollBar(), 0), grey);
    QCOMPARE(centrePixel(other->verticalScrollBar(), 0), QColor(27, 27, 27));
    // The outer edge of a horizontal bar is its top row, which centrePixel cannot reach because it
    // samples at half height.
    const QImage horizontal = other->horizontalScrollBar()->grab().toImage();
    QCOMPARE(horizontal.pixelColor(horizontal.width() / 2, 0), grey);
}

QTEST_MAIN(ResourcesTest)
#include "tst_resources.moc"
