/*
 * Holds the state shared by the signaling and relay code, and asks the rendezvous server for an
 * introduction to a device. RequestRendezvousConnect waits for the registration, then
 * SendConnectRequest notes the target as pending and writes the request. AttemptVpsRelay removes
 * that note once its pairing line is out. Where both locks are needed, g_signalingMutex is taken
 * before g_pendingRendezvousMutex; the opposite order elsewhere could deadlock.
 */
#include "net/connect/rendezvous_request.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "net/connect/dialled_id.h"
#include "net/connect/ui_hooks.h"

namespace vorlyn {

// A negative value means that there is no connection. SendConnectRequest reads it under
// g_signalingMutex.
int g_signalingSock = -1;
std::mutex g_signalingMutex;
std::atomic<bool> g_vpsConnected{false};
// Allocated once and never freed, so a thread still running at exit does not meet a destroyed set.
std::set<std::string>& g_pendingRendezvousTargets = *new std::set<std::string>();
std::mutex g_pendingRendezvousMutex;

namespace {

std::mutex g_serverMutex;
// Never destroyed: the signaling and relay threads may still read it at exit.
RendezvousEndpoints& ServerSetting() {
    static auto* endpoints = new RendezvousEndpoints();
    return *endpoints;
}

// Thirty rounds of 100 ms make a wait of about three seconds at most.
constexpr int kRegistrationWaitRounds = 30;
constexpr auto kRegistrationWaitStep = std::chrono::milliseconds(100);

std::wstring RequestWiden(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool SendConnectRequest(const std::string& targetId, const std::string& line) {
    std::lock_guard signalingLock(g_signalingMutex);
    if (g_signalingSock < 0) return false;
    std::lock_guard pendingLock(g_pendingRendezvousMutex);
    // Inserted before sending, because the answer may arrive as soon as the line is out. The
    // pending lock is held until the send is settled, so no other holder of it sees a target whose
    // request failed.
    g_pendingRendezvousTargets.insert(targetId);
    if (SendSignalingLine(g_signalingSock, line)) return true;
    g_pendingRendezvousTargets.erase(targetId);
    // The client thread notices the dead connection and registers again.
    ::shutdown(g_signalingSock, SHUT_RDWR);
    return false;
}

// The dial's failure as the user sees it.
void ReportServerUnreachable() {
    AppendLog(L"\n[!] Cloud rendezvous unavailable - cannot reach server.");
    PostStatus("Cannot reach Cloud Rendezvous server. Check internet.", true);
    PostConnectPhase(ConnectPhase::kFailed, "Could not reach the relay server.");
}

}  // namespace

void SetRendezvousServer(const RendezvousEndpoints& endpoints) {
    std::lock_guard lock(g_serverMutex);
    ServerSetting() = endpoints;
}

RendezvousEndpoints RendezvousServer() {
    std::lock_guard lock(g_serverMutex);
    // Returns a copy made under the lock, so the host and ports come from the same setting even if
    // it is replaced meanwhile.
    return ServerSetting();
}

bool SendSignalingLine(int fd, const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        // send may take only part of the line, so the loop continues from the first unsent byte.
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE. After
        // a failure part of the line may already be out, so the stream must not carry another one;
        // SendConnectRequest shuts it down for that reason.
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void RequestRendezvousConnect(const std::string& targetId) {
    // The ID goes into the line as it is, so nothing but nine digits may reach it.
    if (targetId.size() != 9 || TargetDigits(targetId) != targetId) {
        common::Logger::GetCoreLogger()->error("Rendezvous: '{}' is not a nine-digit device ID; nothing requested.",
                                               targetId);
        return;
    }
    const std::string server = RendezvousServer().host;
    // Checked before the wait, since without a server the user would wait three seconds for
    // nothing.
    if (server.empty()) {
        common::Logger::GetCoreLogger()->error(
            "Rendezvous: cannot request introduction to '{}' - no rendezvous server is set.", targetId);
        ReportServerUnreachable();
        return;
    }
    // Blocks the calling thread until the registration, shutdown or the last round. Running out of
    // rounds is not yet a failure: the request is still tried, and the socket check in
    // SendConnectRequest decides.
    for (int round = 0; round < kRegistrationWaitRounds && !g_vpsConnected.load() && g_appRunning.load(); ++round) {
        std::this_thread::sleep_for(kRegistrationWaitStep);
    }
    const std::string line = "{\"type\":\"connect_request\",\"target_id\":\"" + targetId + "\"}\n";
    if (SendConnectRequest(targetId, line)) {
        AppendLog(L"[*] Sent connection request to Cloud Rendezvous for target " + RequestWiden(targetId));
        return;
    }
    common::Logger::GetCoreLogger()->error(
        "Rendezvous: cannot request introduction to '{}' - no signaling connection to {}.", targetId, server);
    ReportServerUnreachable();
}

}  // namespace vorlyn
