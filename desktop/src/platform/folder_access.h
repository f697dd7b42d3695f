#pragma once
// Whether this account may change the names in a folder, as the system decides it
// (permissions, a read-only mount), without trying.
#include <QString>
#include <QStringList>

namespace platform {

// Why this account may not create, rename or remove names in folder, in the system's
// words ("Permission denied"); empty when it may.
QString folderWriteProblem(const QString &folder);

// Why this account may not rename or remove one of the names at paths (each directly
// in folder, never followed) although it may write folder: a sticky folder, as /tmp,
// leaves a name to the one who owns it or the folder. Empty when it may, and for a
// path that does not exist.
QString keptNamesProblem(const QString &folder, const QStringList &paths);

} // namespace platform
