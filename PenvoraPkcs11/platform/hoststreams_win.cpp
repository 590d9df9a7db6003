/*
 * Implements the host's stream access with Windows handles and the C runtime. Waiting is done by
 * polling: waitForInput calls bytesWaiting until there is something to read, the query fails or
 * wakeInputWait has set woken. takeStandardInput must run first, since the query and the reading
 * use the handle it stores.
 */
#include "PenvoraPkcs11/platform/hoststreams.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

HANDLE stdinHandle = INVALID_HANDLE_VALUE;
std::atomic<bool> woken{false};

}

namespace HostStreams {

void takeStandardInput()
{
    stdinHandle = GetStdHandle(STD_INPUT_HANDLE);
}

int setInputBinary()
{
    return _setmode(_fileno(stdin), _O_BINARY) == -1 ? errno : 0;
}

int setOutputBinary()
{
    // Text mode would put 0D before each 0A byte: the length 10, sent as 0A 00 00 00, would grow
    // to five bytes.
    return _setmode(_fileno(stdout), _O_BINARY) == -1 ? errno : 0;
}

int frameDescriptor()
{
    return _fileno(stdout);
}

bool bytesWaiting(std::uint32_t& count, int& errorCode)
{
    DWORD available = 0;
    if (!PeekNamedPipe(stdinHandle, nullptr, 0, nullptr, &available, nullptr)) {
        errorCode = static_cast<int>(GetLastError());
        return false;
    }
    count = available;
    return true;
}

void waitForInput()
{
    // An anonymous pipe cannot be waited on: its bytes are looked at every 10 ms.
    for (;;) {
        std::uint32_t available = 0;
        int errorCode = 0;
        // A failed query ends the wait too, so that the caller's own query meets the error.
        if (woken.load() || !bytesWaiting(available, errorCode) || available > 0)
            return;
        Sleep(10);
    }
}

void wakeInputWait()
{
    woken.store(true);
}

long long readInput(char* buffer, std::uint32_t count)
{
    DWORD got = 0;
    if (!ReadFile(stdinHandle, buffer, count, &got, nullptr))
        return -1;
    return got;
}

std::string systemErrorText(int code)
{
    // The system allocates the buffer and stores its address in text; the content is copied before
    // LocalFree releases it.
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : std::string();
    LocalFree(text);
    return result;
}

}
