/*
 * Checks MsgBox through its child widgets, its static list of open boxes and its terminate flag.
 * The static show calls block in an event loop of their own, so a test first queues a zero timer,
 * usually through whenOpen, which inspects the box from inside that loop and clicks OK so that the
 * call can return. Boxes made on the stack or by aboutDialog do not block and are inspected
 * directly. The list and the flag are shared by all tests, so cleanup clears the flag and requires
 * an empty list after each one.
 */
#include "core/appexception.h"
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/msgbox.h"

#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(MsgBox::MsgBoxIcon)

namespace {

template <typename T>
T* part(QWidget* box, const char* name)
{
    // Children are looked up by object name and type, so renaming a widget in the box breaks these
    // tests. A missing child ends the whole run through qFatal, which is why callers use the
    // result without a null check.
    auto* widget = box->findChild<T*>(name);
    if (!widget)
        qFatal("no %s", name);
    return widget;
}

// What a user sees in the box that a static entry point has opened.
struct Seen
{
    QString text;
    QString title;
    // True when the button has not been hidden explicitly.
    bool detailsButton = false;
    QString details;
    QImage image;
};

// Copies everything out by value, so the result can still be compared after the box has closed and
// gone.
Seen look(MsgBox* box)
{
    // The values must stand in the order of the fields of Seen. isHidden is asked instead of
    // isVisible because it reports the widget's own hidden flag, whether or not the window around
    // it is on screen.
    return {part<QLabel>(box, "lblInfo")->text(), box->windowTitle(), !part<QPushButton>(box, "btnDetails")->isHidden(),
            box->detailsText(), part<QLabel>(box, "lblImage")->pixmap().toImage()};
}

// Runs `inspect` on the first open box once the entry point's event loop runs, then closes it.
void whenOpen(std::function<void(MsgBox*)> inspect)
{
    // The timer fires only once an event loop runs, so this must be called before the blocking
    // entry point. The lambda holds its own copy of inspect, since whenOpen has returned by then.
    QTimer::singleShot(0, [inspect] {
        QVERIFY(!MsgBox::_msgBoxInstances.isEmpty());
        // The newest box is at the end of the list.
        MsgBox* box = MsgBox::_msgBoxInstances.last();
        inspect(box);
        // The click ends the box's loop; without it the entry point under test would not return.
        QTest::mouseClick(part<QPushButton>(box, "btnOK"), Qt::LeftButton);
    });
}

// Heights the details pane passes through, as the user sees it grow or shrink.
class HeightRecorder : public QObject
{
public:
    // One entry for each resize, in order of arrival, so the steps of an animation can be compared
    // as a list.
    QList<int> heights;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A resize event is delivered after the geometry has changed, so height() is already the
        // new height.
        if (event->type() == QEvent::Resize)
            heights << static_cast<QWidget*>(watched)->height();
        // False passes the event on, so the watched widget still lays itself out as usual.
        return false;
    }
};

void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::NoButton)
{
    // The held buttons are empty on release because the button is up by then. A move sent with the
    // left button counts as a drag, and one with the default NoButton as hovering.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    // The global position is worked out from where the target is now, so the same local point
    // gives another global one after the box has moved.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    // sendEvent delivers at once, so the effect can be checked on the next line and the event may
    // live on the stack.
    QApplication::sendEvent(target, &event);
}

}

class MsgBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void kinds_data();
    void kinds();
    void staticEntryPoints();
    void exceptionBox_data();
    void exceptionBox();
    void detailsPaneOpensAndClosesInNineSteps();
    void setToTerminateEndsNestedBoxes();
    void terminatingOpensNothing();
    void aboutDialogIsRegisteredAndNonModal();
    void destroyedBoxLeavesTheRegistry();
    void dragRoundsHalvesAwayFromZero();
    void placedInTheMiddleOfItsParent();
    void resizeFromTheSideEdges();
    void activateMinimisesAndRestores();
    void enterPressesTheFocusedButton();
};

void MsgBoxTest::initTestCase()
{
    // Needed before texts such as "Show details" or the general error message are compared.
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    // The expected pictures are loaded from this same theme's path, so it has to be applied before
    // any box is made.
    uitest::applyTheme(uitest::lightTheme);
}

void MsgBoxTest::cleanup()
{
    // Some tests leave the flag set, and with it set the next test's boxes would not open.
    MsgBox::setToTerminate(false);
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
}

void MsgBoxTest::kinds_data()
{
    // clang-format off
    QTest::addColumn<MsgBox::MsgBoxIcon>("icon");
    // Path of the picture below the theme's folder; empty means that the icon label is hidden.
    QTest::addColumn<QString>("image");
    QTest::newRow("success") << MsgBox::SuccessIcon << "/msgSuccess";
    QTest::newRow("error") << MsgBox::ErrorIcon << "/msgError";
    QTest::newRow("application") << MsgBox::AppIcon << "/ico";
    QTest::newRow("none") << MsgBox::NoIcon << "";
    // 7 stands for a value outside the four above, and the expected picture is that of success.
    QTest::newRow("unknown value shows success") << static_cast<MsgBox::MsgBoxIcon>(7) << "/msgSuccess";
    // clang-format on
}

void MsgBoxTest::kinds()
{
    QFETCH(MsgBox::MsgBoxIcon, icon);
    QFETCH(QString, image);
    // The markup in the text is deliberate: with the plain text format checked below, the tags are
    // shown as characters.
    MsgBox box(nullptr, "<b>not bold</b>", "Caption", icon, false);
    auto* label = part<QLabel>(&box, "lblImage");
    QImage expected;
    if (image == "/ico") {
        QImageReader reader(uitest::lightTheme + image);
        // Images in a file are counted from 0, so this takes the second one; the size check
        // confirms that it is the 64 by 64 picture.
        reader.jumpToImage(1);
        expected = reader.read();
        QCOMPARE(expected.size(), QSize(64, 64));
    } else if (!image.isEmpty()) {
        expected = QImage(uitest::lightTheme + image);
    }
    QCOMPARE(label->isHidden(), image.isEmpty());
    // Both sides are brought to one pixel format so that only the picture counts. Without an icon
    // both are null images, which compare equal.
    QCOMPARE(label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             expected.convertToFormat(QImage::Format_ARGB32));

    QCOMPARE(box.windowTitle(), QString("Caption"));
    QCOMPARE(part<QLabel>(&box, "pipeOwner1Lbl")->text(), QString("Caption"));
    QCOMPARE(part<QLabel>(&box, "lblInfo")->textFormat(), Qt::PlainText);
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(box.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(part<QPushButton>(&box, "btnDetails")->isHidden());
    QVERIFY(!box.detailsAvailable());
    QCOMPARE(box.windowModality(), Qt::ApplicationModal);
}

void MsgBoxTest::staticEntryPoints()
{
    whenOpen([](MsgBox* box) {
        const Seen seen = look(box);
        QCOMPARE(seen.text, QString("Saved"));
        // The expected picture takes the format of the one on show, since the label may hold it in
        // another format than the file.
        QCOMPARE(seen.image, QImage(uitest::lightTheme + "/msgSuccess").convertToFormat(seen.image.format()));
        QVERIFY(!seen.detailsButton);
    });
    // ignoreMessage also makes the test fail if the line is not logged, so it checks the log as
    // well as keeping it quiet. It must be set before the call.
    QTest::ignoreMessage(QtInfoMsg, "Showing Success: Saved");
    MsgBox::showSuccess(nullptr, "Caption", "Saved");

    whenOpen([](MsgBox* box) {
        QVERIFY(part<QLabel>(box, "lblImage")->isHidden());
        QVERIFY(part<QPushButton>(box, "btnOK")->styleSheet().contains("rgb(240,240,240)"));
    });
    QTest::ignoreMessage(QtInfoMsg, "Showing Info: Note");
    MsgBox::showInfoWithoutIcon(nullptr, "Caption", "Note");
    // The show call has returned, so its box must have left the list already.
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
}

void MsgBoxTest::exceptionBox_data()
{
    // clang-format off
    QTest::addColumn<QString>("message");
    // The rows cover the choice of text: a general message is shown and the details become
    // available; otherwise the message itself is shown without details; with neither, a fixed
    // translated text appears.
    QTest::addColumn<QString>("general");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("details");
    QTest::newRow("general message with details")
        << "Unable to read token" << "Please try again." << "Please try again." << true;
    QTest::newRow("message only") << "PinIncorrect text" << "" << "PinIncorrect text" << false;
    QTest::newRow("neither")
        << "" << "" << "An unexpected error occurred. Please try again or contact support." << false;
    // clang-format on
}

void MsgBoxTest::exceptionBox()
{
    QFETCH(QString, message);
    QFETCH(QString, general);
    QFETCH(QString, shown);
    QFETCH(bool, details);
    AppException exception(message, PENVORA_SITE, general);
    Seen seen;
    // Capturing seen by reference is sound because showError returns only after the box has been
    // closed.
    whenOpen([&seen](MsgBox* box) { seen = look(box); });
    QTest::ignoreMessage(QtInfoMsg, "Show AppException");
    QTest::ignoreMessage(QtInfoMsg, "Terminating: FALSE");
    // Only the "neither" row has an empty message, so only there is the warning expected.
    if (message.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             "Missing detail message and general message in exception. Wrong usage of AppException!");
    MsgBox::showError(nullptr, "Caption", exception);
    QCOMPARE(seen.text, shown);
    QCOMPARE(seen.title, QString("Caption"));
    QCOMPARE(seen.detailsButton, details);
    // Without a details button the box must hold no details text at all.
    QCOMPARE(seen.details, details ? exception.getDetails(true) : QString());
    QCOMPARE(seen.image, QImage(uitest::lightTheme + "/msgError").convertToFormat(seen.image.format()));
}

void MsgBoxTest::detailsPaneOpensAndClosesInNineSteps()
{
    MsgBox box(nullptr, "Failed", "Caption", MsgBox::ErrorIcon, true);
    box.setDetailsText("line 1\nline 2");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* details = part<QTextEdit>(&box, "teDetails");
    auto* button = part<QPushButton>(&box, "btnDetails");
    auto* frame = part<QFrame>(&box, "frame");
    // Frame height with the pane closed; later heights are measured against it.
    const int base = frame->height();
    QCOMPARE(details->height(), 0);
    QCOMPARE(button->text(), QString("Show details"));

    HeightRecorder recorder;
    details->installEventFilter(&recorder);
    QTest::mouseClick(button, Qt::LeftButton);
    // The first step is taken within the click itself, before any timer can run.
    QCOMPARE(details->height(), 18);
    QCOMPARE(button->text(), QString("Hide details"));
    QVERIFY(box.detailsVisible());
    // Waiting here runs the event loop, which the remaining steps need.
    QTRY_COMPARE(details->height(), 160);
    // A ninth of 160 is about 17.8, and the steps are 18: eight of them reach 144, and the last is
    // cut to 16 so that the pane ends at exactly 160.
    QCOMPARE(recorder.heights, (QList<int>{18, 36, 54, 72, 90, 108, 126, 144, 160}));
    QCOMPARE(frame->height(), base + 160);

    recorder.heights.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Show details"));
    QTRY_COMPARE(details->height(), 0);
    // Closing takes 18 off the full height each time: 160 gives 142, then 124, down to 16, and the
    // last step stops at 0 instead of going below it.
    QCOMPARE(recorder.heights, (QList<int>{142, 124, 106, 88, 70, 52, 34, 16, 0}));
    QCOMPARE(frame->height(), base);
    // The window has to shrink along with the frame, or an empty band would remain below it.
    QCOMPARE(box.height(), base);
}

void MsgBoxTest::setToTerminateEndsNestedBoxes()
{
    QList<int> results;
    bool innerReturned = false;
    // Runs in the outer box's loop, when only that box is open, so index 0 is the outer one.
    QTimer::singleShot(0, [&] {
        connect(MsgBox::_msgBoxInstances.at(0), &QDialog::finished, this, [&](int r) { results << r; });
        // Queued before the inner box opens and so run by the inner box's loop. By then both boxes
        // are in the list, the inner one at index 1.
        QTimer::singleShot(0, [&] {
            QCOMPARE(MsgBox::_msgBoxInstances.size(), 2);
            connect(MsgBox::_msgBoxInstances.at(1), &QDialog::finished, this, [&](int r) { results << r; });
            MsgBox::setToTerminate(true);
        });
        MsgBox::showError(nullptr, "Caption", "inner");
        // Reached only when the inner loop has unwound, which has to happen before the outer call
        // can return.
        innerReturned = true;
    });
    MsgBox::showError(nullptr, "Caption", "outer");
    QVERIFY(innerReturned);
    // Each box finishes exactly once, with result 0.
    QCOMPARE(results, (QList<int>{0, 0}));
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
    QVERIFY(MsgBox::_terminating);
}

void MsgBoxTest::terminatingOpensNothing()
{
    // With the flag set each entry point still writes its log line but returns without a box. No
    // click is queued here, so a box that did open would leave the test hanging.
    MsgBox::setToTerminate(true);
    AppException exception("message", PENVORA_SITE, "general");
    QTest::ignoreMessage(QtInfoMsg, "Showing error with message: a");
    MsgBox::showError(nullptr, "Caption", "a");
    QTest::ignoreMessage(QtInfoMsg, "Showing error with hidden message: details");
    MsgBox::showErrorWithDetail(nullptr, "Caption", "b", "details");
    QTest::ignoreMessage(QtInfoMsg, "Showing Success: c");
    MsgBox::showSuccess(nullptr, "Caption", "c");
    QTest::ignoreMessage(QtInfoMsg, "Showing Info: d");
    MsgBox::showInfoWithoutIcon(nullptr, "Caption", "d");
    QTest::ignoreMessage(QtInfoMsg, "Show AppException");
    QTest::ignoreMessage(QtInfoMsg, "Terminating: TRUE");
    MsgBox::showError(nullptr, "Caption", exception);
    QTest::ignoreMessage(QtInfoMsg, "Showing MsgInfo: e");
    // Callers of aboutDialog have to expect null while boxes are being ended.
    QCOMPARE(MsgBox::aboutDialog(nullptr, "Caption", "e"), nullptr);
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());

    MsgBox::setToTerminate(false);
    // Clearing the flag is enough to let boxes open again. The empty inspector is fine because
    // whenOpen itself checks that a box is in the list and closes it.
    whenOpen([](MsgBox*) {});
    MsgBox::showError(nullptr, "Caption", "open again");
}

void MsgBoxTest::aboutDialogIsRegisteredAndNonModal()
{
    MsgBox* box = MsgBox::aboutDialog(nullptr, "Tarnwick Penvora", "Already <b>running</b>");
    QVERIFY(box);
    // The box is in the list from its creation, although it has not been shown yet.
    QCOMPARE(MsgBox::_msgBoxInstances, QList<MsgBox*>{box});
    QVERIFY(!box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(part<QLabel>(box, "lblInfo")->textFormat(), Qt::RichText);
    QCOMPARE(part<QLabel>(box, "lblImage")->pixmap().size(), QSize(64, 64));

    MsgBox::setToTerminate(true);
    QCOMPARE(box->result(), 0);
    // Ending the boxes does not take this one off the list; that takes the explicit call below.
    QCOMPARE(MsgBox::_msgBoxInstances, QList<MsgBox*>{box});
    box->removeFromInstances();
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
    MsgBox::deleteMsgBoxInstance(box);
    // Passing null must be harmless.
    MsgBox::deleteMsgBoxInstance(nullptr);
}

void MsgBoxTest::destroyedBoxLeavesTheRegistry()
{
    MsgBox* box = MsgBox::aboutDialog(nullptr, "Caption", "text");
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    // QPointer turns null when the box is destroyed, so it can be asked safely afterwards.
    QPointer<MsgBox> guard(box);
    QTest::ignoreMessage(QtInfoMsg, "Closing MsgBox");
    QTest::mouseClick(part<QPushButton>(box, "btnOK"), Qt::LeftButton);
    // The deletion may come later than the click, so the event loop is run until it has happened.
    QTRY_VERIFY(guard.isNull());
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
}

void MsgBoxTest::dragRoundsHalvesAwayFromZero()
{
    MsgBox box(nullptr, "text", "Caption", MsgBox::ErrorIcon, false);
    box.move(100, 100);
    // The delta is rounded and then subtracted: 2.5 becomes 3 and 100 - 3 = 97, while -2.5 becomes
    // -3 and 100 + 3 = 103. Rounding halves upwards would give -2 and so 102.
    QVERIFY(QMetaObject::invokeMethod(&box, "dragTitleBar", Q_ARG(QVector2D, QVector2D(2.5f, -2.5f))));
    QCOMPARE(box.pos(), QPoint(97, 103));
    // Continues from (97, 103): 1.4 rounds to 1 and gives 96, -1.6 rounds to -2 and gives 105.
    QVERIFY(QMetaObject::invokeMethod(&box, "dragTitleBar", Q_ARG(QVector2D, QVector2D(1.4f, -1.6f))));
    QCOMPARE(box.pos(), QPoint(96, 105));
}

void MsgBoxTest::placedInTheMiddleOfItsParent()
{
    // Parent windows report their current size as their size hint.
    class Window : public QWidget
    {
    public:
        QSize sizeHint() const override { return size(); }
    } parent;
    parent.resize(900, 600);
    parent.move(100, 50);
    MsgBox box(&parent, "text", "Caption", MsgBox::ErrorIcon, false);
    auto* frame = part<QFrame>(&box, "frame");
    // The middle of the parent is at x = 100 + 450 = 550 and y = 50 + 300 = 350.
    QCOMPARE(box.x() + box.width() / 2, 100 + 900 / 2);
    // Vertically the frame's size hint counts, not the height of the box.
    QCOMPARE(box.y() + frame->sizeHint().height() / 2, 50 + 600 / 2);
}

void MsgBoxTest::resizeFromTheSideEdges()
{
    MsgBox box(nullptr, "text", "Caption", MsgBox::ErrorIcon, false);
    box.setMinimumWidth(300);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* frame = part<QFrame>(&box, "frame");
    // Half way down, so that only the left and right edges are in play.
    const int y = frame->height() / 2;
    // Columns run from 0, so the rightmost one is the width less 1.
    const int last = frame->width() - 1;

    sendMouse(frame, QEvent::MouseMove, QPoint(5, y));
    QCOMPARE(frame->cursor().shape(), Qt::SizeHorCursor);
    // The grip is six columns wide on each side: 5 still belongs to it and 6 does not, and on the
    // right it starts at last - 5.
    sendMouse(frame, QEvent::MouseMove, QPoint(6, y));
    QCOMPARE(frame->cursor().shape(), Qt::ArrowCursor);
    sendMouse(frame, QEvent::MouseMove, QPoint(last - 5, y));
    QCOMPARE(frame->cursor().shape(), Qt::SizeHorCursor);

    const QRect start = box.geometry();
    sendMouse(frame, QEvent::MouseButtonPress, QPoint(last, y), Qt::LeftButton);
    // A drag of 4 pixels is too short to count, so a slightly unsteady click does not resize the
    // box.
    sendMouse(frame, QEvent::MouseMove, QPoint(last + 4, y), Qt::LeftButton);
    QCOMPARE(box.geometry(), start);
    sendMouse(frame, QEvent::MouseMove, QPoint(last + 20, y), Qt::LeftButton);
    // Once the drag counts, its full length is applied: the box grows by 20, not by 20 less the
    // part ignored before.
    QCOMPARE(box.geometry(), start.adjusted(0, 0, 20, 0));
    sendMouse(frame, QEvent::MouseButtonRelease, QPoint(last + 20, y), Qt::LeftButton);

    // Inwards from the left while the box is no wider than its minimum: nothing.
    box.setMinimumWidth(box.width());
    const QRect atMinimum = box.geometry();
    sendMouse(frame, QEvent::MouseMove, QPoint(0, y));
    sendMouse(frame, QEvent::MouseButtonPress, QPoint(0, y), Qt::LeftButton);
    sendMouse(frame, QEvent::MouseMove, QPoint(30, y), Qt::LeftButton);
    // The box must not slide to the right either, which would happen if its left edge followed the
    // pointer while the width stayed at the minimum.
    QCOMPARE(box.geometry(), atMinimum);
    sendMouse(frame, QEvent::MouseMove, QPoint(-30, y), Qt::LeftButton);
    // Outwards the left edge moves by 30 and the right edge stays, so the box gets wider by 30.
    QCOMPARE(box.geometry(), atMinimum.adjusted(-30, 0, 0, 0));
    sendMouse(frame, QEvent::MouseButtonRelease, QPoint(-30, y), Qt::LeftButton);
}

void MsgBoxTest::activateMinimisesAndRestores()
{
    MsgBox* first = MsgBox::aboutDialog(nullptr, "Caption", "first");
    MsgBox* second = MsgBox::aboutDialog(nullptr, "Caption", "second");
    second->setWindowState(Qt::WindowMinimized);
    MsgBox::activate(false);
    QVERIFY(first->windowState() & Qt::WindowMinimized);
    // The exact comparison shows that a box already minimised gets no further state.
    QCOMPARE(second->windowState(), Qt::WindowMinimized);
    // Restoring affects both boxes, including the one that was minimised before activate(false).
    MsgBox::activate(true);
    for (MsgBox* box : {first, second}) {
        QVERIFY(!(box->windowState() & Qt::WindowMinimized));
        QVERIFY(box->windowState() & Qt::WindowActive);
    }
    first->bringToFront();
    QVERIFY(!(first->windowState() & Qt::WindowMinimized));
    for (MsgBox* box : {first, second}) {
        // These boxes are never closed by a click, so the test takes them off the list and deletes
        // them itself; cleanup requires the list to be empty.
        box->removeFromInstances();
        delete box;
    }
}

// Tab to the details button and Enter opens the details, and does not close the box as its default
// OK would; Tab to OK and Enter closes it.
void MsgBoxTest::enterPressesTheFocusedButton()
{
    // The findings are kept outside the lambda because the box is closed before they are checked.
    bool opened = false;
    bool stillShown = false;
    QTimer::singleShot(0, [&] {
        MsgBox* box = MsgBox::_msgBoxInstances.last();
        QVERIFY(uitest::tabTo(part<QPushButton>(box, "btnDetails")));
        uitest::pressReturn(box);
        // Read before the second Return, which closes the box.
        opened = box->detailsVisible();
        stillShown = box->isVisible();
        QVERIFY(uitest::tabTo(part<QPushButton>(box, "btnOK")));
        uitest::pressReturn(box);
    });
    MsgBox::showErrorWithDetail(nullptr, "Caption", "Message", "Details");
    QVERIFY(opened);
    QVERIFY(stillShown);
}

// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MsgBoxTest)
#include "tst_msgbox.moc"
