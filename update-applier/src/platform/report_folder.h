#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// A folder of the player's own, named by the plan, where updater.log goes when the
// installation cannot take it. The applier may run with more rights than the player,
// so nothing here follows a link, and only a folder of `owner` (the account that
// handed the update over) that no other account may write is ever written into.

// The account owning folder, the folder itself and not what a link points at.
std::optional<unsigned> folderOwner(const std::filesystem::path& folder);
// Appends one line to folder/updater.log; a file made here is given to the folder's
// owner. False when the folder or the file is not one to write into.
bool appendToReportLog(const std::filesystem::path& folder, unsigned owner, std::string_view line);
// Removes folder/updater.log, under the same checks.
void removeReportLog(const std::filesystem::path& folder, unsigned owner);
