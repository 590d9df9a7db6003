#include "PenvoraTray/platform/descriptorlimit.h"

#include <QDebug>

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// A pipe's two ends: enough for the log line (one file) and a little handling around it.
int spare[2] = {-1, -1};

}

bool holdSpareDescriptors()
{
    return spare[0] >= 0 || ::pipe2(spare, O_CLOEXEC) == 0;
}

void releaseSpareDescriptors()
{
    for (int& descriptor : spare) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }
}

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qWarning().noquote() << QStringLiteral("Unable to raise the limit of open files (ERROR %1)").arg(errno);
}

}
