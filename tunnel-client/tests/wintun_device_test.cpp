/*
 * Tests the Wintun device against a fake of the library: `FakeRing` is one global state object
 * that eleven plain functions read and write, and `fullLibrary` maps the exported names to those
 * functions so the fake loader in `FakePlatform` hands them to `WintunDevice::open`. `SetUp`
 * resets the ring and points its log at the fixture's call log, so library calls and platform
 * calls land in one ordered log that the tests inspect. Failure flags make a chosen entry point
 * return null with a set errno, and the device's error texts quote that number.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "device/wintun/wintun_device.h"
#include "platform/os_errors.h"
#include "support/fake_platform.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The library's side, driven through the same eleven entry points the device binds.
struct FakeRing {
    // Set by `SetUp`; the logging entry points dereference it, so they must not run before the
    // fixture has set it up.
    testing::CallLog* log = nullptr;
    // Adapter names that exist: `openAdapter` succeeds only for these, and `createAdapter` adds to
    // them. The first open of "vlan" in a test therefore creates it, and later opens in the same
    // test find it.
    std::set<std::string> existing;
    bool createFails = false;
    bool sessionFails = false;
    bool eventFails = false;
    bool allocateFails = false;
    // When nonzero, `receivePacket` fails with this errno before it looks at the queue.
    std::uint32_t receiveError = 0;
    // Packets waiting in the ring, handed out front first.
    std::deque<Bytes> received;
    std::vector<Bytes> sent;
    // Counts `releasePacket` calls, so a test can check that every packet taken from the ring was
    // given back.
    int released = 0;
    // Only the addresses of these three ints are used, as the event, adapter and session handles.
    // The event's address is what the wait test expects the device to wait on.
    int event = 42;
    int adapterTag = 1;
    int sessionTag = 2;
    // Owns every buffer handed to the device, whether received or allocated for sending, so the
    // returned pointers stay valid for the rest of the test.
    std::vector<Bytes> allocated;
};
// Global because the entry points are bare function pointers with no context argument to carry
// state.
FakeRing ring;

void* createAdapter(const char* name, const char* type, const void* guid) {
    // Logs, for example, "create vlan Ostrel": the name, then the type, and " guid" only when a
    // GUID pointer is passed.
    ring.log->push_back(std::string("create ") + name + " " + type + (guid ? " guid" : ""));
    if (ring.createFails) {
        // The errno set here appears in the device's text, for example "error 5".
        errno = 5;
        return nullptr;
    }
    ring.existing.insert(name);
    return &ring.adapterTag;
}
void* openAdapter(const char* name) {
    ring.log->push_back(std::string("open ") + name);
    // An unknown name fails with errno 2, which sends the device on to `createAdapter`.
    if (!ring.existing.count(name)) {
        errno = 2;
        return nullptr;
    }
    return &ring.adapterTag;
}
void closeAdapter(void*) { ring.log->push_back("close-adapter"); }
// The fixed LUID that `SetUp` maps to interface index 21 in the fake IP helper.
void getLuid(void*, std::uint64_t* luid) { *luid = 0x2001; }
void* startSession(void*, std::uint32_t capacity) {
    // Logs the requested ring capacity; the reuse test expects 4194304.
    ring.log->push_back("start " + std::to_string(capacity));
    if (ring.sessionFails) {
        errno = 8;
        return nullptr;
    }
    return &ring.sessionTag;
}
void endSession(void*) { ring.log->push_back("end-session"); }
void* readEvent(void*) {
    if (ring.eventFails) {
        errno = 6;
        return nullptr;
    }
    return &ring.event;
}
std::uint8_t* receivePacket(void*, std::uint32_t* size) {
    if (ring.receiveError) {
        errno = static_cast<int>(ring.receiveError);
        return nullptr;
    }
    if (ring.received.empty()) {
        // The no-more-items code is how an empty ring reads. The device must report it as "no
        // packet" rather than as an I/O error.
        errno = static_cast<int>(noMoreItemsError());
        return nullptr;
    }
    ring.allocated.push_back(std::move(ring.received.front()));
    ring.received.pop_front();
    ring.allocated.back().reserve(1);  // an empty packet still has an address
    *size = static_cast<std::uint32_t>(ring.allocated.back().size());
    return ring.allocated.back().data();
}
// Counts only; which packet is released is not checked.
void releasePacket(void*, const std::uint8_t*) { ++ring.released; }
// Returns a zeroed buffer of the requested size for the device to fill. `sendPacket` later finds
// it by address.
std::uint8_t* allocateSend(void*, std::uint32_t size) {
    if (ring.allocateFails) {
        errno = 111;
        return nullptr;
    }
    ring.allocated.emplace_back(size);
    return ring.allocated.back().data();
}
void sendPacket(void*, const std::uint8_t* packet) {
    // Copies whatever the device wrote into the matching buffer, so `sent` holds the bytes as they
    // were when sent.
    for (auto& a : ring.allocated)
        if (a.data() == packet) ring.sent.push_back(a);
}

// The complete set of entry points. Tests erase names from a copy of it to make a library that
// lacks them.
std::map<std::string, void*> fullLibrary() {
    return {{"WintunCreateAdapter", reinterpret_cast<void*>(&createAdapter)},
            {"WintunOpenAdapter", reinterpret_cast<void*>(&openAdapter)},
            {"WintunCloseAdapter", reinterpret_cast<void*>(&closeAdapter)},
            {"WintunGetAdapterLUID", reinterpret_cast<void*>(&getLuid)},
            {"WintunStartSession", reinterpret_cast<void*>(&startSession)},
            {"WintunEndSession", reinterpret_cast<void*>(&endSession)},
            {"WintunGetReadWaitEvent", reinterpret_cast<void*>(&readEvent)},
            {"WintunReceivePacket", reinterpret_cast<void*>(&receivePacket)},
            {"WintunReleaseReceivePacket", reinterpret_cast<void*>(&releasePacket)},
            {"WintunAllocateSendPacket", reinterpret_cast<void*>(&allocateSend)},
            {"WintunSendPacket", reinterpret_cast<void*>(&sendPacket)}};
}

class WintunDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ring is global, so each test starts from a fresh one.
        ring = FakeRing{};
        ring.log = &fx.log;
        // Registers the library under the default path, which is the one loaded when no path or a
        // blank path is given.
        fx.libraries.libraries[defaultWintunLibrary()] = fullLibrary();
        // Resolves the fake LUID 0x2001 to index 21. Setting this entry to 0 makes the index
        // lookup fail.
        fx.ipHelper.indexes[0x2001] = 21;
    }

    // Returns "opened <name>" on success. On failure it returns the text, after checking that the
    // code is tap_open_failed and that no library is still loaded.
    std::string openError(const std::optional<std::string>& dll, std::string_view name) {
        auto device = WintunDevice::open(dll, name, fx.platform);
        if (device) return "opened " + (*device)->name();
        EXPECT_EQ(device.error().code(), "tap_open_failed");
        EXPECT_EQ(fx.libraries.live, 0) << "a failed open leaves the library loaded";
        return device.error().text();
    }

    std::unique_ptr<WintunDevice> openDevice() {
        // Opens with the default library and the adapter name "vlan".
        auto device = WintunDevice::open(std::nullopt, "vlan", fx.platform);
        EXPECT_TRUE(device);
        return device ? std::move(*device) : nullptr;
    }

    FakePlatform fx;
};

TEST_F(WintunDeviceTest, NamesAndLibraryPathFallBackOnlyWhenBlank) {
    // A blank name falls back to "Ostrel", and spaces around a given name are trimmed, so " Arena
    // " becomes "Arena". A blank path falls back to the default library.
    EXPECT_EQ(openError(std::nullopt, "  \t "), "opened Ostrel");
    EXPECT_EQ(openError(std::string("   "), " Arena "), "opened Arena");
    EXPECT_THAT(fx.libraries.loaded, ElementsAre(defaultWintunLibrary(), defaultWintunLibrary()));
    // A given path goes to the loader as typed, blanks and all.
    fx.libraries.libraries[" /opt/ring.so"] = fullLibrary();
    EXPECT_EQ(openError(std::string(" /opt/ring.so"), ""), "opened Ostrel");
    EXPECT_EQ(fx.libraries.loaded.back(), " /opt/ring.so");
    // The fake loader does not know this path, so the load fails with error 126.
    EXPECT_EQ(openError(std::string("/nowhere.so"), ""),
              "failed to load wintun.dll; put wintun.dll next to ostrel-client.exe or pass --wintun-dll: error 126");
}

TEST_F(WintunDeviceTest, ExistingAdapterIsReusedAndANewOneCreatedOnlyWhenMissing) {
    {
        auto first = openDevice();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->interfaceIndex(), 21u);
    }
    EXPECT_THAT(fx.log, ::testing::IsSupersetOf({"open vlan", "create vlan Ostrel", "start 4194304"}));
    fx.log.clear();
    auto second = openDevice();
    ASSERT_TRUE(second);
    EXPECT_TRUE(fx.calls("create").empty());
}

TEST_F(WintunDeviceTest, EveryOpenFailureUndoesWhatItDid) {
    auto& library = fx.libraries.libraries[defaultWintunLibrary()];
    // With two entry points missing, the text names only WintunGetReadWaitEvent.
    library.erase("WintunGetReadWaitEvent");
    library.erase("WintunSendPacket");
    EXPECT_EQ(openError(std::nullopt, "vlan"), "wintun.dll is missing WintunGetReadWaitEvent");
    library = fullLibrary();

    ring.createFails = true;
    EXPECT_EQ(openError(std::nullopt, "vlan"),
              "WintunCreateAdapter failed; install wintun.dll and run as Administrator: error 5");
    ring.createFails = false;

    // An index of 0 counts as a failed conversion. The adapter that was already opened must then
    // be closed exactly once.
    fx.ipHelper.indexes[0x2001] = 0;
    fx.log.clear();
    EXPECT_EQ(openError(std::nullopt, "vlan"), "ConvertInterfaceLuidToIndex failed for Wintun adapter vlan: error 0");
    EXPECT_EQ(fx.calls("close-adapter").size(), 1u);
    fx.ipHelper.indexes[0x2001] = 21;

    ring.sessionFails = true;
    fx.log.clear();
    EXPECT_EQ(openError(std::nullopt, "vlan"), "WintunStartSession failed: error 8");
    EXPECT_EQ(fx.calls("close-adapter").size(), 1u);
    ring.sessionFails = false;

    // This fails after the session has started, so cleanup must end the session as well as close
    // the adapter.
    ring.eventFails = true;
    fx.log.clear();
    EXPECT_EQ(openError(std::nullopt, "vlan"), "WintunGetReadWaitEvent failed: error 6");
    EXPECT_THAT(fx.calls("end-session"), ElementsAre("end-session"));
    EXPECT_EQ(fx.calls("close-adapter").size(), 1u);
    ring.eventFails = false;

    // Making the socket wait event is the last step of opening; its failure undoes both the
    // session and the adapter.
    fx.events.createFails = true;
    fx.log.clear();
    EXPECT_EQ(openError(std::nullopt, "vlan"), "failed to create socket wait event");
    EXPECT_EQ(fx.calls("end-session").size(), 1u);
    EXPECT_EQ(fx.calls("close-adapter").size(), 1u);
}

TEST_F(WintunDeviceTest, ReceiveDropsEmptyAndForeignPacketsAndReleasesEachOne) {
    auto device = openDevice();
    Bytes buffer(1500);
    // The device looks at the first nibble. Version 0, an empty packet and version 5 are dropped.
    // The 2000-byte IPv4 packet is cut to 1500 bytes, and the 4-byte IPv6 packet passes. All five
    // are released.
    ring.received = {Bytes{0x00, 1, 2}, Bytes{}, Bytes{0x50, 0, 0}, Bytes(2000, 0x45), Bytes{0x60, 1, 2, 3}};
    auto dropped = device->receive(buffer);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(*dropped);
    EXPECT_EQ(ring.released, 1);
    EXPECT_FALSE(*device->receive(buffer));
    EXPECT_FALSE(*device->receive(buffer));
    EXPECT_EQ(device->receive(buffer)->value(), 1500u);  // cut to the buffer
    EXPECT_EQ(device->receive(buffer)->value(), 4u);
    EXPECT_EQ(ring.released, 5);
    EXPECT_FALSE(*device->receive(buffer));  // empty ring

    // A real receive error, unlike an empty ring, surfaces as an Io error.
    ring.receiveError = 22;
    auto failed = device->receive(buffer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ClientError::Kind::Io);
}

TEST_F(WintunDeviceTest, SendFiltersVersionsAndRewritesOnlyHonestBroadcasts) {
    auto device = openDevice();
    // Empty and non-IP packets are accepted without error but never reach the ring.
    ASSERT_TRUE(device->send(Bytes{}));
    ASSERT_TRUE(device->send(Bytes{0x50, 0, 0, 20}));
    EXPECT_TRUE(ring.sent.empty());

    Bytes broadcast{0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0, 10, 8, 0, 7, 255, 255, 255, 255,
                    0x10, 0, 0x10, 1, 0, 8, 0, 0};
    ASSERT_TRUE(device->send(broadcast));
    EXPECT_EQ(ring.sent.back(), broadcast);  // no rewrite before configure

    ASSERT_TRUE(device->configure(testing::deviceGrant(Mac{})));
    ASSERT_TRUE(device->send(broadcast));
    EXPECT_EQ(ring.sent.back()[19], 255);
    EXPECT_EQ(ring.sent.back()[18], 0);
    EXPECT_NE(ring.sent.back()[26] | ring.sent.back()[27], 0);
    EXPECT_EQ(broadcast[18], 255);

    Bytes lying = broadcast;
    // The IP total length claims 29 bytes but the packet has 28, so it goes out unchanged.
    lying[3] = 29;  // total length past the packet
    ASSERT_TRUE(device->send(lying));
    EXPECT_EQ(ring.sent.back(), lying);

    ring.allocateFails = true;
    auto failed = device->send(broadcast);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "tap_open_failed");
    EXPECT_EQ(failed.error().text(), "WintunAllocateSendPacket failed: error 111");
}

TEST_F(WintunDeviceTest, WaitUsesTheSessionEventAndTheFirstSocket) {
    auto device = openDevice();
    ASSERT_TRUE(device->wait(4, 250ms));
    ASSERT_TRUE(device->wait(8, 3s));
    // The socket is bound to the event only on the first wait. Socket 8 on the second wait is
    // never selected, and the timeouts are logged in milliseconds.
    EXPECT_THAT(fx.events.selectedSockets, ElementsAre(4));
    EXPECT_THAT(fx.events.timeouts, ElementsAre(250u, 3000u));
    EXPECT_EQ(fx.events.waitedDevices[0], reinterpret_cast<Waitable>(&ring.event));

    // Set before the second open, so that device's wait hits a select error of 10038.
    fx.events.selectError = 10038;
    auto other = openDevice();
    auto failed = other->wait(4, 1ms);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().detail(), HasSubstr("os error 10038"));
}

TEST_F(WintunDeviceTest, DropTearsDownThenClosesInOrder) {
    auto unconfigured = openDevice();
    fx.log.clear();
    unconfigured.reset();
    // Never configured: no command and no address or route call, only the handles.
    EXPECT_THAT(fx.log, ElementsAre("socket-event-close", "end-session", "close-adapter",
                                    "unload " + defaultWintunLibrary()));

    auto device = openDevice();
    ASSERT_TRUE(device->configure(testing::deviceGrant(Mac{})));
    fx.log.clear();
    device.reset();
    // A configured device first removes its routes, resets DNS to DHCP, removes its address and
    // restores MTU 1500 for both families. Only then does it release the handles in the
    // unconfigured order.
    EXPECT_THAT(fx.log, ElementsAre("route- 10.8.0.0/24", "route- 255.255.255.255/32",
                                    "netsh interface ipv4 set dns name=vlan source=dhcp", "addr- 10.8.0.5/24@21",
                                    "netsh interface ipv4 set subinterface vlan mtu=1500 store=active",
                                    "netsh interface ipv6 set subinterface vlan mtu=1500 store=active",
                                    "socket-event-close", "end-session", "close-adapter",
                                    "unload " + defaultWintunLibrary()));
    EXPECT_TRUE(fx.ipHelper.addresses.empty());
    EXPECT_EQ(fx.libraries.live, 0);
}

}  // namespace
}  // namespace ostrel
