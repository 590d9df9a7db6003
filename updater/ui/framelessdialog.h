#pragma once

#include <QVector2D>

class QDialog;
class QFrame;
class QLayout;
class QWidget;
class TitleBar;

// What the frameless update dialogs share: their title bar and their dragging.
namespace framelessdialog {

// Puts a title bar into frame and layout; the bar's drags move the dialog, its close button rejects it.
TitleBar* addTitleBar(QDialog* dialog, QFrame* frame, QWidget* mainWindowWidget, QLayout* layout);
// Moves the dialog to its position minus the vector, rounded halves away from zero.
void drag(QDialog* dialog, QVector2D dirVector);

}
