/*
 * Supports the real-adapter test fixture: each test builds its own lab, enters the lab's server
 * namespace for the test's duration, and uses small UDP and command helpers that act inside it.
 * SetUp must have succeeded before show is called, since show reads lab_.
 */
#include "support/lab_namespace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::testing {

using corvana::netns::NetnsLab;

HostSettings labGrant(std::uint8_t subnet, std::uint16_t mtu, const Mac& sessionMac) {
    HostSettings s;
    // The subnet goes into the third IPv4 octet and, as byte 7, into the low byte of the third
    // IPv6 group.
    s.address = {10, 77, subnet, 5};
    s.netmask = {255, 255, 255, 0};
    s.mtu = mtu;
    s.addressFlags = HostSettings::kIpv4Valid | HostSettings::kIpv6Valid;
    s.address6 = {0xfd, 0x77, 0, 0, 0, 0, 0, subnet, 0, 0, 0, 0, 0, 0, 0, 5};
    s.prefix6 = 64;
    s.sessionMac = sessionMac;
    return s;
}

void InLabNamespace::SetUp() {
    // The test is skipped, not failed, when the lab reports a reason it cannot be built here.
    if (auto why = NetnsLab::unavailableReason(); !why.empty()) GTEST_SKIP() << "real adapter test skipped: " << why;
    lab_ = std::make_unique<NetnsLab>(0);
    ASSERT_TRUE(lab_->ok()) << lab_->error();
    in_ = std::make_unique<NetnsLab::Enter>(lab_->serverNs());
    ASSERT_TRUE(in_->ok());
}

// Leaves the namespace first, so the lab that owns it is destroyed only after nothing is inside.
void InLabNamespace::TearDown() {
    in_.reset();
    lab_.reset();
}

std::string InLabNamespace::show(const std::vector<std::string>& argv) {
    std::string out;
    NetnsLab::run(lab_->serverNs(), argv, &out);
    return out;
}

int InLabNamespace::boundUdp(std::uint16_t port, bool broadcast) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    // The zeroed address leaves the bind on INADDR_ANY, so every address of the namespace
    // receives.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if ((broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long InLabNamespace::sendUdp(int socket, const char* address, std::uint16_t port, std::string_view payload) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted IPv4 text; anything else gives -1 with nothing
    // sent.
    if (::inet_pton(AF_INET, address, &peer.sin_addr) != 1) return -1;
    return ::sendto(socket, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
}

}  // namespace ostrel::testing
