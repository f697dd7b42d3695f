/*
 * Exercises UpdateApplier's file steps on a temporary installation through FaultyFileOperations,
 * which can make a chosen operation fail by the name it touches or by its call count. Each test
 * applies the staged tree with applyStagedFiles into a shared UpdateJournal and then checks file
 * contents, the backups kept beside replaced files and the lines in updater.log. The restore tests
 * pass that same journal to restoreBackups afterwards, because only the journal records what to
 * undo. move_with_overwrite and cleanTempDir are driven directly, so their fallbacks and warnings
 * can be seen apart from a whole walk.
 */
#include "support/applier_test_support.h"
#include "update_applier.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using Op = FaultyFileOperations::Op;

namespace {

// The fixture stages two replacements and one new file. It starts each test with an empty journal.
struct ApplyFixture : ApplierFakes {
    fs::path staged = tmp.path() / "staging" / "files";
    // No parent-wait limit is passed, so the constructor's default applies; these tests never wait
    // for a parent.
    UpdateApplier applier{files, waiter, launcher};
    UpdateJournal journal;

    // Replaced or moved-aside entries carry a backup path and created ones an empty one, so this
    // counts only the entries that restoreBackups would bring back.
    std::size_t backupCount() const
    {
        return static_cast<std::size_t>(std::count_if(journal.changes().begin(), journal.changes().end(),
                                                      [](const auto& c) { return !c.backup.empty(); }));
    }

    // The installation gets two files that the staging replaces and readme.txt, which it leaves
    // alone. The new file sits two folders deep, so applying it must create plugins and
    // plugins/deep.
    void SetUp() override
    {
        writeFile(install / "corvana", "old main");
        writeFile(install / "lib" / "core.so", "old core");
        writeFile(install / "readme.txt", "untouched");
        writeFile(staged / "corvana", "new main");
        writeFile(staged / "lib" / "core.so", "new core");
        writeFile(staged / "plugins" / "deep" / "new.so", "added");
    }

    // The suffix is appended to the whole name, not swapped for the extension, so lib/core.so
    // backs up to lib/core.so.bak_corvana_updater.
    static fs::path backupOf(const fs::path& p) { return fs::path(p.string() + ".bak_corvana_updater"); }
};

} // namespace

TEST_F(ApplyFixture, CopiesEveryFileKeepingABackupOfEachOneReplaced)
{
    // An earlier run's backup already holds the name the new backup needs.
    writeFile(backupOf(install / "corvana"), "leftover from an earlier attempt");

    ASSERT_TRUE(applier.applyStagedFiles(staged, install, journal));
    EXPECT_EQ(readFile(install / "corvana"), "new main");
    EXPECT_EQ(readFile(install / "lib" / "core.so"), "new core");
    EXPECT_EQ(readFile(install / "plugins" / "deep" / "new.so"), "added");
    EXPECT_EQ(readFile(install / "readme.txt"), "untouched");

    // There are three backups: corvana and core.so, plus the leftover, which is itself moved aside
    // because it blocked corvana's backup name.
    EXPECT_EQ(backupCount(), 3u); // the leftover is set aside until the update is decided
    // The blocked name gets ".1" appended.
    EXPECT_EQ(readFile(backupOf(install / "corvana").string() + ".1"), "leftover from an earlier attempt");
    EXPECT_EQ(journal.backupOf(install / "corvana"), backupOf(install / "corvana"));
    EXPECT_EQ(readFile(backupOf(install / "corvana")), "old main");
    EXPECT_EQ(readFile(backupOf(install / "lib" / "core.so")), "old core");
    // The new file is journaled as created, so a restore deletes it rather than looking for a
    // backup.
    EXPECT_FALSE(journal.backupOf(install / "plugins" / "deep" / "new.so"));
    EXPECT_TRUE(logLines(install).empty());
    EXPECT_EQ(readFile(staged / "corvana"), "new main"); // staging is only read
}

TEST_F(ApplyFixture, AReplacedFileKeepsItsExecuteBitsAndANewOneKeepsTheStagedPermissions)
{
    using fs::perms;
    fs::permissions(install / "corvana", perms::owner_all | perms::group_read | perms::group_exec);
    fs::permissions(staged / "corvana", perms::owner_read | perms::owner_write);
    fs::permissions(staged / "plugins" / "deep" / "new.so", perms::owner_read | perms::owner_write);

    ASSERT_TRUE(applier.applyStagedFiles(staged, install, journal));
    // The old file had owner_all|group_read|group_exec and the staged one owner_read|owner_write.
    // The result is the staged bits plus the old execute bits, owner_all|group_exec, so group_read
    // is not carried over.
    EXPECT_EQ(fs::status(install / "corvana").permissions(), perms::owner_all | perms::group_exec);
    // A file with no predecessor has no execute bits to inherit.
    EXPECT_EQ(fs::status(install / "plugins" / "deep" / "new.so").permissions(), perms::owner_read | perms::owner_write);
    EXPECT_EQ(readFile(install / "corvana"), "new main");

    // Execute bits that cannot be kept fail the walk, so the old file comes back.
    UpdateJournal second;
    writeFile(staged / "corvana", "newer main");
    // The execute bits of corvana are now made to fail to carry over.
    files.failNamed(Op::KeepExecutable, "corvana", std::errc::operation_not_permitted);
    EXPECT_FALSE(applier.applyStagedFiles(staged, install, second));
    ASSERT_FALSE(logLines(install).empty());
    EXPECT_NE(logLines(install).back().find("Failed to keep the execute permission of"), std::string::npos);
    // The second journal undoes only the second walk, so the first walk's "new main" returns.
    ASSERT_TRUE(applier.restoreBackups(install, second));
    EXPECT_EQ(readFile(install / "corvana"), "new main");
}

TEST_F(ApplyFixture, PassesOverWhatIsNotARegularFile)
{
    fs::create_directories(staged / "empty-dir");
    // The second link points at the installation itself.
    fs::create_symlink(tmp.path() / "nowhere", staged / "dangling");
    fs::create_directory_symlink(install, staged / "linked-dir");

    ASSERT_TRUE(applier.applyStagedFiles(staged, install, journal));
    EXPECT_FALSE(fs::exists(install / "empty-dir"));
    // symlink_status is used because exists() follows the link, and a dangling one would read as
    // absent either way.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "dangling")));
    EXPECT_FALSE(fs::exists(install / "linked-dir"));
}

TEST_F(ApplyFixture, NeverWritesThroughALinkAtTheDestination)
{
    const fs::path target = tmp.path() / "elsewhere.txt";
    fs::remove(install / "corvana");
    // A link at the destination is renamed aside as the backup instead of being opened and
    // overwritten.
    fs::create_symlink(target, install / "corvana"); // dangling: writing through it would create target

    ASSERT_TRUE(applier.applyStagedFiles(staged, install, journal));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::is_symlink(install / "corvana"));
    EXPECT_EQ(readFile(install / "corvana"), "new main");
    EXPECT_TRUE(fs::is_symlink(backupOf(install / "corvana")));

    // The backup link is renamed back, and its dangling target is still not created.
    ASSERT_TRUE(applier.restoreBackups(install, journal));
    EXPECT_TRUE(fs::is_symlink(install / "corvana"));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ApplyFixture, EachFailingStepStopsTheWalkWithItsMessage)
{
    const fs::path missing = tmp.path() / "nothing";
    EXPECT_FALSE(applier.applyStagedFiles(missing, install, journal));
    writeFile(tmp.path() / "a-file", "");
    // A regular file is refused the same way as a missing path.
    EXPECT_FALSE(applier.applyStagedFiles(tmp.path() / "a-file", install, journal));
    EXPECT_EQ(logLines(install), (std::vector<std::string>{
        "Staged files directory does not exist or is not a directory: " + missing.string(),
        "Staged files directory does not exist or is not a directory: " + (tmp.path() / "a-file").string()}));

    // A file stands where a directory must be made.
    fs::remove(install / "updater.log");
    // A file named plugins makes creating plugins/deep fail.
    writeFile(install / "plugins", "a file, not a directory");
    EXPECT_FALSE(applier.applyStagedFiles(staged, install, journal));
    auto lines = logLines(install);
    // The walk stops at the first failure, so exactly one line is logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to create directories for '" + (install / "plugins/deep/new.so").string() + "': ", 0),
              0u) << lines[0];
    // The blocking file is neither replaced nor removed.
    EXPECT_EQ(readFile(install / "plugins"), "a file, not a directory");
}

TEST_F(ApplyFixture, ABackupThatCannotBeMadeIsAFailure)
{
    // Renames onto core.so's backup name are made to fail.
    files.failNamed(Op::Rename, "core.so.bak_corvana_updater", std::errc::is_a_directory);
    EXPECT_FALSE(applier.applyStagedFiles(staged, install, journal));
    EXPECT_EQ(readFile(install / "lib" / "core.so"), "old core");
    // A backup that was never made leaves no journal entry, so a restore will not try to bring it
    // back.
    EXPECT_FALSE(journal.backupOf(install / "lib" / "core.so"));
    const auto lines = logLines(install);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to create backup for '" + (install / "lib/core.so").string() + "': Is a directory");
}

TEST_F(ApplyFixture, RestoringAfterAFailedCopyLeavesTheInstallationAsItWas)
{
    const auto before = snapshot(install);
    // The updater.log left by the failure is removed below, so the installation compares equal to
    // this snapshot.
    files.failNth(Op::Copy, 3, std::errc::no_space_on_device); // the last of the three staged files

    EXPECT_FALSE(applier.applyStagedFiles(staged, install, journal));
    const auto lines = logLines(install);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to copy '" + staged.string(), 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("': No space left on device"), std::string::npos) << lines[0];

    fs::remove(install / "updater.log");
    ASSERT_TRUE(applier.restoreBackups(install, journal));
    // Replaced files are back, and files and folders the update added are gone.
    EXPECT_EQ(snapshot(install), before);
    EXPECT_TRUE(logLines(install).empty());
}

TEST_F(ApplyFixture, ARestoreThatFailsGoesOnWithTheOtherBackups)
{
    ASSERT_TRUE(applier.applyStagedFiles(staged, install, journal));
    // There are two backups here, because no leftover backup name is in the way this time.
    ASSERT_EQ(backupCount(), 2u);

    // corvana cannot be cleared away; core.so's backup can neither be renamed nor copied back.
    files.failNamed(Op::Remove, "corvana", std::errc::device_or_resource_busy);
    files.failNamed(Op::Rename, "core.so", std::errc::cross_device_link);
    files.failNamed(Op::Copy, "core.so", std::errc::io_error);
    // restoreBackups returns false yet keeps going after each failure, as the three lines for two
    // files show.
    EXPECT_FALSE(applier.restoreBackups(install, journal));

    const std::string core = (install / "lib/core.so").string();
    const std::string main = (install / "corvana").string();
    auto lines = logLines(install);
    // Sorting lets the check ignore the order in which the lines were written.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
        "Failed to copy backup from '" + core + ".bak_corvana_updater' to '" + core + "': Input/output error",
        "Failed to remove partially updated file during restore '" + main + "': Device or resource busy",
        "Failed to restore backup from '" + core + ".bak_corvana_updater' to '" + core + "'",
    }));
    // Nothing is lost: each old file still sits in its backup.
    EXPECT_EQ(readFile(backupOf(install / "corvana")), "old main");
    EXPECT_EQ(readFile(backupOf(install / "lib" / "core.so")), "old core");
}

TEST_F(ApplyFixture, MoveWithOverwriteFallsBackToCopyAndWarnsWhenTheSourceStays)
{
    const fs::path source = tmp.path() / "backup";
    const fs::path destination = install / "new" / "dir" / "file";
    writeFile(source, "content");

    // With the rename failing, the content is copied instead. Deleting the source then fails,
    // which only warns, so the call still returns true.
    files.failNamed(Op::Rename, "file", std::errc::cross_device_link);
    files.failNamed(Op::Remove, "backup", std::errc::permission_denied);
    EXPECT_TRUE(move_with_overwrite(files, source, destination, install));
    EXPECT_EQ(readFile(destination), "content");
    EXPECT_EQ(logLines(install), std::vector<std::string>{
        "Warning: copied backup but failed to remove original backup file '" + source.string()
        + "': Permission denied"});

    fs::remove(install / "updater.log");
    // When the parent folders of the destination cannot be made, nothing is moved and the call
    // returns false.
    files.failNamed(Op::CreateDirectories, "other", std::errc::read_only_file_system);
    EXPECT_FALSE(move_with_overwrite(files, source, install / "other" / "file", install));
    EXPECT_EQ(logLines(install), std::vector<std::string>{
        "Failed to create parent directories for '" + (install / "other/file").string()
        + "': Read-only file system"});

    // Without faults a rename does it all and leaves nothing behind.
    FaultyFileOperations plain;
    EXPECT_TRUE(move_with_overwrite(plain, source, install / "moved", install));
    EXPECT_EQ(readFile(install / "moved"), "content");
    EXPECT_FALSE(fs::exists(source));
    // The counter shows that the rename alone did the move.
    EXPECT_EQ(plain.calls(Op::Copy), 0);
}

TEST_F(ApplyFixture, CleanTempDirRemovesTheTreeOrWarns)
{
    const fs::path staging = staged.parent_path();
    // Only the first remove_all fails, since the second cleanTempDir call below succeeds.
    files.failNamed(Op::RemoveAll, "staging", std::errc::device_or_resource_busy, 1);
    EXPECT_FALSE(applier.cleanTempDir(staging, install));
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_EQ(logLines(install), std::vector<std::string>{
        "Warning: failed to clean temp dir '" + staging.string() + "': Device or resource busy"});

    EXPECT_TRUE(applier.cleanTempDir(staging, install));
    EXPECT_FALSE(fs::exists(staging));
}
