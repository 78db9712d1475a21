#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tools/rendezvous/registry.h"
#include "tools/rendezvous/socket_util.h"

namespace vorlyn::rendezvous {

// The UDP port that learns each client's public address: a "udp_probe" that names a registered ID
// with that registration's token records the datagram's source address as the ID's observed candidate.
// Nothing is sent back.
class ProbeReceiver {
public:
    explicit ProbeReceiver(Registry& registry) : registry_(registry) {}
    ~ProbeReceiver() { Stop(); }
    ProbeReceiver(const ProbeReceiver&) = delete;
    ProbeReceiver& operator=(const ProbeReceiver&) = delete;

    // False (logged) when the address cannot be bound.
    bool Start(const std::string& address, std::uint16_t port);
    std::uint16_t Port() const { return port_; }
    void Stop();

private:
    void ReceiveLoop();

    Registry& registry_;
    Fd socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread receiver_;
};

}  // namespace vorlyn::rendezvous
