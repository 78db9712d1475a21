#include "net/connect/signaling_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "directory/connection_history.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/local_device_id.h"
#include "net/connect/dial_intent.h"
#include "net/connect/rendezvous_request.h"
#include "net/connect/signaling_hooks.h"
#include "net/connect/signaling_lines.h"
#include "net/connect/ui_hooks.h"
#include "net/mac_socket.h"

namespace vorlyn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceiveBytes = 1023;
constexpr auto kSignalingPauseSlice = std::chrono::milliseconds(100);

const std::shared_ptr<spdlog::logger>& SignalingLog() { return common::Logger::GetCoreLogger(); }

// Server texts go into the activity log byte by byte, without decoding; bytes above 0x7F stay positive.
std::wstring SignalingWiden(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (const unsigned char byte : text) wide.push_back(static_cast<wchar_t>(byte));
    return wide;
}

// Sleeps for `pause`, returning early once the client is told to stop.
void PauseWhileRunning(std::chrono::milliseconds pause, const std::atomic<bool>& running) {
    const Clock::time_point until = Clock::now() + pause;
    for (Clock::time_point now = Clock::now(); running.load() && now < until; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSignalingPauseSlice));
    }
}

std::optional<sockaddr_in> Ipv4Address(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
    return address;
}

// The socket's local IPv4 address as dotted text; empty for another family or the any-address.
std::string LocalIpv4(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET) return {};
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(local);
    if (ipv4.sin_addr.s_addr == htonl(INADDR_ANY)) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof(text)) == nullptr) return {};
    return text;
}

// The local address the system would use towards the server right now; nothing is sent.
std::string CurrentRouteAddress(const std::optional<sockaddr_in>& server) {
    if (!server) return {};
    MacSocket probe(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!probe.Valid() || ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&*server), sizeof(*server)) != 0) {
        return {};
    }
    return LocalIpv4(probe.Get());
}

void SetSocketTimeouts(int fd, std::chrono::milliseconds timeout) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    const timeval value{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

// One registered (or registering) connection: its receive loop and the handling of the server's lines.
class SignalingConnection {
public:
    SignalingConnection(const SignalingClientOptions& options, const RendezvousEndpoints& server, int fd,
                        std::string lanIp)
        : options_(options),
          timings_(options.timings),
          server_(server),
          serverAddress_(Ipv4Address(server.host, server.signalingPort)),
          fd_(fd),
          lanIp_(std::move(lanIp)) {}

    // Runs until the connection must end. True when the server refused the ID as still in use.
    bool Run() {
        const Clock::time_point registered = Clock::now();
        registerTime_ = lastReply_ = lastHeartbeat_ = lastRouteCheck_ = registered;
        char chunk[kReceiveBytes + 1];
        while (options_.running->load()) {
            const ssize_t received = ::recv(fd_, chunk, kReceiveBytes, 0);
            if (received == 0) return idInUse_;
            if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return idInUse_;
            const bool gotData = received > 0;
            const Clock::time_point now = Clock::now();
            if (now - lastRouteCheck_ >= timings_.routeCheckInterval && !CheckRoute(now, gotData)) return idInUse_;
            if (!gotData && !registered_ && now - registerTime_ >= timings_.registerAckTimeout) {
                SignalingLog()->warn("[VPS] Register acknowledgement timed out; reconnecting.");
                return idInUse_;
            }
            if (registered_ && now - lastHeartbeat_ >= timings_.heartbeatInterval) {
                std::lock_guard lock(g_signalingMutex);
                if (!SendSignalingLine(fd_, std::string(kHeartbeatLine))) return idInUse_;
                lastHeartbeat_ = now;
            }
            if (gotData) {
                // A NUL byte ends what is taken from this receive.
                buffer_.append(chunk, ::strnlen(chunk, static_cast<std::size_t>(received)));
                if (!HandleLines(now)) return idInUse_;
            }
        }
        return idInUse_;
    }

private:
    // False when the route moved away from the address that was registered, or the server went
    // silent for too long.
    bool CheckRoute(Clock::time_point now, bool gotData) {
        const std::string current = CurrentRouteAddress(serverAddress_);
        lastRouteCheck_ = now;
        if (current.empty() || current != lanIp_) {
            SignalingLog()->warn("[VPS] Network address changed ({} -> {}); registering on the current route.", lanIp_,
                                 current.empty() ? "unavailable" : current);
            return false;
        }
        if (!gotData && now - lastReply_ >= timings_.silenceLimit) {
            SignalingLog()->warn("[VPS] No reply for three heartbeat intervals; reconnecting.");
            return false;
        }
        return true;
    }

    // Handles every complete line in the buffer; false when the connection must end.
    bool HandleLines(Clock::time_point now) {
        std::size_t start = 0;
        for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
            if (end - start > kMaxSignalingLineBytes) return DropOverlong();
            const std::string line = buffer_.substr(start, end - start);
            if (!line.empty() && !HandleLine(line, now)) return false;
        }
        buffer_.erase(0, start);
        return buffer_.size() <= kMaxSignalingLineBytes || DropOverlong();
    }

    bool DropOverlong() {
        SignalingLog()->warn("[VPS] Server line longer than {} bytes; reconnecting.", kMaxSignalingLineBytes);
        return false;
    }

    bool HandleLine(const std::string& line, Clock::time_point now) {
        const std::string type = JsonExtractString(line, "type");
        if (type == "register_ack") {
            lastReply_ = now;
            OnRegisterAck(line);
        } else if (type == "heartbeat_ack") {
            lastReply_ = now;
        } else if (type == "peer_info") {
            lastReply_ = now;
            OnPeerInfo(line);
        } else if (type == "error") {
            return OnError(line);
        }
        return true;
    }

    void OnRegisterAck(const std::string& line) {
        if (!registered_) {
            {
                std::lock_guard lock(g_signalingMutex);
                g_signalingSock = fd_;
                g_vpsConnected = true;
            }
            SignalingLog()->info("[VPS] Connected to Cloud Rendezvous Server at {} - Registered ID: {}", server_.host,
                                 g_my_device_id_str);
            AppendLog(L"[+] Connected to Cloud Rendezvous Server (" + SignalingWiden(server_.host) + L") - Online");
            PostVpsStatus(true);
        }
        registered_ = true;
        SendProbe(JsonExtractString(line, "token"));
    }

    // Tells the server the public address of the peer connection manager's UDP socket.
    void SendProbe(const std::string& token) {
        if (token.empty() || !options_.probeSocket) return;
        // The token goes back unescaped, so only a text that cannot break the datagram's JSON is echoed.
        if (!IsSafeEchoedToken(token)) {
            SignalingLog()->warn("[VPS] register_ack carries an unusable token ({} bytes); no udp_probe sent.",
                                 token.size());
            return;
        }
        const int udp = options_.probeSocket();
        const auto probeAddress = Ipv4Address(server_.host, server_.probePort);
        if (udp < 0 || !probeAddress) return;
        const std::string datagram = UdpProbeDatagram(g_my_device_id_str, token);
        ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*probeAddress),
                 sizeof(*probeAddress));
    }

    void OnPeerInfo(const std::string& line) {
        if (!options_.onPeerInfo) return;
        PeerIntroduction introduction{JsonExtractString(line, "session_id"), JsonExtractString(line, "session_token"),
                                      JsonExtractString(line, "peer_id"), JsonExtractString(line, "role"),
                                      ParsePeerInfoCandidates(line)};
        if (options_.onPeerInfo(introduction)) {
            AppendLog(L"[*] Received rendezvous introduction for session: " + SignalingWiden(introduction.sessionId));
        }
    }

    // False when the connection must end ("id_in_use").
    bool OnError(const std::string& line) {
        const std::string message = JsonExtractString(line, "message");
        AppendLog(L"[-] Cloud Service: " + SignalingWiden(message));
        if (message == "id_in_use") {
            SignalingLog()->warn(
                "[VPS] Registration refused: id {} still held by a previous session - retrying in {}s.",
                g_my_device_id_str, std::chrono::duration_cast<std::chrono::seconds>(timings_.idInUsePause).count());
            g_vpsConnected = false;
            PostVpsStatus(false);
            registered_ = false;
            idInUse_ = true;
            return false;
        }
        // Anything else refuses the dial in progress; the registration stays.
        PostStatus("Cloud: " + message, true);
        ConnectionHistory::Instance().Record(PendingConnectTargetW(), ConnectionHistory::kFailed);
        PostSessionsChanged();
        PostConnectPhase(ConnectPhase::kFailed,
                         message.empty() ? "The relay could not reach that machine." : message);
        return true;
    }

    const SignalingClientOptions& options_;
    const SignalingTimings& timings_;
    const RendezvousEndpoints& server_;
    const std::optional<sockaddr_in> serverAddress_;
    const int fd_;
    const std::string lanIp_;
    bool registered_ = false;
    bool idInUse_ = false;
    Clock::time_point registerTime_;
    Clock::time_point lastReply_;
    Clock::time_point lastHeartbeat_;
    Clock::time_point lastRouteCheck_;
    std::string buffer_;
};

// Connects, registers and serves one connection; returns the pause before the next attempt.
std::chrono::milliseconds RunOneConnection(const SignalingClientOptions& options, const RendezvousEndpoints& server) {
    const SignalingTimings& timings = options.timings;
    MacSocket socket(ConnectMacTcp(server.host.c_str(), server.signalingPort,
                                   static_cast<int>(std::max<std::int64_t>(1, timings.connectTimeout.count()))));
    if (!socket.Valid()) {
        g_vpsConnected = false;
        PostVpsStatus(false);
        return timings.connectRetryPause;
    }
    const std::string lanIp = LocalIpv4(socket.Get());
    SetSocketTimeouts(socket.Get(), timings.socketTimeout);
    // The register line is written before the socket is published, so without the mutex.
    if (lanIp.empty() || !SendSignalingLine(socket.Get(), RegisterLine(g_my_device_id_str, lanIp, kStreamPort))) {
        return timings.reconnectPause;
    }
    SignalingLog()->info("[VPS] Registering ID {} with {} - awaiting register_ack.", g_my_device_id_str, server.host);

    const bool idInUse = SignalingConnection(options, server, socket.Get(), lanIp).Run();
    {
        std::lock_guard lock(g_signalingMutex);
        g_signalingSock = -1;
        g_vpsConnected = false;
    }
    socket.Close();
    PostVpsStatus(false);
    return idInUse ? timings.idInUsePause : timings.reconnectPause;
}

}  // namespace

void RunSignalingClient(const SignalingClientOptions& options) {
    SignalingLog()->info("[VPS] Starting Cloud Rendezvous Signaling Client for {}", RendezvousServer().host);
    while (options.running->load()) {
        // Read per connection, so a changed setting takes effect at the next reconnect.
        const RendezvousEndpoints server = RendezvousServer();
        PauseWhileRunning(RunOneConnection(options, server), *options.running);
    }
}

}  // namespace vorlyn
