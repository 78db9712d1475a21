#include "host/session/host_connection.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

#include "calls/registry/call_registry.h"
#include "directory/connection_history.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "host/session/admitted_viewer.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/cursor/cursor_publisher.h"
#include "host/session/peer_path.h"
#include "host/session/registry/call_remote_connections.h"
#include "host/session/registry/host_connections.h"
#include "managed/managed_access.h"
#include "net/connect/signaling_hooks.h"
#include "net/secure_channel.h"
#include "net/session_auth.h"

namespace vorlyn {

namespace {

constexpr int kSendBufferBytes = 196608;

const std::shared_ptr<spdlog::logger>& HostConnectionLog() { return common::Logger::GetCoreLogger(); }

std::wstring Wide(const std::string& utf8) { return Utf8ToWideBounded(utf8.c_str(), utf8.size()); }

// Every way out leaves the socket shut down (never closed) for the caller.
class ShutdownOnExit {
public:
    explicit ShutdownOnExit(int fd) : fd_(fd) {}
    ~ShutdownOnExit() { ::shutdown(fd_, SHUT_RDWR); }
    ShutdownOnExit(const ShutdownOnExit&) = delete;
    ShutdownOnExit& operator=(const ShutdownOnExit&) = delete;

private:
    const int fd_;
};

// Once an admitted viewer's session is over and everything of its connection is destroyed (its threads joined, its
// channel gone), the allocator gives the free pages of every arena back to the system: the threads of each session
// spread their allocations over many arenas, which otherwise keep what they held for the life of the process.
// Refused connections never trim, so unauthenticated peers cannot make the host walk its heap.
class ReturnFreedMemoryOnExit {
public:
    ReturnFreedMemoryOnExit() = default;
    ~ReturnFreedMemoryOnExit() {
        if (armed_) ::malloc_trim(0);
    }
    ReturnFreedMemoryOnExit(const ReturnFreedMemoryOnExit&) = delete;
    ReturnFreedMemoryOnExit& operator=(const ReturnFreedMemoryOnExit&) = delete;

    void Arm() { armed_ = true; }

private:
    bool armed_ = false;
};

// The channel stays registered for the socket until the connection's scope ends.
class ChannelRegistration {
public:
    ChannelRegistration(int fd, SecureChannel& channel) : fd_(fd) { RegisterSecureChannel(fd, &channel); }
    ~ChannelRegistration() { UnregisterSecureChannel(fd_); }
    ChannelRegistration(const ChannelRegistration&) = delete;
    ChannelRegistration& operator=(const ChannelRegistration&) = delete;

private:
    const int fd_;
};

// Gives an accepted call's slot back when the connection ends; a refused one was given back by the authorisation.
class DirectReservationScope {
public:
    explicit DirectReservationScope(const sessionauth::Decision& decision) : decision_(decision) {}
    ~DirectReservationScope() {
        if (decision_.directCallToken != 0) {
            hostcall::CallRegistry::Instance().ReleaseDirectCall(decision_.directCallToken);
        }
    }
    DirectReservationScope(const DirectReservationScope&) = delete;
    DirectReservationScope& operator=(const DirectReservationScope&) = delete;

private:
    const sessionauth::Decision& decision_;
};

void RecordHistory(const std::string& target, ConnectionHistory::Outcome outcome) {
    ConnectionHistory::Instance().Record(Wide(target), outcome);
    PostSessionsChanged();
}

// Lists the participant of a direct call, or the remote control attached to one; false when the call is gone or
// the remote control is not its participant's.
bool ListCallConnection(int fd, const std::string& peerKey, const sessionauth::Decision& decision,
                        std::shared_ptr<RemoteCommandGate>& gate) {
    if (decision.call) return RegisterDirectCallPeer(fd, decision.directCallToken, peerKey);
    if (!decision.callRemote) return true;
    gate = RegisterCallRemoteConnection(fd, decision.callRemoteToken, peerKey);
    return gate != nullptr;
}

std::string DisplayName(const sessionauth::Decision& decision, const std::string& peer) {
    if (decision.name.empty()) return peer;
    return decision.organisation.empty() ? decision.name : decision.name + " - " + decision.organisation;
}

void AnnounceAllowed(bool viewOnly) {
    AppendLog(viewOnly ? L"[+] Connection allowed (VIEW ONLY) - remote session starting."
                       : L"[+] Connection allowed - remote session starting.");
}

// The activity line of an admitted viewer; false when a meeting guest or call participant finds no hosted
// meeting or call any more.
bool AnnounceAdmission(const char* label, const sessionauth::Decision& decision) {
    if (!decision.meeting && !decision.call) {
        AnnounceAllowed(decision.viewOnly);
        return true;
    }
    if (!hostcall::CallRegistry::Instance().HostMeetingActive()) {
        HostConnectionLog()->warn("{}: meeting join refused - no hosted meeting is active.", label);
        return false;
    }
    if (decision.meeting) {
        AppendLog(L"[+] Meeting guest admitted.");
    } else {
        AnnounceAllowed(decision.viewOnly);
    }
    return true;
}

}  // namespace

void RunHostViewerConnection(int fd, const char* route, bool viaRelay, const std::string& peerId) {
    ServeHostViewerConnection(fd, route, viaRelay, peerId, hostbroadcast::Engine(), {});
}

void ServeHostViewerConnection(int fd, const char* route, bool viaRelay, const std::string& peerId,
                               hostbroadcast::HostBroadcastEngine& engine, const ConnectionThreadLauncher& launch) {
    const char* label = route != nullptr ? route : "";
    ReturnFreedMemoryOnExit returnFreedMemory;  // first in, so it runs after every other part of the connection
    const ShutdownOnExit shutdownOnExit(fd);
    hostcursor::InstallCursorPublisherHooks();

    const managedaccess::Connection access(fd);
    if (!access.Allowed()) return;

    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof(kSendBufferBytes));

    SecureChannel channel;
    if (!channel.Handshake(fd, false, label)) {
        HostConnectionLog()->warn("{}: refused - encrypted handshake failed.", label);
        return;
    }
    const ChannelRegistration registration(fd, channel);
    sessionauth::Decision decision;
    std::shared_ptr<RemoteCommandGate> gate;
    // Run in reverse order at every exit: call-remote clean-up, the call slot, the host connection list.
    const HostConnScope hostConnScope(fd);
    const DirectReservationScope reservation(decision);
    const CallRemoteScope callRemoteScope(fd, gate, decision);
    AddHostConnection(fd);

    const auto start = std::chrono::steady_clock::now();
    const std::string address = PeerAddress(fd);
    const std::string peer = (address.empty() ? "unknown" : address) + (viaRelay ? " (via relay)" : "");

    // Blocks until a verdict, which it has sent.
    const std::string peerKey = channel.PeerFingerprint();
    decision = sessionauth::AuthorizeInbound(fd, label, peer, peerKey);
    if (!decision.accepted) {
        HostConnectionLog()->info("[HOST] {}: {} was not admitted (reason {}).", label, peer, decision.reason);
        AppendLog(L"[!] A connection request was refused.");
        if (!peerId.empty()) RecordHistory(peerId, ConnectionHistory::kFailed);
        return;
    }
    if (!ListCallConnection(fd, peerKey, decision, gate)) return;

    const std::string displayName = DisplayName(decision, peer);
    HostConnectionLog()->info("[HOST] {}: {} admitted as \"{}\" ({}{}{}).", label, peer, displayName,
                              decision.viewOnly ? "view only" : "full control",
                              IsLoopbackPeer(address) ? ", on this computer" : "",
                              peerId.empty() ? "" : ", device " + peerId);
    if (!AnnounceAdmission(label, decision)) return;
    if (!access.Allowed()) return;
    if (!peerId.empty()) {
        RecordHistory(peerId, viaRelay ? ConnectionHistory::kIncomingServer : ConnectionHistory::kIncomingDirect);
    }

    returnFreedMemory.Arm();
    ServeAdmittedViewer(
        {
            .fd = fd,
            .label = label,
            .viaRelay = viaRelay,
            .peerId = peerId,
            .peer = peer,
            .peerKey = peerKey,
            .displayName = displayName,
            .start = start,
            .decision = &decision,
            .channel = &channel,
            .gate = gate,
            .historyRecorded = !peerId.empty(),
        },
        engine, launch);
}

}  // namespace vorlyn
