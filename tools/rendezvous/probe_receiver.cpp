#include "tools/rendezvous/probe_receiver.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "foundation/logger.h"
#include "tools/rendezvous/signaling_messages.h"

namespace vorlyn::rendezvous {

namespace {
// A probe is well under 200 bytes; anything longer than this is not one.
constexpr std::size_t kMaxProbeBytes = 1024;
// The wait is bounded only so that Stop is noticed without a datagram.
constexpr int kStopPollMs = 100;
}  // namespace

bool ProbeReceiver::Start(const std::string& address, std::uint16_t port) {
    socket_ = OpenBoundSocket(address, port, SOCK_DGRAM);
    if (!socket_.Valid()) {
        common::Logger::GetCoreLogger()->error("[RENDEZVOUS] Probe: cannot bind {} UDP port {}: {}", address, port,
                                               std::strerror(errno));
        return false;
    }
    port_ = LocalPort(socket_.Get());
    receiver_ = std::thread(&ProbeReceiver::ReceiveLoop, this);
    common::Logger::GetCoreLogger()->info("[RENDEZVOUS] Probe listening on {} UDP port {}", address, port_);
    return true;
}

void ProbeReceiver::Stop() {
    stopping_ = true;
    if (receiver_.joinable()) receiver_.join();
    socket_.Reset();
}

void ProbeReceiver::ReceiveLoop() {
    char datagram[kMaxProbeBytes];
    while (!stopping_) {
        pollfd waiting{socket_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, kStopPollMs) <= 0) continue;
        sockaddr_storage source{};
        socklen_t length = sizeof(source);
        // MSG_TRUNC reports the datagram's full size, so an oversized one is dropped rather than cut.
        const ssize_t size = ::recvfrom(socket_.Get(), datagram, sizeof(datagram), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&source), &length);
        if (size <= 0 || static_cast<std::size_t>(size) > sizeof(datagram)) continue;

        const auto probe = ParseProbe(std::string_view(datagram, static_cast<std::size_t>(size)));
        Endpoint observed{AddressText(source), AddressPort(source)};
        if (!probe || observed.ip.empty()) continue;
        if (registry_.RecordProbe(probe->id, probe->token, observed)) {
            common::Logger::GetCoreLogger()->info("[RENDEZVOUS] {} is reachable at {}:{}", probe->id, observed.ip,
                                                  observed.port);
        } else {
            common::Logger::GetCoreLogger()->debug("[RENDEZVOUS] Probe for {} from {}:{} has no matching registration",
                                                   probe->id, observed.ip, observed.port);
        }
    }
}

}  // namespace vorlyn::rendezvous
