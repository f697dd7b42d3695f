/*
 * Holds the accounts a test tunnel server accepts and the nodes each may join. Static accounts
 * come from "user:password:node[:mode[:capacity]]" text through parseAccount, addText and load,
 * and each registers its node the first time it is seen. refresh() rereads a followed JSON file of
 * service accounts and rooms. It turns each room into a node marked as a room and replaces the
 * followed accounts and addresses only once every entry has parsed. All lookups share nodes_,
 * which is only ever added to, and find() prefers a static account over a followed one.
 */
#include "account_table.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace ostrel::test_server {

namespace {

// Keeps empty fields: "a::b" gives "a", "" and "b"; a trailing colon gives an empty last field;
// and "" gives one empty field. No field can therefore contain a colon.
std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == ':') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    parts.push_back(current);
    return parts;
}

// A line that is all spaces, tabs or line breaks becomes empty.
std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// "10.77.a.b" inside the room subnet, neither its network, gateway nor broadcast address.
std::optional<Ipv4Address> parseRoomAddress(const std::string& text) {
    // Needs exactly four dot-separated decimal numbers. A missing dot, a non-digit, or a value too
    // large for an element ends the parse with nullopt.
    Ipv4Address address{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0 && (at == end || *at++ != '.')) return std::nullopt;
        auto [next, ec] = std::from_chars(at, end, address[i]);
        if (ec != std::errc{}) return std::nullopt;
        at = next;
    }
    bool inRoom = at == end;
    Ipv4Address broadcast{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        inRoom = inRoom && (address[i] & kRoomNetmask[i]) == kRoomNetwork[i];
        broadcast[i] = static_cast<std::uint8_t>(kRoomNetwork[i] | ~kRoomNetmask[i]);
    }
    if (!inRoom || address == kRoomNetwork || address == kRoomGateway || address == broadcast) return std::nullopt;
    return address;
}

// Needs a string of even length. The check on next rejects a pair that is only partly hex, such as
// "0g", where from_chars stops after the "0". "0a" gives byte 10, and an empty string gives no
// bytes.
std::optional<std::string> fromHex(const nlohmann::json& text) {
    if (!text.is_string() || text.get<std::string>().size() % 2 != 0) return std::nullopt;
    const std::string& hex = text.get_ref<const std::string&>();
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto [next, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, reinterpret_cast<unsigned char&>(bytes[i]), 16);
        if (ec != std::errc{} || next != hex.data() + 2 * i + 2) return std::nullopt;
    }
    return bytes;
}

// The service's account with its password's key: {"rounds", "salt", "key"}.
bool readPasswordKey(const nlohmann::json& entry, Account& account) {
    // The caller must already have checked that "password_pbkdf2" exists and is an object.
    // Indexing a const json by a missing key, or calling value() on a non-object, is not defined
    // to work. The salt may be empty.
    const auto& pbkdf2 = entry["password_pbkdf2"];
    const auto salt = fromHex(pbkdf2.value("salt", nlohmann::json()));
    const auto key = fromHex(pbkdf2.value("key", nlohmann::json()));
    const auto rounds = pbkdf2.value("rounds", nlohmann::json());
    // Bounded: the file is read, and one key derived, at every join.
    if (!salt || !key || key->empty() || key->size() > 64 || !rounds.is_number_unsigned() || rounds.get<unsigned>() == 0 ||
        rounds.get<unsigned>() > 1000000)
        return false;
    account.rounds = rounds.get<unsigned>();
    account.salt = *salt;
    account.key = *key;
    return true;
}

}  // namespace

// With rounds 0 the plain password is compared. Otherwise PBKDF2-HMAC-SHA256 derives key.size()
// bytes from the given text and compares them with CRYPTO_memcmp, whose time does not depend on
// where the bytes differ. A failed derivation rejects.
bool Account::accepts(const std::string& given) const {
    if (rounds == 0) return given == password;
    std::string derived(key.size(), '\0');
    return PKCS5_PBKDF2_HMAC(given.data(), static_cast<int>(given.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             static_cast<int>(rounds), EVP_sha256(), static_cast<int>(derived.size()),
                             reinterpret_cast<unsigned char*>(derived.data())) == 1 &&
           CRYPTO_memcmp(derived.data(), key.data(), key.size()) == 0;
}

// Needs three to five fields. Mode defaults to l2 and capacity to 16, so "u:p:n:l3:8" gives mode
// l3 and capacity 8. Accounts parsed here always have rounds 0 and are checked by plain password.
std::expected<Account, std::string> parseAccount(const std::string& text) {
    auto parts = splitColons(text);
    if (parts.size() < 3 || parts.size() > 5)
        return std::unexpected("account must be user:password:node[:l2|l3[:capacity]]: " + text);
    Account account;
    account.user = parts[0];
    account.password = parts[1];
    account.node = parts[2];
    if (account.user.empty() || account.password.empty() || account.node.empty())
        return std::unexpected("account has an empty user, password or node: " + text);
    if (parts.size() >= 4) {
        if (parts[3] == "l2") {
            account.mode = TunnelMode::l2;
        } else if (parts[3] == "l3") {
            account.mode = TunnelMode::l3;
        } else {
            return std::unexpected("node mode must be l2 or l3: " + parts[3]);
        }
    }
    if (parts.size() == 5) {
        const std::string& cap = parts[4];
        unsigned value = 0;
        auto [end, ec] = std::from_chars(cap.data(), cap.data() + cap.size(), value);
        // The whole field must be a number from 1 to 250: "0", "251" and "8x" are rejected.
        if (ec != std::errc{} || end != cap.data() + cap.size() || value == 0 || value > 250)
            return std::unexpected("capacity must be a number from 1 to 250: " + cap);
        account.capacity = value;
    }
    return account;
}

void AccountTable::add(const Account& account) {
    accounts_[account.user] = account;
    // A node that is new here gets this account's mode and capacity and is not marked as a room.
    if (!nodes_.contains(account.node)) setNode(account.node, account.mode, account.capacity, false);
}

// A new node's index is the node count before insertion, so nodes are numbered 0, 1, 2 in
// insertion order. Nodes are never removed, so the index stays stable. The room flag, once set,
// stays set.
void AccountTable::setNode(const std::string& node, TunnelMode mode, unsigned capacity, bool room) {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) {
        nodes_.emplace(node, Node{mode, capacity, static_cast<unsigned>(nodes_.size()), room});
    } else {
        it->second.mode = mode;
        it->second.capacity = capacity;
        it->second.room = it->second.room || room;
    }
}

// With no followed path there is nothing to read, and the call succeeds.
std::expected<void, std::string> AccountTable::refresh() {
    if (followed_.empty()) return {};
    std::ifstream in(followed_);
    if (!in) return std::unexpected("cannot read " + followed_);
    // Parsing without exceptions marks bad JSON as discarded instead of throwing.
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.value("accounts", nlohmann::json()).is_array() ||
        !json.value("rooms", nlohmann::json()).is_array())
        return std::unexpected(followed_ + " is not a table of accounts and rooms");
    std::map<std::string, Account> accounts;
    for (const auto& entry : json["accounts"]) {
        if (!entry.is_object() || !entry.value("user", nlohmann::json()).is_string())
            return std::unexpected(followed_ + ": an account without user");
        Account account;
        account.user = entry["user"];
        // "password_pbkdf2" takes precedence over "password" when both are given. A user listed
        // twice keeps the later entry.
        if (entry.contains("password_pbkdf2")) {
            if (!entry["password_pbkdf2"].is_object() || !readPasswordKey(entry, account))
                return std::unexpected(followed_ + ": " + account.user + " has an unreadable password key");
        } else if (entry.value("password", nlohmann::json()).is_string()) {
            account.password = entry["password"];
        } else {
            return std::unexpected(followed_ + ": " + account.user + " has no password");
        }
        accounts[account.user] = account;
    }
    std::map<std::string, std::map<std::string, Ipv4Address>> addresses;
    for (const auto& entry : json["rooms"]) {
        // Each room needs a string id and an unsigned capacity. The capacity is clamped, so 0
        // becomes 1 and 300 becomes 250.
        if (!entry.is_object() || !entry.value("id", nlohmann::json()).is_string() ||
            !entry.value("capacity", nlohmann::json()).is_number_unsigned())
            return std::unexpected(followed_ + ": a room without id or capacity");
        // One pass over each room's members: the file is read at every join.
        const auto named = entry.value("addresses", nlohmann::json::object());
        if (!named.is_object()) return std::unexpected(followed_ + ": a room's addresses are not by user");
        for (const auto& [user, text] : named.items()) {
            auto address = text.is_string() ? parseRoomAddress(text.get<std::string>()) : std::nullopt;
            if (!address) return std::unexpected(followed_ + ": " + user + " has no address in 10.77.0.0/16");
            // Rooms become layer 2 nodes. A static node with the same id takes l2, the clamped
            // capacity and the room flag.
            addresses[entry["id"]][user] = *address;
        }
        // A subnet holds no more than 250 members.
        setNode(entry["id"], TunnelMode::l2, std::clamp(entry["capacity"].get<unsigned>(), 1u, 250u), true);
    }
    // Reached only after every entry has parsed, so a failed read leaves the followed accounts and
    // addresses from the previous read.
    followedAccounts_ = std::move(accounts);
    followedAddresses_ = std::move(addresses);
    return {};
}

std::expected<void, std::string> AccountTable::addText(const std::string& text) {
    auto account = parseAccount(text);
    if (!account) return std::unexpected(account.error());
    add(*account);
    return {};
}

std::expected<void, std::string> AccountTable::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::unexpected("cannot read account file " + path);
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        auto added = addText(line);
        if (!added) return std::unexpected(path + ":" + std::to_string(number) + ": " + added.error());
    }
    return {};
}

const Account* AccountTable::find(const std::string& user) const {
    // A static account shadows a followed account with the same user.
    if (auto it = accounts_.find(user); it != accounts_.end()) return &it->second;
    auto it = followedAccounts_.find(user);
    return it == followedAccounts_.end() ? nullptr : &it->second;
}

bool AccountTable::mayJoin(const Account& account, const std::string& node) const {
    auto it = nodes_.find(node);
    // Followed accounts have an empty node, so they may join any node marked as a room. A static
    // account may join only its own node, whether or not that node is a room.
    return it != nodes_.end() && (account.node.empty() ? it->second.room : account.node == node);
}

bool AccountTable::hasNode(const std::string& node) const { return nodes_.contains(node); }

TunnelMode AccountTable::nodeMode(const std::string& node) const {
    auto it = nodes_.find(node);
    // An unknown node reads as l2, just as nodeCapacity gives 0 and nodeIndex gives 0 for one.
    // Index 0 also belongs to the first node inserted, so only hasNode tells the two apart.
    return it == nodes_.end() ? TunnelMode(TunnelMode::l2) : it->second.mode;
}

unsigned AccountTable::nodeCapacity(const std::string& node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? 0 : it->second.capacity;
}

std::optional<Ipv4Address> AccountTable::namedAddress(const std::string& node, const std::string& user) const {
    auto room = followedAddresses_.find(node);
    if (room == followedAddresses_.end()) return std::nullopt;
    auto it = room->second.find(user);
    return it == room->second.end() ? std::nullopt : std::optional(it->second);
}

unsigned AccountTable::nodeIndex(const std::string& node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? 0 : it->second.index;
}

}  // namespace ostrel::test_server
