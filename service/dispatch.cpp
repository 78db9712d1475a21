#include "service/dispatch.h"

#include <mutex>

#include "managed/control/reply_codes.h"
#include "managed/control/trust.h"
#include "platform/systemd/polkit.h"
#include "service/console.h"
#include "service/migration.h"
#include "service/status_reply.h"

namespace vorlyn::service {
namespace {

machine::Reply Refused(std::string_view body) { return machine::Reply(machine::kReplyNoPermission, body); }

// Only the application in the console user's session holds the lease, whoever it runs as.
machine::Reply LeaseReply(ServiceState& state, const Caller& caller, const machine::RequestEnvelope& request) {
    const bool application =
        caller.uid != 0 ? caller.application : machine::TrustedProcess(caller.pid, false, caller.connectedAt);
    if (!application) return Refused(R"({"error":"wrong_binary"})");
    if (caller.uid != ConsoleUserUid()) return Refused(R"({"error":"host_session_changed"})");
    std::lock_guard lock(state.lease.mutex);
    return AnswerLeaseAction(state.lease, state.controller, request.action, caller.uid, caller.pid, request.input);
}

}  // namespace

machine::Reply Dispatch(ServiceState& state, const Caller& caller, const machine::RequestEnvelope& request) {
    const std::string_view action = request.action;
    if (IsLeaseAction(action)) return LeaseReply(state, caller, request);
    if (action == "status") return StatusReply(state, false);
    if (action == "health") return StatusReply(state, true);

    // Every other action changes the machine: a caller other than root needs polkit's approval. The
    // envelope's authorization text is not what proves it.
    if (caller.uid != 0 && !platform::ProcessHasAdministratorApproval(caller.pid, caller.uid)) {
        return Refused(R"({"error":"administrator_required"})");
    }
    if (action == "prepare-upgrade") return PrepareUpgradeReply(state);
    if (action == "configure") return Configure(state, request.input);
    if (action == "migrate") return Migrate(state, request.input);
    return state.controller.Execute(action, request.input);
}

}  // namespace vorlyn::service
