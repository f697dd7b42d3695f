// Runs the real CorvanaUpdateStub on prepared trees.
#include "program_names.h"
#include "support/applier_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

// Declared so posix_spawn can hand the child the test's own environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The built applier program, run as a child just as the desktop would start it.
const fs::path kStub = fs::path(CORVANA_BIN_DIR) / kApplierProgramName;
// The restart probe is copied in as the new main executable. Its restarted.txt is what the tests
// read to learn how it was started.
const fs::path kProbe = fs::path(CORVANA_BIN_DIR) / "applier_restart_probe";

// argv[0] is the program's path, as execution normally gives it. stdin comes from /dev/null and
// stdout and stderr go to files that are truncated each run, so a check sees only the last run's
// output. Returns -1 when the spawn fails.
pid_t spawnStub(const std::vector<std::string>& args, const fs::path& outputDir)
{
    std::vector<std::string> all{kStub.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives the non-const char* that posix_spawn wants. The pointers stay valid only while
    // `all` lives, which covers the spawn.
    for (auto& a : all)
        argv.push_back(a.data());
    // posix_spawn requires argv to end with a null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (outputDir / "stub.stdout").string();
    const std::string err = (outputDir / "stub.stderr").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno, and pid is meaningful only
    // when it returns 0.
    const int rc = posix_spawn(&pid, kStub.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Returns -1 for an invalid pid, a failed wait or a child ended by a signal; otherwise returns its
// exit code.
int waitExit(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The exit code, or -2 when it has not ended in time (it is killed then).
int waitExitWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 10ms until
    // it ends or the limit passes.
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -2;
        }
        std::this_thread::sleep_for(10ms);
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Root passes every permission check, so it gets a mount namespace of its own
// (this test process only; the stub it starts inherits it) for a small disk or a
// read-only folder. Empty when that worked, else why not.
std::string privateMounts()
{
    // Both unshare(CLONE_NEWNS) and mount need root.
    if (::geteuid() != 0)
        return "needs root for a mount namespace of its own";
    // Marking / recursively private keeps the mounts made later in this namespace from reaching
    // the host's mount table.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no private mount namespace: ") + std::strerror(errno);
    return {};
}

// Entries can be neither made, renamed nor removed in dir, whoever the applier runs as.
::testing::AssertionResult makeUnwritable(const fs::path& dir)
{
    // Permission bits stop an ordinary account, so dropping the write bit is enough. Root ignores
    // them, so it needs a read-only mount instead.
    if (::geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        return ::testing::AssertionSuccess();
    }
    if (const auto why = privateMounts(); !why.empty())
        return ::testing::AssertionFailure() << why;
    // A bind mount cannot be made read-only in one call; the folder is bound onto itself and then
    // remounted with MS_RDONLY.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return ::testing::AssertionFailure() << "read-only bind mount failed: " << std::strerror(errno);
    return ::testing::AssertionSuccess();
}

// An id that no process holds: a child that has ended and been reaped.
std::string endedProcessId()
{
    // The child exits at once, and reaping it frees its id.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return std::to_string(pid);
}

// Polls every 10ms for up to limit. The probe writes its file after the applier has already
// exited, so that exit says nothing about it.
bool waitForFile(const fs::path& p, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Each test gets a fresh installation, a staging folder with apply.json and files/, an output
// folder for the child's stdout and stderr, and an outside folder beside the installation for
// paths that lead out of it.
struct StubFixture : InstallFolder {
    fs::path staging = tmp.path() / "corvana-update-4812";
    fs::path output = tmp.path() / "out";
    fs::path outside = tmp.path() / "outside";

    // The old tree has a main program, an obsolete old.dll and two data files. The staged tree
    // replaces the main program with the probe and both data files, and adds maps/new.map.
    void SetUp() override
    {
        // Both built programs must exist, or every later check would fail for an unrelated reason.
        ASSERT_TRUE(fs::exists(kStub)) << kStub;
        ASSERT_TRUE(fs::exists(kProbe)) << kProbe;
        fs::create_directories(output);
        writeFile(install / kMainProgramName, "old main");
        writeFile(install / "old.dll", "obsolete");
        writeFile(install / "data" / "a.pak", "old a");
        writeFile(install / "data" / "b.pak", "old b");
        writeFile(outside / "keep.txt", "keep");
        fs::create_directories(staging / "files");
        fs::copy_file(kProbe, staging / "files" / kMainProgramName);
        writeFile(staging / "files" / "data" / "a.pak", "new a");
        writeFile(staging / "files" / "data" / "b.pak", "new b");
        writeFile(staging / "files" / "maps" / "new.map", "added");
        // By default the plan removes old.dll, so both a removal and copies happen.
        writePlan(R"({"main_executable": "corvana", "remove": ["old.dll"]})");
    }

    void writePlan(const std::string& text) { writeFile(staging / "apply.json", text); }

    // The applier must write nothing to stdout or stderr; every report goes to updater.log.
    int runStub(std::vector<std::string> args)
    {
        const int code = waitExit(spawnStub(args, output));
        EXPECT_EQ(readFile(output / "stub.stdout"), "");
        EXPECT_EQ(readFile(output / "stub.stderr"), "");
        return code;
    }

    // The usual arguments, with an ended parent in fourth place so there is no pause.
    int runStub() { return runStub({staging.string(), install.string(), "4812", endedProcessId()}); }

    // updater.log is left out so a check can compare only what the update installed.
    std::map<std::string, std::string> installed()
    {
        auto tree = snapshot(install);
        tree.erase("updater.log");
        return tree;
    }
};

} // namespace

TEST_F(StubFixture, AppliesTheDesktopsHandOverAndStartsTheNewProgramInTheInstallation)
{
    // Exactly the desktop's three arguments: the applier pauses instead of waiting.
    writeFile(install / "updater.log", "stale failure\n");
    // Timed to show the pause that stands in for waiting on a parent id.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runStub({staging.string(), install.string(), "4812"}), 0);
    // With only three arguments no parent is waited for, yet at least 1.5s passes before the exit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);

    // The probe outlives the applier, so its file is waited for, for up to 20s.
    ASSERT_TRUE(waitForFile(install / "restarted.txt", 20000ms));
    EXPECT_EQ(readFile(install / "restarted.txt"),
              "cwd=" + install.string() + "\nargc=1\nargv0=" + (install / kMainProgramName).string() + "\n");
    EXPECT_FALSE(fs::exists(staging));
    auto tree = snapshot(install);
    tree.erase("restarted.txt");
    // The expected tree omits old.dll and the stale updater.log, so a successful run removes both.
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
        {"corvana", readFile(kProbe)}, {"data", "<dir>"}, {"data/a.pak", "new a"}, {"data/b.pak", "new b"},
        {"maps", "<dir>"}, {"maps/new.map", "added"}}));
}

TEST_F(StubFixture, BadArgumentsAndMissingDirectoriesTouchNothing)
{
    // Snapshots taken before the runs show that no exit below changes a file.
    const auto before = snapshot(tmp.path() / "install");
    const auto stagingBefore = snapshot(staging);
    // Two, five or no arguments end with 1.
    EXPECT_EQ(runStub({staging.string(), install.string()}), 1);
    EXPECT_EQ(runStub({staging.string(), install.string(), "1", "2", "3"}), 1);
    EXPECT_EQ(runStub({}), 1);
    // A staging path that is missing or is a file ends with 2.
    EXPECT_EQ(runStub({(tmp.path() / "none").string(), install.string(), "1", "2"}), 2);
    EXPECT_EQ(runStub({(install / "old.dll").string(), install.string(), "1", "2"}), 2);
    // An installation path that is missing or is a file ends with 3, and the missing one is not
    // created.
    EXPECT_EQ(runStub({staging.string(), (tmp.path() / "none").string(), "1", "2"}), 3);
    EXPECT_EQ(runStub({staging.string(), (install / "old.dll").string(), "1", "2"}), 3);
    EXPECT_EQ(snapshot(install), before);
    EXPECT_EQ(snapshot(staging), stagingBefore);
    EXPECT_FALSE(fs::exists(tmp.path() / "none"));
}

TEST_F(StubFixture, WaitsForALiveParentBeforeChangingAnything)
{
    HeldChild parent;
    ASSERT_GT(parent.pid(), 0);

    // The third argument is not a number here. The stub still waits on the live id given fourth.
    const pid_t stub = spawnStub({staging.string(), install.string(), "x", std::to_string(parent.pid())}, output);
    ASSERT_GT(stub, 0);
    std::this_thread::sleep_for(300ms);
    // After 300ms the stub has not exited and the old main program is untouched.
    EXPECT_EQ(::waitpid(stub, nullptr, WNOHANG), 0) << "the applier did not wait";
    EXPECT_EQ(readFile(install / kMainProgramName), "old main");

    // The stub exits only once the held child is let go.
    parent.letGo();
    EXPECT_EQ(waitExit(stub), 0);
    EXPECT_EQ(readFile(install / "data" / "a.pak"), "new a");
    EXPECT_TRUE(waitForFile(install / "restarted.txt", 20000ms));
}

TEST_F(StubFixture, EveryBadPlanEndsBeforeTheFirstChange)
{
    const auto before = installed();
    const fs::path plan = staging / "apply.json";
    struct Case {
        std::string text;
        std::string line;
    };
    // Each malformed plan ends with exit 11 and one line naming the field at fault.
    const std::vector<Case> cases{
        {"[1, 2]", "apply.json missing valid string field: main_executable"},
        {R"({"main_executable": 7})", "apply.json missing valid string field: main_executable"},
        {R"({"main_executable": ""})", "main_executable is empty or invalid UTF-8."},
        {R"({"main_executable": "corvana", "remove": null})", "apply.json field 'remove' must be an array."},
        {R"({"main_executable": "corvana", "remove": {}})", "apply.json field 'remove' must be an array."},
        {R"({"main_executable": "corvana", "remove": ["old.dll", false]})",
         "apply.json contains non-string entry in 'remove'."},
    };
    for (const auto& c : cases) {
        fs::remove(install / "updater.log");
        writePlan(c.text);
        EXPECT_EQ(runStub(), 11) << c.text;
        EXPECT_EQ(logLines(install), std::vector<std::string>{c.line}) << c.text;
    }

    fs::remove(install / "updater.log");
    // Truncated JSON. The logged text begins with the JSON library's exception text.
    writePlan(R"({"main_executable": "corvana", "remove": ["old)");
    EXPECT_EQ(runStub(), 11);
    auto lines = logLines(install);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to parse apply.json: [json.exception.parse_error", 0), 0u) << lines[0];

    fs::remove(install / "updater.log");
    fs::remove(plan);
    // A directory in place of apply.json cannot be opened as a file.
    fs::create_directory(plan);
    EXPECT_EQ(runStub(), 11);
    EXPECT_EQ(logLines(install), std::vector<std::string>{"Failed to open apply.json: " + plan.string()});

    // A FIFO with no writer would block the open for ever.
    fs::remove(install / "updater.log");
    fs::remove(plan);
    // A FIFO with no writer would block a plain open for ever, so it needs the time limit.
    ASSERT_EQ(::mkfifo(plan.c_str(), 0600), 0);
    // If the stub hung, it would be killed after 20s and the result would be -2, not 11.
    EXPECT_EQ(waitExitWithin(spawnStub({staging.string(), install.string(), "4812", endedProcessId()}, output), 20s),
              11);
    EXPECT_EQ(logLines(install), std::vector<std::string>{"Failed to open apply.json: " + plan.string()});

    fs::remove(install / "updater.log");
    fs::remove(plan);
    // A missing plan is exit 5, not 11.
    EXPECT_EQ(runStub(), 5);
    EXPECT_EQ(logLines(install), std::vector<std::string>{"Missing apply.json in temp directory."});

    // No bad plan changed the installation, and the staging files stay in place.
    EXPECT_EQ(installed(), before);
    EXPECT_TRUE(fs::exists(staging / "files"));
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
}

TEST_F(StubFixture, RemoveEntriesThatLeadOutsideAreRefused)
{
    // One link leads to a file outside the installation and one to a folder outside it.
    fs::create_symlink(outside / "keep.txt", install / "link-out");
    fs::create_directory_symlink(outside, install / "folder-out");
    // The entries cover a relative climb out, an absolute path, the parent of the installation and
    // a path through the folder link.
    const std::vector<std::string> entries{"../outside/keep.txt", (outside / "keep.txt").string(), "../outside",
                                           "folder-out/keep.txt"};
    for (const auto& entry : entries) {
        fs::remove(install / "updater.log");
        // missing.dll comes first in the list; removing an entry that does not exist is not the
        // failure here.
        writePlan(R"({"main_executable": "corvana", "remove": ["missing.dll", ")" + entry + "\"]}");
        EXPECT_EQ(runStub(), 6) << entry;
        // For the absolute entry, install / entry yields the entry itself, because
        // std::filesystem's operator/ replaces the left side with an absolute right side.
        EXPECT_EQ(logLines(install), std::vector<std::string>{
            "Refusing to delete path outside installation directory: " + (install / entry).string()});
        EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
        // A refused removal ends the run before any staged file is copied.
        EXPECT_EQ(readFile(install / kMainProgramName), "old main") << "copied after a refused removal";
    }
    EXPECT_TRUE(fs::is_symlink(install / "link-out"));

    // A link of the installation that leads outside goes itself, as any link does.
    fs::remove(install / "updater.log");
    // A link inside the installation is removed as the link itself. Its target outside is left
    // alone.
    writePlan(R"({"main_executable": "corvana", "remove": ["link-out"]})");
    EXPECT_EQ(runStub(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "link-out")));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
}

TEST_F(StubFixture, RemovesTreesButNeverTheInstallationItself)
{
    writeFile(install / "plugins" / "a" / "x.so", "x");
    // "." and "data/.." both name the installation itself and are passed over. never-there is
    // absent, and none of these fails the run.
    writePlan(R"({"main_executable": "corvana", "remove": [".", "plugins", "data/..", "old.dll", "never-there"]})");
    EXPECT_EQ(runStub(), 0);
    EXPECT_FALSE(fs::exists(install / "plugins"));
    EXPECT_FALSE(fs::exists(install / "old.dll"));
    EXPECT_EQ(readFile(install / "data" / "a.pak"), "new a");
    EXPECT_TRUE(waitForFile(install / "restarted.txt", 20000ms));
    // On success the applier leaves no updater.log behind.
    EXPECT_FALSE(fs::exists(install / "updater.log"));
}

TEST_F(StubFixture, BackupsLeftByAnEarlierRunDoNotBlockTheUpdate)
{
    // Backup names taken by folders with contents and by a file, beside replaced and removed entries.
    fs::remove(install / "data" / "b.pak");
    // b.pak becomes a folder with content, which the staged file then replaces.
    writeFile(install / "data" / "b.pak" / "inner", "dir content");
    // The backup names of b.pak, a.pak and plugins are already taken by folders with content or by
    // a file.
    writeFile(install / "data" / "b.pak.bak_corvana_updater" / "inner", "older");
    writeFile(install / "data" / "a.pak.bak_corvana_updater", "leftover");
    writeFile(install / "plugins" / "x.so", "x");
    writeFile(install / "plugins.bak_corvana_updater" / "y.so", "left by an interrupted update");
    writePlan(R"({"main_executable": "corvana", "remove": ["old.dll", "plugins"]})");

    EXPECT_EQ(runStub(), 0);
    // No line is logged, so the taken names caused neither a failure nor a warning.
    EXPECT_TRUE(logLines(install).empty());
    ASSERT_TRUE(waitForFile(install / "restarted.txt", 20000ms));
    auto tree = installed();
    tree.erase("restarted.txt");
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
        {"corvana", readFile(kProbe)}, {"data", "<dir>"}, {"data/a.pak", "new a"}, {"data/b.pak", "new b"},
        {"maps", "<dir>"}, {"maps/new.map", "added"}}));
}

TEST_F(StubFixture, AFileWhereADirectoryMustBeMadeFailsTheCopy)
{
    // A file named maps is in the way of the new maps folder.
    writeFile(install / "maps", "a file");
    writePlan(R"({"main_executable": "corvana"})");
    auto before = installed();
    EXPECT_EQ(runStub(), 6);
    const auto lines = logLines(install);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to create directories for '" + (install / "maps/new.map").string() + "': ", 0), 0u)
        << lines[0];
    // The run fails with 6, and the installation compares equal to before, old.dll included.
    EXPECT_EQ(installed(), before);
}

TEST_F(StubFixture, AMainProgramThatIsMissingOrCannotRunIsExitEight)
{
    // The named program is not among the installed files. The update itself is kept: staging is
    // removed and no backup remains.
    writePlan(R"({"main_executable": "corvana-gone"})");
    EXPECT_EQ(runStub(), 8);
    EXPECT_EQ(logLines(install), std::vector<std::string>{
        "Main executable does not exist after update: " + (install / "corvana-gone").string()});
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(readFile(install / "data" / "a.pak"), "new a");
    EXPECT_FALSE(fs::exists(install / "data" / "a.pak.bak_corvana_updater"));

    fs::remove(install / "updater.log");
    // SetUp is run again because the first run removed the staging folder.
    SetUp();
    // writeFile gives no execute bit, so starting this file fails. The log line carries the
    // system's error text.
    writeFile(staging / "files" / "readme.txt", "not a program");
    writePlan(R"({"main_executable": "readme.txt"})");
    EXPECT_EQ(runStub(), 8);
    EXPECT_EQ(logLines(install), std::vector<std::string>{
        "CreateProcessW failed for '" + (install / "readme.txt").string() + "'. GetLastError=13 (Permission denied)"});
}

TEST_F(StubFixture, AStagingDirectoryThatCannotBeRemovedLeavesOnlyItsWarning)
{
    // "dir/." is a directory that rmdir refuses to remove.
    const fs::path dotted = staging / ".";
    // Exit 9 comes only after the update has been applied and the program started; the failed
    // clean-up is only a warning.
    EXPECT_EQ(runStub({dotted.string(), install.string(), "4812", endedProcessId()}), 9);
    EXPECT_EQ(logLines(install), std::vector<std::string>{
        "Warning: failed to clean temp dir '" + dotted.string() + "': Invalid argument"});
    EXPECT_TRUE(fs::exists(staging / "apply.json"));
    EXPECT_TRUE(waitForFile(install / "restarted.txt", 20000ms));
    EXPECT_EQ(readFile(install / "data" / "b.pak"), "new b");
}

TEST_F(StubFixture, AStagedFilesFolderThatIsALinkIsNotFollowed)
{
    // The link leads to a folder of other files: none of them may be installed.
    writeFile(outside / "files" / kMainProgramName, "not from the update");
    writeFile(outside / "files" / "data" / "a.pak", "not from the update");
    // The real staged files are kept under another name, and files/ becomes a link to a folder
    // outside the installation.
    fs::rename(staging / "files", staging / "real-files");
    fs::create_directory_symlink(outside / "files", staging / "files");
    const auto before = installed();

    // Exit 6 comes after old.dll was already removed, so the roll-back has to bring it back.
    EXPECT_EQ(runStub(), 6);
    EXPECT_EQ(logLines(install), std::vector<std::string>{
        "Staged files directory does not exist or is not a directory: " + (staging / "files").string()});
    EXPECT_EQ(installed(), before); // old.dll, removed first, is back
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
}

TEST_F(StubFixture, ADiskThatFillsUpMidCopyLeavesTheInstallationAsItWas)
{
    // Without root there is no private mount namespace, and the test is skipped.
    if (const auto why = privateMounts(); !why.empty())
        GTEST_SKIP() << "disk-full test skipped: " << why;
    // A small disk of its own for the installation; the update's big file cannot fit.
    const auto contents = installed();
    fs::remove_all(install);
    fs::create_directories(install);
    // A 192k tmpfs is mounted over the emptied installation. The old contents are then rewritten
    // onto it.
    ASSERT_EQ(::mount("tmpfs", install.c_str(), "tmpfs", 0, "size=192k,mode=0755"), 0) << std::strerror(errno);
    for (const auto& [rel, content] : contents)
        if (content != "<dir>")
            writeFile(install / rel, content);
    // At 400 KiB this file cannot fit on the 192k disk.
    writeFile(staging / "files" / "maps" / "huge.map", std::string(400 * 1024, 'm'));
    writePlan(R"({"main_executable": "corvana", "remove": ["old.dll"]})");
    const auto before = installed();

    EXPECT_EQ(runStub(), 6);
    // Written once the roll-back made room (the C++ library reports a short copy as an I/O error).
    const auto lines = logLines(install);
    ASSERT_EQ(lines.size(), 1u);
    // The line could be written only once the roll-back had freed space.
    EXPECT_EQ(lines[0].rfind("Failed to copy '" + (staging / "files" / "maps" / "huge.map").string(), 0), 0u) << lines[0];
    EXPECT_EQ(installed(), before);
    EXPECT_TRUE(fs::exists(staging / "files" / "maps" / "huge.map"));
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
    ::umount2(install.c_str(), MNT_DETACH);
}

TEST_F(StubFixture, AFolderThatCannotBeWrittenEndsTheUpdateWithEverythingPutBack)
{
    // The new file needs a new entry in data, which is about to become unwritable.
    writeFile(staging / "files" / "data" / "new.pak", "added");
    const auto before = installed();
    ASSERT_TRUE(makeUnwritable(install / "data"));

    struct Case {
        std::string plan;
        std::string lineStart;
    };
    const std::string aPak = (install / "data" / "a.pak").string();
    const std::vector<Case> cases{
        // A removal in the folder, after one that worked elsewhere.
        {R"({"main_executable": "corvana", "remove": ["old.dll", "data/b.pak"]})",
         "Failed to remove '" + (install / "data" / "b.pak").string() + "': "},
        // The backup of a replaced file there, after the removal and other copies.
        {R"({"main_executable": "corvana", "remove": ["old.dll"]})", "Failed to create backup for '"},
    };
    for (const auto& c : cases) {
        fs::remove(install / "updater.log");
        writePlan(c.plan);
        // Both plans end with exit 6 and one line, with the installation as it was.
        EXPECT_EQ(runStub(), 6) << c.plan;
        const auto lines = logLines(install);
        ASSERT_EQ(lines.size(), 1u) << c.plan;
        EXPECT_EQ(lines[0].rfind(c.lineStart, 0), 0u) << lines[0];
        EXPECT_EQ(installed(), before) << c.plan;
    }
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
    // Root's read-only bind mount lives in this process's private namespace. An ordinary account
    // must get its write bit back so the temporary tree can be removed.
    if (::geteuid() != 0)
        fs::permissions(install / "data", fs::perms::owner_all); // so the tree can be removed
}

// An installation that cannot take updater.log (a system-wide one, the applier run as the
// player): the report goes to the player's own folder that the plan names, where the next
// start reads it. The applier may run with more rights than the account that handed the
// update over, so it never writes through a link nor into a folder that account does not
// own or that others may write.
TEST_F(StubFixture, AReportTheInstallationCannotTakeGoesToThePlayersOwnFolder)
{
    constexpr unsigned kPlayer = 65534; // the account runAsOrdinaryAccount runs as, under root
    // asPlayer runs the whole arrangement and the stub under kPlayer. Otherwise root runs the stub
    // on staging owned by kPlayer. reported says whether the line must land in the report folder.
    struct Case {
        std::string name;
        bool asPlayer; // else root applies what the player handed over
        std::function<void(const fs::path& report, const fs::path& elsewhere)> arrange;
        bool reported;
    };
    // The folder belongs to whoever runs arrange: the player in the first case, root in the
    // others.
    const auto folder = [](const fs::path& report, const fs::path&) { fs::create_directory(report); };
    // Under root the folder is handed to kPlayer. An ordinary account already owns what it
    // creates.
    const auto playersFolder = [](const fs::path& report, const fs::path&) {
        fs::create_directory(report);
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(report.c_str(), kPlayer, kPlayer), 0);
        }
    };
    // The line reaches the report folder in only two cases. One is the player running the stub;
    // the other is root writing into a real folder that kPlayer owns and that only its owner may
    // write.
    const std::vector<Case> cases{
        {"the installation read-only for the player", true, folder, true},
        {"root applying, the player's folder", false, playersFolder, true},
        {"root applying, a link to the player's folder", false,
         [&](const fs::path& report, const fs::path& elsewhere) {
             playersFolder(elsewhere, elsewhere);
             fs::create_directory_symlink(elsewhere, report);
         },
         false},
        {"root applying, a folder others may write", false,
         [&](const fs::path& report, const fs::path& elsewhere) {
             playersFolder(report, elsewhere);
             fs::permissions(report, fs::perms(0777));
         },
         false},
        {"root applying, root's own folder", false, folder, false},
        {"root applying, updater.log a link", false,
         [&](const fs::path& report, const fs::path& elsewhere) {
             playersFolder(report, elsewhere);
             writeFile(elsewhere / "kept.txt", "kept");
             ASSERT_EQ(::chown((elsewhere / "kept.txt").c_str(), kPlayer, kPlayer), 0); // a file the player may write
             fs::create_symlink(elsewhere / "kept.txt", report / "updater.log");
         },
         false},
    };
    const fs::path player = tmp.path() / "player";
    const fs::path report = player / "report";
    const fs::path elsewhere = tmp.path() / "elsewhere";
    for (const auto& c : cases) {
        // Root cases need root; without it only the player case runs.
        if (!c.asPlayer && ::geteuid() != 0)
            continue; // only root has more rights than the player
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // An earlier player case left the installation at 0555. The write bit is added back before
        // it is cleared, and a failure is ignored.
        fs::permissions(install, fs::perms::owner_all, fs::perm_options::add, ignored);
        // remove_all is used because the root cases turn updater.log into a directory.
        fs::remove_all(install / "updater.log");
        fs::remove_all(player);
        fs::remove_all(elsewhere);
        fs::create_directories(player);
        fs::create_directories(elsewhere);
        std::string remove = "old.dll";
        // A directory named updater.log means even root cannot log in the installation. The
        // removal leads outside, so it fails with a refusal and needs no permissions to fail.
        if (!c.asPlayer) {
            // Written by no one, root included; the removal fails as one leading outside.
            fs::create_directories(install / "updater.log");
            remove = "../outside/keep.txt";
            fs::permissions(player, fs::perms(0755));
        }
        writePlan(R"({"main_executable": "corvana", "remove": [")" + remove + R"("], "report_dir": ")"
                  + report.string() + "\"}");
        int code = -1;
        if (c.asPlayer) {
            // Under the player account the installation becomes 0555, so removing old.dll fails
            // with "Permission denied".
            code = runAsOrdinaryAccount(tmp.path(), [&] {
                c.arrange(report, elsewhere);
                fs::permissions(install, fs::perms(0555));
                return runStub();
            });
        } else {
            c.arrange(report, elsewhere);
            // The report folder is accepted only when it belongs to the account that owns the
            // staging folder, so the staging folder goes to kPlayer.
            ASSERT_EQ(::lchown(staging.c_str(), kPlayer, kPlayer), 0);
            code = runStub();
        }
        // Every case fails the same way with exit 6 and keeps old.dll.
        EXPECT_EQ(code, 6);
        EXPECT_EQ(readFile(install / "old.dll"), "obsolete");
        const std::string line = c.asPlayer
            ? "Failed to remove '" + (install / "old.dll").string() + "': Permission denied"
            : "Refusing to delete path outside installation directory: " + (install / remove).string();
        if (c.reported) {
            EXPECT_EQ(logLines(report), std::vector<std::string>{line});
            // lstat checks the log itself, not a link's target. The log has no group or other
            // bits, and the player owns it.
            struct stat st {};
            ASSERT_EQ(::lstat((report / "updater.log").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 077, 0u);
            EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? kPlayer : ::geteuid()) << "the player cannot delete it";
        } else {
            // Nothing is written at the report path or in the folder it leads to, and the file
            // behind the link keeps its content.
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(report / "updater.log")));
            EXPECT_FALSE(fs::exists(elsewhere / "updater.log"));
            if (fs::exists(elsewhere / "kept.txt")) {
                EXPECT_EQ(readFile(elsewhere / "kept.txt"), "kept");
            }
        }
    }
    // The write bit is restored so the temporary tree can be removed.
    fs::permissions(install, fs::perms::owner_all, fs::perm_options::add);
}
