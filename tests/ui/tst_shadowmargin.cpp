#include "core/cowner.h"
#include "pkcs11/ui/mainwindowpkcs11.h"
#include "tests/support/testsupport.h"
#include "tests/ui/pintestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/closedialog.h"
#include "ui/msgbox.h"
#include "ui/pinform.h"
#include "ui/shadowmargin.h"
#include "updater/ui/authenticationform.h"
#include "updater/ui/updaterdialog.h"

#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

namespace {

using Factory = std::function<std::unique_ptr<QWidget>()>;

// The window's own "frame" (the busy window's file dialog, a window of its own, has one too).
QFrame* frameOf(QWidget* window)
{
    // findChildren searches the whole subtree, so a "frame" belonging to a nested window can turn
    // up first; comparing window() skips it.
    for (QFrame* frame : window->findChildren<QFrame*>(QStringLiteral("frame")))
        if (frame->window() == window)
            return frame;
    return nullptr;
}

// xcb allocates replies with malloc and leaves freeing them to the caller. This wrapper gives
// COwner a function it can take as a template argument for any reply type.
void freeReply(void* reply)
{
    std::free(reply);
}
template <typename T>
using Reply = COwner<T, freeReply>;

// Stands in for a compositing manager: holds the screen's compositing selection while it lives.
class CompositorStandIn
{
public:
    CompositorStandIn() : _connection(xcb_connect(nullptr, &_screen))
    {
        // The window exists only to own the selection: it is input-only, one pixel in size and
        // never mapped, so nothing of it reaches a screenshot.
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(_connection.get())).data;
        _window = xcb_generate_id(_connection.get());
        xcb_create_window(_connection.get(), XCB_COPY_FROM_PARENT, _window, root->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Each X screen has its own selection; screen 0 gives "_NET_WM_CM_S0".
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(_screen);
        // The 0 before the name length is only_if_exists, so the atom is created when nobody has
        // used the name yet.
        const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            _connection.get(), xcb_intern_atom(_connection.get(), 0, name.size(), name.constData()), nullptr));
        if (atom)
            xcb_set_selection_owner(_connection.get(), _window, atom->atom, XCB_CURRENT_TIME);
        // A round trip: the server has taken the selection before the windows ask.
        Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(_connection.get(), xcb_get_input_focus(_connection.get()), nullptr));
    }

private:
    // Must stay declared before _connection: xcb_connect writes the screen number here, and a
    // later initialisation to 0 would overwrite it.
    int _screen = 0;
    // Disconnecting makes the server destroy the window and release the selection, so compositing
    // ends with this object.
    COwner<xcb_connection_t, xcb_disconnect> _connection;
    xcb_window_t _window = 0;
};

}

class ShadowMarginTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutCompositing_data();
    void withoutCompositing();
    void withCompositing_data();
    void withCompositing();

private:
    // Not a slot, so Qt Test does not run it as a test of its own.
    void windows();
    QString _shots;
};

void ShadowMarginTest::initTestCase()
{
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    _shots = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath());
    QVERIFY(QDir().mkpath(_shots));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void ShadowMarginTest::windows()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<Factory>("make");
    // Factories rather than finished widgets, because a row is filled in before its theme is
    // applied.
    const QList<std::pair<const char*, Factory>> kinds = {
        {"msgbox",
         [] {
             return std::make_unique<MsgBox>(nullptr, "The token was removed.", "Penvora", MsgBox::ErrorIcon, false);
         }},
        {"pinform",
         [] { return std::make_unique<PinForm>(nullptr, pintest::slot("Slot 1"), pintest::token("Token 1"), "PIN"); }},
        {"closedialog", [] { return std::make_unique<CloseDialog>(nullptr, nullptr); }},
        {"updaterdialog", [] { return std::make_unique<UpdaterDialog>(nullptr); }},
        {"proxylogin", [] { return std::make_unique<AuthenticationForm>(nullptr); }},
        {"busywindow", [] { return std::make_unique<MainWindowPkcs11>(nullptr); }},
    };
    // Two rows for each kind, tagged for example "msgbox-light" and "msgbox-dark"; the tag also
    // names the screenshot.
    for (const auto& [name, make] : kinds) {
        QTest::newRow(qPrintable(QStringLiteral("%1-light").arg(QLatin1String(name)))) << uitest::lightTheme << make;
        QTest::newRow(qPrintable(QStringLiteral("%1-dark").arg(QLatin1String(name)))) << uitest::darkTheme << make;
    }
}

void ShadowMarginTest::withoutCompositing_data()
{
    windows();
}

// Xvfb runs no compositing manager: the window is opaque, framed by a line, and nothing of it is black.
void ShadowMarginTest::withoutCompositing()
{
    QFETCH(QString, theme);
    QFETCH(Factory, make);
    uitest::applyTheme(theme);
    // A pale window over the whole screen, so that a black pixel in the shot cannot come from a
    // bare screen behind the window under test.
    QWidget backdrop;
    backdrop.setStyleSheet(QStringLiteral("background: rgb(200, 220, 240);"));
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
    const std::unique_ptr<QWidget> window = make();
    window->show();
    window->raise();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(200);
    const QRect area = window->frameGeometry();
    // Window id 0 grabs from the screen itself, so the image holds what the server displays and
    // not what the widget would render. The pixel positions below are relative to the window's
    // frame.
    const QImage shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QString path = _shots + QStringLiteral("/opaque-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()));
    // Saved before the checks, which leave the function on failure, so a failing row still has its
    // picture.
    QVERIFY(shot.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);

    QVERIFY(!ShadowMargin::isTranslucent(window.get()));
    QCOMPARE(frameOf(window.get())->styleSheet(), QLatin1String(ShadowMargin::opaqueFrameStyle()));
    QCOMPARE(shot.pixelColor(0, 0), QColor(90, 90, 90));
    // Both points lie four pixels inside the edges: in a shot 300 pixels wide, x is 4 and 295, the
    // last column being 299.
    for (const QPoint corner : {QPoint(4, 4), QPoint(shot.width() - 5, shot.height() - 5)})
        QVERIFY2(shot.pixelColor(corner) != QColor(Qt::black),
                 qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
    uitest::applyTheme(uitest::lightTheme);
}

void ShadowMarginTest::withCompositing_data()
{
    windows();
}

// With a compositing manager the window keeps its translucent shadow margin.
void ShadowMarginTest::withCompositing()
{
    QFETCH(QString, theme);
    QFETCH(Factory, make);
    uitest::applyTheme(theme);
    // Has to exist before make(): the window is never shown here, and its state is read straight
    // after construction.
    CompositorStandIn compositor;
    const std::unique_ptr<QWidget> window = make();
    QVERIFY(ShadowMargin::isTranslucent(window.get()));
    QVERIFY(frameOf(window.get())->styleSheet() != QLatin1String(ShadowMargin::opaqueFrameStyle()));
    uitest::applyTheme(uitest::lightTheme);
}

QTEST_MAIN(ShadowMarginTest)
#include "tst_shadowmargin.moc"
