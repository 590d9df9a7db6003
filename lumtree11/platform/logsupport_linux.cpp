/*
 * Supplies the Linux primitives behind logging: environment lookup, an append-only log file held
 * under an exclusive lock, local time and numeric process and thread ids. A caller sizes its
 * buffer with environmentValueSize before it calls readEnvironmentValue. A file from openLogFile
 * is handed back to closeLogFile.
 */
#include "lumtree11/platform/logsupport.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::size_t environmentValueSize(const char* name)
{
    const char* value = std::getenv(name);
    // The NUL is counted, so "abc" gives 4 and a variable set to nothing gives 1; 0 means unset.
    return value ? std::strlen(value) + 1 : 0;
}

std::size_t readEnvironmentValue(const char* name, char* buffer, std::size_t size)
{
    const char* value = std::getenv(name);
    if (!value || size == 0)
        return 0;
    const std::size_t length = std::strlen(value);
    // A value that does not fit is not copied; a result of size or more tells the caller so.
    if (length >= size)
        return length;
    std::memcpy(buffer, value, length + 1);
    return length;
}

std::FILE* openLogFile(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // LOCK_NB makes a second opener fail at once instead of waiting for the first to close the
    // file.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only when it succeeds, so on failure it must be closed
    // here.
    if (!file)
        ::close(fd);
    return file;
}

void closeLogFile(std::FILE* file)
{
    std::fclose(file);
}

void localDateTime(char* buffer, std::size_t size)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local) || std::strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local) == 0)
        buffer[0] = '\0';
}

unsigned long processId()
{
    return static_cast<unsigned long>(::getpid());
}

unsigned long threadId()
{
    return static_cast<unsigned long>(::syscall(SYS_gettid));
}

}
