// The driver with real sessions against the in-process test server: back-off against a
// silent server on an injected clock, and whole sessions with a test device.

#include "support/driver_fakes.h"
#include "core/text.h"
#include "tunnel_server.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using namespace ostrel::test_server;
using namespace std::chrono_literals;

namespace {

// Records the session's handshake steps, kicks and bridge info as text lines on the timeline that
// the driver's events also write, so a test can check one ordered history per client.
class RecordingSessionEvents final : public SessionEvents {
public:
    explicit RecordingSessionEvents(Timeline& timeline, std::mutex& mutex) : timeline_(timeline), mutex_(mutex) {}
    void handshake(std::string_view step) override { add("handshake step=" + std::string(step)); }
    void kicked() override { add("kicked"); }
    void bridgeInfo(const BridgeInfo& info) override {
        // An available bridge prints both addresses; otherwise only the status is printed, so a
        // test can tell the two cases apart by the line alone.
        add(info.available ? "bridge_info ip=" + ipv4Text(info.ip) + " cgnat_ip=" + ipv4Text(info.cgnatIp)
                           : "bridge_info status=unavailable");
    }

private:
    // Takes the shared mutex because these callbacks run on the client's thread while the test
    // thread may be reading the timeline.
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        timeline_.push_back(std::move(line));
    }
    Timeline& timeline_;
    std::mutex& mutex_;
};

// Packets queued by the test go into the tunnel; packets from the tunnel are collected.
class QueueDevice final : public PacketDevice {
public:
    std::string name() const override { return "queue0"; }
    std::expected<void, ClientError> configure(const HostSettings&) override { return {}; }
    // Called by the driver to read one outgoing packet; an empty optional means nothing is queued,
    // which is not an error.
    std::expected<std::optional<std::size_t>, ClientError> receive(std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(mutex_);
        if (outgoing_.empty()) return std::optional<std::size_t>{};
        auto packet = std::move(outgoing_.front());
        outgoing_.pop_front();
        // A packet longer than the driver's buffer is cut to the buffer's size, so the tests'
        // frames (at most 1400 bytes) must fit it to arrive whole.
        std::size_t n = std::min(packet.size(), buffer.size());
        std::copy_n(packet.begin(), n, buffer.begin());
        return std::optional<std::size_t>{n};
    }
    std::expected<void, ClientError> send(std::span<const std::uint8_t> packet) override {
        std::lock_guard lock(mutex_);
        received_.emplace_back(packet.begin(), packet.end());
        // Wakes any `waitReceived` caller so it can recheck its count.
        changed_.notify_all();
        return {};
    }
    std::expected<void, ClientError> wait(int socket, std::chrono::nanoseconds timeout) override {
        // Short polls, so packets queued from the test thread are picked up quickly.
        auto ms = std::min<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 5);
        pollfd fd{socket, POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(ms));
        return {};
    }

    void queue(std::vector<std::uint8_t> packet) {
        std::lock_guard lock(mutex_);
        outgoing_.push_back(std::move(packet));
    }
    // Queued together, so one pass of the run loop reads them all and coalesces them into one BATCH.
    void queueAll(std::vector<std::vector<std::uint8_t>> packets) {
        std::lock_guard lock(mutex_);
        for (auto& p : packets) outgoing_.push_back(std::move(p));
    }
    // Returns false if fewer than `count` packets arrived within `limit`; the predicate also
    // covers spurious wakeups and packets that arrived before the call.
    bool waitReceived(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the client keeps
    // sending.
    std::vector<std::vector<std::uint8_t>> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> outgoing_;
    std::vector<std::vector<std::uint8_t>> received_;
};

// Real sessions, and each attempt's device handed over from the test.
class LoopbackSteps final : public TunnelSteps {
public:
    LoopbackSteps(ConnectOptions options, QueueDevice* device) : real_(options), device_(device) {}
    // Deletes the device only if no attempt has taken it yet; once handed over, `device_` is null
    // and the client's unique_ptr owns it.
    ~LoopbackSteps() override { delete device_; }
    std::expected<std::unique_ptr<TunnelSession>, ClientError> connect(const ConnectRequest& request) override {
        return real_.connect(request);
    }
    std::expected<std::unique_ptr<PacketDevice>, ClientError> openDevice(const DeviceOptions&) override {
        if (device_ == nullptr) return std::unexpected(ClientError::deviceOpen("no test device left"));
        // `exchange` passes ownership exactly once, so a second attempt gets the "no test device
        // left" error instead of a second pointer to the same device.
        return std::unique_ptr<PacketDevice>(std::exchange(device_, nullptr));
    }

private:
    RealTunnelSteps real_;
    QueueDevice* device_;
};

// Guards the timeline, which the client thread writes while the test reads.
class LockedRecorder final : public DriverEvents {
public:
    LockedRecorder(Timeline& timeline, std::mutex& mutex) : inner_(timeline), mutex_(mutex) {}
    void emit(std::string_view name, const EventFields& fields) override {
        std::lock_guard lock(mutex_);
        inner_.emit(name, fields);
    }
    void emitError(const ClientError& error) override {
        std::lock_guard lock(mutex_);
        inner_.emitError(error);
    }

private:
    EventRecorder inner_;
    std::mutex& mutex_;
};

// One client of a test: the driver's and the session's events and the clock's sleeps on one
// timeline, which the client's thread writes while the test reads.
struct Side {
    std::mutex mutex;
    Timeline timeline;
    // The mutex and timeline are declared first because members are built in declaration order and
    // these three take references to them.
    LockedRecorder events{timeline, mutex};
    RecordingSessionEvents sessionEvents{timeline, mutex};
    RecordingClock clock{timeline};
    RunningFlag running;

    ConnectOptions connectOptions() {
        ConnectOptions options;
        options.events = &sessionEvents;
        return options;
    }
    // The context holds references into this Side and into `steps`, so both must outlive the
    // Client built from it.
    ClientContext context(TunnelSteps& steps) { return {steps, events, clock, running}; }
};

Args argsFor(const TunnelServer& server, const std::string& user) {
    Args args;
    args.server = server.address();
    args.user = user;
    // The password follows the "pw-" + user pattern that `twoUsers` registers, so either account
    // logs in.
    args.password = "pw-" + user;
    args.node = "lan";
    args.insecure_skip_server_auth = true;
    return args;
}

ServerOptions twoUsers() {
    ServerOptions options;
    options.accounts.add({"a", "pw-a", "lan", TunnelMode::l2, 4});
    options.accounts.add({"b", "pw-b", "lan", TunnelMode::l2, 4});
    return options;
}

std::vector<std::uint8_t> frame(const Mac& dest, const Mac& source, std::uint8_t fill, std::size_t size) {
    std::vector<std::uint8_t> f(size, fill);
    std::copy(dest.begin(), dest.end(), f.begin());
    std::copy(source.begin(), source.end(), f.begin() + 6);
    // Bytes 12 and 13 hold the EtherType, set here to 0x0800 (IPv4) after the 6-byte destination
    // and 6-byte source addresses; every other byte is `fill`, which lets the test tell frames
    // apart.
    f[12] = 0x08;
    f[13] = 0x00;
    return f;
}

}  // namespace

TEST(DriverLoopback, SilentServerGivesNoCookieAndTheBackoffSeriesOnTheInjectedClock) {
    ServerOptions options = twoUsers();
    options.misbehave.silent = true;
    TunnelServer server(std::move(options));
    ASSERT_TRUE(server.start());

    Side side;
    int sleeps = 0;
    // Counts every sleep the driver asks of the injected clock; the stop request makes the driver
    // end instead of starting a seventh attempt.
    side.clock.onSleep = [&] {
        // Stop in the wait after the sixth failure (1+2+4+8+16 seconds, then one of 30).
        if (++sleeps == 32) Client::onConsoleControl(side.running);
    };
    ConnectOptions connect = side.connectOptions();
    // A short receive timeout keeps each unanswered exchange with the silent server quick in real
    // time, while the back-off waits pass on the fake clock.
    connect.receiveTimeout = 5ms;
    Args args = argsFor(server, "a");
    args.reconnect = true;
    // No device is given, because no attempt against a silent server gets far enough to open one.
    LoopbackSteps steps(connect, nullptr);
    Client client(args, side.context(steps));
    EXPECT_EQ(client.runAttempts(), 0);

    std::vector<std::string> printed;
    // Read without the lock: `runAttempts` ran on this thread and has returned, so nothing writes
    // the timeline any more. The "sleep" lines are dropped so only the driver's messages are
    // compared.
    for (const auto& line : side.timeline)
        if (line != "sleep") printed.push_back(line);
    std::vector<std::string> expected;
    for (const char* backoff : {"1", "2", "4", "8", "16", "30"}) {
        expected.push_back("connecting mode=l2 node=lan server=" + server.address());
        expected.push_back("error no_cookie");
        expected.push_back(std::string("reconnecting backoff=") + backoff);
    }
    EXPECT_EQ(printed, expected);
    // Five cookie exchanges per attempt reached the server (its thread may still be reading the last).
    server.waitFor([&] { return server.stats().datagrams >= 30; }, 20s);
    // Six attempts times five exchanges gives exactly 30 datagrams.
    EXPECT_EQ(server.stats().datagrams, 30u);
}

TEST(DriverLoopback, TwoClientsShareTheSegmentUntilTheServerKicksThem) {
    TunnelServer server(twoUsers());
    ASSERT_TRUE(server.start());

    struct Running : Side {
        // The device is handed to LoopbackSteps inside the client thread, which deletes it; the
        // test keeps only this raw pointer to queue and read packets.
        QueueDevice* device = new QueueDevice;
        int status = -1;
        std::thread thread;
    };
    Running a, b;
    auto start = [&](Running& side, const std::string& user) {
        // The thread captures `side` and `server` by reference, so both must outlive it; the joins
        // below ensure this.
        side.thread = std::thread([&side, &server, user] {
            LoopbackSteps steps(side.connectOptions(), side.device);
            Client client(argsFor(server, user), side.context(steps));
            side.status = client.runAttempts();
        });
    };
    start(a, "a");
    start(b, "b");
    ASSERT_TRUE(server.waitFor([&] { return server.sessions().size() == 2; }, 10s));

    auto sessions = server.sessions();
    // Maps a user to the MAC the server derived from that user's session id; an unknown user
    // yields a default-built Mac.
    auto macOf = [&](const std::string& user) {
        for (const auto& s : sessions)
            if (s.user == user) return sessionMac(s.sessionId);
        return Mac{};
    };
    // Queue before the kick; the device stays owned by its client until the session ends.
    Mac broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    a.device->queue(frame(broadcast, macOf("a"), 0x11, 60));
    a.device->queue(frame(macOf("b"), macOf("a"), 0x22, 1400));
    // Both the broadcast and the frame addressed to b's MAC must reach b's device, in the order a
    // queued them.
    ASSERT_TRUE(b.device->waitReceived(2, 10s));
    // Read before the kick: the client releases its device when the session ends.
    auto got = b.device->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], frame(broadcast, macOf("a"), 0x11, 60));
    EXPECT_EQ(got[1], frame(macOf("b"), macOf("a"), 0x22, 1400));

    // Small frames travel in a BATCH; the server hands each entry on by itself.
    b.device->queueAll({frame(macOf("a"), macOf("b"), 0x31, 100), frame(macOf("a"), macOf("b"), 0x32, 14),
                        frame(broadcast, macOf("b"), 0x33, 200)});
    ASSERT_TRUE(a.device->waitReceived(3, 10s));
    auto back = a.device->received();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], frame(macOf("a"), macOf("b"), 0x31, 100));
    EXPECT_EQ(back[1], frame(macOf("a"), macOf("b"), 0x32, 14));
    EXPECT_EQ(back[2], frame(broadcast, macOf("b"), 0x33, 200));

    EXPECT_TRUE(server.kick("a"));
    EXPECT_TRUE(server.kick("b"));
    // Without `reconnect`, a kick ends `runAttempts`, so the joins return once both sessions are
    // kicked.
    a.thread.join();
    b.thread.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    for (Running* side : {&a, &b}) {
        ASSERT_GE(side->timeline.size(), 2u);
        // The session event "kicked" comes just before the driver's own disconnect line, so the
        // order of the two callbacks is also checked here.
        EXPECT_EQ(side->timeline[side->timeline.size() - 2], "kicked");
        EXPECT_EQ(side->timeline.back(), "disconnected reason=kicked");
        EXPECT_NE(std::find(side->timeline.begin(), side->timeline.end(), "ready"), side->timeline.end());
    }
    // Kicked sessions send no disconnect notice.
    EXPECT_TRUE(server.disconnects().empty());
}

TEST(DriverLoopback, AStopDuringTheSessionSendsTheNoticeAndEndsWithUser) {
    ServerOptions options = twoUsers();
    options.grantIpv6 = true;
    TunnelServer server(std::move(options));
    ASSERT_TRUE(server.start());

    Side side;
    Args args = argsFor(server, "a");
    // `reconnect` is turned on so that a user stop is shown to end the run even when reconnection
    // is allowed.
    args.reconnect = true;  // a stop never reconnects
    LoopbackSteps steps(side.connectOptions(), new QueueDevice);
    int status = -1;
    std::thread thread([&] {
        Client client(args, side.context(steps));
        status = client.runAttempts();
    });
    const Timeline& timeline = side.timeline;
    auto sawReady = [&] {
        std::lock_guard lock(side.mutex);
        return std::find(timeline.begin(), timeline.end(), "ready") != timeline.end();
    };
    // The predicate reads the client's timeline, so it locks the side's mutex; if the server's
    // wait gives up, the loop below keeps polling for up to 1000 × 5 ms more.
    bool ready = server.waitFor(sawReady, 10s);
    for (int i = 0; i < 1000 && !ready; ++i) {
        std::this_thread::sleep_for(5ms);
        ready = sawReady();
    }
    ASSERT_TRUE(ready);
    // Clears the running flag as a console stop would; the driver then sends the disconnect notice
    // and ends with reason=user.
    Client::onConsoleControl(side.running);
    thread.join();
    EXPECT_EQ(status, 0);
    // Safe to read without the lock once the client thread has been joined.
    EXPECT_EQ(timeline.back(), "disconnected reason=user");
    auto connected = std::find_if(timeline.begin(), timeline.end(),
                                  [](const std::string& l) { return l.starts_with("connected"); });
    ASSERT_NE(connected, timeline.end());
    // The server was started with `grantIpv6`, so the connected line must carry the IPv6 address,
    // prefix and gateway it grants.
    EXPECT_NE(connected->find(" ip6=fd77::2 prefix6=64 gateway6=fd77::1"), std::string::npos) << *connected;
    ASSERT_TRUE(server.waitFor([&] { return !server.disconnects().empty(); }, 20s));
    // AUTH took counter 0 and the CGNAT request 1, so the notice carries 2.
    EXPECT_EQ(server.disconnects()[0].counter, 2u);
}
