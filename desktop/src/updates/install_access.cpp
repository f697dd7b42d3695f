#include "updates/install_access.h"

#include "platform/folder_access.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

struct Landing
{
    QString folder;
    QString name; // what the applier renames there; empty when it only creates
};

// Where a change lands: the folder holding the path, or the nearest folder above it
// that exists when the applier has to create the rest.
Landing landing(const QString &installDir, QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1); // "dir/" names dir
    const QFileInfo name(installDir + QLatin1Char('/') + path);
    QString folder = name.path();
    while (folder.size() > installDir.size() && !QFileInfo::exists(folder))
        folder = QFileInfo(folder).path();
    // "." and ".." name folders the applier passes over, never renames.
    const QString last = name.fileName();
    const bool renamed = folder == name.path() && !last.isEmpty() && last != QLatin1String(".")
                         && last != QLatin1String("..");
    return {folder, renamed ? name.filePath() : QString()};
}

} // namespace

std::optional<InstallAccess::Obstacle> InstallAccess::firstObstacle(const QString &installDir,
                                                                      const QStringList &written,
                                                                      const QStringList &removed)
{
    QStringList folders{installDir};
    QHash<QString, QStringList> names;
    for (const QString &path : written + removed) {
        const Landing at = landing(installDir, path);
        folders.append(at.folder);
        if (!at.name.isEmpty())
            names[at.folder].append(at.name);
    }
    QSet<QString> seen;
    for (const QString &folder : std::as_const(folders)) {
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        QString problem = platform::folderWriteProblem(folder);
        if (problem.isEmpty())
            problem = platform::keptNamesProblem(folder, names.value(folder));
        if (!problem.isEmpty())
            return Obstacle{folder, problem};
    }
    return std::nullopt;
}
