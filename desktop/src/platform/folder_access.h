#pragma once
// Whether this account may change the names in a folder, as the system decides it
// (permissions, a read-only mount), without trying.
#include <QString>

namespace platform {

// Why this account may not create, rename or remove names in folder, in the system's
// words ("Permission denied"); empty when it may.
QString folderWriteProblem(const QString &folder);

} // namespace platform
