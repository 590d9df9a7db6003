#include "PenvoraTray/platform/instancelock.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray lockPath(const QString& key)
{
    return QFile::encodeName(QDir(QDir::tempPath()).filePath(key));
}

// The temporary folder is often shared with other users: a link there is never followed, and a file of
// another user cannot be opened.
int openLockFile(const QString& key, int flags)
{
    const QByteArray path = lockPath(key);
    const int fd = ::open(path.constData(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int error = errno;
    if (fd < 0 && error != ENOENT)
        qWarning().noquote()
            << QStringLiteral("Unable to open the lock file %1 (ERROR %2)").arg(QFile::decodeName(path)).arg(error);
    return fd;
}

int lock(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}

struct GuardSemaphore::Impl
{
    int fd = -1;
};

GuardSemaphore::GuardSemaphore(const QString& key) : _impl(std::make_unique<Impl>())
{
    _impl->fd = openLockFile(key, O_CREAT);
}

GuardSemaphore::~GuardSemaphore()
{
    if (_impl->fd >= 0)
        ::close(_impl->fd);
}

void GuardSemaphore::acquire()
{
    if (_impl->fd >= 0 && lock(_impl->fd, LOCK_EX) != 0) {
        const int error = errno;
        qWarning().noquote() << QStringLiteral("Unable to lock the guard (ERROR %1)").arg(error);
    }
}

void GuardSemaphore::release()
{
    if (_impl->fd >= 0)
        lock(_impl->fd, LOCK_UN);
}

// Attached: an open descriptor of the file. The instance that made the segment holds the file's
// exclusive lock for as long as it stays attached.
struct GuardSegment::Impl
{
    QString key;
    int fd = -1;
};

GuardSegment::GuardSegment(const QString& key) : _impl(std::make_unique<Impl>())
{
    _impl->key = key;
}

GuardSegment::~GuardSegment()
{
    detach();
}

bool GuardSegment::attach()
{
    if (isAttached())
        return false;
    const int fd = openLockFile(_impl->key, 0);
    if (fd < 0)
        return false;
    // A shared lock is refused only while an instance holds the exclusive one.
    if (lock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        return false;
    }
    _impl->fd = fd;
    return true;
}

bool GuardSegment::create()
{
    if (isAttached())
        return false;
    const int fd = openLockFile(_impl->key, O_CREAT);
    if (fd < 0)
        return false;
    if (lock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    _impl->fd = fd;
    return true;
}

void GuardSegment::detach()
{
    if (_impl->fd >= 0) {
        ::close(_impl->fd);
        _impl->fd = -1;
    }
}

bool GuardSegment::isAttached() const
{
    return _impl->fd >= 0;
}

}
