/*
 * Tests how the applier deletes the entries a plan names. Each existing entry is renamed aside
 * with a backup suffix instead of being deleted, so restoreBackups can put it back and
 * removeBackups can drop it once the update stands. RemoveFixture builds an installation with a
 * main program, an obsolete file and a nested plugins folder, plus a separate outside folder that
 * must never be touched. The containment check isWithinDirectory is tested first on its own. Then
 * removeEntry is tested with links, missing paths, escaping paths, paths naming the installation
 * itself and injected failures, and last the whole runApplier path under an ordinary account.
 */
#include "applier_main.h"
#include "support/applier_test_support.h"
#include "update_applier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Op = FaultyFileOperations::Op;

namespace {

// One applier is built over the file operations, waiter and launcher that ApplierFakes supplies.
// The journal gathers the moves made by removeEntry, which restoreBackups and removeBackups later
// read.
struct RemoveFixture : ApplierFakes {
    fs::path outside = tmp.path() / "outside";
    // Base-class members are constructed before this field, so the fakes it binds to already
    // exist.
    UpdateApplier applier{files, waiter, launcher};
    UpdateJournal journal;

    // Runs before each test; outside/keep.txt is the file the refusal test checks is still intact
    // afterwards.
    void SetUp() override
    {
        writeFile(install / "corvana", "main");
        writeFile(install / "old.dll", "old");
        writeFile(install / "plugins" / "a" / "x.so", "x");
        writeFile(install / "plugins" / "y.so", "y");
        writeFile(outside / "keep.txt", "keep");
    }
};

} // namespace

// Paths are compared element by element after resolving dots and links. A tail that does not exist
// yet still counts as inside. A sibling that only shares a text prefix (inst2 beside inst) is
// outside, and so is a name that differs only in case.
TEST(IsWithinDirectory, ComparesCanonicalElementsExactly)
{
    TempDir tmp;
    const fs::path base = tmp.path() / "inst";
    fs::create_directories(base / "sub");
    fs::create_directories(tmp.path() / "inst2");
    // up points back at the temp root, so base/up/inst/sub resolves into base while base/up/inst2
    // resolves beside it.
    fs::create_directory_symlink(tmp.path(), base / "up");

    EXPECT_TRUE(UpdateApplier::isWithinDirectory(base, base));
    EXPECT_TRUE(UpdateApplier::isWithinDirectory(base, base / "."));
    EXPECT_TRUE(UpdateApplier::isWithinDirectory(base, base / "sub" / "file"));
    EXPECT_TRUE(UpdateApplier::isWithinDirectory(base, base / "not" / "yet" / "there"));
    // The base may itself carry dots: sub/.. resolves to base, which contains base/sub.
    EXPECT_TRUE(UpdateApplier::isWithinDirectory(base / "sub" / "..", base / "sub"));
    EXPECT_FALSE(UpdateApplier::isWithinDirectory(base, tmp.path() / "inst2" / "f")); // shared prefix only
    EXPECT_FALSE(UpdateApplier::isWithinDirectory(base, base / ".." / "inst2"));
    EXPECT_FALSE(UpdateApplier::isWithinDirectory(base, base / "sub" / ".." / ".."));
    EXPECT_FALSE(UpdateApplier::isWithinDirectory(base, tmp.path()));
    EXPECT_FALSE(UpdateApplier::isWithinDirectory(base, base / "up" / "inst2")); // through a link
    EXPECT_TRUE(UpdateApplier::isWithinDirectory(base, base / "up" / "inst" / "sub"));
    EXPECT_FALSE(UpdateApplier::isWithinDirectory(base, tmp.path() / "INST" / "sub")); // case matters
    // A trailing separator on the base must not stop the match.
    EXPECT_TRUE(UpdateApplier::isWithinDirectory(fs::path(base.string() + "/"), base / "sub"));
}

TEST_F(RemoveFixture, MovesEntriesAsideUntilTheUpdateIsDecidedAndPassesOverMissingPaths)
{
    // One link leads to a real file inside and one to a path that never existed. Both must be
    // moved as links, without their targets being followed.
    fs::create_symlink(install / "plugins" / "y.so", install / "y-link");
    fs::create_symlink(outside / "never-was.so", install / "dangling");
    const auto before = snapshot(install);

    EXPECT_TRUE(applier.removeEntry(install, u"old.dll", journal));
    EXPECT_TRUE(applier.removeEntry(install, u"y-link", journal));  // the link goes, not what it names
    EXPECT_TRUE(applier.removeEntry(install, u"dangling", journal)); // leads nowhere, goes all the same
    // The trailing slash still names folder a, which is moved to its backup name inside plugins.
    EXPECT_TRUE(applier.removeEntry(install, u"plugins/a/", journal));
    EXPECT_TRUE(applier.removeEntry(install, u"plugins", journal)); // holds the backup of a/ by now
    EXPECT_TRUE(applier.removeEntry(install, u"never/was/here.dll", journal));
    EXPECT_TRUE(applier.removeEntry(install, u"../outside/never-there", journal)); // outside, but nothing to delete
    // A missing entry counts as done even when it lies outside or is absolute. The next test shows
    // that an existing outside path is refused instead.
    EXPECT_TRUE(applier.removeEntry(install, u"/nonexistent-applier-path/x", journal));
    // plugins was moved after a, so a's backup now sits inside plugins' backup. The links keep
    // their stored target text under the backup name.
    EXPECT_EQ(snapshot(install), (std::map<std::string, std::string>{
        {"corvana", "main"}, {"old.dll.bak_corvana_updater", "old"}, {"plugins.bak_corvana_updater", "<dir>"},
        {"plugins.bak_corvana_updater/a.bak_corvana_updater", "<dir>"},
        {"plugins.bak_corvana_updater/a.bak_corvana_updater/x.so", "x"}, {"plugins.bak_corvana_updater/y.so", "y"},
        {"y-link.bak_corvana_updater", "-> " + (install / "plugins" / "y.so").string()},
        {"dangling.bak_corvana_updater", "-> " + (outside / "never-was.so").string()}}));
    // Passing over missing paths writes nothing to the log.
    EXPECT_TRUE(logLines(install).empty());

    // Undone last to first, so the nested backup finds its folder back in place.
    ASSERT_TRUE(applier.restoreBackups(install, journal));
    // The restored tree matches exactly, including both link targets.
    EXPECT_EQ(snapshot(install), before);
    EXPECT_TRUE(logLines(install).empty());

    // A fresh journal records only these two moves, so removeBackups deletes just those backups.
    // The links restored earlier remain as they are.
    UpdateJournal again;
    EXPECT_TRUE(applier.removeEntry(install, u"plugins", again));
    EXPECT_TRUE(applier.removeEntry(install, u"old.dll", again));
    applier.removeBackups(install, again);
    EXPECT_EQ(snapshot(install), (std::map<std::string, std::string>{
        {"corvana", "main"}, {"y-link", "-> " + (install / "plugins" / "y.so").string()},
        {"dangling", "-> " + (outside / "never-was.so").string()}}));
}

// Each refusal returns false and logs the installation path joined with the entry exactly as
// given, not its resolved form.
TEST_F(RemoveFixture, RefusesAnythingThatLeadsOutsideWithTheJoinedPath)
{
    const fs::path absoluteOutside = outside / "keep.txt";
    // escape/keep.txt looks like it is inside, but escape is a link to the outside folder.
    fs::create_directory_symlink(outside, install / "escape");

    EXPECT_FALSE(applier.removeEntry(install, u"../outside/keep.txt", journal));
    // Joining an absolute path onto install yields the absolute path itself, which is why the log
    // shows absoluteOutside unchanged.
    EXPECT_FALSE(applier.removeEntry(install, UpdateApplier::utf8ToWide(absoluteOutside.string()), journal));
    EXPECT_FALSE(applier.removeEntry(install, u"escape/keep.txt", journal));
    // .. names the parent of the installation, which exists, so it is refused rather than passed
    // over.
    EXPECT_FALSE(applier.removeEntry(install, u"..", journal));

    EXPECT_EQ(logLines(install), (std::vector<std::string>{
        "Refusing to delete path outside installation directory: " + (install / "../outside/keep.txt").string(),
        "Refusing to delete path outside installation directory: " + absoluteOutside.string(),
        "Refusing to delete path outside installation directory: " + (install / "escape/keep.txt").string(),
        "Refusing to delete path outside installation directory: " + (install / "..").string(),
    }));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(install / "escape"));
}

// Each of these entries resolves to the installation directory. removeEntry reports success, yet
// nothing is moved and nothing is logged.
TEST_F(RemoveFixture, NeverDeletesTheInstallationItself)
{
    const auto before = snapshot(install);
    EXPECT_TRUE(applier.removeEntry(install, u".", journal));
    EXPECT_TRUE(applier.removeEntry(install, u"plugins/..", journal));
    EXPECT_TRUE(applier.removeEntry(install, u"./", journal));
    EXPECT_TRUE(applier.removeEntry(install, UpdateApplier::utf8ToWide(install.string()), journal));
    EXPECT_EQ(snapshot(install), before);
    EXPECT_TRUE(logLines(install).empty());
}

TEST_F(RemoveFixture, ReportsFailedMovesAndFailedStatusQueries)
{
    const auto before = snapshot(install);
    // failNamed matches a rename by its destination, so naming the backup hits exactly the move of
    // old.dll aside.
    files.failNamed(Op::Rename, "old.dll.bak_corvana_updater", std::errc::permission_denied);
    EXPECT_FALSE(applier.removeEntry(install, u"old.dll", journal));

    files.failNamed(Op::Rename, "plugins.bak_corvana_updater", std::errc::io_error);
    EXPECT_FALSE(applier.removeEntry(install, u"plugins", journal));

    // A failed status query on the entry is logged as an exception while removing, not as a failed
    // move, and still returns false.
    files.failNamed(Op::SymlinkStatus, "corvana", std::errc::permission_denied);
    EXPECT_FALSE(applier.removeEntry(install, u"corvana", journal));

    const auto lines = logLines(install);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Failed to remove '" + (install / "old.dll").string() + "': Permission denied");
    EXPECT_EQ(lines[1], "Failed to remove '" + (install / "plugins").string() + "': Input/output error");
    // rfind at position 0 checks for a prefix only; after the colon, only the error text is pinned
    // down.
    EXPECT_EQ(lines[2].rfind("Exception while removing '" + (install / "corvana").string() + "': ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("Permission denied"), std::string::npos);
    // The log is deleted so the snapshot compares only the tree the failures should have left
    // alone.
    fs::remove(install / "updater.log");
    EXPECT_EQ(snapshot(install), before);
    // A failed move is not recorded, so a later restore has nothing to undo.
    EXPECT_TRUE(journal.changes().empty());
}

// A link named in "remove" goes as a link whatever it points at, and a roll-back
// brings it back as the link it was. Run by an account without root's rights, which
// would hide a folder it may not search.
TEST(RemoveLinks, GoAsLinksWhateverTheyPointAtAndComeBackAsLinks)
{
    // One kind of link in the installation, together with the way the plan names it for removal.
    struct Row {
        std::string name;
        std::string target; // relative: within the installation; empty: the outside folder
        // The text placed in the plan's remove list; a trailing slash must not make the link's
        // target get removed.
        std::string entry;
    };
    const std::vector<Row> rows{
        {"a link to itself", "old-link", "old-link"},
        {"a link to a folder outside", "", "old-link"},
        {"a link to a folder outside, named with a slash", "", "old-link/"},
        {"a link to a folder inside", "data", "old-link"},
        {"a link into a folder no one may search", "locked/x", "old-link"},
    };
    for (const auto& row : rows) {
        // Each row runs twice: once to success, and once with the new main program's copy failing,
        // which forces a roll-back.
        for (const bool rolledBack : {false, true}) {
            SCOPED_TRACE(row.name + (rolledBack ? ", rolled back" : ""));
            TempDir tmp;
            const fs::path install = tmp.path() / "install";
            const fs::path staging = tmp.path() / "staging";
            const fs::path outside = tmp.path() / "outside";
            writeFile(install / "corvana", "old main");
            writeFile(install / "data" / "keep.pak", "kept");
            writeFile(install / "locked" / "x", "x");
            writeFile(outside / "x.txt", "outside");
            // A relative target is stored as written and resolves against install; old-link
            // pointing at itself forms a loop.
            fs::create_symlink(row.target.empty() ? outside : fs::path(row.target), install / "old-link");
            writeFile(staging / "files" / "corvana", "new main");
            // The plan is built by string concatenation, so entries must not contain quote
            // characters.
            writeFile(staging / "apply.json", R"({"main_executable": "corvana", "remove": [")" + row.entry + R"("]})");
            const auto before = snapshot(install);
            const auto outsideBefore = snapshot(outside);
            FaultyFileOperations files;
            if (rolledBack)
                files.failNamed(Op::Copy, "corvana", std::errc::no_space_on_device);

            ::chmod((install / "locked").c_str(), 0);
            // The applier runs in a forked child under an ordinary account, and its exit code is
            // handed back as an int.
            const int code = runAsOrdinaryAccount(tmp.path(), [&] {
                FakeProcessWaiter waiter;
                RecordingLauncher launcher;
                RecordingSleeper sleeper;
                ApplierEnvironment env{files, waiter, launcher, sleeper};
                return static_cast<int>(
                    runApplier({"CorvanaUpdateStub", staging.string(), install.string(), "77"}, env));
            });
            ::chmod((install / "locked").c_str(), 0755);

            // No row, whether successful or rolled back, may change anything in the outside
            // folder.
            EXPECT_EQ(snapshot(outside), outsideBefore);
            auto after = snapshot(install);
            if (rolledBack) {
                EXPECT_EQ(code, static_cast<int>(ApplierExitCode::ApplyFailed));
                after.erase("updater.log");
                EXPECT_EQ(after, before);
            } else {
                EXPECT_EQ(code, static_cast<int>(ApplierExitCode::Success));
                auto expected = before;
                // Only the link itself goes; data/keep.pak and locked/x remain.
                expected.erase("old-link");
                expected["corvana"] = "new main";
                EXPECT_EQ(after, expected);
            }
        }
    }
}
