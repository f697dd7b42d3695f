/*
 * Writes and deletes updater.log in a folder that may belong to a less privileged account. Every
 * step goes through a directory descriptor opened with O_NOFOLLOW, so a link put in the folder's
 * place is not followed. The folder is used only when fstat shows a directory owned by the given
 * uid with no group or other write bit.
 */
#include "platform/report_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kReportName = "updater.log";

int openFolderNoFollow(const fs::path& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder as opened: owned by the account that handed the update over, writable by no one else.
int openReportFolder(const fs::path& folder, unsigned owner, struct stat& st)
{
    const int fd = openFolderNoFollow(folder);
    if (fd < 0)
        return -1;
    // The checks run on the open descriptor, so they judge the very folder that openat later
    // writes into.
    const bool sound = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!sound) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<unsigned> folderOwner(const fs::path& folder)
{
    const int fd = openFolderNoFollow(folder);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    return known ? std::optional<unsigned>(st.st_uid) : std::nullopt;
}

bool appendToReportLog(const fs::path& folder, unsigned owner, std::string_view line)
{
    struct stat dir {};
    const int dirFd = openReportFolder(folder, owner, dir);
    if (dirFd < 0)
        return false;
    // O_NONBLOCK keeps a FIFO planted under the report name from stalling the open.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // O_EXCL shows whether this call made the file; an existing one is reopened without O_CREAT.
    int fd = ::openat(dirFd, kReportName, kFlags | O_CREAT | O_EXCL, 0600);
    const bool made = fd >= 0;
    if (!made)
        fd = ::openat(dirFd, kReportName, kFlags);
    bool ok = false;
    struct stat file {};
    // A link count of one keeps a hard link to some other file from being appended to.
    if (fd >= 0 && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink == 1) {
        // Made by an applier with more rights: the player must be able to read and delete it.
        bool owned = file.st_uid == dir.st_uid;
        if (made && !owned) {
            // A new file that cannot be handed to the folder's owner is deleted rather than left
            // behind.
            owned = ::fchown(fd, dir.st_uid, dir.st_gid) == 0;
            if (!owned)
                ::unlinkat(dirFd, kReportName, 0);
        }
        if (owned) {
            std::string text(line);
            text += '\n';
            ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        }
    }
    if (fd >= 0)
        ::close(fd);
    ::close(dirFd);
    return ok;
}

void removeReportLog(const fs::path& folder, unsigned owner)
{
    struct stat dir {};
    const int dirFd = openReportFolder(folder, owner, dir);
    if (dirFd < 0)
        return;
    ::unlinkat(dirFd, kReportName, 0);
    ::close(dirFd);
}
