#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tools/rendezvous/probe_receiver.h"
#include "tools/rendezvous/registry.h"
#include "tools/rendezvous/relay_server.h"
#include "tools/rendezvous/server_options.h"
#include "tools/rendezvous/session_book.h"
#include "tools/rendezvous/signaling_server.h"

namespace vorlyn::rendezvous {

// The whole server: signaling (TCP), the probe port (UDP) and the relay (TCP), sharing one registry,
// and the sessions that signaling introduces and the relay pairs.
class RendezvousServer {
public:
    explicit RendezvousServer(const ServerOptions& options)
        : options_(options),
          sessions_(std::chrono::milliseconds(options_.pairTimeoutMs), options_.maxOpenSessions),
          signaling_(options_, registry_, sessions_),
          probe_(registry_),
          relay_(options_, sessions_) {}
    ~RendezvousServer() { Stop(); }

    // Starts all three; false (logged, everything stopped again) when any of them cannot bind.
    bool Start();
    // Closes every connection and waits for every thread. Safe to call more than once.
    void Stop();

    std::uint16_t SignalingPort() const { return signaling_.Port(); }
    std::uint16_t ProbePort() const { return probe_.Port(); }
    std::uint16_t RelayPort() const { return relay_.Port(); }

private:
    const ServerOptions options_;
    Registry registry_;
    SessionBook sessions_;
    SignalingServer signaling_;
    ProbeReceiver probe_;
    RelayServer relay_;
};

}  // namespace vorlyn::rendezvous
