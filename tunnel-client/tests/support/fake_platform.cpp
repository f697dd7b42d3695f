#include "support/fake_platform.h"

#include <algorithm>
#include <cstdio>

#include "device/host_config.h"
#include "core/text.h"
#include "platform/os_errors.h"

namespace ostrel::testing {

HostSettings deviceGrant(const Mac& sessionMac) {
    HostSettings s;
    s.address = {10, 8, 0, 5};
    s.netmask = {255, 255, 255, 0};
    s.mtu = 1400;
    s.addressFlags = HostSettings::kIpv4Valid;
    s.sessionMac = sessionMac;
    return s;
}

// ---- registry

std::string FakeRegistry::fold(std::string_view text) {
    // Lowercases ASCII letters only, so key paths and value names match without regard to case;
    // other bytes stay as they are.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void FakeRegistry::addKey(const std::string& path) {
    // Returning early for a known key stops the same child name from being added to its parent
    // twice.
    if (nodes_.count(fold(path))) return;
    nodes_[fold(path)];
    auto slash = path.rfind('\\');
    if (slash == std::string::npos) return;
    std::string parent = path.substr(0, slash);
    // Creates each ancestor first. For example, adding "A\B\C" creates "a", "a\b" and "a\b\c", and
    // appends "B" to a's children and "C" to a\b's, keeping the original case of the names.
    addKey(parent);
    nodes_[fold(parent)].children.push_back(path.substr(slash + 1));
}

void FakeRegistry::setValue(const std::string& path, const std::string& name, const std::string& bytes) {
    addKey(path);
    nodes_[fold(path)].values[fold(name)] = bytes;
}

void FakeRegistry::addAdapter(const std::string& subkey, const std::string& componentId, const std::string& guid,
                              std::optional<std::string> friendlyName) {
    std::string key = std::string(kAdapterClassKey) + "\\" + subkey;
    // Each string value is stored with a trailing NUL, the form a registry string value takes, so
    // readers of the fake see the same bytes as on the host.
    setValue(key, "ComponentId", componentId + '\0');
    setValue(key, "NetCfgInstanceId", guid + '\0');
    if (friendlyName) setValue(std::string(kConnectionsKey) + "\\" + guid + "\\Connection", "Name", *friendlyName + '\0');
}

std::optional<RegistryView::Key> FakeRegistry::openKey(std::string_view path) {
    std::string f = fold(path);
    // A path in `failing_` cannot be opened even when the key exists, so a test can fail one key
    // while keeping its subkeys.
    if (failing_.count(f) || !nodes_.count(f)) return std::nullopt;
    // Handle ids come from a counter and are never reused, so a handle that was closed cannot
    // reach a later key.
    std::uint64_t id = next_++;
    open_[id] = f;
    return Key{id};
}

void FakeRegistry::closeKey(Key key) { open_.erase(key.id); }

std::optional<std::string> FakeRegistry::subkeyName(Key key, std::uint32_t index) {
    auto it = open_.find(key.id);
    if (it == open_.end()) return std::nullopt;
    const auto& children = nodes_[it->second].children;
    // An index past the last child returns nullopt, which ends the caller's enumeration; children
    // are listed in the order they were added.
    if (index >= children.size()) return std::nullopt;
    return children[index];
}

std::optional<std::string> FakeRegistry::queryValue(Key key, std::string_view name) {
    auto it = open_.find(key.id);
    if (it == open_.end()) return std::nullopt;
    const auto& values = nodes_[it->second].values;
    auto v = values.find(fold(name));
    if (v == values.end()) return std::nullopt;
    return v->second;
}

// ---- TAP files

std::expected<std::unique_ptr<TapFile>, TapFiles::OpenFailure> FakeTapFiles::open(std::string_view path) {
    std::string p(path);
    log_.push_back("tap-open " + p);
    // `failing` is checked before `eventsFailing`, and the attempt is logged in either case; only
    // successful opens are added to `opened`.
    if (failing.count(p)) return std::unexpected(OpenFailure::File);
    if (eventsFailing.count(p)) return std::unexpected(OpenFailure::Events);
    opened.push_back(p);
    auto file = std::make_unique<FakeTapFile>(log_, *this);
    // `last` always points at the newest file; the file's destructor clears it, so a test never
    // reaches a destroyed file through it.
    last = file.get();
    return file;
}

std::expected<TapFiles::SessionAdapter, TapFiles::MakeFailure> FakeTapFiles::makeSessionAdapter() {
    log_.push_back("tap-make");
    if (makeFailure) return std::unexpected(*makeFailure);
    auto file = std::make_unique<FakeTapFile>(log_, *this);
    last = file.get();
    const int n = sessionAdaptersMade++;
    // Names and indexes count only successful makes: the first adapter is "ostrel0" with index 40,
    // the second "ostrel1" with 41.
    return SessionAdapter{std::move(file), "ostrel" + std::to_string(n), static_cast<std::uint32_t>(40 + n)};
}

FakeTapFile::~FakeTapFile() {
    log_.push_back("tap-close");
    if (owner_.last == this) owner_.last = nullptr;
}

std::size_t FakeTapFile::deliver() {
    // Requires at least one queued frame; the frame is cut to the size of the buffer given to the
    // latest `startRead`.
    auto frame = std::move(incoming.front().frame);
    incoming.pop_front();
    std::size_t n = std::min(frame.size(), buffer_.size());
    std::copy_n(frame.begin(), n, buffer_.begin());
    return n;
}

std::expected<std::optional<std::size_t>, std::uint32_t> FakeTapFile::startRead(std::span<std::uint8_t> buf) {
    ++startedReads;
    if (readError) return std::unexpected(*readError);
    buffer_ = buf;
    // A front frame marked `immediate` completes the read at once; otherwise the read stays
    // pending until `readSignalled` and `collectRead`.
    if (!incoming.empty() && incoming.front().immediate) return deliver();
    pending_ = true;
    return std::optional<std::size_t>{};
}

// Signals only when a read is pending and a frame is queued, which models an overlapped read
// completing once data arrives.
bool FakeTapFile::readSignalled() { return pending_ && !incoming.empty(); }

std::expected<std::size_t, std::uint32_t> FakeTapFile::collectRead() {
    pending_ = false;
    return deliver();
}

void FakeTapFile::cancelRead() {
    log_.push_back("tap-cancel");
    pending_ = false;
}

std::expected<void, std::uint32_t> FakeTapFile::write(std::span<const std::uint8_t> frame) {
    if (writeError) return std::unexpected(*writeError);
    (holdWrites ? held : written).emplace_back(frame.begin(), frame.end());
    return {};
}

std::expected<void, std::uint32_t> FakeTapFile::flushWrites() {
    // Logs only when something was held, and moves the held frames into `written` in their
    // original order.
    if (held.empty()) return {};
    log_.push_back("tap-write-held");
    written.insert(written.end(), held.begin(), held.end());
    held.clear();
    return {};
}

void FakeTapFile::setMediaStatus(bool connected) { log_.push_back(connected ? "media on" : "media off"); }

// ---- IP helper

std::string FakeIpHelper::text(const RouteRow& row) {
    return ipv4Text(row.destination) + "/" + std::to_string(row.prefixLength);
}

std::string FakeIpHelper::text(const UnicastRow& row) {
    std::string address;
    if (row.family == AddressFamily::V4) {
        address = ipv4Text({row.address[0], row.address[1], row.address[2], row.address[3]});
    } else {
        address = ipv6CompressedText(row.address);
    }
    return address + "/" + std::to_string(row.onLinkPrefixLength) + "@" + std::to_string(row.interfaceIndex);
}

std::expected<std::uint64_t, std::uint32_t> FakeIpHelper::guidToLuid(const Guid& guid) {
    // An injected `luidError` takes precedence over the lookup; an unknown guid gets a fixed
    // nonzero code.
    if (luidError) return std::unexpected(*luidError);
    auto it = luids.find(guid);
    if (it == luids.end()) return std::unexpected(1168u);
    return it->second;
}

std::expected<std::uint32_t, std::uint32_t> FakeIpHelper::luidToIndex(std::uint64_t luid) {
    auto it = indexes.find(luid);
    if (it == indexes.end()) return std::unexpected(1168u);
    return it->second;
}

std::uint32_t FakeIpHelper::createRoute(const RouteRow& row) {
    log_.push_back("route+ " + text(row));
    auto r = routeResults.find(text(row));
    // An injected result for this route's text is returned only when nonzero; a zero entry falls
    // through to the normal path, where adding a route already present reports
    // `kErrorObjectAlreadyExists`.
    if (r != routeResults.end() && r->second != 0) return r->second;
    if (std::find(routes.begin(), routes.end(), row) != routes.end()) return kErrorObjectAlreadyExists;
    routes.push_back(row);
    return 0;
}

std::uint32_t FakeIpHelper::deleteRoute(const RouteRow& row) {
    log_.push_back("route- " + text(row));
    auto it = std::find(routes.begin(), routes.end(), row);
    if (it == routes.end()) return 1168;
    routes.erase(it);
    return 0;
}

std::expected<std::vector<UnicastRow>, std::uint32_t> FakeIpHelper::unicastTable(AddressFamily family) {
    log_.push_back(family == AddressFamily::V4 ? "table v4" : "table v6");
    if (tableFails.count(family)) return std::unexpected(8u);
    std::vector<UnicastRow> rows;
    for (const auto& a : addresses)
        if (a.family == family) rows.push_back(a);
    return rows;
}

std::uint32_t FakeIpHelper::createUnicast(const UnicastRow& row) {
    log_.push_back("addr+ " + text(row));
    auto r = unicastResults.find(row.family);
    if (r != unicastResults.end() && r->second != 0) return r->second;
    addresses.push_back(row);
    return 0;
}

std::uint32_t FakeIpHelper::deleteUnicast(const UnicastRow& row) {
    auto it = std::find_if(addresses.begin(), addresses.end(), [&](const UnicastRow& a) {
        // IPv4 rows are deleted by address and index, IPv6 ones also by prefix.
        return a.family == row.family && a.address == row.address && a.interfaceIndex == row.interfaceIndex &&
               (row.family == AddressFamily::V4 || a.onLinkPrefixLength == row.onLinkPrefixLength);
    });
    // The log shows the stored row when one matched, so its own prefix length is printed rather
    // than the caller's.
    log_.push_back("addr- " + text(it != addresses.end() ? *it : row));
    if (it == addresses.end()) return 1168;
    addresses.erase(it);
    return 0;
}

std::expected<InterfaceRow, std::uint32_t> FakeIpHelper::getInterface(AddressFamily family, std::uint32_t index) {
    log_.push_back(family == AddressFamily::V4 ? "metric-get v4" : "metric-get v6");
    InterfaceRow row;
    row.family = family;
    row.interfaceIndex = index;
    // Every interface reports metric 25, whatever family or index is asked for.
    row.metric = 25;
    return row;
}

std::uint32_t FakeIpHelper::setInterface(const InterfaceRow& row) {
    log_.push_back(std::string(row.family == AddressFamily::V4 ? "metric-set v4 " : "metric-set v6 ") +
                   (row.useAutomaticMetric ? "auto" : std::to_string(row.metric)));
    return 0;
}

std::expected<LinkRow, std::uint32_t> FakeIpHelper::getLink(std::uint32_t index) {
    log_.push_back("link-get " + std::to_string(index));
    return link;
}

std::expected<std::uint32_t, std::uint32_t> FakeIpHelper::addIpAddress(Ipv4Address address, Ipv4Address mask,
                                                                       std::uint32_t index) {
    log_.push_back("ipaddr+ " + ipv4Text(address) + " mask " + ipv4Text(mask));
    if (addIpAddressResult) return std::unexpected(*addIpAddressResult);
    UnicastRow row;
    row.family = AddressFamily::V4;
    std::copy(address.begin(), address.end(), row.address.begin());
    row.interfaceIndex = index;
    row.onLinkPrefixLength = static_cast<std::uint8_t>(prefixFromNetmask(mask));
    addresses.push_back(row);
    contexts[nextContext_] = row;
    return nextContext_++;
}

std::uint32_t FakeIpHelper::deleteIpAddress(std::uint32_t context) {
    log_.push_back("ipaddr- " + std::to_string(context));
    auto it = contexts.find(context);
    if (it == contexts.end()) return 87;
    // Removes every row in `addresses` equal to the recorded one, including an equal row that
    // `createUnicast` added.
    std::erase(addresses, it->second);
    contexts.erase(it);
    return 0;
}

// ---- command runner

std::expected<std::uint32_t, std::string> RecordingCommandRunner::run(std::string_view program,
                                                                      std::span<const std::string> words) {
    std::vector<std::string> argv(words.begin(), words.end());
    std::string joined(program);
    for (const auto& w : argv) joined += " " + w;
    log_.push_back(joined);
    runs.push_back(argv);
    for (const auto& rule : rules)
        if (joined.find(rule.wordsContain) != std::string::npos) return rule.outcome;
    return 0u;
}

// ---- event wait

std::optional<EventWait::SocketEvent> FakeEventWait::createSocketEvent() {
    if (createFails) return std::nullopt;
    ++created;
    // Event ids start at 1 and follow the number created so far.
    return SocketEvent{static_cast<std::uint32_t>(created)};
}

std::expected<void, std::uint32_t> FakeEventWait::selectSocket(SocketEvent, int socket) {
    if (selectError) return std::unexpected(*selectError);
    selectedSockets.push_back(socket);
    return {};
}

std::expected<EventWait::Woken, std::uint32_t> FakeEventWait::waitAny(Waitable device, SocketEvent,
                                                                      std::uint32_t timeoutMs) {
    waitedDevices.push_back(device);
    timeouts.push_back(timeoutMs);
    // Queued results are returned in order; once they run out, every wait reports a timeout.
    if (results.empty()) return Woken::Timeout;
    auto r = results.front();
    results.pop_front();
    return r;
}

void FakeEventWait::resetSocketEvent(SocketEvent) { ++resets; }

void FakeEventWait::closeSocketEvent(SocketEvent) {
    ++closed;
    log_.push_back("socket-event-close");
}

// ---- libraries

std::expected<LibraryLoader::Handle, LibraryLoader::Failure> FakeLibraryLoader::load(const std::string& path) {
    log_.push_back("load " + path);
    loaded.push_back(path);
    // Every attempt is recorded in `loaded`, but only paths registered in `libraries` succeed and
    // count toward `live`.
    if (!libraries.count(path)) return std::unexpected(Failure{126u, {}});
    handles_.push_back(std::make_unique<std::string>(path));
    ++live;
    // The handle is the address of a stored copy of the path, which `symbol` and `unload` read
    // back; copies are kept after unload, so old handles stay readable.
    return handles_.back().get();
}

void* FakeLibraryLoader::symbol(Handle library, const char* name) {
    auto& functions = libraries[*static_cast<std::string*>(library)];
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : it->second;
}

void FakeLibraryLoader::unload(Handle library) {
    log_.push_back("unload " + *static_cast<std::string*>(library));
    // `live` counts successful loads minus unloads, so a test can check that every library loaded
    // was later unloaded.
    --live;
}

std::vector<std::string> FakePlatform::calls(std::string_view prefix) const {
    std::vector<std::string> out;
    // Keeps the log's order, so a test can compare the sequence of, for example, all "route"
    // calls.
    for (const auto& c : log)
        if (c.starts_with(prefix)) out.push_back(c);
    return out;
}

}  // namespace ostrel::testing
