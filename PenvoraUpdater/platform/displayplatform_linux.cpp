/*
 * Selects Qt's offscreen platform for a windowless run when neither display variable has a value,
 * unless QT_QPA_PLATFORM is already set.
 */
#include "PenvoraUpdater/platform/displayplatform.h"

#include <QByteArray>
#include <QtGlobal>

namespace platform {

void prepareDisplay(bool showsWindow)
{
    if (showsWindow || qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
}

}
