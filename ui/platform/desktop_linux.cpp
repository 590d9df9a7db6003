#include "ui/platform/desktop.h"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace platform {

namespace {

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
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("the display %1 cannot be opened").arg(QString::fromLocal8Bit(display));
    return {};
}

bool canDrawTranslucentWindows()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11)
        return true;
    // A compositing manager owns the selection of its screen while it runs.
    xcb_connection_t* connection = x11->connection();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenOf(qEnvironmentVariable("DISPLAY")));
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}
