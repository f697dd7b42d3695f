/*
 * Checks how account strings, account files and the JSON service file become an AccountTable, and
 * how a command line becomes ServerOptions. Single accounts go through parseAccount or
 * AccountTable::addText, and a file goes through load, which names the line it failed on. A
 * followed service file is read again by each refresh and sits alongside the fixed accounts. The
 * command-line test also starts a TunnelServer, to see that the parsed bind address is the one it
 * listens on and that a bind text that is not a dotted IPv4 address makes start fail.
 */
#include "account_table.h"
#include "server_command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::test_server;

// A full line fills all five fields. The bad lines cover too few fields, an empty password, an
// unknown mode, capacity 0, a capacity that is not a number and a sixth field.
TEST(AccountTable, ParsesAccountsAndRejectsMalformedOnes) {
    auto full = parseAccount("alice:secret:lan1:l3:4");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->user, "alice");
    EXPECT_EQ(full->password, "secret");
    EXPECT_EQ(full->node, "lan1");
    EXPECT_EQ(full->mode, TunnelMode::l3);
    EXPECT_EQ(full->capacity, 4u);

    // With no mode and no capacity given, an account gets l2 and a capacity of 16.
    auto defaults = parseAccount("bob:pw:lan2");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->mode, TunnelMode::l2);
    EXPECT_EQ(defaults->capacity, 16u);

    for (const char* bad : {"alice:pw", "alice::lan", "a:b:c:l4", "a:b:c:l2:0", "a:b:c:l2:x", "a:b:c:l2:3:extra"})
        EXPECT_FALSE(parseAccount(bad)) << bad;
}

// The second line for red asks for l2 and capacity 9, but red keeps the l3 and 2 of the first line
// that named it.
TEST(AccountTable, NodesKeepTheirFirstModeAndGetDistinctIndexes) {
    AccountTable table;
    ASSERT_TRUE(table.addText("a:pa:red:l3:2"));
    ASSERT_TRUE(table.addText("b:pb:red:l2:9"));
    ASSERT_TRUE(table.addText("c:pc:blue"));
    EXPECT_EQ(table.nodeMode("red"), TunnelMode::l3);
    EXPECT_EQ(table.nodeCapacity("red"), 2u);
    EXPECT_NE(table.nodeIndex("red"), table.nodeIndex("blue"));
    EXPECT_FALSE(table.hasNode("green"));
    ASSERT_NE(table.find("b"), nullptr);
    EXPECT_EQ(table.find("b")->password, "pb");
    EXPECT_EQ(table.find("nobody"), nullptr);
}

// The path carries the process id, so two runs at once write different files. Comment lines, blank
// lines, trailing # comments and leading spaces must all be skipped or trimmed.
TEST(AccountTable, LoadsFileWithCommentsAndNamesTheBadLine) {
    std::string path = "/tmp/ostrel-accounts-" + std::to_string(::getpid());
    {
        std::ofstream out(path);
        out << "# test accounts\n\nalice:pw:lan1:l2:3  # first\n  bob:pw2:lan1\n";
    }
    AccountTable table;
    ASSERT_TRUE(table.load(path));
    EXPECT_NE(table.find("alice"), nullptr);
    EXPECT_NE(table.find("bob"), nullptr);
    {
        std::ofstream out(path);
        out << "alice:pw:lan1\nbroken\n";
    }
    AccountTable other;
    auto bad = other.load(path);
    ASSERT_FALSE(bad);
    // The bad line is the file's second, so the error has to carry ":2:".
    EXPECT_NE(bad.error().find(":2:"), std::string::npos) << bad.error();
    ::unlink(path.c_str());
    // Once the file is gone, load fails; it does not give an empty table.
    EXPECT_FALSE(AccountTable{}.load(path));
}

// The first digit is an upper-case F and the rest are lower-case a, so hex parsing ignores case:
// byte 0 becomes 0xfa and byte 31 becomes 0xaa. The reason given with auth-fail may contain
// spaces.
TEST(ServerCommandLine, ReadsOptionsKeysAndMisbehaviours) {
    std::string key(64, 'a');
    key[0] = 'F';
    auto options = parseServerCommandLine({"--port", "7100", "--account", "u:p:n:l3", "--server-auth-key", key,
                                           "--misbehave", "auth-fail:3:node is full", "--ipv6"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 7100);
    ASSERT_TRUE(options->authKey);
    EXPECT_EQ((*options->authKey)[0], 0xfa);
    EXPECT_EQ((*options->authKey)[31], 0xaa);
    ASSERT_TRUE(options->misbehave.authFail);
    EXPECT_EQ(options->misbehave.authFail->first, 3);
    EXPECT_EQ(options->misbehave.authFail->second, "node is full");
    EXPECT_TRUE(options->grantIpv6);

    auto bound = parseServerCommandLine({"--bind", "127.0.0.2", "--account", "u:p:n"});
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->bind, "127.0.0.2");
    // The first parse had no --bind, so it kept the default 127.0.0.1.
    EXPECT_EQ(options->bind, "127.0.0.1");
    // No --port was given, so the server takes a free port, and only the address part of the
    // reported endpoint is checked.
    TunnelServer elsewhere(std::move(*bound));
    ASSERT_TRUE(elsewhere.start());
    EXPECT_TRUE(elsewhere.address().starts_with("127.0.0.2:")) << elsewhere.address();
    ServerOptions badBind;
    // A host name is not resolved; start accepts only a dotted IPv4 text.
    badBind.bind = "localhost";
    EXPECT_FALSE(TunnelServer(std::move(badBind)).start());

    // The rejected cases are: no account, an unknown misbehaviour, a key shorter than 64 digits,
    // --port with no value, a port above 65535, and a non-hex digit.
    EXPECT_FALSE(parseServerCommandLine({"--port", "7100"}));  // no accounts
    EXPECT_FALSE(parseServerCommandLine({"--account", "u:p:n", "--misbehave", "rude"}));
    EXPECT_FALSE(parseServerCommandLine({"--account", "u:p:n", "--server-auth-key", "abcd"}));
    EXPECT_FALSE(parseServerCommandLine({"--account", "u:p:n", "--port"}));
    EXPECT_FALSE(parseServerCommandLine({"--account", "u:p:n", "--port", "70000"}));
    EXPECT_FALSE(parseHexKey(std::string(63, '0') + "g"));
}

TEST(AccountTable, FollowsTheServiceFileAsItIsReplaced) {
    std::string path = "/tmp/ostrel-service-accounts-" + std::to_string(::getpid());
    // Each write goes to a .new file that is then renamed over the path, so refresh sees either
    // the old file or the new one, never a partial one.
    auto write = [&](const std::string& text) { std::ofstream(path + ".new") << text; ::rename((path + ".new").c_str(), path.c_str()); };
    AccountTable table;
    ASSERT_TRUE(table.addText("fixed:pf:own"));
    table.follow(path);
    EXPECT_FALSE(table.refresh());  // not written yet
    write(R"({"accounts":[{"user":"a","password":"pw"}],"rooms":[{"id":"AAAAAA","capacity":2},{"id":"BBBBBB","capacity":5}]})");
    ASSERT_TRUE(table.refresh());
    // AAAAAA's index is kept so that, after the rooms are reordered below, the test can check the
    // index did not move.
    unsigned first = table.nodeIndex("AAAAAA");
    // b's key: PBKDF2-HMAC-SHA256 of "passwd" with the salt "salt", one round (RFC 7914's vector).
    write(R"({"accounts":[{"user":"a","password":"pw2"},{"user":"b","password_pbkdf2":{"rounds":1,"salt":"73616c74",)"
          R"("key":"55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"}}],)"
          R"("rooms":[{"id":"BBBBBB","capacity":3},{"id":"AAAAAA","capacity":2},{"id":"CCCCCC","capacity":900}]})");
    // The second file changes a's password, adds b with a PBKDF2 key, reorders the rooms and adds
    // CCCCCC with a capacity above what a subnet holds.
    ASSERT_TRUE(table.refresh());
    write("{\"accounts\":[");
    EXPECT_FALSE(table.refresh());  // a table that cannot be read changes nothing

    // user | password | a wrong one | may join
    struct Row { const char* user; const char* password; const char* wrong; std::vector<std::string> joins, refused; };
    // Each row checks the right password, a wrong one (empty for the fixed account), the nodes the
    // account may join and the ones it may not. Service accounts are refused the fixed node and an
    // unlisted room, and the fixed account is refused a service room.
    for (const Row& row : {Row{"a", "pw2", "pw", {"AAAAAA", "BBBBBB", "CCCCCC"}, {"own", "DDDDDD"}},
                           Row{"b", "passwd", "passwe", {"AAAAAA", "CCCCCC"}, {"own"}},
                           Row{"fixed", "pf", "", {"own"}, {"AAAAAA"}}}) {
        const Account* account = table.find(row.user);
        ASSERT_NE(account, nullptr) << row.user;
        EXPECT_TRUE(account->accepts(row.password)) << row.user;
        EXPECT_FALSE(account->accepts(row.wrong)) << row.user;
        for (const auto& node : row.joins) EXPECT_TRUE(table.mayJoin(*account, node)) << row.user << " " << node;
        for (const auto& node : row.refused) EXPECT_FALSE(table.mayJoin(*account, node)) << row.user << " " << node;
    }
    // Rooms keep their subnet while the file changes; capacities follow it (a subnet holds 250).
    EXPECT_EQ(table.nodeIndex("AAAAAA"), first);
    EXPECT_NE(table.nodeIndex("CCCCCC"), table.nodeIndex("BBBBBB"));
    EXPECT_EQ(table.nodeCapacity("BBBBBB"), 3u);
    // CCCCCC asked for 900 and is held to 250.
    EXPECT_EQ(table.nodeCapacity("CCCCCC"), 250u);
    ::unlink(path.c_str());
}
