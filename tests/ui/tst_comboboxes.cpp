/*
 * Tests two combo boxes with their item delegates, and the overlay that darkens a window, mainly
 * by drawing them into images. ink() scans an image for one exact colour and reports the rows and
 * the leftmost column where it appears, which tells where a line or icon was drawn without
 * comparing whole pictures. For this the style sheet set in initTestCase() gives main lines and
 * sub-lines strong colours of their own, and the tests depend on it staying in place. Delegates
 * are also painted on their own through paintDelegate(), with a palette whose colours differ for
 * each role.
 */
#include "tests/ui/uitestsupport.h"
#include "ui/widgets/customcombobox.h"
#include "ui/widgets/iconcombobox.h"
#include "ui/widgets/overlay.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QWindow>
#include <QtTest>

namespace {

// Lines are told apart by colour: the theme's greys blend into each other at the glyph edges, so
// these tests give the styling values hues that no blend of the other can produce.
const QColor mainColour(200, 0, 200);
const QColor subColour(0, 150, 150);
// The colours must stay equal to mainColour and subColour above. Selected and unselected lines get
// the same colour, so the tests need not know which of the two a box uses.
const QString lineColours = R"(
QLabel[styling="comboboxPlaceholder"], QLabel[styling="comboboxMainSelected"],
QLabel[styling="comboboxMainNotSelected"] { color: rgb(200, 0, 200); }
QLabel[styling="comboboxSubSelected"], QLabel[styling="comboboxSubNotSelected"] { color: rgb(0, 150, 150); }
)";
const QColor iconColour(220, 0, 0);

// A plain fill has no blended edge pixels, so an icon drawn at 16 by 16 shows its exact colour in
// 16 rows.
QIcon solidIcon(const QColor& colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Rows of `image` (from `top` to `bottom`, exclusive) that hold a pixel of exactly `colour`, and the
// leftmost column where it appears.
struct Ink
{
    int rows = 0;
    int firstRow = -1;
    int lastRow = -1;
    // Starts at the largest value so that std::min takes the first match. When nothing is found it
    // stays there, while the row numbers stay -1.
    int leftmost = INT_MAX;
};

// A negative `bottom` means the end of the image: for a height of 50, a `top` of 25 scans rows 25
// to 49. The reported rows count from the top of the image, not from `top`.
Ink ink(const QImage& image, const QColor& colour, int top = 0, int bottom = -1)
{
    Ink found;
    if (bottom < 0)
        bottom = image.height();
    for (int y = top; y < bottom; ++y) {
        bool inRow = false;
        for (int x = 0; x < image.width(); ++x) {
            // Only exact, opaque matches count, so the blended edges of glyphs are left out. Text
            // therefore reports slightly less than its visible extent.
            if (image.pixelColor(x, y).rgb() == colour.rgb() && image.pixelColor(x, y).alpha() == 255) {
                inRow = true;
                found.leftmost = std::min(found.leftmost, x);
            }
        }
        if (inRow) {
            // Counts rows with ink, so blank rows between the first and the last are not included.
            ++found.rows;
            found.lastRow = y;
            if (found.firstRow < 0)
                found.firstRow = y;
        }
    }
    return found;
}

QImage paintDelegate(QStyledItemDelegate& delegate, const QModelIndex& index, QStyle::State state, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.decorationSize = QSize(16, 16);
    // Each role gets its own colour, so a pixel in the result tells which role the delegate
    // painted with.
    option.palette.setColor(QPalette::Window, Qt::white);
    option.palette.setColor(QPalette::Highlight, QColor(0, 0, 200));
    option.palette.setColor(QPalette::HighlightedText, QColor(255, 255, 0));
    option.palette.setColor(QPalette::Text, QColor(0, 120, 0));
    option.state = state;
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

}

class ComboBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lineStylesComeFromTheTheme();
    void closedBoxLines_data();
    void closedBoxLines();
    void placeholderAndClearAll();
    void customPopupIsWideEnough();
    void disabledBoxShowsTheDisabledArrow();
    void customDelegateRows_data();
    void customDelegateRows();
    void iconBoxShowsOnlyTheIconWhenClosed();
    void iconPopupAndRows();
    void overlayCoversItsParentOnce();
    void overlayWithoutParentPaintsNothing();
    void clicksPassThroughTheOverlay();
};

void ComboBoxesTest::initTestCase()
{
    uitest::applyTheme(uitest::lightTheme);
    // The line colours come after the theme, because of two equally specific rules the later one
    // wins.
    qApp->setStyleSheet(qApp->styleSheet() + lineColours);
}

void ComboBoxesTest::lineStylesComeFromTheTheme()
{
    // This test needs the theme's own colours, so it keeps the shared sheet and puts it back right
    // after the grab. A failing check returns from the function, so restoring after the checks
    // could leave the other tests without their line colours.
    const QString sheet = qApp->styleSheet();
    uitest::applyTheme(uitest::lightTheme);
    CustomComboBox box;
    box.resize(360, 50);
    box.addItem("Main line///sub-line");
    const QImage image = box.grab().toImage();
    qApp->setStyleSheet(sheet);
    // The box is 50 high: rows 0 to 24 hold the main line and rows from 25 the sub-line.
    QVERIFY(ink(image, QColor("#4e4e4e"), 0, 25).rows > 0);
    QVERIFY(ink(image, QColor("#8A8A8A"), 25).rows > 0);
}

void ComboBoxesTest::closedBoxLines_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("mainUpper");
    QTest::addColumn<bool>("mainCentred");
    QTest::addColumn<bool>("subLower");
    // The text is split at the first three slashes, which leaves "SoftHSM" and
    // "/usr/lib/softhsm/libsofthsm2.so"; the fourth slash belongs to the path.
    QTest::newRow("store name over module path") << "SoftHSM////usr/lib/softhsm/libsofthsm2.so" << true << false
                                                 << true;
    QTest::newRow("one line is centred") << "Certificates of the user" << false << true << false;
    // The part before the separator is empty here, so the lower line is drawn alone and keeps its
    // place.
    QTest::newRow("leading separator: sub-line only") << "///only the sub-line" << false << false << true;
    QTest::newRow("three parts: icon only") << "a///b///c" << false << false << false;
    // clang-format on
}

void ComboBoxesTest::closedBoxLines()
{
    QFETCH(QString, text);
    QFETCH(bool, mainUpper);
    QFETCH(bool, mainCentred);
    QFETCH(bool, subLower);
    CustomComboBox box;
    box.resize(360, 50);
    box.setIconSize(QSize(16, 16));
    box.addItem(solidIcon(iconColour), text);
    // Has to be announced before the grab, which triggers the warning. Qt Test also fails the row
    // if the announced message does not arrive.
    if (text.split(CustomComboBox::separator).size() == 3)
        QTest::ignoreMessage(QtWarningMsg, "Wrong # of elements in CustomComboBox: 3");
    const QImage image = box.grab().toImage();
    const int half = box.height() / 2;

    const Ink icon = ink(image, iconColour);
    // The icon starts 12 pixels from the left, and 16 rows mean that it is neither scaled nor cut
    // off.
    QCOMPARE(icon.leftmost, 12);
    QCOMPARE(icon.rows, 16);

    const Ink mainInk = ink(image, mainColour);
    const Ink subInk = ink(image, subColour);
    // A centred line crosses the middle and leaves ink in both halves, while a main line above a
    // sub-line stays in the upper one.
    QCOMPARE(ink(image, mainColour, 0, half).rows > 0, mainUpper || mainCentred);
    QCOMPARE(ink(image, mainColour, half).rows > 0, mainCentred);
    QCOMPARE(ink(image, subColour, 0, half).rows, 0);
    QCOMPARE(subInk.rows > 0, subLower);
    if (mainCentred)
        QVERIFY2(std::abs((mainInk.firstRow + mainInk.lastRow) / 2 - half) <= 3, "one line is vertically centred");
    // Text starts at column 36 or later: 12 for the margin, 16 for the icon and 8 for the gap. A
    // line that was not drawn is skipped.
    for (const Ink& line : {mainInk, subInk})
        if (line.rows)
            QVERIFY(line.leftmost >= 12 + 16 + 8);
}

void ComboBoxesTest::placeholderAndClearAll()
{
    CustomComboBox box;
    box.resize(360, 50);
    box.setIconSize(QSize(16, 16));
    box.setPlaceholder(solidIcon(iconColour), "Select a certificate store");
    box.addItem(solidIcon(Qt::blue), "Entry///below");
    // QComboBox selects the first entry added to an empty box, and the placeholder shows only
    // without a selection. The entry's icon is blue, so red pixels can come only from the
    // placeholder.
    box.setCurrentIndex(-1);
    QImage image = box.grab().toImage();
    QCOMPARE(ink(image, iconColour).rows, 16);
    QVERIFY(ink(image, mainColour).rows > 0);

    // Removes the placeholder together with the entries, so the closed box afterwards shows
    // neither its icon nor its text.
    box.clearAll();
    QCOMPARE(box.count(), 0);
    image = box.grab().toImage();
    QCOMPARE(ink(image, iconColour).rows, 0);
    QCOMPARE(ink(image, mainColour).rows, 0);
}

void ComboBoxesTest::customPopupIsWideEnough()
{
    CustomComboBox box;
    box.resize(120, 40);
    box.setIconSize(QSize(20, 20));
    const QString longest = "/opt/vendor/lib/pkcs11/libvendorpkcs11-with-a-long-name.so";
    box.addItem("Vendor///" + longest);
    box.addItem("A considerably long store name");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.showPopup();
    // The two lines of an entry are measured separately: the width is that of the longest single
    // line, plus 20 for the icon and 32 of fixed space. The closed box is only 120 wide and does
    // not limit the popup.
    QCOMPARE(box.view()->minimumWidth(), box.fontMetrics().horizontalAdvance(longest) + 20 + 32);
    QVERIFY(box.view()->width() >= box.view()->minimumWidth());
    box.hidePopup();
}

void ComboBoxesTest::disabledBoxShowsTheDisabledArrow()
{
    CustomComboBox box;
    box.resize(200, 40);
    box.addItem("Entry");
    // The arrow of an enabled box contains this colour and that of a disabled one does not, so its
    // presence tells which arrow was drawn.
    const QColor arrow("#80c6ee");
    QVERIFY(ink(box.grab().toImage(), arrow).rows > 0);
    box.setComboEnabled(false);
    QVERIFY(!box.isEnabled());
    QCOMPARE(ink(box.grab().toImage(), arrow).rows, 0);
    box.setComboEnabled(true);
    QVERIFY(ink(box.grab().toImage(), arrow).rows > 0);
}

void ComboBoxesTest::customDelegateRows_data()
{
    QTest::addColumn<bool>("hovered");
    QTest::newRow("plain row") << false;
    QTest::newRow("row under the mouse") << true;
}

void ComboBoxesTest::customDelegateRows()
{
    QFETCH(bool, hovered);
    ComboBoxItemDelegate delegate(nullptr);
    QStandardItemModel model;
    auto* item = new QStandardItem(solidIcon(iconColour), "Jane Doe///Issued by Test CA, valid until 2030");
    model.appendRow(item);
    const QModelIndex index = model.index(0, 0);

    QStyleOptionViewItem option;
    option.decorationSize = QSize(16, 16);
    const QSize hint = delegate.sizeHint(option, index);
    // The standard delegate gives the height for the current font, so the check holds for any
    // font: a row is 16 pixels higher than a standard one.
    QStyledItemDelegate standard;
    QCOMPARE(hint.height(), standard.sizeHint(option, index).height() + 16);
    // The sub-line is the longer of the two here and decides the width, with 16 for the icon and
    // 32 of fixed space.
    QCOMPARE(hint.width(), option.fontMetrics.horizontalAdvance("Issued by Test CA, valid until 2030") + 16 + 32);

    const QImage image =
        paintDelegate(delegate, index, hovered ? QStyle::State_MouseOver : QStyle::State_None, QSize(400, 48));
    // The top right corner is clear of icon and text, so it shows the row's background.
    QCOMPARE(image.pixelColor(399, 0), hovered ? QColor(0, 0, 200) : QColor(Qt::white));
    QCOMPARE(ink(image, iconColour).leftmost, 12);
    // Under the mouse only the main line changes to the highlight's text colour; the sub-line is
    // expected in its own colour in both rows. Row 24 is the middle of the 48 pixel image.
    const QColor mainPen = hovered ? QColor(255, 255, 0) : mainColour;
    QVERIFY(ink(image, mainPen, 0, 24).rows > 0);
    QCOMPARE(ink(image, mainPen, 24).rows, 0);
    QVERIFY(ink(image, subColour, 24).rows > 0);
    QCOMPARE(ink(image, subColour, 0, 24).rows, 0);
}

void ComboBoxesTest::iconBoxShowsOnlyTheIconWhenClosed()
{
    IconComboBox box;
    box.setIconSize(QSize(16, 16));
    // The display text is empty and the label goes in as the entry's data, so the closed box has
    // only the icon to draw.
    box.addItem(solidIcon(iconColour), QString(), "Fit the page width");
    box.addItem(solidIcon(Qt::blue), QString(), "Whole page");
    box.resize(70, 30);
    const QImage image = box.grab().toImage();
    QCOMPARE(ink(image, iconColour).rows, 16);
    // No text: the only dark pixels of the closed box belong to its frame and arrow.
    QCOMPARE(ink(image, QColor(0, 120, 0)).rows, 0);
}

void ComboBoxesTest::iconPopupAndRows()
{
    IconComboBox box;
    box.setIconSize(QSize(16, 16));
    box.addItem(solidIcon(iconColour), QString(), "Fit the page width");
    box.addItem(solidIcon(Qt::blue), QString(), "Whole page");
    box.resize(70, 30);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.showPopup();
    QCOMPARE(box.view()->minimumWidth(), box.fontMetrics().horizontalAdvance("Fit the page width") + 16 + 28);
    box.hidePopup();

    // The delegate is tested without a box, on a model that holds the label under Qt::UserRole,
    // where addItem() puts an entry's data.
    IconComboBoxDelegate delegate(nullptr);
    QStandardItemModel model;
    auto* item = new QStandardItem(solidIcon(iconColour), QString());
    item->setData("Whole page", Qt::UserRole);
    model.appendRow(item);
    const QModelIndex index = model.index(0, 0);
    QStyleOptionViewItem option;
    option.decorationSize = QSize(16, 16);
    // Width is icon, label and 24 of fixed space; height is the icon plus 16, so 32.
    QCOMPARE(delegate.sizeHint(option, index),
             QSize(16 + option.fontMetrics.horizontalAdvance("Whole page") + 24, 16 + 16));
    // An invalid index has no label, which leaves 16 + 24 = 40 for the width.
    QCOMPARE(delegate.sizeHint(option, QModelIndex()), QSize(16 + 24, 32));

    const QImage image = paintDelegate(delegate, index, QStyle::State_None, QSize(200, 32));
    QCOMPARE(ink(image, iconColour).leftmost, 8);
    // In a row 32 high, the 16 pixel icon is centred at (32 - 16) / 2 = 8.
    QCOMPARE(ink(image, iconColour).firstRow, 8);
    const Ink text = ink(image, QColor(0, 120, 0));
    QVERIFY(text.rows > 0);
    QVERIFY(text.leftmost >= 16 + 16);
}

void ComboBoxesTest::overlayCoversItsParentOnce()
{
    QWidget window;
    window.resize(900, 600);
    Overlay overlay(&window);
    QCOMPARE(overlay.size(), QSize(900, 600));
    QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    // The overlay takes its parent's size when it is created and does not follow later changes, so
    // it stays at 900 by 600.
    window.resize(1000, 700);
    QCOMPARE(overlay.size(), QSize(900, 600));

    const QImage image = overlay.grab().toImage();
    QCOMPARE(image.size(), QSize(900, 600));
    // Two opposite corners and the middle stand for the whole area, which is filled with black at
    // an alpha of 150.
    for (QPoint p : {QPoint(0, 0), QPoint(450, 300), QPoint(899, 599)})
        QCOMPARE(image.pixelColor(p), QColor(0, 0, 0, 150));
}

void ComboBoxesTest::overlayWithoutParentPaintsNothing()
{
    Overlay overlay;
    overlay.resize(50, 40);
    QImage image(50, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // With DrawChildren as the only flag, the widget's own background is left out, so a visible
    // pixel could only come from what the overlay paints.
    overlay.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(qAlpha(image.pixel(x, y)), 0);
}

void ComboBoxesTest::clicksPassThroughTheOverlay()
{
    QWidget window;
    window.resize(300, 200);
    auto* button = new QPushButton("Under", &window);
    button->setGeometry(50, 50, 120, 40);
    auto* overlay = new Overlay(&window);
    window.show();
    overlay->show();
    // The overlay has to lie above the button, or the click would reach the button without passing
    // through anything.
    overlay->raise();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Sent to the native window, so that Qt itself has to find the widget under the point. A click
    // sent straight to the button would skip that search. The point (100, 70) lies inside the
    // button, which covers x 50 to 169 and y 50 to 89.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 70));
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(ComboBoxesTest)
#include "tst_comboboxes.moc"
