#pragma once

#include "core/penvoraglobal.h"

class QFrame;
class QWidget;

namespace ShadowMargin {

// A frameless window's shadow: the window is translucent and "frame" draws the shadow in its borders
// around the opaque "mainWindowWidget". Where the desktop cannot blend translucent windows (an X
// server without a compositing manager) that margin would come out solid black, so the window stays
// opaque and "frame" draws a thin line in place of the shadow.
PENVORA_EXPORT void apply(QWidget* window, QWidget* mainWindowWidget, QFrame* frame);

// Whether apply gave the window its translucent shadow margin.
PENVORA_EXPORT bool isTranslucent(const QWidget* window);

// The style sheet of "frame" in place of the shadow where the window is opaque.
PENVORA_EXPORT const char* opaqueFrameStyle();

}
