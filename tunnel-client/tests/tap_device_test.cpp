/*
 * Tests the Windows TAP device on the fake platform. Opening picks an adapter from registry
 * entries by a trimmed, case-insensitive filter, may fall back to an adapter made for the session,
 * and gives distinct failure texts. Frames pass through a state machine that keeps at most one
 * read started, and are rewritten for MAC learning and limited broadcast. Closing undoes
 * configuration in a fixed order. Every test builds its own FakePlatform, whose shared call log
 * checks the order of platform calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/windows_tap/registry.h"
#include "device/windows_tap/tap_device.h"
#include "support/fake_platform.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::string kG1 = "{11111111-2222-3333-4444-555555555555}";
const std::string kG2 = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const Mac kSessionMac{0x02, 0x00, 0x12, 0x34, 0x56, 0x78};
const Mac kAdapterMac{0x5a, 0x11, 0x22, 0x33, 0x44, 0x55};

// The device-file path for an adapter GUID; the fake's failing and eventsFailing sets are keyed by
// this text.
std::string pathOf(const std::string& guid) { return "\\\\.\\Global\\" + guid + ".tap"; }

// Two TAP adapters behind an entry of another kind, each with its interface index.
void twoAdapters(FakePlatform& fx, bool secondNamed = true) {
    fx.registry.addAdapter("0000", "other_nic", "{99999999-2222-3333-4444-555555555555}", "Wired");
    fx.registry.addAdapter("0001", "TAP0901", kG1, "Ethernet 3");
    fx.registry.addAdapter("0002", "root\\tap0901", kG2, secondNamed ? std::optional<std::string>("Gaming  ")
                                                                      : std::nullopt);
    fx.ipHelper.luids[*Guid::parse(kG1)] = 0x1001;
    fx.ipHelper.luids[*Guid::parse(kG2)] = 0x1002;
    fx.ipHelper.indexes[0x1001] = 11;
    fx.ipHelper.indexes[0x1002] = 12;
}

// Folds success and failure into one string, "opened <name>" or the error text, while also
// checking that every open failure carries the tap_open_failed code.
std::string openError(FakePlatform& fx, std::string_view filter) {
    auto device = TapDevice::open(filter, fx.platform);
    if (device) return "opened " + (*device)->name();
    EXPECT_EQ(device.error().code(), "tap_open_failed");
    return device.error().text();
}

Bytes frameFrom(const Mac& dst, const Mac& src, std::uint16_t etherType, std::size_t size) {
    Bytes f(size, 0);
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(src.begin(), src.end(), f.begin() + 6);
    f[12] = static_cast<std::uint8_t>(etherType >> 8);
    f[13] = static_cast<std::uint8_t>(etherType);
    return f;
}

Bytes arp(const Mac& dst, const Mac& src, const Mac& sender, const Mac& target) {
    // 42 bytes: a 14-byte Ethernet header plus a 28-byte ARP body for Ethernet and IPv4 addresses,
    // with the sender hardware address at offset 22 and the target's at offset 32.
    Bytes f = frameFrom(dst, src, 0x0806, 42);
    Bytes body{0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02};
    std::copy(body.begin(), body.end(), f.begin() + 14);
    std::copy(sender.begin(), sender.end(), f.begin() + 22);
    std::copy(target.begin(), target.end(), f.begin() + 32);
    return f;
}

Mac macAt(const Bytes& f, std::size_t at) {
    Mac m;
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), 6, m.begin());
    return m;
}

TEST(TapDeviceOpen, FilterSelectsTheAdapter) {
    FakePlatform fx;
    twoAdapters(fx);
    // An empty filter and the default name, after trimming and case folding, both take the first
    // TAP entry. A braced GUID matches in any case, but an unbraced one does not. A non-TAP
    // adapter's name never matches.
    EXPECT_EQ(openError(fx, ""), "opened Ethernet 3");
    EXPECT_EQ(openError(fx, "  OsTrEl0 "), "opened Ethernet 3");
    EXPECT_EQ(openError(fx, "gaming"), "opened Gaming");  // the stored name is trimmed too
    EXPECT_EQ(openError(fx, "{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"), "opened Gaming");
    EXPECT_THAT(openError(fx, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), HasSubstr("no matching TAP-Windows6 adapter"));
    EXPECT_EQ(openError(fx, "Wired"),
              "no matching TAP-Windows6 adapter found; install tap-windows6/OpenVPN or pass --tap <adapter-name>");
    // Every registry key opened while the adapters were scanned has been closed again.
    EXPECT_EQ(fx.registry.openKeys(), 0);

    // A device file that does not open moves on to the next candidate.
    fx.tapFiles.failing.insert(pathOf(kG1));
    // With the first file failing, the next candidate is used, and its own interface index, 12,
    // comes with it.
    auto device = TapDevice::open("", fx.platform);
    ASSERT_TRUE(device);
    EXPECT_EQ((*device)->name(), "Gaming");
    EXPECT_EQ((*device)->interfaceIndex(), 12u);
    EXPECT_EQ(fx.tapFiles.opened.back(), pathOf(kG2));
    // Carrier is set on as the last step of a successful open.
    EXPECT_EQ(fx.log.back(), "media on");
}

TEST(TapDeviceOpen, RegistryTextsEndAtNulAndCarryOnlyUtf8) {
    using namespace std::string_view_literals;
    // Decoding stops at the first NUL, trims spaces and turns the invalid byte into U+FFFD, whose
    // UTF-8 form is shown.
    EXPECT_EQ(Registry::decode(" Gam\xffing \0junk"sv), "Gam\xEF\xBF\xBDing");
    EXPECT_EQ(Registry::decode("\xe2\x82"sv), "\xEF\xBF\xBD");  // cut short: one replacement
    EXPECT_EQ(Registry::decode("Spiel\xc3\xa9"sv), "Spiel\xc3\xa9");
}

TEST(TapDeviceOpen, AdapterWithoutConnectionIsNamedByGuid) {
    FakePlatform fx;
    twoAdapters(fx, false);
    // Without a connection name the adapter is called "TAP-" plus its GUID, and the filter matches
    // it regardless of case.
    EXPECT_EQ(openError(fx, "tap-" + kG2), "opened TAP-" + kG2);
}

TEST(TapDeviceOpen, BadEntriesEndTheWholeOpen) {
    FakePlatform fx;
    // Added before twoAdapters, so this entry is scanned first; its malformed GUID fails the open
    // before any file is tried.
    fx.registry.addAdapter("0100", "tap0901", "{1234-5678}", "Broken");
    twoAdapters(fx);
    EXPECT_EQ(openError(fx, ""), "invalid TAP adapter GUID {1234-5678}");
    EXPECT_TRUE(fx.tapFiles.opened.empty());
    EXPECT_EQ(openError(fx, "Gaming"), "opened Gaming");  // the broken one does not match this filter

    FakePlatform luid;
    twoAdapters(luid);
    // A LUID lookup failure on the first candidate also fails the open outright, carrying the
    // call's error number.
    luid.ipHelper.luidError = 1168;
    EXPECT_EQ(openError(luid, ""), "ConvertInterfaceGuidToLuid failed for " + kG1 + ": error 1168");

    FakePlatform index;
    twoAdapters(index);
    // An index of 0 is refused as a failure even though the lookup itself succeeded, and it is
    // reported as error 0. With the LUID unknown to the fake, the failure carries 1168.
    index.ipHelper.indexes[0x1001] = 0;
    EXPECT_EQ(openError(index, ""), "ConvertInterfaceLuidToIndex failed for " + kG1 + ": error 0");
    index.ipHelper.indexes.erase(0x1001);
    EXPECT_EQ(openError(index, ""), "ConvertInterfaceLuidToIndex failed for " + kG1 + ": error 1168");
    EXPECT_TRUE(index.tapFiles.opened.empty());
}

TEST(TapDeviceOpen, FinalFailuresTellMissingFromBusy) {
    FakePlatform fx;
    twoAdapters(fx);
    fx.tapFiles.failing = {pathOf(kG1), pathOf(kG2)};
    // Matching adapters that exist but cannot all be opened give the busy text, not the missing
    // one.
    EXPECT_EQ(openError(fx, ""),
              "matching TAP adapter could not be opened; run as Administrator and ensure it is not in use");

    FakePlatform none;
    // With no adapter class key at all the registry cannot be read; once the key exists but is
    // empty, the missing text is given instead.
    EXPECT_EQ(openError(none, ""), "cannot read TAP adapter registry; install tap-windows6/OpenVPN");
    none.registry.addKey(std::string(kAdapterClassKey));
    EXPECT_THAT(openError(none, ""), HasSubstr("no matching TAP-Windows6 adapter found"));

    FakePlatform events;
    twoAdapters(events);
    events.tapFiles.eventsFailing.insert(pathOf(kG1));
    // Failing to create the file's events and failing to create the socket event give the same
    // text.
    EXPECT_EQ(openError(events, ""), "failed to create TAP/socket wait events");

    FakePlatform socket;
    twoAdapters(socket);
    socket.events.createFails = true;
    EXPECT_EQ(openError(socket, ""), "failed to create TAP/socket wait events");
    EXPECT_EQ(socket.log.back(), "tap-close");  // the opened file is not left behind
}

// Where no installed adapter can be had and the client may take any, the system makes
// one for the session; a named adapter is never stood in for, and the texts stay.
TEST(TapDeviceOpen, SessionAdapterStandsInOnlyForAnyAdapter) {
    using Make = std::optional<TapFiles::MakeFailure>;
    // The busy and missing texts, shared by several cases below.
    const std::string busy = "matching TAP adapter could not be opened; run as Administrator and ensure it is not in use";
    const std::string missing =
        "no matching TAP-Windows6 adapter found; install tap-windows6/OpenVPN or pass --tap <adapter-name>";
    // Each case sets up the registry and the make result, then checks both the open's outcome and
    // how many session adapters were made. A filter naming anything other than the default name
    // never leads to one being made. A refusal reads as busy, and Unsupported reads as missing.
    struct Case {
        const char* what;
        bool installed;      // the two adapters of twoAdapters are there
        bool allBusy;        // and another program holds both
        std::string filter;
        Make make;           // what making one gives
        std::string result;
        int made;            // session adapters made
    };
    const Case cases[] = {
        {"fresh machine", false, false, "", std::nullopt, "opened ostrel0", 1},
        {"fresh machine, default name", false, false, " OSTREL0 ", std::nullopt, "opened ostrel0", 1},
        {"installed one is free", true, false, "", std::nullopt, "opened Ethernet 3", 0},
        {"installed ones are held", true, true, "", std::nullopt, "opened ostrel0", 1},
        {"named adapter missing", false, false, "gamelan0", std::nullopt, missing, 0},
        {"named adapter held", true, true, "Gaming", std::nullopt, busy, 0},
        {"making refused", false, false, "", TapFiles::MakeFailure::Refused, busy, 0},
        {"held, making refused", true, true, "", TapFiles::MakeFailure::Refused, busy, 0},
        {"nothing to make", false, false, "", TapFiles::MakeFailure::Unsupported, missing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fx;
        // The class key is always present, so no case fails because the registry cannot be read.
        fx.registry.addKey(std::string(kAdapterClassKey));
        if (c.installed) twoAdapters(fx);
        if (c.allBusy) fx.tapFiles.failing = {pathOf(kG1), pathOf(kG2)};
        fx.tapFiles.makeFailure = c.make;
        EXPECT_EQ(openError(fx, c.filter), c.result);
        EXPECT_EQ(fx.tapFiles.sessionAdaptersMade, c.made);
    }

    // The made adapter is used like an installed one: carrier on, configured by its index.
    FakePlatform fx;
    fx.registry.addKey(std::string(kAdapterClassKey));
    // Making succeeds here; the fake's session adapter has interface index 40.
    fx.tapFiles.makeFailure = std::nullopt;
    auto device = TapDevice::open("", fx.platform);
    ASSERT_TRUE(device);
    EXPECT_EQ((*device)->interfaceIndex(), 40u);
    EXPECT_EQ(fx.log.back(), "media on");
    ASSERT_TRUE((*device)->configure(testing::deviceGrant(kSessionMac)));
    ASSERT_EQ(fx.ipHelper.contexts.size(), 1u);
    // configure places the one address on the made adapter's index, and reset removes it again
    // before closing the file.
    EXPECT_EQ(fx.ipHelper.contexts.begin()->second.interfaceIndex, 40u);
    device->reset();
    EXPECT_TRUE(fx.ipHelper.contexts.empty());
    EXPECT_EQ(fx.log.back(), "tap-close");
}

TEST(TapDeviceFrames, ReadStateMachineKeepsOneReadAndCutsLongFrames) {
    FakePlatform fx;
    twoAdapters(fx);
    auto device = std::move(*TapDevice::open("", fx.platform));
    testing::FakeTapFile& file = *fx.tapFiles.last;
    Bytes buffer(1500);

    // Nothing there: wait starts a read that stays pending, then waits on its event.
    ASSERT_TRUE(device->wait(5, 250ms));
    EXPECT_EQ(file.startedReads, 1);
    EXPECT_THAT(fx.events.waitedDevices, ElementsAre(77));
    // receive with a read still pending returns success with no frame and starts no second read.
    auto none = device->receive(buffer);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(file.startedReads, 1);

    // The pending read completes later and is collected by receive.
    file.incoming.push_back({frameFrom(kSessionMac, kAdapterMac, 0x0800, 60), false});
    auto got = device->receive(buffer);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, 60u);

    // A read that completes at once inside wait is handed out by the next receive, without waiting.
    file.incoming.push_back({frameFrom(kSessionMac, kAdapterMac, 0x0800, 1600), true});
    fx.events.waitedDevices.clear();
    ASSERT_TRUE(device->wait(5, 250ms));
    ASSERT_TRUE(device->wait(5, 250ms));
    EXPECT_TRUE(fx.events.waitedDevices.empty());
    Bytes small(100);
    got = device->receive(small);
    ASSERT_TRUE(got && *got);
    // The frame is cut to the caller's 100-byte buffer, and only one further read was started for
    // it.
    EXPECT_EQ(**got, 100u);  // cut to the caller's buffer
    EXPECT_EQ(file.startedReads, 2);

    // Read errors are I/O errors with the number.
    file.readError = 22;
    auto failed = device->receive(buffer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "internal_error");
    EXPECT_THAT(failed.error().detail(), HasSubstr("(os error 22)"));
}

TEST(TapDeviceFrames, WaitWatchesTheFirstSocketAndConvertsTimeouts) {
    FakePlatform fx;
    twoAdapters(fx);
    auto device = std::move(*TapDevice::open("", fx.platform));
    fx.events.results = {EventWait::Woken::Socket, EventWait::Woken::Device, EventWait::Woken::Timeout,
                         EventWait::Woken::Timeout};
    // The timeout is truncated to milliseconds: 1 s + 999999 ns gives 1000. 60 days is clamped to
    // 0xFFFFFFFF, while 4294967294 ms passes unchanged. Only socket 5, from the first wait, is
    // selected, and a single Socket wake gives a single reset.
    ASSERT_TRUE(device->wait(5, 0ns));
    ASSERT_TRUE(device->wait(9, std::chrono::seconds(1) + 999'999ns));
    ASSERT_TRUE(device->wait(9, std::chrono::hours(24 * 60)));
    ASSERT_TRUE(device->wait(9, 4'294'967'294ms));
    EXPECT_THAT(fx.events.selectedSockets, ElementsAre(5));
    EXPECT_THAT(fx.events.timeouts, ElementsAre(0u, 1000u, 0xFFFFFFFFu, 4'294'967'294u));
    EXPECT_EQ(fx.events.resets, 1);

    // A failed wait, here error 6, becomes an Io error.
    fx.events.results = {std::unexpected(6u)};
    auto failed = device->wait(5, 1ms);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ClientError::Kind::Io);
}

TEST(TapDeviceFrames, MacRewritingLearnsOnlyRealAdapterAddresses) {
    FakePlatform fx;
    twoAdapters(fx);
    auto device = std::move(*TapDevice::open("", fx.platform));
    testing::FakeTapFile& file = *fx.tapFiles.last;
    ASSERT_TRUE(device->configure(testing::deviceGrant(kSessionMac)));
    Bytes buffer(1500);

    // Before anything was learned a frame to the session MAC goes to the adapter as it is.
    Bytes toUs = frameFrom(kSessionMac, {0x02, 0, 0, 0, 0, 9}, 0x0800, 60);
    ASSERT_TRUE(device->send(toUs));
    EXPECT_EQ(file.written.back(), toUs);

    // Multicast and zero sources are replaced but never learned.
    for (Mac source : {Mac{0x33, 0x33, 0, 0, 0, 1}, Mac{}}) {
        file.incoming.push_back({frameFrom({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, source, 0x86DD, 60)});
        auto got = device->receive(buffer);
        ASSERT_TRUE(got && *got);
        EXPECT_EQ(macAt(buffer, 6), kSessionMac);
        EXPECT_FALSE(device->adapterMacLearned());
    }
    // A frame of 13 bytes is too short to touch.
    file.incoming.push_back({Bytes(13, 0x5a)});
    auto cut = device->receive(buffer);
    ASSERT_TRUE(cut && *cut);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 13), Bytes(13, 0x5a));

    // An ARP request from the adapter teaches its MAC and carries the session MAC outward.
    file.incoming.push_back({arp({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kAdapterMac, kAdapterMac, Mac{})});
    auto got = device->receive(buffer);
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE(device->adapterMacLearned());
    EXPECT_EQ(device->adapterMac(), kAdapterMac);
    EXPECT_EQ(macAt(buffer, 6), kSessionMac);
    EXPECT_EQ(macAt(buffer, 22), kSessionMac);

    // The reply from the tunnel is addressed back to the adapter's own MAC.
    Mac peer{0x02, 0x00, 0, 0, 0, 7};
    // Going in, both the Ethernet destination and the ARP target, at offsets 0 and 32, become the
    // learned adapter MAC. The rewrite is done on a copy.
    Bytes reply = arp(kSessionMac, peer, peer, kSessionMac);
    ASSERT_TRUE(device->send(reply));
    EXPECT_EQ(macAt(file.written.back(), 0), kAdapterMac);
    EXPECT_EQ(macAt(file.written.back(), 32), kAdapterMac);
    EXPECT_EQ(macAt(reply, 0), kSessionMac);  // the caller's frame is not touched

    // A frame to someone else is written unchanged.
    Bytes other = frameFrom(peer, peer, 0x0800, 60);
    ASSERT_TRUE(device->send(other));
    EXPECT_EQ(file.written.back(), other);
}

TEST(TapDeviceFrames, LimitedBroadcastFromTunnelGetsDirectedAddressAndChecksum) {
    FakePlatform fx;
    twoAdapters(fx);
    auto device = std::move(*TapDevice::open("", fx.platform));
    testing::FakeTapFile& file = *fx.tapFiles.last;

    Bytes frame = frameFrom({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0x02, 0, 0, 0, 0, 7}, 0x0800, 14 + 20 + 8 + 4);
    Bytes ip{0x45, 0, 0, 32, 0, 0, 0, 0, 64, 17, 0, 0, 10, 8, 0, 7, 255, 255, 255, 255};
    std::copy(ip.begin(), ip.end(), frame.begin() + 14);
    Bytes udp{0x10, 0x00, 0x10, 0x01, 0, 12, 0, 0, 'p', 'i', 'n', 'g'};
    std::copy(udp.begin(), udp.end(), frame.begin() + 34);

    // Before configure there is no rewrite address.
    ASSERT_TRUE(device->send(frame));
    EXPECT_EQ(file.written.back(), frame);

    ASSERT_TRUE(device->configure(testing::deviceGrant(kSessionMac)));
    ASSERT_TRUE(device->send(frame));
    const Bytes& out = file.written.back();
    EXPECT_EQ(Bytes(out.begin() + 30, out.begin() + 34), (Bytes{10, 8, 0, 255}));
    EXPECT_EQ(FrameRewrite::internetChecksum(std::span(out).subspan(14, 20)), 0);
    // The UDP checksum at offsets 40 to 41 is filled in. It must verify against the pseudo-header
    // sum: source words 0x0A08 and 7, destination words 0x0A08 and 255, protocol 17 and UDP length
    // 12.
    EXPECT_NE(out[40] | out[41], 0);
    std::uint32_t pseudo = (10 << 8 | 8) + 7 + (10 << 8 | 8) + 255 + 17 + 12;
    EXPECT_EQ(FrameRewrite::internetChecksum(std::span(out).subspan(34, 12), pseudo), 0);
}

TEST(TapDeviceClose, DropUndoesConfigurationThenReleasesTheAdapter) {
    {
        FakePlatform fx;
        twoAdapters(fx);
        auto device = std::move(*TapDevice::open("", fx.platform));
        fx.log.clear();
        device.reset();
        // Never configured: no host change at all, only the handles.
        EXPECT_THAT(fx.log, ElementsAre("media off", "socket-event-close", "tap-close"));
    }
    FakePlatform fx;
    twoAdapters(fx);
    auto device = std::move(*TapDevice::open("", fx.platform));
    ASSERT_TRUE(device->configure(testing::deviceGrant(kSessionMac)));
    // The pending read left by this wait is why tap-cancel appears in the close sequence.
    ASSERT_TRUE(device->wait(5, 1ms));  // leaves a read pending
    // A frame held back for joining (a run ended by an error never flushed it) goes out first.
    fx.tapFiles.last->holdWrites = true;
    ASSERT_TRUE(device->send(std::vector<std::uint8_t>(60, 0x11)));
    fx.log.clear();
    device.reset();
    // The held frame is flushed first. Then the two routes go, DNS returns to DHCP and address
    // context 100 (the fake's first) is deleted. Both MTUs go back to the link's 1500, and only
    // after that are carrier, read, event and file released.
    EXPECT_THAT(fx.log, ElementsAre("tap-write-held", "route- 10.8.0.0/24", "route- 255.255.255.255/32",
                                    "netsh interface ipv4 set dns name=Ethernet 3 source=dhcp", "ipaddr- 100",
                                    "netsh interface ipv4 set subinterface Ethernet 3 mtu=1500 store=active",
                                    "netsh interface ipv6 set subinterface Ethernet 3 mtu=1500 store=active",
                                    "media off", "tap-cancel", "socket-event-close", "tap-close"));
    EXPECT_TRUE(fx.ipHelper.addresses.empty());
    EXPECT_TRUE(fx.ipHelper.routes.empty());
}

TEST(TapDeviceConfigure, FailureIsAConfigurationError) {
    FakePlatform fx;
    twoAdapters(fx);
    auto device = std::move(*TapDevice::open("Gaming", fx.platform));
    // The rule makes the command that enables the interface exit with code 1. The error quotes the
    // command, which names the adapter by its connection name.
    fx.commands.rules = {{"admin=enabled", 1u}};
    auto r = device->configure(testing::deviceGrant(kSessionMac));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "tap_config_failed");
    EXPECT_EQ(r.error().text(), "netsh interface set interface name=Gaming admin=enabled exited with exit code: 1");
}

}  // namespace
}  // namespace ostrel
