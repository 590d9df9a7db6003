#pragma once

#include <QObject>

class QWidget;

// Enter or Return on a focused push button presses that button, whatever its auto-default, so that
// Tab to Cancel and Enter cancels. The keys reach the window only after the focused widget has
// passed them on, so a text field's Enter still presses the dialog's default button.
class EnterOnButton : public QObject
{
    Q_OBJECT

public:
    // Installs the behaviour on window, which owns it.
    static void install(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit EnterOnButton(QWidget* window);

    QWidget* _window;
};
