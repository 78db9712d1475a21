#pragma once

// The upstream receiver's own state, kept by its thread for the life of the connection, and what its record
// handlers share.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calls/registry/call_registry.h"
#include "filexfer/file_xfer_host.h"
#include "foundation/lasting_condition.h"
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

// A bucket of `Burst` requests that refills with `PerSecond` requests a second.
template <int Burst, int PerSecond>
struct RequestLimiter {
    static constexpr double kBurst = Burst;
    static constexpr double kPerSecond = PerSecond;

    double tokens = kBurst;
    std::int64_t lastRefillMs = SteadyMillisecondsNow();
    std::uint64_t drops = 0;  // never reset for the connection

    // Refills, then takes a token; false when none is left.
    bool Take(std::int64_t nowMs) {
        const double elapsedSeconds = static_cast<double>(std::max<std::int64_t>(nowMs - lastRefillMs, 0)) / 1000.0;
        tokens = std::min(tokens + elapsedSeconds * kPerSecond, kBurst);
        lastRefillMs = nowMs;
        if (tokens < 1.0) return false;
        tokens -= 1.0;
        return true;
    }
};

// A call member's chat lines.
using ChatLimiter = RequestLimiter<10, 3>;
// A call member's requests to present or to stop.
using ShareRequestLimiter = RequestLimiter<4, 2>;

// How long a flood of requests must stay away before its end is logged with its count.
inline constexpr std::int64_t kFloodSettleNs = 2'000'000'000;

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
    ShareRequestLimiter shareRequests;
    // The viewer's floods, each logged when it starts and, with its count, when it ends; named after the connection.
    const std::string noReferenceName;
    common::LastingCondition noReferenceReports;
    const std::string shareFloodName;
    common::LastingCondition shareFlood;  // share requests over the limit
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
