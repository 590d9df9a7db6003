#include "ui/widgets/enteronbutton.h"

#include <QKeyEvent>
#include <QPushButton>

EnterOnButton::EnterOnButton(QWidget* window) : QObject(window), _window(window) { }

void EnterOnButton::install(QWidget* window)
{
    window->installEventFilter(new EnterOnButton(window));
}

bool EnterOnButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != _window || event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // The modifiers that a dialog's own Enter accepts: none, or the keypad's for its Enter.
    const bool enter = (key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier)
                       || (key->key() == Qt::Key_Enter
                           && (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier));
    // The key came from the window's focus widget, which passed it on.
    auto* button = qobject_cast<QPushButton*>(_window->focusWidget());
    if (!enter || !button || !button->isVisible() || !button->isEnabled())
        return false;
    button->click();
    return true;
}
