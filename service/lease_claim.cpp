#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "foundation/logger.h"
#include "managed/control/quote.h"
#include "managed/control/reply_codes.h"
#include "managed/control/trust.h"
#include "managed/control/wipe.h"
#include "managed/machine/record.h"
#include "platform/process_inspection.h"
#include "service/console.h"
#include "service/lease_actions.h"
#include "service/lease_input.h"
#include "service/lease_state.h"

namespace vorlyn::service {
namespace {

machine::Reply Failure(std::int32_t code, std::string_view body) { return machine::Reply(code, body); }

// Asks the previous holder to quit when it is the installed application. The signal goes through the
// holder's pidfd, so it can only ever reach the process that claimed.
void StopPreviousHolder(const Lease& lease) {
    if (!machine::TrustedProcess(lease.pid, false, machine::ConnectionMoment())) return;
    // (glibc 2.36's <sys/pidfd.h> declares its functions without C linkage.)
    if (::syscall(SYS_pidfd_send_signal, lease.holder.get(), SIGTERM, nullptr, 0u) == 0) {
        common::Logger::GetCoreLogger()->info("[LEASE] Asked the previous host {} to quit.", lease.pid);
    }
}

bool ReadyFor(const std::optional<machine::Record>& record, bool background) {
    if (!record || record->blocked || record->terms != machine::kTerms) return false;
    return !background || (record->background && !record->verifier.empty());
}

// {"lease":...,"credentials":...}, the record without its enrollment as a quoted machine record text.
machine::Reply Granted(std::string_view token, machine::Record& record) {
    record.enrollment.reset();
    std::string credentials = machine::Encode(record);
    machine::Reply reply(machine::kReplyOk, "");
    reply.body.reserve(32 + machine::QuotedSize(token) + machine::QuotedSize(credentials));
    reply.body += R"({"lease":)";
    machine::AppendQuoted(reply.body, token);
    reply.body += R"(,"credentials":)";
    machine::AppendQuoted(reply.body, credentials);
    reply.body += '}';
    machine::WipeText(credentials);
    return reply;
}

}  // namespace

machine::Reply AnswerClaim(Lease& lease, machine::Controller& controller, uid_t uid, pid_t pid,
                           std::string_view input) {
    const auto now = Now(lease);
    // While the holder runs its pid is its own, so a different pid is a different process.
    if (HolderRunning(lease) && lease.pid != pid) {
        if (Fresh(lease, now) && lease.uid == ConsoleUserUid()) {
            return Failure(machine::kReplyTemporaryFailure, R"({"error":"another_host_owns_session"})");
        }
        StopPreviousHolder(lease);
        return Failure(machine::kReplyTemporaryFailure, R"({"error":"previous_host_stopping"})");
    }

    const std::optional<ClaimInput> claim = ReadClaimInput(input);
    if (!claim) return Failure(machine::kReplyUsage, machine::kInvalidRequestBody);
    // The login-window host exists only to serve in the background.
    if (uid == 0 && !claim->background) return Failure(machine::kReplyNoPermission, machine::kEmptyBody);

    std::optional<machine::Record> record = controller.Credentials();
    if (!ReadyFor(record, claim->background)) {
        return Failure(machine::kReplyConfiguration, R"({"error":"background_not_ready"})");
    }

    platform::UniqueFd holder = platform::OpenPidfd(pid);
    if (holder.get() < 0) return Failure(machine::kReplyTemporaryFailure, machine::kEmptyBody);
    std::string token = FreshToken(lease);
    if (token.empty()) {
        common::Logger::GetCoreLogger()->error("[LEASE] No random bytes for a lease token; nothing granted.");
        return Failure(machine::kReplyIoError, machine::kEmptyBody);
    }

    machine::WipeText(lease.token);
    lease.token = std::move(token);
    lease.pid = pid;
    lease.holder = std::move(holder);
    lease.uid = uid;
    lease.background = claim->background;
    lease.lastPulse = now;
    lease.screenRecording = false;
    lease.accessibility = false;
    lease.signallingRegistered = false;
    lease.activeConnections = 0;
    lease.peers.Claim(uid, now);
    controller.ReportWorkerReadiness(false);
    common::Logger::GetCoreLogger()->info("[LEASE] Host {} of uid {} holds the lease{}.", pid, uid,
                                          claim->background ? " in the background" : "");
    return Granted(lease.token, *record);
}

}  // namespace vorlyn::service
