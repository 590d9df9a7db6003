#include "PenvoraPkcs11/platform/hoststreams.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int inputDescriptor = -1;
int framesDescriptor = STDOUT_FILENO;
// The wait for input also returns once the read end of this pipe is readable.
int wakeUp[2] = {-1, -1};

bool isPipe(int fd)
{
    struct stat status
    { };
    return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

}

namespace HostStreams {

void takeStandardInput()
{
    inputDescriptor = STDIN_FILENO;
    std::signal(SIGPIPE, SIG_IGN);
    if (wakeUp[0] < 0 && pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0)
        wakeUp[0] = wakeUp[1] = -1;
}

int setInputBinary()
{
    return 0;
}

int setOutputBinary()
{
    const int frames = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (frames < 0)
        return errno;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int error = errno;
        close(frames);
        return error;
    }
    framesDescriptor = frames;
    return 0;
}

int frameDescriptor()
{
    return framesDescriptor;
}

bool bytesWaiting(std::uint32_t& count, int& errorCode)
{
    // A console or a file is no pipe, as on Windows, where the query fails for them.
    if (!isPipe(inputDescriptor)) {
        errorCode = ENOTSUP;
        return false;
    }
    int waiting = 0;
    if (ioctl(inputDescriptor, FIONREAD, &waiting) < 0) {
        errorCode = errno;
        return false;
    }
    if (waiting > 0) {
        count = static_cast<std::uint32_t>(waiting);
        return true;
    }
    pollfd input{inputDescriptor, POLLIN, 0};
    if (poll(&input, 1, 0) < 0) {
        errorCode = errno;
        return false;
    }
    // Nothing left and the writer gone: the broken pipe of Windows.
    if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        errorCode = EPIPE;
        return false;
    }
    count = 0;
    return true;
}

void waitForInput()
{
    pollfd waits[2] = {{inputDescriptor, POLLIN, 0}, {wakeUp[0], POLLIN, 0}};
    // Without a wake-up pipe (none could be made) the wait is the Windows one: 10 ms at a time.
    const int timeoutMs = wakeUp[0] >= 0 ? -1 : 10;
    while (poll(waits, wakeUp[0] >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) { }
}

void wakeInputWait()
{
    const char byte = 1;
    if (wakeUp[1] >= 0)
        while (write(wakeUp[1], &byte, 1) < 0 && errno == EINTR) { }
}

long long readInput(char* buffer, std::uint32_t count)
{
    ssize_t got;
    do {
        got = read(inputDescriptor, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

std::string systemErrorText(int code)
{
    return std::strerror(code);
}

}
