#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Whether this account can make every change an update asks of the installation,
// as the applier makes it: it renames within the folder that holds each path (its
// backups stand beside), creates missing folders in the nearest one that exists,
// and writes updater.log in the installation itself. So a folder it cannot write is
// the obstacle, not a file of another account in a folder it can, unless that folder
// is sticky (as /tmp) and so keeps the file to its owner.
class InstallAccess
{
public:
    struct Obstacle
    {
        QString folder;
        QString reason; // the system's words
    };

    // The first folder that stands in the way, or none. Paths are relative to installDir.
    static std::optional<Obstacle> firstObstacle(const QString &installDir, const QStringList &written,
                                                 const QStringList &removed);
};
