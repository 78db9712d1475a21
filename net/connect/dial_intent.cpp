/*
 * Holds the dial intent as process-wide state, shared by the code that starts a dial and the
 * routes that carry it out. The target, the password and its typed flag are plain variables, so
 * their accessors take g_pendingTargetMutex; the other values are atomics and need no lock.
 */
#include "net/connect/dial_intent.h"

#include "foundation/utf8.h"

namespace vorlyn {

std::mutex g_pendingTargetMutex;
std::string g_pendingConnectTarget;
std::string g_nextDialPassword;
bool g_nextDialPasswordTyped = false;

constinit std::atomic<std::uint32_t> g_nextDialCall{0};
constinit std::atomic<bool> g_nextDialIsMeeting{false};
constinit std::atomic<bool> g_callDialCancelled{false};
constinit std::atomic<std::uint64_t> g_nextLinkedCall{0};
constinit std::atomic<std::uint64_t> g_mediaConversationViewer{0};

constinit std::atomic<std::uint64_t> g_nextViewerSessionId{1};

void SetPendingConnectTarget(const std::string& target) {
    std::lock_guard lock(g_pendingTargetMutex);
    g_pendingConnectTarget = target;
}

std::wstring PendingConnectTargetW() {
    std::lock_guard lock(g_pendingTargetMutex);
    return WidenBytes(g_pendingConnectTarget);
}

void SetNextDialPassword(const std::string& password) {
    std::lock_guard lock(g_pendingTargetMutex);
    g_nextDialPassword = password;
}

void SetNextDialPasswordTyped(bool typed) {
    std::lock_guard lock(g_pendingTargetMutex);
    g_nextDialPasswordTyped = typed;
}

namespace {

constinit std::atomic<RestartPasswordSource> g_restartPasswordSource{nullptr};

}  // namespace

std::string RecentRestartPassword(const std::string& target) {
    // Loaded once into a local, so that a source removed by another thread between the null test
    // and the call cannot lead to a call through null.
    const RestartPasswordSource source = g_restartPasswordSource.load();
    return source != nullptr ? source(target) : std::string();
}

void SetRestartPasswordSource(RestartPasswordSource source) { g_restartPasswordSource.store(source); }

}  // namespace vorlyn
