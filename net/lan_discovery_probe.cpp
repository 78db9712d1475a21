#include "net/lan_discovery_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "net/lan_addresses.h"

namespace vorlyn {

namespace {

constexpr std::size_t kDeviceIdDigits = 9;
constexpr std::size_t kMaxReply = 255;

bool IsNineDigits(const std::string& text) {
    return text.size() == kDeviceIdDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Send results are ignored: an unreachable broadcast simply yields no reply.
void SendTo(int fd, const std::string& address, std::uint16_t port, const std::string& message) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) != 1) return;
    ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof(destination));
}

}  // namespace

std::optional<std::string> SubnetBroadcastOf(const std::string& address) {
    const std::size_t lastDot = address.rfind('.');
    if (lastDot == std::string::npos) return std::nullopt;
    return address.substr(0, lastDot) + ".255";
}

std::optional<std::string> FindDeviceOnLan(const std::string& nineDigits, const LanProbeOptions& options) {
    if (!IsNineDigits(nineDigits)) return std::nullopt;
    MacSocket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!socket.Valid()) return std::nullopt;
    const int on = 1;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    const auto waitUs = std::chrono::duration_cast<std::chrono::microseconds>(options.replyWait).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(waitUs / 1'000'000);
    timeout.tv_usec = static_cast<suseconds_t>(waitUs % 1'000'000);
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    const std::string request = "DISCOVER:" + nineDigits;
    SendTo(socket.Get(), options.broadcastAddress, options.port, request);
    if (options.includeSubnetBroadcast) {
        if (const auto subnet = SubnetBroadcastOf(g_my_lan_ip)) SendTo(socket.Get(), *subnet, options.port, request);
    }

    char reply[kMaxReply + 1] = {};
    sockaddr_in source{};
    socklen_t sourceLength = sizeof(source);
    const ssize_t received =
        ::recvfrom(socket.Get(), reply, kMaxReply, 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received <= 0 || source.sin_family != AF_INET) return std::nullopt;
    reply[received] = '\0';
    if (std::strcmp(reply, ("OFFER:" + nineDigits).c_str()) != 0) return std::nullopt;

    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &source.sin_addr, text, sizeof(text)) == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace vorlyn
