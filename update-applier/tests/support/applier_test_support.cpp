/*
 * Test helpers for the applier: unique temp directories, file and log readers, a tree snapshot, a
 * child process held alive until released, a fork-based runner that drops to an ordinary account,
 * and FaultyFileOperations. Each FaultyFileOperations operation first asks injected whether a
 * registered fault matches the operation and its paths. On a match it returns the fault's error
 * code and skips the real call; otherwise it forwards to real_. Faults are checked in registration
 * order and the first match wins. A positive count is used up per match and a negative one never
 * runs out.
 */
#include "applier_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Forks a child that blocks reading a pipe until every write end is closed, which gives tests a
// live process to wait on. If creating the pipe fails, no child is forked.
HeldChild::HeldChild()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[1]);
        char c;
        // read returns 0 at end of file and -1 on error, and either one ends the loop.
        while (::read(fds[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    // If fork failed, nothing will ever read, so the write end is closed instead of being kept.
    if (pid_ < 0)
        ::close(fds[1]);
    else
        release_ = fds[1];
}

void HeldChild::letGo()
{
    // Closing the last write end lets the child's read return 0 and the child exit. Setting -1
    // makes repeated calls harmless.
    if (release_ >= 0)
        ::close(release_);
    release_ = -1;
}

HeldChild::~HeldChild()
{
    // The child is released before the wait; waiting first would block forever.
    letGo();
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, 0);
}

TempDir::TempDir()
{
    // The counter separates directories within one process, and the pid separates concurrent test
    // processes.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path()
        / ("applier-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears anything left under the same name by an earlier process with that pid.
    fs::remove_all(path_);
    fs::create_directories(path_);
    // Tests compare real paths; resolve a temp directory reached through a link.
    path_ = fs::canonical(path_);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of a destructor.
    fs::remove_all(path_, ec);
}

int runAsOrdinaryAccount(const fs::path& tree, const std::function<int()>& run)
{
    // Used as both owner and group for the whole tree and as the ids the child drops to.
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        // The root of the tree must be searchable by the new owner.
        EXPECT_EQ(::chmod(tree.c_str(), 0755), 0);
        // lchown changes links themselves rather than their targets, some of which point outside
        // or nowhere.
        EXPECT_EQ(::lchown(tree.c_str(), kNobody, kNobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups and gid are dropped before uid because, once uid changes, the process may no
        // longer change them.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        ::umask(077);
        ::_exit(run());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    // Only the low eight bits of the status come back, so results must lie between 0 and 255.
    return WEXITSTATUS(status);
}

void writeFile(const fs::path& p, const std::string& content)
{
    // Missing parent folders are created first, and existing content is truncated.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const fs::path& p)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> logLines(const fs::path& installDir)
{
    std::vector<std::string> lines;
    const fs::path log = installDir / "updater.log";
    // No log at all reads as no lines, which is what a clean run expects.
    if (!fs::exists(log))
        return lines;
    const std::string text = readFile(log);
    // Every line must end in a bare line feed, including the last one.
    EXPECT_EQ(text.find('\r'), std::string::npos) << "carriage return in updater.log";
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "updater.log does not end in a line feed";
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Lexical: a link that leads to itself cannot be resolved.
        const auto rel = it->path().lexically_relative(root).string();
        // Links are checked first, so a link to a folder is recorded as a link and is not
        // descended into.
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = readFile(it->path());
    }
    return out;
}

void FaultyFileOperations::fail(Op op, Match match, std::errc error, int times)
{
    faults_.push_back({op, std::move(match), error, times});
}

void FaultyFileOperations::failNamed(Op op, const std::string& fileName, std::errc error, int times)
{
    // For operations with two paths the destination's file name is matched; otherwise the single
    // path's file name is.
    fail(op, [op, fileName](const fs::path& first, const fs::path& second) {
        const bool twoPaths = op == Op::Rename || op == Op::Copy || op == Op::KeepExecutable || op == Op::CopySymlink;
        return (twoPaths ? second : first).filename() == fileName;
    }, error, times);
}

void FaultyFileOperations::failNth(Op op, int nth, std::errc error)
{
    // The counter is shared between copies of the lambda and counts every call of that operation
    // checked against this fault. Only the nth call fails, and only once.
    auto seen = std::make_shared<int>(0);
    fail(op, [seen, nth](const fs::path&, const fs::path&) { return ++*seen == nth; }, error, 1);
}

int FaultyFileOperations::calls(Op op) const
{
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

bool FaultyFileOperations::injected(Op op, const fs::path& first, const fs::path& second, std::error_code& ec)
{
    // Every call is counted, including the ones that are failed, so calls() and cutNthCopy see the
    // same numbering.
    ++calls_[op];
    for (auto& fault : faults_) {
        // A fault whose count has reached zero is spent and skipped, so a later fault can match
        // instead.
        if (fault.op != op || fault.times == 0 || !fault.match(first, second))
            continue;
        if (fault.times > 0)
            --fault.times;
        ec = std::make_error_code(fault.error);
        return true;
    }
    return false;
}

fs::file_status FaultyFileOperations::status(const fs::path& p, std::error_code& ec)
{
    // On an injected fault the status reports no type, alongside the error code.
    if (injected(Op::Status, p, {}, ec))
        return fs::file_status(fs::file_type::none);
    return real_.status(p, ec);
}

fs::file_status FaultyFileOperations::symlinkStatus(const fs::path& p, std::error_code& ec)
{
    if (injected(Op::SymlinkStatus, p, {}, ec))
        return fs::file_status(fs::file_type::none);
    return real_.symlinkStatus(p, ec);
}

bool FaultyFileOperations::remove(const fs::path& p, std::error_code& ec)
{
    if (injected(Op::Remove, p, {}, ec))
        return false;
    return real_.remove(p, ec);
}

std::uintmax_t FaultyFileOperations::removeAll(const fs::path& p, std::error_code& ec)
{
    // An injected failure returns all bits set, the value remove_all gives with an error code on
    // failure.
    if (injected(Op::RemoveAll, p, {}, ec))
        return static_cast<std::uintmax_t>(-1);
    return real_.removeAll(p, ec);
}

void FaultyFileOperations::rename(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    if (!injected(Op::Rename, from, to, ec))
        real_.rename(from, to, ec);
}

void FaultyFileOperations::cutNthCopy(int nth)
{
    // Makes the nth copy call write only half its source and then report no space, leaving a
    // partial file behind.
    cutCopy_ = nth;
}

void FaultyFileOperations::copyFile(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    if (injected(Op::Copy, from, to, ec))
        return;
    // The count already includes this call, because injected incremented it.
    if (calls(Op::Copy) == cutCopy_) {
        const std::string content = readFile(from);
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << content.substr(0, content.size() / 2);
        ec = std::make_error_code(std::errc::no_space_on_device);
        return;
    }
    real_.copyFile(from, to, ec);
}

void FaultyFileOperations::createDirectories(const fs::path& p, std::error_code& ec)
{
    if (!injected(Op::CreateDirectories, p, {}, ec))
        real_.createDirectories(p, ec);
}

void FaultyFileOperations::keepExecutable(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    if (!injected(Op::KeepExecutable, from, to, ec))
        real_.keepExecutable(from, to, ec);
}

void FaultyFileOperations::createDirectoryLike(const fs::path& p, const fs::path& like, std::error_code& ec)
{
    if (!injected(Op::CreateDirectoryLike, p, {}, ec))
        real_.createDirectoryLike(p, like, ec);
}

void FaultyFileOperations::setPermissions(const fs::path& p, fs::perms perms, std::error_code& ec)
{
    if (!injected(Op::SetPermissions, p, {}, ec))
        real_.setPermissions(p, perms, ec);
}

void FaultyFileOperations::copySymlink(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    if (!injected(Op::CopySymlink, from, to, ec))
        real_.copySymlink(from, to, ec);
}
