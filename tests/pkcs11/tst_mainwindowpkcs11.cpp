/*
 * Drives a real MainWindowPkcs11 with synthetic mouse events, key presses and dialog calls, and
 * checks its geometry, cursor, labels, style and signals. initTestCase() first sets up the English
 * catalogue, the light theme and the picture folder, on which the later tests rely; each test then
 * builds its own window. The edge tests send their events to the inner frame, not to the window.
 * The file dialog and its explanation box are found as children of the window. Two tests also save
 * pictures and print where they are.
 */
#include "pkcs11/ui/mainwindowpkcs11.h"
#include "tests/support/devpki.h"
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/qttranslation.h"
#include "ui/shadowmargin.h"
#include "ui/widgets/titlebar.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsView>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeView>

#include <cstdio>

namespace {

// Delivers the event straight to the widget and returns when it has been handled, so the effect
// can be checked on the next line. The real pointer does not move.
void mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::NoButton)
{
    // Worked out anew for each event, so once a drag has moved the window the same local point
    // gives a different global one.
    const QPointF global = target->mapToGlobal(QPointF(local));
    // The set of buttons describes the state after the event: on release it is empty, although the
    // event still names the button that was let go.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Takes the first certificate of the text. Empty or unreadable input gives a null certificate,
// which the title test uses as a case of its own.
X509Certificate2Ultra certificate(const QByteArray& pem)
{
    const QList<QSslCertificate> list = QSslCertificate::fromData(pem, QSsl::Pem);
    return list.isEmpty() ? X509Certificate2Ultra() : X509Certificate2Ultra(list.first());
}

}

class MainWindowPkcs11Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formAndPinFormAnchor();
    void titleNamesTheSigner_data();
    void titleNamesTheSigner();
    void titleBarIsBuiltOnce();
    void edgeDragFollowsOnlyFivePixels_data();
    void edgeDragFollowsOnlyFivePixels();
    void edgeHoverSetsTheCursor_data();
    void edgeHoverSetsTheCursor();
    void maximisedIgnoresThePointer();
    void fileDialogAnswers();
    void fileDialogLeavesTheListReadable_data();
    void fileDialogLeavesTheListReadable();
    void screenshot();

private:
    // The file dialog has a "frame" of its own.
    QFrame* frame(MainWindowPkcs11& window)
    {
        return window.centralWidget()->findChild<QFrame*>(QStringLiteral("frame"), Qt::FindDirectChildrenOnly);
    }
    // Folder for the pictures, set once in initTestCase().
    QString _shots;
};

void MainWindowPkcs11Test::initTestCase()
{
    // Comes before any window is built, because the tests compare English texts such as "Please
    // wait..." literally.
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    uitest::applyTheme(uitest::lightTheme);
    // Without the environment variable the pictures go to the current directory. mkpath also
    // succeeds when the folder already exists.
    _shots = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath());
    QVERIFY(QDir().mkpath(_shots));
}

void MainWindowPkcs11Test::formAndPinFormAnchor()
{
    MainWindowPkcs11 window;
    // The form's size, unless the screen's free area is smaller (a highly scaled screen).
    QCOMPARE(window.size(), QSize(682, 398).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
    // Equal limits mean that the user cannot resize the window; the edge drag test depends on
    // this.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindowPkcs11"));
    // The PIN form looks for this name among all widgets.
    QCOMPARE(window.accessibleName(), QStringLiteral("MainWindowPkcs11"));
    auto* description = window.findChild<QLabel*>(QStringLiteral("lblDescription"));
    QVERIFY(description);
    QCOMPARE(description->text(), QStringLiteral("Please wait..."));
    window.setDescription(QStringLiteral("Reading"));
    QCOMPARE(description->text(), QStringLiteral("Reading"));
    auto* animation = window.findChild<QGraphicsView*>(QStringLiteral("gvWaitAnim"));
    QVERIFY(animation && animation->scene());
    // The dialog exists as a child from the start and must stay hidden until showFileDialog() is
    // called.
    QVERIFY(!window.findChild<QFileDialog*>()->isVisible());
}

void MainWindowPkcs11Test::titleNamesTheSigner_data()
{
    QTest::addColumn<QByteArray>("pem");
    QTest::addColumn<QString>("peer");
    const QByteArray signer = devpki::pem(QStringLiteral("signer2"));
    QTest::newRow("null certificate") << QByteArray() << QString();
    // The expected name is read from the certificate itself, so the row stays right when the test
    // certificate is issued again.
    QTest::newRow("server signer") << signer << certificate(signer).subjectInfo(QSslCertificate::CommonName).value(0);
    // Makes a self-signed certificate whose subject has an organisation and a unit but no common
    // name; the private key is thrown away. The label has to stay empty and not fall back to the
    // other fields.
    const QByteArray noCommonName = devpki::openssl(
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), QStringLiteral("/dev/null"), QStringLiteral("-subj"),
         QStringLiteral("/O=Penvora Test/OU=No Common Name"), QStringLiteral("-days"), QStringLiteral("1")});
    QTest::newRow("no common name") << noCommonName << QString();
}

void MainWindowPkcs11Test::titleNamesTheSigner()
{
    QFETCH(QByteArray, pem);
    QFETCH(QString, peer);
    const X509Certificate2Ultra signer = certificate(pem);
    // Text that is present but unreadable would also give a null certificate, and the row without
    // a common name would then pass for the wrong reason.
    QCOMPARE(signer.isNull(), pem.isEmpty());
    MainWindowPkcs11 window;
    window.updateWindowTitle(signer);
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("pipeOwner1Lbl"))->text(), QObject::tr("AppName"));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("pipeOwner2Lbl"))->text(), peer);
}

void MainWindowPkcs11Test::titleBarIsBuiltOnce()
{
    MainWindowPkcs11 window;
    // Calling this on a finished window must still leave exactly one title bar among its children.
    window.initTitleBar();
    QCOMPARE(window.findChildren<TitleBar*>().size(), 1);
}

void MainWindowPkcs11Test::edgeDragFollowsOnlyFivePixels_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<bool>("follows");
    // Distances are measured from the point of the press, and negative ones lead out of the window
    // to the left. Four pixels stay below the threshold of five.
    QTest::newRow("4 pixels out") << -4 << false;
    QTest::newRow("5 pixels out") << -5 << true;
    QTest::newRow("20 pixels out") << -20 << true;
    // The window is at its minimum size already.
    QTest::newRow("5 pixels in") << 5 << false;
}

void MainWindowPkcs11Test::edgeDragFollowsOnlyFivePixels()
{
    QFETCH(int, distance);
    QFETCH(bool, follows);
    MainWindowPkcs11 window;
    // Leaves room on the left, so that a drag of 20 pixels outwards does not reach the edge of the
    // screen.
    window.move(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QFrame* edges = frame(window);
    // One pixel inside the left edge and halfway down, well away from the corners, which have
    // cursors of their own.
    const QPoint left(1, edges->height() / 2);
    const QRect before = window.geometry();
    // A move without a button comes first; the cursor confirms that the point counts as the left
    // edge before the drag begins.
    mouse(edges, QEvent::MouseMove, left);
    QCOMPARE(edges->cursor().shape(), Qt::SizeHorCursor);
    mouse(edges, QEvent::MouseButtonPress, left, Qt::LeftButton);
    mouse(edges, QEvent::MouseMove, left + QPoint(distance, 0), Qt::LeftButton);
    // The size is fixed, so a left edge that follows moves the window.
    QCOMPARE(window.geometry().left(), before.left() + (follows ? distance : 0));
    QCOMPARE(window.size(), before.size());
    mouse(edges, QEvent::MouseButtonRelease, left + QPoint(distance, 0), Qt::LeftButton);
}

void MainWindowPkcs11Test::edgeHoverSetsTheCursor_data()
{
    // Positions are fractions of the frame: 0 is the first pixel and 1 the last, so the rows do
    // not depend on its size.
    QTest::addColumn<QPointF>("where");
    QTest::addColumn<int>("shape");
    QTest::newRow("top left") << QPointF(0, 0) << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom right") << QPointF(1, 1) << int(Qt::SizeFDiagCursor);
    QTest::newRow("top right") << QPointF(1, 0) << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom left") << QPointF(0, 1) << int(Qt::SizeBDiagCursor);
    QTest::newRow("right") << QPointF(1, 0.5) << int(Qt::SizeHorCursor);
    QTest::newRow("top") << QPointF(0.5, 0) << int(Qt::SizeVerCursor);
    QTest::newRow("inside") << QPointF(0.5, 0.5) << int(Qt::ArrowCursor);
}

void MainWindowPkcs11Test::edgeHoverSetsTheCursor()
{
    QFETCH(QPointF, where);
    QFETCH(int, shape);
    MainWindowPkcs11 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QFrame* edges = frame(window);
    // The subtraction keeps the fraction 1 inside the frame: at a width of 400 it gives pixel 399,
    // where 400 would already be outside.
    const QPoint point(qRound(where.x() * (edges->width() - 1)), qRound(where.y() * (edges->height() - 1)));
    mouse(edges, QEvent::MouseMove, point);
    QCOMPARE(int(edges->cursor().shape()), shape);
}

void MainWindowPkcs11Test::maximisedIgnoresThePointer()
{
    MainWindowPkcs11 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMaximized();
    QFrame* edges = frame(window);
    // A maximised window has a plain line in place of the shadow.
    QCOMPARE(edges->styleSheet(), QStringLiteral("#frame { border: 1px solid black; }"));
    const QRect maximised = window.geometry();
    const QPoint left(1, edges->height() / 2);
    mouse(edges, QEvent::MouseMove, left);
    QCOMPARE(edges->cursor().shape(), Qt::ArrowCursor);
    mouse(edges, QEvent::MouseButtonPress, left, Qt::LeftButton);
    // Forty pixels is far beyond the distance that starts a drag in the normal state, so an
    // unchanged geometry shows that the edges are switched off.
    mouse(edges, QEvent::MouseMove, left + QPoint(-40, 0), Qt::LeftButton);
    QCOMPARE(window.geometry(), maximised);
    mouse(edges, QEvent::MouseButtonRelease, left, Qt::LeftButton);

    // Called on a maximised window, this brings back the normal state and with it the normal frame
    // style.
    window.maximizeFromTitleBar();
    // The shadow comes back where the desktop blends translucent windows, a plain line elsewhere.
    QCOMPARE(edges->styleSheet().contains(QStringLiteral("qlineargradient")), ShadowMargin::isTranslucent(&window));
    // With the line before, this makes the two styles exclusive: on a translucent window the
    // gradient is there and the opaque style is not, otherwise the reverse.
    QCOMPARE(edges->styleSheet() == QLatin1String(ShadowMargin::opaqueFrameStyle()),
             !ShadowMargin::isTranslucent(&window));
}

void MainWindowPkcs11Test::fileDialogAnswers()
{
    MainWindowPkcs11 window;
    // The spies are connected before the dialog opens, so each answer is counted from the first
    // one on.
    QSignalSpy chosen(&window, &MainWindowPkcs11::userDefinedPathAcquired);
    QSignalSpy rejected(&window, &MainWindowPkcs11::userRejectedDialog);
    window.showFileDialog();
    // This pointer and the one to the explanation are used again after the later openings, so the
    // window has to show the same dialog and box each time.
    auto* dialog = window.findChild<QFileDialog*>();
    auto* explanation = dialog->findChild<QMessageBox*>();
    QVERIFY(dialog->isVisible());
    QVERIFY(explanation && explanation->isVisible());
    QCOMPARE(explanation->text(), QObject::tr("Pkcs11FileDialogText"));
    // Without a catalogue entry tr() returns the key itself, and the comparison above would hold
    // for an untranslated text.
    QVERIFY(explanation->text() != QStringLiteral("Pkcs11FileDialogText"));
    dialog->reject();
    QCOMPARE(rejected.size(), 1);
    QCOMPARE(chosen.size(), 0);

    // cleanPath removes redundant parts, so the text can be compared with the path that the signal
    // reports.
    const QString module = QDir::cleanPath(testsupport::binDir() + QStringLiteral("/libPenvora.so"));
    window.showFileDialog();
    dialog->selectFile(module);
    // QFileDialog declares accept() protected, while QDialog has it public. The call is virtual
    // and still runs the file dialog's version.
    static_cast<QDialog*>(dialog)->accept();
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().toString(), module);
    QCOMPARE(rejected.size(), 1);

    // By keys: Enter closes the explanation, which is modal over the dialog; then with the module
    // named, Tab to Cancel and Enter cancels. The name is set, not typed: typing opens its
    // completion popup, which would take the keys.
    window.showFileDialog();
    uitest::pressReturn(explanation);
    QVERIFY(!explanation->isVisible());
    // The name is the one Qt gives the field in its own dialog; a native dialog of the desktop
    // would have no such child.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(module);
    QVERIFY(uitest::tabTo(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)));
    uitest::pressReturn(dialog);
    QCOMPARE(rejected.size(), 2);
    // A valid module was named, yet cancelling must not report it as chosen.
    QCOMPARE(chosen.size(), 1);
}

void MainWindowPkcs11Test::fileDialogLeavesTheListReadable_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("fileNameLabel");
    QTest::addColumn<QString>("cancel");
    // clang-format off
    QTest::newRow("light-en") << uitest::lightTheme << "en" << "File &name:" << "Cancel";
    QTest::newRow("dark-en") << uitest::darkTheme << "en" << "File &name:" << "Cancel";
    QTest::newRow("light-sk") << uitest::lightTheme << "sk" << QString::fromUtf8("&Názov súboru:") << QString::fromUtf8("Zrušiť");
    QTest::newRow("dark-sk") << uitest::darkTheme << "sk" << QString::fromUtf8("&Názov súboru:") << QString::fromUtf8("Zrušiť");
    // clang-format on
}

// The explanation stands clear of the file list, whose columns show their values whole, in Qt's own
// texts of the language, with the library's catalogue loaded as the host loads it for the language:
// that one gives the Cancel that Qt's Slovak catalogue lacks.
void MainWindowPkcs11Test::fileDialogLeavesTheListReadable()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(QString, fileNameLabel);
    QFETCH(QString, cancel);
    uitest::applyTheme(theme);
    QTranslator library;
    QVERIFY(library.load(QStringLiteral("Penvora_") + language, testsupport::binDir()));
    // Qt asks the translator installed last first, so the order of this call and the next decides
    // which catalogue answers when both know a text.
    QCoreApplication::installTranslator(&library);
    installQtTranslation(language);
    // Runs on a failed check too, since those return early; otherwise later tests would go on in
    // Slovak or with the dark theme. It is declared after the translator, so it runs while that
    // still exists.
    const auto restore = qScopeGuard([&library] {
        QCoreApplication::removeTranslator(&library);
        installQtTranslation(QStringLiteral("en"));
        uitest::applyTheme(uitest::lightTheme);
    });
    QTemporaryDir folder;
    QFile module(folder.filePath(QStringLiteral("libvendor-pkcs11-module.so")));
    // Gives the file a size of 32813056 bytes without writing data, about 31.3 MiB, so the size
    // column has a figure with decimals to show beside the long name.
    QVERIFY(module.open(QIODevice::WriteOnly) && module.resize(qint64(31) * 1024 * 1024 + 300 * 1024));
    module.close();

    MainWindowPkcs11 window;
    window.show();
    window.showFileDialog();
    auto* dialog = window.findChild<QFileDialog*>();
    dialog->setDirectory(folder.path());
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* explanation = dialog->findChild<QMessageBox*>();
    QVERIFY(list && explanation);
    // The model of the file dialog reads the folder in the background, so the row may appear only
    // after a moment.
    QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 1);
    QVERIFY(QTest::qWaitForWindowExposed(explanation));
    // Exposure alone does not mean that painting has finished; the pause lets both windows settle
    // before the picture is taken.
    QTest::qWait(300);
    // The smallest rectangle around both windows, widened by 20 pixels on each side.
    const QRect both = dialog->frameGeometry().united(explanation->frameGeometry()).adjusted(-20, -20, 20, 20);
    const QString path =
        _shots + QStringLiteral("/filedialog-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()));
    // The dialog and the box are separate windows, so the picture is taken from the screen;
    // grabbing one widget would leave out the other. It is saved before the layout checks, so a
    // failure there still leaves a picture to look at.
    QVERIFY(dialog->screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height()).save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);

    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text(), fileNameLabel);
    QCOMPARE(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text(), cancel);
    // Only the rows count as the list, without header and scroll bars. They are mapped to screen
    // coordinates, because frameGeometry() of a top-level window uses those.
    const QRect listArea(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
    QVERIFY2(!explanation->frameGeometry().intersects(listArea), "the explanation covers the file list");
    QVERIFY2(uitest::offScreen(explanation).isEmpty(), qPrintable(uitest::offScreen(explanation)));
    QVERIFY2(uitest::offScreen(dialog).isEmpty(), qPrintable(uitest::offScreen(dialog)));
    for (int column = 0; column < list->header()->count(); ++column) {
        // A column has to fit the wider of its contents and its heading: with 120 and 80 pixels,
        // at least 120. The cast is needed because QTreeView makes sizeHintForColumn() protected.
        const int needed = std::max(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column),
                                    list->header()->sectionSizeHint(column));
        QVERIFY2(list->header()->sectionSize(column) >= needed, qPrintable(QString::number(column)));
    }
}

void MainWindowPkcs11Test::screenshot()
{
    MainWindowPkcs11 window;
    window.setDescription(QObject::tr("GetCertificatesDescription"));
    window.updateWindowTitle(certificate(devpki::pem(QStringLiteral("signer2"))));
    window.show();
    window.bringToFront();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    const QString path = _shots + QStringLiteral("/busywindow.png");
    // Renders the window itself, so whatever else is on the desktop does not get into this
    // picture.
    QVERIFY(window.grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
}

// This variant creates a QApplication, which widgets need before the first of them is built.
QTEST_MAIN(MainWindowPkcs11Test)
#include "tst_mainwindowpkcs11.moc"
