#include "net/discovery_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/process/local_device_id.h"

namespace vorlyn {

namespace {

constexpr std::string_view kRequestPrefix = "DISCOVER:";
constexpr std::string_view kAnswerPrefix = "OFFER:";
constexpr std::size_t kMaxDatagram = 511;
// The wait is bounded only so that a cleared run flag is noticed without a datagram.
constexpr int kRunFlagPollMs = 200;

void EnableOption(int fd, int option) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on));
}

std::uint16_t BoundPort(int fd, std::uint16_t fallback) {
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fallback;
    return ntohs(bound.sin_port);
}

}  // namespace

std::optional<std::string> DiscoveryAnswer(std::string_view datagram, const std::string& myId) {
    const std::string_view text = datagram.substr(0, datagram.find('\0'));
    if (!text.starts_with(kRequestPrefix) || text.substr(kRequestPrefix.size()) != myId) return std::nullopt;
    return std::string(kAnswerPrefix) + myId;
}

int OpenDiscoveryResponderSocket(const DiscoveryResponderOptions& options) {
    MacSocket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!socket.Valid()) return -1;
    EnableOption(socket.Get(), SO_REUSEADDR);
    EnableOption(socket.Get(), SO_REUSEPORT);
    EnableOption(socket.Get(), SO_BROADCAST);

    const auto& log = common::Logger::GetCoreLogger();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.bindAddress.c_str(), &address.sin_addr) != 1 ||
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        log->warn("[HOST] Could not bind UDP discovery port {}", options.port);
        return -1;
    }
    log->info("[HOST] Discovery responder active on UDP port {}", BoundPort(socket.Get(), options.port));
    return socket.Release();
}

void ServeDiscoveryRequests(int fd) {
    MacSocket socket(fd);
    char buffer[kMaxDatagram + 1];
    while (g_appRunning.load()) {
        pollfd waiting{socket.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, kRunFlagPollMs) <= 0) continue;

        sockaddr_in source{};
        socklen_t sourceLength = sizeof(source);
        const ssize_t received = ::recvfrom(socket.Get(), buffer, kMaxDatagram, 0,
                                            reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (received <= 0) continue;
        const auto answer = DiscoveryAnswer(std::string_view(buffer, static_cast<std::size_t>(received)),
                                            g_my_device_id_str);
        if (!answer) continue;
        // A lost answer is like a lost request: the dialling side falls back to rendezvous.
        ::sendto(socket.Get(), answer->data(), answer->size(), 0, reinterpret_cast<const sockaddr*>(&source),
                 sourceLength);
    }
}

void RunHostDiscoveryResponder(const DiscoveryResponderOptions& options) {
    const int fd = OpenDiscoveryResponderSocket(options);
    if (fd >= 0) ServeDiscoveryRequests(fd);
}

}  // namespace vorlyn
