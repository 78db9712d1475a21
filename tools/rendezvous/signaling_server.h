#pragma once

#include <cstdint>

#include "tools/rendezvous/registry.h"
#include "tools/rendezvous/server_options.h"
#include "tools/rendezvous/tcp_service.h"

namespace vorlyn::rendezvous {

// The signaling listener: one line-based connection per client. It registers IDs ("register" ->
// "register_ack" with a token, or "error" "id_in_use"), answers "heartbeat" with "heartbeat_ack", and
// introduces two registered clients to each other on "connect_request" with one "peer_info" each.
class SignalingServer {
public:
    SignalingServer(const ServerOptions& options, Registry& registry);

    bool Start();
    std::uint16_t Port() const { return service_.Port(); }
    void Stop() { service_.Stop(); }

private:
    void Serve(int fd, const sockaddr_storage& peer);

    const ServerOptions options_;
    Registry& registry_;
    TcpService service_;
};

}  // namespace vorlyn::rendezvous
