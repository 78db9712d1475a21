/*
 * Builds the service's answers about its own condition from the controller and the host lease.
 * StatusReply splices lease and keep-awake readings into the controller's JSON text and, for
 * health, may lower a success code. PrepareUpgradeReply looks at the lease alone.
 */
#include "service/status_reply.h"

#include <string>

#include "managed/control/reply_codes.h"
#include "managed/machine/record.h"

namespace vorlyn::service {
namespace {

std::string_view BoolText(bool value) { return value ? "true" : "false"; }

// The members the service puts in front of the controller's, each followed by a comma.
std::string ServiceMembers(const Lease& lease, bool alive, bool keepAwake) {
    // Without a live host the recorded values are stale, so they are replaced: the flags read
    // false, the uid and the connection count read 0, and the two permissions read null, which
    // tells unknown from denied.
    std::string members;
    members += R"("keep_awake_active":)";
    members += BoolText(keepAwake);
    members += R"(,"signalling_registered":)";
    members += BoolText(alive && lease.signallingRegistered);
    members += R"(,"host_running":)";
    members += BoolText(alive);
    members += R"(,"host_uid":)";
    members += std::to_string(alive ? lease.uid : 0);
    members += R"(,"active_connections":)";
    members += std::to_string(alive ? lease.activeConnections : 0);
    members += R"(,"screen_recording":)";
    members += alive ? BoolText(lease.screenRecording) : "null";
    members += R"(,"accessibility":)";
    members += alive ? BoolText(lease.accessibility) : "null";
    members += ',';
    return members;
}

// The lease's flags are tested first, so the controller is asked for its record only when the host
// side is ready.
bool Ready(machine::Controller& controller, const Lease& lease, bool alive) {
    if (!alive || !lease.screenRecording || !lease.accessibility || !lease.signallingRegistered) return false;
    const std::optional<machine::Record> record = controller.Credentials();
    return record && record->background && !record->verifier.empty() && record->terms == machine::kTerms;
}

}  // namespace

machine::Reply StatusReply(ServiceState& state, bool health) {
    // The controller's lock is taken and released before the lease's: never the other way round.
    machine::Reply reply = state.controller.Status();
    std::lock_guard lock(state.lease.mutex);
    const bool alive = Alive(state.lease);
    if (reply.body.size() >= 2) {
        // Position 1 is just behind the opening brace: {"a":1} becomes {"keep_awake_active":false,
        // and so on, up to "a":1}. The inserted text ends in a comma, so a member must follow it.
        reply.body.insert(1, ServiceMembers(state.lease, alive, state.keepAwakeActive.load()));
    }
    // Only a success code is lowered; a failure code from the controller passes through unchanged.
    if (health && reply.code == machine::kReplyOk && !Ready(state.controller, state.lease, alive)) {
        reply.code = machine::kReplyConfiguration;
    }
    return reply;
}

machine::Reply PrepareUpgradeReply(ServiceState& state) {
    std::lock_guard lock(state.lease.mutex);
    // A count left behind by a host that is no longer alive does not block an upgrade.
    if (Alive(state.lease) && state.lease.activeConnections != 0) {
        return machine::Reply(machine::kReplyTemporaryFailure, R"({"error":"active_connections"})");
    }
    return machine::Reply(machine::kReplyOk, R"({"upgrade_requires_stopped_app":true})");
}

}  // namespace vorlyn::service
