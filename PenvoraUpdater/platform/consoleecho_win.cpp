/*
 * Changes only the echo bit of the console input mode; GetConsoleMode fails for redirected input,
 * which is then left alone.
 */
#include "PenvoraUpdater/platform/consoleecho.h"

#include <windows.h>

namespace platform {

void setConsoleEcho(bool on)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode))
        return;
    SetConsoleMode(input, on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)));
}

}
