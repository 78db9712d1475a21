#pragma once

#include <cstdint>

#include "tools/rendezvous/registry.h"
#include "tools/rendezvous/server_options.h"
#include "tools/rendezvous/session_book.h"
#include "tools/rendezvous/tcp_service.h"

namespace vorlyn::rendezvous {

// The signaling listener: one line-based connection per client. It registers IDs ("register" ->
// "register_ack" with a token, or "error" "id_in_use"), answers "heartbeat" with "heartbeat_ack", and
// introduces two registered clients to each other on "connect_request" with one "peer_info" each,
// recording the session of each introduction for the relay.
class SignalingServer {
public:
    SignalingServer(const ServerOptions& options, Registry& registry, SessionBook& sessions);

    bool Start();
    std::uint16_t Port() const { return service_.Port(); }
    void Stop() { service_.Stop(); }

private:
    void Serve(int fd, const sockaddr_storage& peer);

    const ServerOptions options_;
    Registry& registry_;
    SessionBook& sessions_;
    TcpService service_;
};

}  // namespace vorlyn::rendezvous
