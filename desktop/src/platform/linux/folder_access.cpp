#include "platform/folder_access.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform {

QString folderWriteProblem(const QString &folder)
{
    // Writing names and searching the folder: what a rename within it needs.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace platform
