/*
 * Claims the host lease, keeps it alive from a heartbeat thread and gives it back. Claim copies
 * the grant into the shared LeaseState, installs ProvideKey and starts Heartbeat, which runs until
 * Stop or until the lease counts as lost. The key and the credential texts are accessed here under
 * the state's mutex, the flags without it. Claim and Stop both handle the monitor thread without a
 * lock, so their calls must not overlap.
 */
#include "managed/lease_client.h"

#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "foundation/wipe.h"
#include "managed/control/reply_codes.h"
#include "managed/lease_exit.h"
#include "managed/lease_hooks.h"
#include "managed/lease_reply.h"
#include "managed/lease_state.h"
#include "managed/lease_testing.h"
#include "managed/managed_access.h"
#include "managed/pulse_tolerance.h"
#include "platform/crypto/secure_memory.h"
#include "platform/main_queue.h"

namespace vorlyn::machineclient {

namespace {

using detail::LeaseState;
using detail::State;

// Twenty slices of 100 ms make the 2 s between pulses; stopping is looked at before each slice, so
// Stop need not wait out the whole pause.
constexpr int kPauseSlices = 20;
constexpr std::chrono::milliseconds kPauseSlice{100};

std::atomic<std::int64_t> g_claimRetryMilliseconds{kClaimRetryDelay.count()};

const auto& Log() { return common::Logger::GetCoreLogger(); }

bool Terminating() {
    const auto terminating = InstalledHooks().terminating;
    return terminating && terminating();
}

// Waits before the next claim; false when the application began to end meanwhile.
bool PauseBeforeRetry() {
    // Sleeping in slices lets the end of the application be noticed early: a delay of 250 ms is
    // slept as 100, 100 and 50.
    auto left = std::chrono::milliseconds(g_claimRetryMilliseconds.load());
    while (left > std::chrono::milliseconds::zero()) {
        if (Terminating()) return false;
        const auto slice = std::min(left, kPauseSlice);
        std::this_thread::sleep_for(slice);
        left -= slice;
    }
    return !Terminating();
}

// The identity provider a claim installs: the machine key while a lease is held.
bool ProvideKey(MachineKey& out) {
    // Stop clears active before it wipes the key, so a call that begins afterwards is refused
    // instead of receiving blank bytes.
    LeaseState& state = State();
    if (!state.active.load()) return false;
    vorlyn::MutexLock lock(state.mutex);
    out = state.key;
    return true;
}

void WipeKey(LeaseState& state) {
    vorlyn::MutexLock lock(state.mutex);
    platform::SecureWipe(state.key.data(), state.key.size());
}

void Apply(LeaseState& state, const ClaimGrant& grant) {
    {
        vorlyn::MutexLock lock(state.mutex);
        state.lease = grant.lease;
        state.key = grant.key;
        // The old texts are wiped before the assignment, which may give up their buffers with the
        // contents still in them.
        common::WipeText(state.salt);
        common::WipeText(state.verifier);
        state.salt = grant.salt;
        state.verifier = grant.verifier;
    }
    state.backgroundEnabled.store(grant.background);
    state.showDashboardAtLogin.store(grant.showDashboard);
}

// The service's answer is ignored: callers go on to clear their own state whatever it says.
void Release() {
    std::string input = detail::LeaseInput({}, {});
    detail::Send("release", input, false);
    common::WipeText(input);
}

// Runs on the heartbeat thread. The transition flag and exit status are stored before the callback
// is posted, so onLost can already read them through SessionTransition and ExitStatus.
void LoseLease(LeaseState& state, const machine::Reply& reply, const std::function<void()>& onLost) {
    state.sessionTransition.store(macstartup::IsSessionTransition(reply));
    state.exitStatus.store(macstartup::LeaseFailureExit(reply));
    Log()->warn("[LEASE] Host lease ended uid={} code={} session_transition={}", ::getuid(), reply.code,
                state.sessionTransition.load() ? 1 : 0);
    managedaccess::SetRuntimeBlocked(true);
    // onLost is captured by copy because the heartbeat's own one may be gone by the time the main
    // queue gets here.
    platform::MainQueue::Instance().Post([onLost] {
        if (onLost) {
            onLost();
        } else if (const auto terminate = InstalledHooks().terminate) {
            terminate();
        }
    });
}

// The first pulse goes out at once, without a pause. PulseTolerance decides when failures amount
// to a lost lease; until then failing keeps a run of them down to one log line.
void Heartbeat(std::function<void()> onLost) {
    LeaseState& state = State();
    PulseTolerance tolerance;
    bool failing = false;
    while (!state.stopping.load()) {
        const machine::Reply reply = detail::RefreshCredentials(false);
        if (reply.code == machine::kReplyOk) {
            if (failing) Log()->info("[LEASE] Pulses are answered again.");
            failing = false;
            tolerance.Succeeded();
        } else if (tolerance.Lost(reply, PulseTolerance::Clock::now())) {
            LoseLease(state, reply, onLost);
            break;
        } else if (!failing) {
            failing = true;
            Log()->warn("[LEASE] Pulse failed with code {}; trying again at the normal pace.", reply.code);
        }
        for (int slice = 0; slice < kPauseSlices && !state.stopping.load(); ++slice) {
            std::this_thread::sleep_for(kPauseSlice);
        }
    }
    state.heartbeatRunning.store(false);
}

// Starts the heartbeat unless one runs; a heartbeat that ended with a lost lease is joined first.
bool StartHeartbeat(LeaseState& state, std::function<void()> onLost) {
    // A running heartbeat keeps the onLost it was started with, and the new one is dropped.
    if (state.heartbeatRunning.load()) return true;
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (state.monitor.joinable()) state.monitor.join();
    // Both flags are set before the thread exists: a stopping left over from Stop would end it at
    // its first test, and a later store to heartbeatRunning could overwrite the false it leaves on
    // exit.
    state.stopping.store(false);
    state.heartbeatRunning.store(true);
    try {
        state.monitor = std::thread(Heartbeat, std::move(onLost));
    } catch (const std::system_error& error) {
        state.heartbeatRunning.store(false);
        Log()->error("[LEASE] The heartbeat thread could not start: {}", error.what());
        return false;
    }
    return true;
}

}  // namespace

int Claim(bool background, std::function<void()> onLost) {
    LeaseState& state = State();
    const std::string_view input = background ? R"({"background":true})" : R"({"background":false})";
    machine::Reply reply;
    for (int attempt = 1;; ++attempt) {
        reply = detail::Send("claim", input, false);
        if (reply.code == machine::kReplyOk) break;
        Log()->info("[LEASE] Host claim pending uid={} code={}", ::getuid(), reply.code);
        // A foreground claim gets a single attempt. A background claim that uses all 60 attempts
        // pauses 59 times, which is 295 s at the default delay, besides the requests themselves.
        const bool final = !background || reply.code == machine::kReplyNoPermission ||
                           reply.code == machine::kReplyConfiguration || attempt >= kClaimAttempts;
        if (final || !PauseBeforeRetry()) return reply.code;
    }

    const auto grant = ReadClaim(reply.body, background);
    // Wiped before the grant is tested, so that an unusable answer does not leave its text behind
    // either.
    common::WipeText(reply.body);
    if (!grant) {
        Log()->warn("[LEASE] The service's claim answer is not a usable grant.");
        return machine::kReplyDataError;
    }
    Apply(state, *grant);
    // The provider goes in before active is set; until then ProvideKey answers false on a first
    // claim.
    if (const auto install = InstalledHooks().installIdentityProvider) install(ProvideKey);
    state.active.store(true);
    state.exitStatus.store(0);
    state.sessionTransition.store(false);
    state.engineReady.store(false);
    // A lease without pulses cannot be kept, so it is handed back and the key wiped.
    if (!StartHeartbeat(state, std::move(onLost))) {
        Release();
        state.active.store(false);
        WipeKey(state);
        return machine::kReplyTemporaryFailure;
    }
    Log()->info("[LEASE] Host lease claimed uid={}; startup heartbeat active", ::getuid());
    return 0;
}

// backgroundEnabled keeps its last value after Stop, hence the test of active as well.
bool BackgroundEnabled() { return State().active.load() && State().backgroundEnabled.load(); }

bool ShowDashboardAtLogin() { return State().showDashboardAtLogin.load(); }

bool SessionTransition() { return State().sessionTransition.load(); }

std::int32_t ExitStatus() { return State().exitStatus.load(); }

// Starts no thread: the heartbeat has run since Claim. Claim resets engineReady, so this call has
// to follow each successful claim.
void StartMonitoring() {
    LeaseState& state = State();
    if (!state.active.load()) return;
    state.engineReady.store(true);
    Log()->info("[LEASE] Host engine readiness reporting active uid={}", ::getuid());
}

// The heartbeat is joined first so that no pulse can follow the release. A second call sends no
// release, because active is already false. The exit status is left alone and can still be read
// afterwards.
void Stop() {
    LeaseState& state = State();
    state.stopping.store(true);
    if (state.monitor.joinable()) state.monitor.join();
    if (state.active.load()) Release();
    state.active.store(false);
    WipeKey(state);
}

void SetClaimRetryDelayForTesting(std::chrono::milliseconds delay) { g_claimRetryMilliseconds.store(delay.count()); }

// Joins the heartbeat before clearing anything, so it cannot write into the fresh state. No
// release is sent, and the installed hooks stay.
void ResetLeaseForTesting() {
    LeaseState& state = State();
    state.stopping.store(true);
    if (state.monitor.joinable()) state.monitor.join();
    state.active.store(false);
    state.backgroundEnabled.store(false);
    state.showDashboardAtLogin.store(false);
    state.exitStatus.store(0);
    state.sessionTransition.store(false);
    state.engineReady.store(false);
    {
        vorlyn::MutexLock lock(state.mutex);
        common::WipeText(state.lease);
        common::WipeText(state.salt);
        common::WipeText(state.verifier);
        platform::SecureWipe(state.key.data(), state.key.size());
    }
    SetRequestForTesting({});
    SetRunsAsRootForTesting(std::nullopt);
    SetClaimRetryDelayForTesting(kClaimRetryDelay);
}

}  // namespace vorlyn::machineclient
