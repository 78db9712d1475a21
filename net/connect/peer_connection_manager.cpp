#include "net/connect/peer_connection_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "directory/connection_history.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "net/connect/direct_viewer_session.h"
#include "net/connect/hole_punch.h"
#include "net/connect/rendezvous_request.h"
#include "net/lan_addresses.h"

namespace vorlyn {

std::unique_ptr<PeerConnectionManager> g_peerConnMgr;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSocketBufferBytes = 16 * 1024 * 1024;
constexpr timeval kReceiveTimeout{0, 200'000};
constexpr auto kRecvErrorPause = std::chrono::milliseconds{5};
constexpr auto kPauseSlice = std::chrono::milliseconds{20};
constexpr int kLocalPassTimeoutMs = 1500;
constexpr int kPeerPassTimeoutMs = 300;
constexpr int kViewerCheckTimeoutMs = 2000;
constexpr std::chrono::milliseconds kPunchReportMs{2000};

const std::shared_ptr<spdlog::logger>& PeerManagerLog() { return common::Logger::GetCoreLogger(); }

bool IsPendingTarget(const std::string& peerId) {
    std::lock_guard lock(g_pendingRendezvousMutex);
    return g_pendingRendezvousTargets.contains(peerId);
}

void ForgetPendingTarget(const std::string& peerId) {
    std::lock_guard lock(g_pendingRendezvousMutex);
    g_pendingRendezvousTargets.erase(peerId);
}

// Compares without stopping at the first difference, so the time taken tells nothing of the token.
bool SameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string SenderText(const sockaddr_storage& sender, std::uint16_t& port) {
    port = 0;
    if (sender.ss_family != AF_INET) return "?";
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(sender);
    std::array<char, INET_ADDRSTRLEN> text{};
    port = ntohs(v4.sin_port);
    return ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size()) ? text.data() : "?";
}

bool IsHostSide(const PeerSession& session) { return !session.is_viewer && session.role == "host"; }

int Milliseconds(Clock::duration duration) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

PeerConnectionManager::PeerConnectionManager(RouteConnector connector, PeerConnectionOptions options)
    : connector_(std::move(connector)), options_(std::move(options)) {
    if (!connector_) {
        connector_ = [](const std::string& host, std::uint16_t port, int timeoutMs) {
            return ConnectMacTcp(host.c_str(), port, timeoutMs);
        };
    }
}

PeerConnectionManager::~PeerConnectionManager() {
    std::vector<ConnectivityWorker> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        workers = std::move(workers_);
        workers_.clear();
    }
    for (ConnectivityWorker& worker : workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    if (recvThread_.joinable()) recvThread_.join();
    if (udpSocket_ >= 0) ::close(udpSocket_);
}

bool PeerConnectionManager::Initialize() {
    if (udpSocket_ >= 0) return true;
    MacSocket socket(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!socket.Valid()) return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) return false;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout, sizeof(kReceiveTimeout)) != 0) {
        return false;
    }
    udpSocket_ = socket.Get();
    try {
        recvThread_ = std::thread([this] { RecvLoop(); });
    } catch (const std::system_error& error) {
        PeerManagerLog()->error("[NAT] No receive thread for the punch socket ({}).", error.what());
        udpSocket_ = -1;
        return false;
    }
    socket.Release();
    return true;
}

bool PeerConnectionManager::OnPeerInfo(const std::string& session_id, const std::string& session_token,
                                       const std::string& peer_id, const std::string& role,
                                       const std::vector<NetCandidate>& candidates) {
    if (!IsSafeSessionText(session_id) || !IsSafeSessionText(session_token) || !IsDeviceIdText(peer_id) ||
        !IsSafeSessionText(role)) {
        PeerManagerLog()->warn("[NAT] Ignoring an introduction with an unusable session id, token, peer id or role.");
        return false;
    }
    auto session = std::make_shared<PeerSession>();
    session->session_id = session_id;
    session->session_token = session_token;
    session->peer_id = peer_id;
    session->role = role;
    session->is_viewer = role == "viewer" || (role != "host" && IsPendingTarget(peer_id));
    // Only what parses as a numeric address with a real port is ever dialled or punched at.
    for (const NetCandidate& candidate : candidates) {
        if (session->candidates.size() == kMaxCandidates) break;
        if (candidate.port != 0 && NumericAddress(candidate.ip)) session->candidates.push_back(candidate);
    }

    bool dropped = false;
    std::size_t toReport = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        std::erase_if(workers_, [](ConnectivityWorker& worker) {
            if (!worker.done->load()) return false;
            worker.thread.join();
            return true;
        });
        if (workers_.size() >= options_.maxChecks) {
            dropped = true;
            toReport = CountDrop(Clock::now());
        } else {
            sessions_[session_id] = session;
            auto done = std::make_shared<std::atomic<bool>>(false);
            try {
                std::thread thread([this, session, done] {
                    RunConnectivityCheck(session);
                    {
                        std::lock_guard lock(mutex_);
                        const auto found = sessions_.find(session->session_id);
                        if (found != sessions_.end() && found->second == session) sessions_.erase(found);
                    }
                    done->store(true);
                });
                workers_.push_back({std::move(thread), std::move(done)});
            } catch (const std::system_error& error) {
                sessions_.erase(session_id);
                PeerManagerLog()->error("[NAT][session {}] No worker thread for the introduction ({}).", session_id,
                                        error.what());
                return false;
            }
        }
    }
    if (dropped) {
        if (toReport > 0) {
            PeerManagerLog()->warn(
                "[NAT] {} introduction(s) dropped since the last report: {} connectivity checks already "
                "running; the latest was session {} from {}.",
                toReport, options_.maxChecks, session_id, peer_id);
        }
        return false;
    }
    PeerManagerLog()->info("[NAT][session {}] starting connectivity check ({} candidate(s), role={})", session_id,
                           session->candidates.size(), role);
    return true;
}

std::size_t PeerConnectionManager::CountDrop(Clock::time_point now) {
    ++droppedSinceReport_;
    if (lastDropReport_ && now - *lastDropReport_ < options_.dropReportInterval) return 0;
    lastDropReport_ = now;
    return std::exchange(droppedSinceReport_, 0);
}

std::size_t PeerConnectionManager::RunningChecks() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(workers_, [](const ConnectivityWorker& worker) { return !worker.done->load(); }));
}

int PeerConnectionManager::TryDirectLanTcp(const std::string& address, std::uint16_t port, int timeoutMs) const {
    const int fd = connector_(address, port, timeoutMs);
    if (fd < 0) {
        const int error = errno;
        PeerManagerLog()->info("[CONNECT] TCP {}:{} failed: {} (errno {}, deadline {} ms)", address, port,
                               std::strerror(error), error, timeoutMs);
    }
    return fd;
}

bool PeerConnectionManager::Pause(std::chrono::milliseconds duration) const {
    const auto until = Clock::now() + duration;
    while (!stopping_.load()) {
        const auto now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(kPauseSlice, until - now));
    }
    return false;
}

bool PeerConnectionManager::TryDirectRoutes(PeerSession& session) {
    const auto deadline = Clock::now() + options_.directBudget;
    std::set<std::string> tried;
    for (const bool localPass : {true, false}) {
        const char* label = localPass ? "local" : "peer-to-peer";
        for (const NetCandidate& candidate : session.candidates) {
            if (stopping_.load()) return false;
            const auto address = NumericAddress(candidate.ip);
            if ((address && IsLocalAddress(*address)) != localPass) continue;
            if (!tried.insert(candidate.ip).second) continue;
            const int remaining = Milliseconds(deadline - Clock::now());
            if (remaining < 1) return false;
            const int timeout = std::min(remaining, localPass ? kLocalPassTimeoutMs : kPeerPassTimeoutMs);
            const int fd = TryDirectLanTcp(candidate.ip, options_.streamPort, timeout);
            if (fd < 0) continue;
            const int left = Milliseconds(deadline - Clock::now());
            if (stopping_.load() || left < 1) {
                ::close(fd);
                return false;
            }
            const auto outcome = localPass ? ConnectionHistory::kDirect : ConnectionHistory::kDirectPeerToPeer;
            if (StartDirectTcpViewerSession(fd, candidate.ip, outcome, session.peer_id,
                                            std::min(left, kViewerCheckTimeoutMs))) {
                ForgetPendingTarget(session.peer_id);
                session.connected = true;
                PeerManagerLog()->info("[DIRECT-TCP][session {}] Connected via {}:{} ({})", session.session_id,
                                       candidate.ip, options_.streamPort, label);
                AppendLog(L"[+] Direct TCP connection established.");
                return true;
            }
            PeerManagerLog()->info("[CONNECTIVITY][session {}] Rejected direct route {}; continuing fallback.",
                                   session.session_id, candidate.ip);
        }
    }
    return false;
}

void PeerConnectionManager::PunchHoles(PeerSession& session, const NetCandidate& target) {
    PeerManagerLog()->info("[WAN-P2P][session {}] Initiating UDP NAT hole punch to {}:{}", session.session_id,
                           target.ip, target.port);
    const std::string datagram = PunchDatagram(session.session_id, session.session_token);
    sockaddr_in toCandidate{};
    toCandidate.sin_family = AF_INET;
    ::inet_pton(AF_INET, target.ip.c_str(), &toCandidate.sin_addr);
    sockaddr_in toStreamPort = toCandidate;
    toCandidate.sin_port = htons(target.port);
    toStreamPort.sin_port = htons(options_.streamPort);

    const auto end = Clock::now() + options_.punchDuration;
    while (!stopping_.load() && !session.connected.load() && Clock::now() < end) {
        if (const int fd = udpSocket_.load(); fd >= 0) {
            for (const sockaddr_in* to : {&toCandidate, &toStreamPort}) {
                ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(to),
                         sizeof(*to));
            }
        }
        if (!Pause(options_.punchInterval)) return;
    }
    if (!session.connected.load()) {
        PeerManagerLog()->info(
            "[WAN-P2P][session {}] UDP punch did not open a path within {} ms (likely symmetric NAT or UDP blocked) "
            "- falling back to relay.",
            session.session_id, kPunchReportMs.count());
    }
}

void PeerConnectionManager::RunConnectivityCheck(const std::shared_ptr<PeerSession>& shared) {
    PeerSession& session = *shared;
    if (stopping_.load()) return;
    if (session.is_viewer) {
        PeerManagerLog()->info(
            "[TRANSPORT][session {}] This viewer requires reliable TCP video; legacy UDP punch disabled (receiver not "
            "ready).",
            session.session_id);
        if (TryDirectRoutes(session)) return;
    }
    if (stopping_.load()) return;

    if (IsHostSide(session)) {
        if (const auto target = PunchTarget(session.candidates, LocalIpv4Subnets())) PunchHoles(session, *target);
    }
    if (stopping_.load()) return;

    if (session.is_viewer) {
        PeerManagerLog()->info(
            "[CONNECTIVITY][session {}] Direct P2P not reachable, routing via High-Speed VPS Relay TCP",
            session.session_id);
        AttemptVpsRelay(Relay(), session.session_id, session.peer_id, true);
        return;
    }
    if (!Pause(options_.hostRelayPause)) return;
    PeerManagerLog()->info("[CONNECTIVITY][session {}] Host routing via High-Speed VPS Relay TCP", session.session_id);
    AttemptVpsRelay(Relay(), session.session_id, session.peer_id, false);
}

RelayEndpoint PeerConnectionManager::Relay() const { return options_.relay.value_or(DefaultRelayEndpoint()); }

void PeerConnectionManager::RecvLoop() {
    // One byte more than the largest datagram acted on, so that a longer one shows as truncated.
    std::array<char, kMaxPunchDatagramBytes + 1> buffer{};
    const int fd = udpSocket_.load();
    while (!stopping_.load() && g_appRunning.load()) {
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof(sender);
        const ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            if (stopping_.load() || !g_appRunning.load()) return;
            std::this_thread::sleep_for(kRecvErrorPause);
            continue;
        }
        if (static_cast<std::size_t>(received) > kMaxPunchDatagramBytes) continue;
        HandleDatagram(std::string_view(buffer.data(), static_cast<std::size_t>(received)), sender, senderLength);
    }
}

void PeerConnectionManager::HandleDatagram(std::string_view datagram, const sockaddr_storage& sender,
                                           socklen_t senderLength) {
    const auto message = ParsePunchDatagram(datagram);
    if (!message) return;
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(message->sessionId);
    if (found == sessions_.end() || !IsHostSide(*found->second)) return;
    PeerSession& session = *found->second;
    if (message->token.empty() || !SameToken(message->token, session.session_token)) {
        if (message->ack) {
            PeerManagerLog()->warn("[NAT] PUNCH_ACK for session {} rejected - bad or missing token",
                                   message->sessionId);
        } else {
            std::uint16_t port = 0;
            const std::string from = SenderText(sender, port);
            PeerManagerLog()->warn("[NAT] PUNCH for session {} rejected - bad or missing token (from {}:{})",
                                   message->sessionId, from, port);
        }
        return;
    }
    if (!message->ack) {
        const std::string answer = PunchAckDatagram(message->sessionId, message->token);
        ::sendto(udpSocket_.load(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&sender),
                 senderLength);
    }
    session.connected = true;
}

}  // namespace vorlyn
