#pragma once

#include <cstdint>

#include "tools/rendezvous/introduction_limiter.h"
#include "tools/rendezvous/refusal_log.h"
#include "tools/rendezvous/registry.h"
#include "tools/rendezvous/server_options.h"
#include "tools/rendezvous/session_book.h"
#include "tools/rendezvous/tcp_service.h"

namespace vorlyn::rendezvous {

// The signaling listener: one line-based connection per client. It registers IDs ("register" ->
// "register_ack" with a token, or "error" "id_in_use"), answers "heartbeat" with "heartbeat_ack", and
// introduces two registered clients to each other on "connect_request" with one "peer_info" each,
// recording the session of each introduction for the relay. Introductions are rate-limited per asking
// ID, per asking address and per target ID, and their refusals are logged once per interval with a count.
class SignalingServer {
public:
    SignalingServer(const ServerOptions& options, Registry& registry, SessionBook& sessions);

    // What every connection shares.
    struct Shared {
        Registry& registry;
        SessionBook& sessions;
        IntroductionLimiter limiter;
        RefusalLog overLimit;  // connect requests beyond a rate limit
        RefusalLog noRoom;     // introductions the session book had no room for
    };

    bool Start();
    std::uint16_t Port() const { return service_.Port(); }
    void Stop() { service_.Stop(); }

private:
    void Serve(int fd, const sockaddr_storage& peer);

    const ServerOptions options_;
    Shared shared_;
    TcpService service_;
};

}  // namespace vorlyn::rendezvous
