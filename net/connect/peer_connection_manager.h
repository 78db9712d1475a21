#pragma once

// Turns each rendezvous introduction into a route: the viewer side tries the peer's candidates by
// direct TCP (local addresses first) and then the relay; the host side punches towards the peer's
// address as the rendezvous server saw it (or a stated one on this host's own network) and opens its
// relay leg. Also owns the UDP socket from which the signaling client
// sends its "udp_probe", and answers the peer's punch datagrams on it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/connect/peer_info.h"
#include "net/connect/relay.h"
#include "net/mac_socket.h"

namespace vorlyn {

// One introduction being worked on, shared by the session table and its worker.
struct PeerSession {
    std::string session_id;
    std::string session_token;
    std::string peer_id;  // the other installation's device ID
    std::string role;
    bool is_viewer = false;  // this installation dialled
    std::vector<NetCandidate> candidates;
    std::atomic<bool> connected{false};  // a direct route works, or a valid punch datagram arrived
};

// Connects to `host` (numeric) on `port` within `timeoutMs`; a connected socket or -1 with errno.
using RouteConnector = std::function<int(const std::string& host, std::uint16_t port, int timeoutMs)>;

// The manager's ports and times. Production uses the defaults; tests shorten and redirect them.
struct PeerConnectionOptions {
    std::uint16_t streamPort = kStreamPort;  // the peer's session listener
    std::chrono::milliseconds directBudget{3000};
    std::chrono::milliseconds hostRelayPause{300};
    std::chrono::milliseconds punchInterval{50};
    std::chrono::milliseconds punchDuration{2001};
    // Connectivity checks running at once (one thread each); a further introduction is dropped and
    // counted, so that a flood of introductions costs neither threads nor log lines.
    std::size_t maxChecks = 16;
    // Dropped introductions are logged at most once in this long, with how many there were.
    std::chrono::milliseconds dropReportInterval{10000};
    // Empty: the configured rendezvous server's relay, read at each attempt.
    std::optional<RelayEndpoint> relay;
};

class PeerConnectionManager {
public:
    // An empty connector selects ConnectMacTcp.
    explicit PeerConnectionManager(RouteConnector connector, PeerConnectionOptions options = {});
    ~PeerConnectionManager();
    PeerConnectionManager(const PeerConnectionManager&) = delete;
    PeerConnectionManager& operator=(const PeerConnectionManager&) = delete;

    // Opens the UDP socket (any address, a port the system picks) and starts the receive thread.
    // False leaves the manager usable for introductions, without punching.
    bool Initialize();

    // Called on the signaling thread for every "peer_info"; returns at once, the route is found on a
    // worker thread. True when a check started; an introduction with an unusable id, token or peer ID
    // is dropped, and so is one that finds `maxChecks` checks running.
    bool OnPeerInfo(const std::string& session_id, const std::string& session_token, const std::string& peer_id,
                    const std::string& role, const std::vector<NetCandidate>& candidates);

    // Connectivity checks whose worker has not ended yet (tests).
    std::size_t RunningChecks();

    // The UDP socket (-1 when closed), for the signaling client's "udp_probe".
    int UdpSocket() const { return udpSocket_.load(); }

private:
    struct ConnectivityWorker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Counts one dropped introduction, with mutex_ held. When a report line is due (the first drop, then
    // the first one at least dropReportInterval after the last line), how many to report; otherwise 0.
    std::size_t CountDrop(std::chrono::steady_clock::time_point now);
    int TryDirectLanTcp(const std::string& address, std::uint16_t port, int timeoutMs) const;
    void RunConnectivityCheck(const std::shared_ptr<PeerSession>& session);
    // True when a candidate became the viewer's verified session.
    bool TryDirectRoutes(PeerSession& session);
    void PunchHoles(PeerSession& session, const NetCandidate& target);
    // Sleeps up to `duration`; false when the manager began stopping meanwhile.
    bool Pause(std::chrono::milliseconds duration) const;
    RelayEndpoint Relay() const;
    void RecvLoop();
    void HandleDatagram(std::string_view datagram, const sockaddr_storage& sender, socklen_t senderLength);

    RouteConnector connector_;
    const PeerConnectionOptions options_;
    std::atomic<int> udpSocket_{-1};  // written before the threads that read it, and after they end
    std::thread recvThread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // guards workers_, sessions_ and the drop count
    std::vector<ConnectivityWorker> workers_;
    std::unordered_map<std::string, std::shared_ptr<PeerSession>> sessions_;
    std::size_t droppedSinceReport_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastDropReport_;
};

// The process's manager, created and initialised at launch.
extern std::unique_ptr<PeerConnectionManager> g_peerConnMgr;

}  // namespace vorlyn
