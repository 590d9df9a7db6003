#include "ui/platform/desktop.h"

#include <QGuiApplication>

#include "core/cowner.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace platform {

namespace {

void freeReply(void* reply)
{
    std::free(reply);
}
template <typename Reply>
using ReplyOwner = COwner<Reply, freeReply>;
using ConnectionOwner = COwner<xcb_connection_t, xcb_disconnect>;

// The screen number of an X display name such as ":1.2" or "host:0" (0 when it names none).
int screenOf(const QString& display)
{
    const int colon = display.lastIndexOf(QLatin1Char(':'));
    const int dot = display.indexOf(QLatin1Char('.'), colon + 1);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

bool usesX11()
{
    const QString requested = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!requested.isEmpty())
        return requested.startsWith(QLatin1String("xcb"));
    // Without a choice, a Wayland session is left to Qt's own pick.
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}

QString displayUnavailableReason()
{
    if (!usesX11())
        return {};
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    const ConnectionOwner connection(xcb_connect(display.constData(), nullptr));
    if (xcb_connection_has_error(connection.get()) != 0)
        return QStringLiteral("the display %1 cannot be opened").arg(QString::fromLocal8Bit(display));
    return {};
}

bool canDrawTranslucentWindows()
{
    // Other platforms (Wayland, offscreen) blend or draw into memory; the offscreen one may still
    // offer an X11 interface without a connection.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    // A compositing manager owns the selection of its screen while it runs.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenOf(qEnvironmentVariable("DISPLAY")));
    const ReplyOwner<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const ReplyOwner<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}
