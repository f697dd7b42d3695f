#pragma once
// Accounts the test server accepts, one per user name.
//   parseAccount("user:pass:node[:l2|l3[:capacity]]") -> Account or an error text
//   AccountTable::load(path) reads one account per line ('#' starts a comment)
//   AccountTable::follow(path) takes the stand-in service's accounts and rooms from the
//   file it keeps: {"accounts":[{"user","password"}...],"rooms":[{"id","capacity"}...]}, where an
//   account may give "password_pbkdf2":{"rounds","salt","key"} (hex; PBKDF2-HMAC-SHA256) instead;
//   each of those accounts may join each of those rooms (layer 2). A room may name the
//   address the service shows for each member, "addresses":{"user":"10.77.1.5"...}; those
//   lie in the room-wide subnet below.

#include "core/addresses.h"
#include "core/tunnel_mode.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test_server {

// The subnet every room's named members share: the service numbers members on into the next
// /24 once one is used up, so a room's members stay reachable only under this wider mask.
inline constexpr Ipv4Address kRoomNetwork{10, 77, 0, 0};
inline constexpr Ipv4Address kRoomNetmask{255, 255, 0, 0};
inline constexpr Ipv4Address kRoomGateway{10, 77, 0, 1};

struct Account {
    std::string user;
    std::string password;
    std::string node;  // empty: any room of the followed file
    TunnelMode mode = TunnelMode::l2;
    unsigned capacity = 16;
    // When rounds > 0 the password is checked against this key instead.
    unsigned rounds = 0;
    std::string salt{};  // bytes
    std::string key{};

    bool accepts(const std::string& given) const;
};

std::expected<Account, std::string> parseAccount(const std::string& text);

class AccountTable {
public:
    // A later account with the same user replaces the earlier one; nodes keep the
    // mode and capacity of the first account that names them.
    void add(const Account& account);
    std::expected<void, std::string> addText(const std::string& text);
    std::expected<void, std::string> load(const std::string& path);

    // The followed file is read again at every refresh(): joins are rare, and so no
    // change the service made before answering can be missed. A file that is missing or
    // unreadable leaves the table as it was (the error says why).
    void follow(std::string path) { followed_ = std::move(path); }
    std::expected<void, std::string> refresh();

    const Account* find(const std::string& user) const;
    bool mayJoin(const Account& account, const std::string& node) const;
    bool hasNode(const std::string& node) const;
    TunnelMode nodeMode(const std::string& node) const;
    unsigned nodeCapacity(const std::string& node) const;
    // The address the followed file names for the user in the node, if any.
    std::optional<Ipv4Address> namedAddress(const std::string& node, const std::string& user) const;
    // Stable small number per node, used to give each node its own subnet.
    unsigned nodeIndex(const std::string& node) const;
    bool empty() const { return accounts_.empty() && followed_.empty(); }

private:
    struct Node {
        TunnelMode mode;
        unsigned capacity;
        unsigned index;
        bool room = false;  // named by the followed file
    };
    // Inserts the node or updates its mode and capacity; its index stays.
    void setNode(const std::string& node, TunnelMode mode, unsigned capacity, bool room);

    std::map<std::string, Account> accounts_;
    std::map<std::string, Node> nodes_;
    std::string followed_;
    std::map<std::string, Account> followedAccounts_;  // from the last read of the file
    std::map<std::string, std::map<std::string, Ipv4Address>> followedAddresses_;  // node, user
};

}  // namespace ostrel::test_server
