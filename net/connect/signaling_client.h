#pragma once

// The signaling client: one thread that keeps this Mac registered with the rendezvous server under its
// device ID, heartbeats, watches the local route, hands the server's introductions on and reconnects
// whenever anything goes wrong.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "foundation/process/app_running.h"
#include "net/connect/peer_info.h"

namespace vorlyn {

// Pause before reconnecting after the server refused the ID as still held by an earlier connection.
inline constexpr int kVpsIdInUseRetrySec = 10;

// A server line longer than this (or a buffer that grows past it without a line feed) drops the
// connection; real lines are a few hundred bytes.
inline constexpr std::size_t kMaxSignalingLineBytes = 16384;

struct SignalingTimings {
    std::chrono::milliseconds connectTimeout{5000};
    // SO_RCVTIMEO and SO_SNDTIMEO; the receive loop wakes at least this often, which bounds the
    // granularity of every check below.
    std::chrono::milliseconds socketTimeout{5000};
    std::chrono::milliseconds connectRetryPause{3000};  // after a failed connect
    std::chrono::milliseconds reconnectPause{2000};     // after a dropped connection
    std::chrono::milliseconds idInUsePause{kVpsIdInUseRetrySec * 1000};
    std::chrono::milliseconds registerAckTimeout{10000};
    std::chrono::milliseconds heartbeatInterval{15000};
    std::chrono::milliseconds routeCheckInterval{5000};
    // Silence (counted only while receives time out) after which the connection is presumed dead:
    // three heartbeat intervals.
    std::chrono::milliseconds silenceLimit{45000};
};

// One "peer_info" introduction, its texts as the server sent them.
struct PeerIntroduction {
    std::string sessionId;
    std::string sessionToken;
    std::string peerId;
    std::string role;
    std::vector<NetCandidate> candidates;
};

struct SignalingClientOptions {
    SignalingTimings timings;
    // Receives every introduction on the client thread and must return at once; true when it is being
    // worked on (only those are written to the activity log). Empty drops them.
    std::function<bool(const PeerIntroduction&)> onPeerInfo;
    // The UDP socket that sends "udp_probe" (so the server learns the public address that hole
    // punching uses), -1 while closed; empty sends no probe.
    std::function<int()> probeSocket;
    // The client ends once this clears.
    const std::atomic<bool>* running = &g_appRunning;
};

// Thread body, started once per process after the device ID is set; runs until `g_appRunning`
// clears. Introductions go to the peer connection manager and the probe leaves from its socket.
void RunSignalingClient();
// The same loop with the caller's hooks, times and stop flag.
void RunSignalingClient(const SignalingClientOptions& options);

}  // namespace vorlyn
