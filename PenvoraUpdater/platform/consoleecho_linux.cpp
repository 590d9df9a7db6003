/*
 * Switches the terminal's echo and, while it is off, catches four ending signals so that the echo
 * is back before the process dies. setConsoleEcho installs the handlers before the echo goes off
 * and removes them after it is on again; previousActions and echoIsOff carry the state between the
 * calls.
 */
#include "PenvoraUpdater/platform/consoleecho.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof(endingSignals) / sizeof(endingSignals[0])];
volatile sig_atomic_t echoIsOff = 0;

void switchEcho(bool on)
{
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    if (on)
        mode.c_lflag |= ECHO;
    else
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

// A terminal left without echo would hide what the user types into the shell afterwards.
void restoreAndEnd(int signalNumber)
{
    if (echoIsOff)
        switchEcho(true);
    // Raised again under the default action, the signal still ends the process as itself.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}

void setConsoleEcho(bool on)
{
    if (!isatty(STDIN_FILENO))
        return;
    constexpr int count = sizeof(endingSignals) / sizeof(endingSignals[0]);
    // The flag keeps a repeated switch-off from saving restoreAndEnd as a previous action.
    if (!on && !echoIsOff) {
        struct sigaction action = {};
        action.sa_handler = restoreAndEnd;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < count; ++i)
            sigaction(endingSignals[i], &action, &previousActions[i]);
        echoIsOff = 1;
    }
    switchEcho(on);
    if (on && echoIsOff) {
        echoIsOff = 0;
        for (int i = 0; i < count; ++i)
            sigaction(endingSignals[i], &previousActions[i], nullptr);
    }
}

}
