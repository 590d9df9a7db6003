/*
 * Opens the dialogs over a plain window in the light and the dark theme and grabs them as pixmaps.
 * The wait dialog opens without blocking, so its test simply continues. The close question and the
 * PIN form block their caller, so their pictures are taken in a callback that is arranged
 * beforehand and also closes the dialog. save() writes the results into the folder chosen in
 * initTestCase(). Apart from checking that the dialogs lie on the screen, the tests do not judge
 * how they look.
 */
#include "tests/support/testsupport.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/pintestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/closedialog.h"
#include "ui/waitdialog.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include <cstdio>

namespace {

// A stand-in for the signing window: a plain area that the dialogs centre on and darken.
class Backdrop : public QWidget
{
public:
    Backdrop()
    {
        setProperty("global_background", true);
        resize(720, 420);
    }
    // Returns the current size, so a dialog that centres by its parent's size hint lands in the
    // middle of the visible area.
    QSize sizeHint() const override { return size(); }
};

// The window with the dialog drawn where it stands over it.
QPixmap over(QWidget& window, QWidget& dialog)
{
    // grab() includes child widgets such as the overlay, but the dialog is a window of its own and
    // has to be painted on top. Both positions are screen coordinates: a window at (100, 50) and a
    // dialog at (310, 190) put it at (210, 140).
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    painter.drawPixmap(dialog.pos() - window.pos(), dialog.grab());
    return picture;
}

}

// Saves pictures of the wait dialog and the close question for a person to look at; the file
// names are printed.
class DialogScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dialogs_data();
    void waitDialog();
    // Qt Test finds the rows by the test's name with "_data" added, so each test needs its own
    // function even though the rows are shared.
    void waitDialog_data() { dialogs_data(); }
    void closeDialog();
    void closeDialog_data() { dialogs_data(); }
    void pinForm();
    void pinForm_data();

private:
    void save(const QPixmap& picture, const QString& name);
    // Any theme other than the light one is named "dark", so a third theme would overwrite the
    // dark pictures.
    static QString suffix(const QString& theme) { return theme == uitest::lightTheme ? "light" : "dark"; }
    QDir dir;
};

void DialogScreens::initTestCase()
{
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    // The environment variable chooses the folder, and without it the pictures go to the current
    // directory. mkpath() also succeeds when the folder already exists.
    dir.setPath(qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath()));
    QVERIFY(dir.mkpath("."));
}

void DialogScreens::dialogs_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << uitest::lightTheme;
    QTest::newRow("dark") << uitest::darkTheme;
}

void DialogScreens::save(const QPixmap& picture, const QString& name)
{
    // A picture stays null when the callback that should fill it stopped early, and this is where
    // that shows.
    QVERIFY(!picture.isNull());
    const QString path = dir.filePath(name);
    QVERIFY(picture.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    // Standard output may be buffered when it is not a terminal; flushing makes the path appear
    // right away.
    std::fflush(stdout);
}

void DialogScreens::waitDialog()
{
    QFETCH(QString, theme);
    uitest::applyTheme(theme);
    Backdrop window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WaitDialog dialog(&window, &window);
    dialog.setWindowModality(Qt::ApplicationModal);
    // open() returns at once, unlike exec(), so the dialog can be filled and grabbed from here.
    dialog.open();
    dialog.setOverlayVisible(true);
    dialog.setText("Signing the document");
    dialog.setCancelVisible(true);
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Runs the event loop for a moment so that layout and painting catch up with the text and the
    // button set above.
    QTest::qWait(200);
    // offScreen() returns a text that is empty when all is well, so it serves both as the
    // condition and as the failure message.
    QVERIFY2(uitest::offScreen(&dialog).isEmpty(), qPrintable(uitest::offScreen(&dialog)));
    save(dialog.grab(), "waitdialog-" + suffix(theme) + ".png");
    save(over(window, dialog), "waitdialog-overlay-" + suffix(theme) + ".png");
    dialog.setOverlayVisible(false);
}

void DialogScreens::closeDialog()
{
    QFETCH(QString, theme);
    uitest::applyTheme(theme);
    Backdrop window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A "yes" remembered in this process would make askToClose() return without showing anything
    // to grab.
    CloseDialog::resetIsPositive();
    QPixmap picture;
    dialogtest::whenReady([] { return CloseDialog::_instance && CloseDialog::_instance->isVisible(); },
                          [&] {
                              QVERIFY(QTest::qWaitForWindowExposed(CloseDialog::_instance));
                              QVERIFY2(uitest::offScreen(CloseDialog::_instance).isEmpty(),
                                       qPrintable(uitest::offScreen(CloseDialog::_instance)));
                              // Has to happen before the click, which ends the question and
                              // removes the dialog.
                              picture = over(window, *CloseDialog::_instance);
                              CloseDialog::_instance->findChild<QPushButton*>("btnNo")->click();
                          });
    QVERIFY(!CloseDialog::askToClose(&window, &window));
    save(picture, "closedialog-" + suffix(theme) + ".png");
}

void DialogScreens::pinForm_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("context");
    QTest::newRow("light") << uitest::lightTheme << false;
    QTest::newRow("dark") << uitest::darkTheme << false;
    QTest::newRow("light, save box") << uitest::lightTheme << true;
    QTest::newRow("dark, save box") << uitest::darkTheme << true;
}

void DialogScreens::pinForm()
{
    QFETCH(QString, theme);
    QFETCH(bool, context);
    uitest::applyTheme(theme);
    Backdrop window;
    window.setAccessibleName("MainWindowPkcs11");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPixmap picture;
    // Arranged before needPin() or needContextPin() is called, since these return only after the
    // form has closed. The picture lives outside the callback and is filled while the call is
    // running.
    dialogtest::whenReady(pintest::formOpen, [&] {
        PinForm* form = dialogtest::openModal<PinForm>();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QVERIFY2(uitest::offScreen(form).isEmpty(), qPrintable(uitest::offScreen(form)));
        // Some characters are typed so that the picture shows a filled field.
        QTest::keyClicks(form->findChild<QLineEdit*>("lePin"), "1234");
        picture = form->grab();
        // Rejecting the form lets the blocked call return. What it returns is of no interest here.
        form->reject();
    });
    const Pkcs11SlotInfo slot = pintest::slot("SoftHSM slot ID 0x2d4c1e0a");
    const Pkcs11TokenInfo token = pintest::token("SoftHSM v2");
    // Passed by address, so it has to live until the call returns.
    bool savePin = true;
    if (context)
        PinForm::needContextPin(slot, token, "Signing PIN", &savePin);
    else
        PinForm::needPin(slot, token, "PIN");
    // The optional part keeps the four rows apart: "pinform-dark.png" for the plain form and
    // "pinform-context-dark.png" for the one with the save box.
    save(picture, QString("pinform-%1%2.png").arg(context ? "context-" : "", suffix(theme)));
}

QTEST_MAIN(DialogScreens)
#include "tst_dialogscreens.moc"
