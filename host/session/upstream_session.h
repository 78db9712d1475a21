#pragma once

// The upstream receiver's own state, kept by its thread for the life of the connection, and what its record
// handlers share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calls/registry/call_registry.h"
#include "filexfer/file_xfer_host.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/clipboard_assembly.h"
#include "host/session/connection_state.h"
#include "host/session/elevation_consent.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "host/session/refusal_test.h"
#include "host/session/upstream_link.h"
#include "host/session/upstream_receiver.h"

namespace vorlyn::remotecamera {
struct Endpoint;
}

namespace vorlyn {

// A call member's chat lines: a bucket of 10 that refills with 3 lines a second.
struct ChatLimiter {
    static constexpr double kBurst = 10.0;
    static constexpr double kPerSecond = 3.0;

    double tokens = kBurst;
    std::int64_t lastRefillMs = SteadyMillisecondsNow();
    std::uint64_t drops = 0;  // never reset for the connection

    // Refills, then takes a token; false when none is left.
    bool Take(std::int64_t nowMs);
};

struct UpstreamSession {
    UpstreamSession(HostConnectionState& connection, const ReceiverSetup& setup,
                    hostbroadcast::HostBroadcastEngine& engine);

    HostConnectionState& connection;
    const ReceiverSetup& setup;
    hostbroadcast::HostBroadcastEngine& engine;
    UpstreamLink link;
    RefusalTest refusal;
    std::string peerName;

    std::uint16_t memberId = 0;  // 0 while the connection is not in the hosted call
    std::optional<hostcall::CallRegistry::Moderation> moderation;  // kept while out of the call
    ClipboardAssembly clipboard;
    std::uint64_t commandSequence = 0;
    ChatLimiter chat;
    std::unique_ptr<fx::FileXferHost> files;  // made on the first file request
    std::shared_ptr<remotecamera::Endpoint> camera;  // the camera call's end of this connection, when offered
    bool identitySent = false;
    ElevationConsent elevation;
    const std::uint64_t chatPeer;  // this connection's support-chat peer id

    const char* Label() const { return connection.label.c_str(); }
    int Socket() const { return connection.fd; }
    std::uint64_t ConnectionId() const { return static_cast<std::uint64_t>(connection.fd); }
    bool MeetingOrCall() const { return connection.meetingOrCall.load(); }

    // Hands the command to the remote interaction queue with the connection's next sequence number, its id, its
    // gate and its loopback flag.
    void Queue(RemoteCommand command);
    // This host's "IDNT", at most once per connection; false only when the write failed.
    bool AnswerIdentity();
};

}  // namespace vorlyn
