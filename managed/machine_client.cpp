#include "managed/machine_client.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "platform/crypto/secure_memory.h"
#include "platform/mutex.h"

namespace vorlyn::machineclient {

namespace {

struct ClientState {
    vorlyn::Mutex mutex;
    std::optional<LeaseForTesting> lease VORLYN_GUARDED_BY(mutex);
    LeaseCallsForTesting calls VORLYN_GUARDED_BY(mutex);
};

std::atomic<bool> g_active{false};

ClientState& State() {
    static ClientState* state = new ClientState();
    return *state;
}

void WipeText(std::string& text) {
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

}  // namespace

bool Active() { return g_active.load(); }

bool LoginWindow() {
    if (!Active()) return false;
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    return state.lease && state.lease->loginWindow;
}

bool Verifier(std::string& salt, std::string& verifier) {
    if (!Active()) return false;
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    if (!state.lease) return false;
    salt = state.lease->salt;
    verifier = state.lease->verifier;
    return true;
}

bool SetPassword(const std::string& password) {
    if (!Active()) return false;
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    if (!state.lease) return false;
    ++state.calls.setPasswordCalls;
    WipeText(state.calls.lastPassword);
    state.calls.lastPassword = password;
    return state.lease->setPasswordResult;
}

bool RememberLoginPeer(const std::string& recoveryKey) {
    if (!LoginWindow()) return false;
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    if (!state.lease) return false;
    state.calls.rememberedLoginPeers.push_back(recoveryKey);
    return state.lease->rememberLoginPeerResult;
}

bool RequiresRecoveryPassword(const std::string& recoveryKey) {
    if (!Active()) return false;
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    if (!state.lease) return false;
    const auto& peers = state.lease->recoveryPeers;
    return std::find(peers.begin(), peers.end(), recoveryKey) != peers.end();
}

void StartLeaseForTesting(LeaseForTesting lease) {
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    state.lease = std::move(lease);
    g_active.store(true);
}

void EndLeaseForTesting() {
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    g_active.store(false);
    state.lease.reset();
    WipeText(state.calls.lastPassword);
    state.calls = {};
}

LeaseCallsForTesting LeaseCallsSoFarForTesting() {
    ClientState& state = State();
    vorlyn::MutexLock lock(state.mutex);
    return state.calls;
}

}  // namespace vorlyn::machineclient
