#pragma once

#include <cstddef>
#include <cstdio>

// What the module log needs of the platform: its environment variable, its file, the time and the
// ids that every line carries.
namespace platform {

// Size of the variable's value in the process's narrow character set, its terminating NUL
// included; 0 when the variable is not set.
std::size_t environmentValueSize(const char* name);
// Copies the value with its NUL into buffer (size bytes); returns the length copied without the NUL,
// which differs from size - 1 when the value is missing or no longer fits.
std::size_t readEnvironmentValue(const char* name, char* buffer, std::size_t size);

// Opens the file for appending text, letting others read it but not write it while it is open, and
// failing while someone else writes it. nullptr when it cannot be opened.
// On Linux the write share is an advisory lock: it keeps out other openers that take it too (other
// loads of this module), not writers that lock nothing.
std::FILE* openLogFile(const char* path);
void closeLogFile(std::FILE* file);

// The local date and time as "yyyy-MM-dd HH:mm:ss"; size at least 20.
void localDateTime(char* buffer, std::size_t size);

unsigned long processId();
unsigned long threadId();

}
