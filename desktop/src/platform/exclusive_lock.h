#pragma once
// One holder at a time for a name on disk, across processes of this account: a
// start of the program against another start, a download against another into
// the same cache. The holder keeps it until it lets go or ends, however it ends,
// so a crash leaves nothing to clean up. On Windows a file opened without
// sharing gives the same.
#include <QString>

namespace platform {

class ExclusiveLock
{
public:
    enum class State { Unavailable, Busy, Held };

    ExclusiveLock() = default;
    ~ExclusiveLock();
    ExclusiveLock(ExclusiveLock &&other) noexcept;
    ExclusiveLock &operator=(ExclusiveLock &&other) noexcept;
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;

    // Tries once, without waiting. A missing file is made (0600), never through a
    // link; a folder is locked as it stands. Busy: another holder has it;
    // Unavailable: the name could not be opened (errorText says why).
    static ExclusiveLock tryTake(const QString &path);

    State state() const { return m_state; }
    bool held() const { return m_state == State::Held; }
    QString errorText() const { return m_error; }

private:
    void release();

    int m_fd = -1;
    State m_state = State::Unavailable;
    QString m_error;
};

} // namespace platform
