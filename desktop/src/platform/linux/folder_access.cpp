/*
 * Linux answers to the two folder questions: access() decides the folder's own write permission,
 * and stat/lstat apply the sticky-folder rule to each name. Both return strerror text, or an empty
 * string when nothing stands in the way.
 */
#include "platform/folder_access.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString folderWriteProblem(const QString &folder)
{
    // Writing names and searching the folder: what a rename within it needs.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString keptNamesProblem(const QString &folder, const QStringList &paths)
{
    const uid_t self = ::geteuid();
    struct stat folderStatus{};
    // Nothing is kept from root, from an empty list, from an unreadable or non-sticky folder, or
    // from the folder's owner.
    if (self == 0 || paths.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &folderStatus) != 0
        || (folderStatus.st_mode & S_ISVTX) == 0 || folderStatus.st_uid == self)
        return QString();
    for (const QString &path : paths) {
        struct stat nameStatus{};
        // lstat judges a link by its own owner, not its target's.
        if (::lstat(QFile::encodeName(path).constData(), &nameStatus) == 0 && nameStatus.st_uid != self)
            return QString::fromLocal8Bit(std::strerror(EPERM)); // what rename and unlink would say
    }
    return QString();
}

} // namespace platform
