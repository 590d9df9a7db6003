/*
 * Prepares a frameless window for its shadow: translucent where the desktop blends windows,
 * otherwise with a solid border on the frame.
 */
#include "ui/shadowmargin.h"

#include "ui/platform/desktop.h"

#include <QDebug>
#include <QFrame>
#include <QWidget>

namespace ShadowMargin {

void apply(QWidget* window, QWidget* mainWindowWidget, QFrame* frame)
{
    if (platform::canDrawTranslucentWindows()) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        mainWindowWidget->setAttribute(Qt::WA_TranslucentBackground, false);
        return;
    }
    qInfo() << "The desktop cannot draw translucent windows: a line in place of the shadow";
    frame->setStyleSheet(QLatin1String(opaqueFrameStyle()));
}

bool isTranslucent(const QWidget* window)
{
    return window->testAttribute(Qt::WA_TranslucentBackground);
}

// The selector matches by object name, so the border appears only on a widget named "frame".
const char* opaqueFrameStyle()
{
    return "#frame { border: 1px solid rgb(90, 90, 90); }";
}

}
