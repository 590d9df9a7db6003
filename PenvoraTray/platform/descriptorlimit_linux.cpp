#include "PenvoraTray/platform/descriptorlimit.h"

#include <QDebug>

#include <cerrno>

#include <sys/resource.h>

namespace platform {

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
