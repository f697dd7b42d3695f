#include "updates/install_access.h"

#include "platform/folder_access.h"

#include <QFileInfo>
#include <QSet>

namespace {

// The folder a change lands in: the one holding the path, or the nearest folder above
// it that exists when the applier has to create the rest.
QString landingFolder(const QString &installDir, QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1); // "dir/" names dir
    QString folder = QFileInfo(installDir + QLatin1Char('/') + path).path();
    while (folder.size() > installDir.size() && !QFileInfo::exists(folder))
        folder = QFileInfo(folder).path();
    return folder;
}

} // namespace

std::optional<InstallAccess::Obstacle> InstallAccess::firstObstacle(const QString &installDir,
                                                                      const QStringList &written,
                                                                      const QStringList &removed)
{
    QStringList folders{installDir};
    for (const QString &path : written + removed)
        folders.append(landingFolder(installDir, path));
    QSet<QString> seen;
    for (const QString &folder : std::as_const(folders)) {
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        const QString problem = platform::folderWriteProblem(folder);
        if (!problem.isEmpty())
            return Obstacle{folder, problem};
    }
    return std::nullopt;
}
