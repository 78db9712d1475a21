#include "host/session/host_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "calls/registry/call_registry.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/process/lan_addresses.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/connection_state.h"
#include "host/session/registry/call_remote_connections.h"
#include "host/session/registry/host_connections.h"
#include "host/session/registry/notice_channels.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/stream/keep_alive.h"
#include "host/session/upstream_receiver.h"
#include "managed/managed_access.h"
#include "net/opening_records.h"
#include "net/peer_watchdog.h"
#include "net/secure_channel.h"
#include "net/session_auth.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdogTimeout = 15000ms;
// With nothing else to send, the host says "KEEP" so that the viewer's watchdog sees traffic.
constexpr auto kKeepAliveInterval = 1000ms;
constexpr int kSendBufferBytes = 196608;

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

// The peer's IPv4 address in dotted form, or empty when the socket has none.
std::string PeerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET)
        return {};
    std::array<char, INET_ADDRSTRLEN> text{};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) == nullptr) return {};
    return text.data();
}

// A viewer on this very Mac: the loopback range or one of this Mac's own LAN addresses.
bool IsLoopbackPeer(const std::string& address) {
    return address.starts_with("127.") || std::ranges::find(g_my_lan_ips, address) != g_my_lan_ips.end();
}

std::string DisplayName(const sessionauth::Decision& decision, const std::string& peer) {
    if (decision.name.empty()) return peer;
    return decision.organisation.empty() ? decision.name : decision.name + " - " + decision.organisation;
}

// Gives an accepted call's slot back when the connection ends; a refused one was given back by
// the authorisation itself.
class DirectReservationScope {
public:
    explicit DirectReservationScope(const sessionauth::Decision& decision) : decision_(decision) {}
    ~DirectReservationScope() {
        if (decision_.directCallToken != 0)
            hostcall::CallRegistry::Instance().ReleaseDirectCall(decision_.directCallToken);
    }
    DirectReservationScope(const DirectReservationScope&) = delete;
    DirectReservationScope& operator=(const DirectReservationScope&) = delete;

private:
    const sessionauth::Decision& decision_;
};

// The connection's flags shared with its upstream receiver.
struct LiveConnection : HostConnectionState {
    LiveConnection(int socket, const char* label) : HostConnectionState(socket, label) {}

    std::mutex wakeMutex;
    std::condition_variable wake;

    void Stop() {
        {
            std::lock_guard lock(wakeMutex);
            running.store(false);
        }
        wake.notify_all();
    }
};

// Until the connection stops, says "KEEP" once per interval. A failed write is not checked: the
// upstream receiver notices a dead link.
void SendKeepAlives(LiveConnection& connection) {
    static constexpr stream::KeepAliveRecordBytes kKeep = stream::KeepAliveRecord();
    while (g_appRunning.load()) {
        {
            std::unique_lock lock(connection.wakeMutex);
            if (connection.wake.wait_for(lock, kKeepAliveInterval, [&] { return !connection.running.load(); })) return;
        }
        std::lock_guard send(connection.sendMutex);
        ChannelSendAll(connection.fd, kKeep.data(), kKeep.size());
    }
}

// Holds an admitted connection: the watchdog, the upstream receiver and the keep-alives, until
// the viewer ends, the link dies or the application stops.
void HoldSession(int fd, const char* label, const SecureChannel& channel, const ReceiverSetup& setup,
                 const std::shared_ptr<RemoteCommandGate>& gate, bool meetingOrCall, bool loopback) {
    LiveConnection connection{fd, label};
    connection.gate = gate;
    connection.meetingOrCall.store(meetingOrCall);
    connection.loopback.store(loopback);
    const auto notices =
        std::make_shared<NoticeChannel>(fd, [&connection](const std::uint8_t* bytes, std::size_t length) {
            std::lock_guard send(connection.sendMutex);
            return SendAllBytes(connection.fd, bytes, length);
        });
    RegisterNoticeChannel(notices);
    auto watchdog = std::make_unique<MacPeerWatchdog>(
        fd, [&] { return std::max(connection.lastUpstreamMs.load(), channel.LastReceiveMs()); },
        [label](std::int64_t idleMs) {
            Log()->warn(
                "{}: [NETWORK-RECOVERY] no viewer traffic for {} ms; shut down stalled stream to allow "
                "reconnection.",
                label, idleMs);
        },
        kWatchdogTimeout);
    std::thread receiver([&] {
        InputRecvLoop(connection, setup, hostbroadcast::Engine());
        connection.Stop();
        ::shutdown(fd, SHUT_RDWR);  // a keep-alive blocked in a write fails at once
    });

    SendKeepAlives(connection);

    connection.Stop();
    watchdog.reset();
    ::shutdown(fd, SHUT_RDWR);  // ends the receiver's pending read
    Log()->info("{}: session teardown - joining helper threads.", label);
    receiver.join();
    UnregisterNoticeChannel(notices);
}

// Refusals that come after the verdict: the call or meeting the viewer was admitted to is gone,
// or access was blocked meanwhile.
bool StillAdmissible(const char* label, const sessionauth::Decision& decision,
                     const managedaccess::Connection& access) {
    auto& calls = hostcall::CallRegistry::Instance();
    if (decision.call &&
        (decision.directCallToken == 0 || decision.directCallToken != calls.CurrentDirectCallToken())) {
        return false;
    }
    if (decision.meeting && !calls.HostMeetingActive()) {
        Log()->warn("{}: meeting join refused - no hosted meeting is active.", label);
        return false;
    }
    return access.Allowed();
}

// Lists the participant of a direct call, or the remote control attached to one; false when the
// call is gone or the remote control is not its participant's.
bool ListCallConnection(int fd, const std::string& peerKey, const sessionauth::Decision& decision,
                        std::shared_ptr<RemoteCommandGate>& gate) {
    if (decision.call) return RegisterDirectCallPeer(fd, decision.directCallToken, peerKey);
    if (!decision.callRemote) return true;
    gate = RegisterCallRemoteConnection(fd, decision.callRemoteToken, peerKey);
    return gate != nullptr;
}

void AnnounceAdmission(const sessionauth::Decision& decision) {
    if (decision.meeting) {
        AppendLog(L"[+] Meeting guest admitted.");
    } else if (decision.viewOnly) {
        AppendLog(L"[+] Connection allowed (VIEW ONLY) - remote session starting.");
    } else {
        AppendLog(L"[+] Connection allowed - remote session starting.");
    }
}

}  // namespace

void RunHostViewerConnection(int fd, const char* route, bool viaRelay, const std::string& peerId) {
    const char* label = route != nullptr ? route : "";
    // Every way out leaves the socket shut down (never closed) for the caller.
    struct ShutdownOnExit {
        int fd;
        ~ShutdownOnExit() { ::shutdown(fd, SHUT_RDWR); }
    } shutdownOnExit{fd};

    const managedaccess::Connection access(fd);
    if (!access.Allowed()) return;

    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof(kSendBufferBytes));

    SecureChannel channel;
    if (!channel.Handshake(fd, false, label)) {
        Log()->warn("{}: refused - encrypted handshake failed.", label);
        return;
    }
    RegisterSecureChannel(fd, &channel);
    struct UnregisterOnExit {
        int fd;
        ~UnregisterOnExit() { UnregisterSecureChannel(fd); }
    } unregisterOnExit{fd};
    const HostConnScope hostConnScope(fd);
    AddHostConnection(fd);

    const std::string address = PeerAddress(fd);
    const std::string peer = (address.empty() ? "unknown" : address) + (viaRelay ? " (via relay)" : "");
    const auto start = std::chrono::steady_clock::now();

    // The connection's own thread is the one the authorisation runs on: it blocks until a verdict.
    const std::string peerKey = channel.PeerFingerprint();
    sessionauth::Decision decision = sessionauth::AuthorizeInbound(fd, label, peer, peerKey);
    const DirectReservationScope reservation(decision);
    std::shared_ptr<RemoteCommandGate> gate;
    const CallRemoteScope callRemoteScope(fd, gate, decision);
    if (!decision.accepted) {
        Log()->info("[HOST] {}: {} was not admitted (reason {}).", label, peer, decision.reason);
        AppendLog(L"[!] A connection request was refused.");
        return;
    }
    if (!StillAdmissible(label, decision, access)) return;
    if (!ListCallConnection(fd, peerKey, decision, gate)) return;

    const std::string viewerName = DisplayName(decision, peer);
    Log()->info("[HOST] {}: {} admitted as \"{}\" ({}{}{}).", label, peer, viewerName,
                decision.viewOnly ? "view only" : "full control", IsLoopbackPeer(address) ? ", on this Mac" : "",
                peerId.empty() ? "" : ", device " + peerId);
    AnnounceAdmission(decision);

    const ReceiverSetup setup{.viewOnly = decision.viewOnly,
                              .drainLatePassword = decision.drainLatePassword,
                              .peerName = viewerName};
    HoldSession(fd, label, channel, setup, gate, decision.meeting || decision.call, IsLoopbackPeer(address));

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    Log()->info("[HOST] {}: session with {} ended after {} s.", label, peer, seconds.count());
    Log()->info("{}: session teardown complete - host still listening.", label);
}

}  // namespace vorlyn
