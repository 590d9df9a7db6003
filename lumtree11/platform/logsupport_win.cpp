/*
 * Supplies the Windows primitives behind logging: environment lookup, a log file closed to other
 * writers, local time and process and thread ids. The work is done by Win32 calls, whose return
 * conventions reach the caller unchanged.
 */
#include "lumtree11/platform/logsupport.h"

#include <share.h>
#include <windows.h>

namespace platform {

std::size_t environmentValueSize(const char* name)
{
    return GetEnvironmentVariableA(name, nullptr, 0);
}

std::size_t readEnvironmentValue(const char* name, char* buffer, std::size_t size)
{
    // Success returns the length without the NUL, but a buffer that is too small returns the
    // needed size with it, so a result of size or more means the value did not fit.
    return GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(size));
}

std::FILE* openLogFile(const char* path)
{
    // Others may read the log while it is open, but a second open for writing fails.
    return _fsopen(path, "a", _SH_DENYWR);
}

void closeLogFile(std::FILE* file)
{
    std::fclose(file);
}

void localDateTime(char* buffer, std::size_t size)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The date with its trailing space is 11 characters, so dateLength is 12 and the time starts
    // at index 11, with size - 11 bytes left.
    const int dateLength =
        GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &now, "yyyy-MM-dd ", buffer, static_cast<int>(size));
    if (dateLength <= 0) {
        buffer[0] = '\0';
        return;
    }
    // The count includes the NUL, which the time overwrites.
    if (GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &now, "HH:mm:ss", buffer + dateLength - 1,
                       static_cast<int>(size) - dateLength + 1)
        <= 0)
        buffer[dateLength - 1] = '\0';
}

unsigned long processId()
{
    return GetCurrentProcessId();
}

unsigned long threadId()
{
    return GetCurrentThreadId();
}

}
