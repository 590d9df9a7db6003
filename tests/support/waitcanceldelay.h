#pragma once

#include "ui/mainwindow.h"

// While it lives, a wait of the signing window that has no Cancel gains one after the given time
// instead of 30 seconds, so that a test waits for the button and not for the clock.
struct WaitCancelDelay
{
    explicit WaitCancelDelay(int milliseconds) : _previous(MainWindow::_waitCancelDelayMs)
    {
        MainWindow::_waitCancelDelayMs = milliseconds;
    }
    ~WaitCancelDelay() { MainWindow::_waitCancelDelayMs = _previous; }
    WaitCancelDelay(const WaitCancelDelay&) = delete;
    WaitCancelDelay& operator=(const WaitCancelDelay&) = delete;

private:
    int _previous;
};
