/*
 * Renders the message box, the title bar and the combo boxes in the light and the dark theme and
 * saves each as a PNG. The error box blocks its caller, so a zero timer queued beforehand opens
 * the details, takes the pictures and measurements, and clicks OK; the checks run after the call
 * has returned. Some layout rules are verified along the way, such as matching backgrounds and
 * whole lines of text. All pictures go through save, which uses the folder chosen in initTestCase.
 */
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/msgbox.h"
#include "ui/shadowmargin.h"
#include "ui/widgets/customcombobox.h"
#include "ui/widgets/overlay.h"
#include "ui/widgets/titlebar.h"

#include <QDir>
#include <QVBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <cstdio>

// Saves pictures of the message box, the title bar and the combo boxes for a person to look at; the file names are
// printed.
class MsgBoxScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errorWithDetails_data();
    void errorWithDetails();
    void comboBoxes_data();
    void comboBoxes();

private:
    QString save(const QPixmap& picture, const QString& name);
    QDir dir;
};

void MsgBoxScreens::initTestCase()
{
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    // Without the environment variable the pictures land in the current directory.
    dir.setPath(qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath()));
    // Creates the folder itself with any missing parents, and succeeds if it is already there.
    QVERIFY(dir.mkpath("."));
}

// Returns the path written, or an empty string if saving failed; callers check for that.
QString MsgBoxScreens::save(const QPixmap& picture, const QString& name)
{
    const QString path = dir.filePath(name);
    if (!picture.save(path))
        return {};
    std::printf("screenshot: %s\n", qPrintable(path));
    // Flushed at once so that the path is not held back in the buffer when the output goes to a
    // pipe.
    std::fflush(stdout);
    return path;
}

void MsgBoxScreens::errorWithDetails_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << uitest::lightTheme;
    QTest::newRow("dark") << uitest::darkTheme;
}

void MsgBoxScreens::errorWithDetails()
{
    QFETCH(QString, theme);
    uitest::applyTheme(theme);
    const QString suffix = theme == uitest::lightTheme ? "light" : "dark";

    // Filled in by the timer's lambda through references. They stay valid because
    // showErrorWithDetail returns only after the box has closed.
    QPixmap picture;
    QPixmap end;
    QColor barGround;
    QColor textGround;
    int viewHeight = 0;
    QRect lowest;
    int boxHeight = 0;
    int frameBottom = 0;
    bool translucent = true;
    QTimer::singleShot(0, this, [&] {
        MsgBox* box = MsgBox::_msgBoxInstances.value(0);
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QTest::mouseClick(box->findChild<QPushButton*>("btnDetails"), Qt::LeftButton);
        auto* details = box->findChild<QTextEdit*>("teDetails");
        // The pane grows in steps, and a picture taken before it reaches 160 would show it half
        // open.
        QTRY_COMPARE(details->height(), 160);
        picture = box->grab();
        boxHeight = box->height();
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the height at
        // which the frame ends.
        frameBottom = box->findChild<QWidget*>("frame")->geometry().bottom() + 1;
        translucent = ShadowMargin::isTranslucent(box);
        const QScrollBar* bar = details->verticalScrollBar();
        const QImage area = details->grab().toImage();
        // Three pixels below the top of the scroll bar, in the coordinates of the text area. Both
        // colours are taken from this row, so only the column differs.
        const int row = bar->mapTo(details, QPoint(0, 3)).y();
        barGround = area.pixelColor(bar->mapTo(details, QPoint(bar->width() / 2, 0)).x(), row);
        // Two pixels in from the left edge of the viewport, to hit the background and not a
        // letter.
        textGround = area.pixelColor(details->viewport()->mapTo(details, QPoint(2, 0)).x(), row);
        viewHeight = details->viewport()->height();
        // Takes the text line found at the bottom row of the viewport, which is the one that could
        // be cut off.
        lowest = details->cursorRect(details->cursorForPosition(QPoint(2, viewHeight - 1)));
        // Scrolled to the end for the second picture, after the measurements that belong to the
        // unscrolled view.
        details->verticalScrollBar()->setValue(details->verticalScrollBar()->maximum());
        end = box->grab();
        box->findChild<QPushButton*>("btnOK")->click();
    });
    QString details;
    // Twelve lines are meant to overflow the pane, so that the scroll bar has something to scroll.
    for (int i = 1; i <= 12; ++i)
        details += QString("Unable to sign the document: step %1 failed in Pkcs11Library::signHash\n").arg(i);
    MsgBox::showErrorWithDetail(nullptr, "Tarnwick Penvora",
                                "The token refused the signature. Check that it is connected and try again.", details);
    QVERIFY(!picture.isNull());
    QVERIFY(!save(picture, "msgbox-error-details-" + suffix + ".png").isEmpty());
    QVERIFY(!save(end, "msgbox-error-details-end-" + suffix + ".png").isEmpty());
    // Where the box is opaque (no compositing manager) it ends with its frame: no band below it.
    if (!translucent)
        QCOMPARE(boxHeight, frameBottom);
    // The scroll bar stands on the text area's own background, not beside it.
    QCOMPARE(barGround, textGround);
    // The lowest line in view is shown whole; at most a sliver of the next one shows.
    QVERIFY2(lowest.bottom() < viewHeight || viewHeight - lowest.top() <= 2,
             qPrintable(
                 QStringLiteral("line %1..%2 in a view of %3").arg(lowest.top()).arg(lowest.bottom()).arg(viewHeight)));

    // The title bar is never shown; grab() renders it off screen at the size given here.
    TitleBar bar;
    bar.setPipeOwner1Text("Tarnwick Penvora");
    bar.setPipeOwner2Text("portal.example.test");
    bar.resize(700, 48);
    QVERIFY(!save(bar.grab(), "titlebar-" + suffix + ".png").isEmpty());
}

void MsgBoxScreens::comboBoxes_data()
{
    // Same two theme rows as for the error box.
    errorWithDetails_data();
}

void MsgBoxScreens::comboBoxes()
{
    QFETCH(QString, theme);
    uitest::applyTheme(theme);
    const QString suffix = theme == uitest::lightTheme ? "light" : "dark";
    QWidget panel;
    panel.setProperty("global_background", true);
    auto* layout = new QVBoxLayout(&panel);
    auto* stores = new CustomComboBox(&panel);
    stores->setIconSize(QSize(24, 24));
    stores->addItem(QIcon(theme + "/cmbStore"), "SoftHSM token////usr/lib/softhsm/libsofthsm2.so");
    auto* placeholder = new CustomComboBox(&panel);
    placeholder->setIconSize(QSize(24, 24));
    placeholder->setPlaceholder(QIcon(theme + "/cmbSelectItem"), "Select a certificate");
    placeholder->addItem(QIcon(theme + "/cmbCertificate"), "Jane Doe///Test CA, valid until 2030");
    // Clears the selection, so that the placeholder is drawn even though the list has an item.
    placeholder->setCurrentIndex(-1);
    for (CustomComboBox* box : {stores, placeholder}) {
        box->setMinimumHeight(48);
        layout->addWidget(box);
    }
    panel.resize(420, 130);
    panel.show();
    // The panel has to be on screen and laid out before it is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(!save(panel.grab(), "comboboxes-" + suffix + ".png").isEmpty());
    // Made after the first picture, so that one shows the panel without the overlay and the next
    // one with it.
    Overlay overlay(&panel);
    overlay.show();
    QVERIFY(!save(panel.grab(), "comboboxes-overlay-" + suffix + ".png").isEmpty());
}

QTEST_MAIN(MsgBoxScreens)
#include "tst_msgboxscreens.moc"
