/*
 * Linux side of the cross-process lock. tryTake opens the path, or creates it when missing, and
 * asks flock for an exclusive lock without waiting; the returned object then owns the descriptor.
 * A move hands the descriptor over and leaves the source Unavailable with fd -1, so only one
 * object ever closes it. The destructor and move assignment both drop the lock through release.
 */
#include "platform/exclusive_lock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace platform {

ExclusiveLock::~ExclusiveLock()
{
    release();
}

ExclusiveLock::ExclusiveLock(ExclusiveLock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_state(std::exchange(other.m_state, State::Unavailable))
    , m_error(std::move(other.m_error))
{
}

ExclusiveLock &ExclusiveLock::operator=(ExclusiveLock &&other) noexcept
{
    if (this != &other) {
        // Any lock this object already holds is dropped before it takes over the other's.
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_state = std::exchange(other.m_state, State::Unavailable);
        m_error = std::move(other.m_error);
    }
    return *this;
}

void ExclusiveLock::release()
{
    // Closing the last descriptor drops the lock.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_state = State::Unavailable;
}

ExclusiveLock ExclusiveLock::tryTake(const QString &path)
{
    ExclusiveLock lock;
    const QByteArray name = QFile::encodeName(path);
    // Close-on-exec: a child (the tunnel client, the applier) must not keep holding it.
    int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing name leads to creation; any other open failure, including a symlink refused
    // by O_NOFOLLOW, falls through to the error.
    if (fd < 0 && errno == ENOENT)
        fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        lock.m_error = QString::fromLocal8Bit(std::strerror(errno));
        return lock;
    }
    // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK, reported as Busy; any
    // other flock failure counts as Unavailable.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        lock.m_state = error == EWOULDBLOCK ? State::Busy : State::Unavailable;
        lock.m_error = QString::fromLocal8Bit(std::strerror(error));
        return lock;
    }
    lock.m_fd = fd;
    lock.m_state = State::Held;
    return lock;
}

} // namespace platform
