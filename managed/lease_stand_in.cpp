// The stand-in lease for tests of the lease's callers: a scripted service behind the request seam.

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "foundation/json.h"
#include "foundation/wipe.h"
#include "managed/control/quote.h"
#include "managed/control/reply_codes.h"
#include "managed/lease_state.h"
#include "managed/lease_testing.h"
#include "managed/machine/record.h"
#include "managed/machine_client.h"

namespace vorlyn::machineclient {

namespace {

// The scripted answers and the log of calls share one mutex, since requests may come from any
// client thread while a test reads the log.
struct StandIn {
    vorlyn::Mutex mutex;
    LeaseForTesting lease VORLYN_GUARDED_BY(mutex);
    LeaseCallsForTesting calls VORLYN_GUARDED_BY(mutex);
};

StandIn& Service() {
    // Never deleted, so a client thread still sending while the process exits finds a live mutex.
    static StandIn* service = new StandIn();
    return *service;
}

std::string Peer(std::string_view input) {
    try {
        json::Reader reader{.data = input.data(), .size = input.size()};
        return std::get<std::string>(reader.Read().At("peer"));
    } catch (const std::exception&) {
        // Unreadable input or a missing peer becomes an empty name, which is then logged or looked
        // up like any other.
        return {};
    }
}

// The mutex is held for the whole answer, so a call is counted and answered from the same script.
// An action not named here succeeds with an empty body.
machine::Reply Answer(std::string_view action, std::string_view input) {
    StandIn& service = Service();
    vorlyn::MutexLock lock(service.mutex);
    if (action == "set-password" || action == "remove-password") {
        ++service.calls.setPasswordCalls;
        common::WipeText(service.calls.lastPassword);
        // Keeps the whole request body, not just the password; the previous one is wiped before it
        // is overwritten.
        service.calls.lastPassword = input;
        return service.lease.setPasswordResult ? machine::Reply(machine::kReplyOk, machine::kEmptyBody)
                                       : machine::Reply(machine::kReplyUsage, machine::kEmptyBody);
    }
    if (action == "pulse") {
        // The script holds raw bytes and the pulse carries hexadecimal, as in the state set by
        // StartLeaseForTesting, so a pulse leaves the credentials as they were. It does switch
        // backgroundEnabled off.
        return machine::Reply(machine::kReplyOk, "{\"salt\":" + machine::Quote(machine::Hex(service.lease.salt)) +
                                                     ",\"verifier\":" + machine::Quote(machine::Hex(service.lease.verifier)) +
                                                     ",\"background\":false}");
    }
    if (action == "login-peer") {
        service.calls.rememberedLoginPeers.push_back(Peer(input));
        return service.lease.rememberLoginPeerResult
                   ? machine::Reply(machine::kReplyOk, machine::kEmptyBody)
                   : machine::Reply(machine::kReplyNoPermission, R"({"error":"invalid_login_peer"})");
    }
    if (action == "recovery-peer") {
        const bool required = std::ranges::find(service.lease.recoveryPeers, Peer(input)) != service.lease.recoveryPeers.end();
        return machine::Reply(machine::kReplyOk, required ? R"({"password_required":true})"
                                                          : R"({"password_required":false})");
    }
    return machine::Reply(machine::kReplyOk, machine::kEmptyBody);
}

}  // namespace

void StartLeaseForTesting(LeaseForTesting lease) {
    // Read before the move below empties the parameter.
    const bool loginWindow = lease.loginWindow;
    {
        StandIn& service = Service();
        vorlyn::MutexLock lock(service.mutex);
        service.lease = std::move(lease);
        detail::LeaseState& state = detail::State();
        vorlyn::MutexLock stateLock(state.mutex);
        // Has the form of a real lease: 64 lower-case hexadecimal characters.
        state.lease = std::string(64, 'a');
        state.salt = machine::Hex(service.lease.salt);
        state.verifier = machine::Hex(service.lease.verifier);
    }
    SetRunsAsRootForTesting(loginWindow);
    SetRequestForTesting([](std::string_view action, std::string_view input, bool) { return Answer(action, input); });
    // Set last, so that whoever sees an active lease also finds its credentials and the replaced
    // request function in place.
    detail::State().active.store(true);
}

// The reset comes first because it stops the heartbeat and removes the scripted service; clearing
// the script earlier could let a pulse be answered from an empty one.
void EndLeaseForTesting() {
    ResetLeaseForTesting();
    StandIn& service = Service();
    vorlyn::MutexLock lock(service.mutex);
    service.lease = {};
    common::WipeText(service.calls.lastPassword);
    service.calls = {};
}

LeaseCallsForTesting LeaseCallsSoFarForTesting() {
    StandIn& service = Service();
    vorlyn::MutexLock lock(service.mutex);
    // Returns a copy made under the lock, so later calls do not change what the test holds.
    return service.calls;
}

}  // namespace vorlyn::machineclient
