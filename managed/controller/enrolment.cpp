// The actions that reach the account server ("retry", "enrol", "recover", "diagnose-enrolment") and the
// round trip they share. The exchange runs without the controller's mutex: it takes a snapshot of the
// stored record first, and what the exchange saves is written only while the stored record is still
// that snapshot, so a slow account server never holds up a status or lease request.

#include <string>
#include <utility>

#include "foundation/logger.h"
#include "managed/control/reply_codes.h"
#include "managed/control/wipe.h"
#include "managed/controller/controller.h"
#include "managed/controller/host_name.h"
#include "managed/controller/status_json.h"
#include "managed/enrollment/state.h"
#include "managed/enrollment/wipe.h"

namespace vorlyn::machine {
namespace {

using enrollment::Outcome;

// Gives a held mutex back for its lifetime and takes it again when it ends, also by an exception.
class VORLYN_SCOPED_CAPABILITY Unlocked {
public:
    explicit Unlocked(Mutex& mutex) VORLYN_RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
    // The analysis ends every scope with a release; this one takes the mutex back.
    ~Unlocked() VORLYN_RELEASE() { mutex_.lock(); }
    // A copy would take the mutex a second time when it ends.
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    Mutex& mutex_;
};

// A copy of an enrollment state whose secrets are wiped when it goes.
struct WipedState {
    enrollment::State state;
    ~WipedState() { enrollment::WipeState(state); }
};

std::string EnrollmentText(const Record& record) {
    // With "null" for a missing enrollment, two records that both lack one compare as equal.
    return record.enrollment ? enrollment::EncodeState(*record.enrollment) : std::string("null");
}

// Same device key and same enrollment: nobody changed what the exchange started from.
bool SameEnrollment(const Record& a, const Record& b) {
    // Only key and enrollment count. A password or background setting changed during the exchange
    // does not stop its result from being saved.
    if (a.key != b.key) return false;
    std::string left = EnrollmentText(a);
    std::string right = EnrollmentText(b);
    const bool same = left == right;
    // The texts are encoded from states that hold secrets, so they are wiped before the result is
    // returned.
    WipeText(left);
    WipeText(right);
    return same;
}

std::int32_t OutcomeCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::Accepted: return kReplyOk;
        case Outcome::Refused: return kReplyNoPermission;
        case Outcome::Invalid: return kReplyDataError;
        case Outcome::StorageFailed: return kReplyIoError;
        case Outcome::Unavailable: break;
    }
    // Unavailable ends here, as would a value outside the enumeration: both count as a temporary
    // failure.
    return kReplyTemporaryFailure;
}

}  // namespace

// Builds a fresh enrollment state, stores it and then runs the exchange through Retry. Because it
// is stored first, a later "retry" can continue with the same installation id and host token if
// the account server is not reached now.
Reply Controller::Enrol(const Record& stored, std::string_view code, bool recover) {
    if (platform_.empty()) return ResultLocked(kReplyConfiguration, "backend_contract_unconfirmed");
    if (!enrollment::ValidSecret(code)) return ResultLocked(kReplyUsage);
    const bool blocked = EffectiveBlock(&stored);
    const auto& old = stored.enrollment;
    // A recovery needs an enrollment and a block to lift; a plain enrolment needs a machine
    // without a block. Otherwise the answer is 77.
    if (recover ? (!old || !blocked) : blocked) return ResultLocked(kReplyNoPermission);
    if (old && !enrollment::NeedsFreshEnrollment(*old, recover)) {
        // The same code sent again continues the stored enrollment instead of starting a second
        // one; a different code is refused.
        if (enrollment::CodeHash(code) == old->deploymentCodeHash) return Retry(stored, stored, nullptr);
        return ResultLocked(kReplyNoPermission, "already_bound_or_pending");
    }

    WipedState fresh;
    auto& state = fresh.state;
    state.installationId = Random();
    state.remoteId = RemoteId(stored.key);
    state.identityFingerprint = Fingerprint(stored.key);
    state.hostToken = Random();
    state.deploymentCode = code;
    state.deploymentCodeHash = enrollment::CodeHash(code);
    state.restoreAccessPending = recover;
    if (state.installationId.empty() || state.hostToken.empty()) return ResultLocked(kReplyIoError);

    Record record = stored;
    if (recover) {
        // The fresh state starts without a device id. If the old one was "d1", the first recovery
        // stores "d1" as recoveryDeviceId, and a second attempt, finding deviceId empty, takes it
        // from there. The company id follows the same rule.
        state.recoveryDeviceId = old->deviceId.empty() ? old->recoveryDeviceId : old->deviceId;
        state.recoveryCompanyId = old->companyId.empty() ? old->recoveryCompanyId : old->companyId;
        if (state.recoveryDeviceId.empty()) return ResultLocked(kReplyNoPermission);
        // The machine stays blocked during a recovery, by the marker and the record alike, until
        // CompleteRecovery lifts both.
        record.blocked = true;
        if (!store_->SetBlocked(true)) return ResultLocked(kReplyIoError);
    }
    record.enrollment = state;
    if (!store_->Write(record)) return ResultLocked(kReplyIoError);
    // The record just written is now the stored form, so it serves as both the comparison base and
    // the starting point.
    return Retry(record, record, nullptr);
}

// Repeats a first enrolment that the server rejected with 422, to learn its validation details. It
// is allowed only while no other block holds: the record's flag, the flag of this run and the
// marker must all be clear.
Reply Controller::Diagnose(const Record& stored) {
    if (platform_.empty()) return ResultLocked(kReplyConfiguration, "backend_contract_unconfirmed");
    const auto& state = stored.enrollment;
    const bool initialRejection = state && state->deviceId.empty() && state->blocked &&
                                  state->rejectionHttpStatus == 422 && !state->restoreAccessPending;
    if (!initialRejection || stored.blocked || accessBlocked_ || store_->Blocked()) {
        return ResultLocked(kReplyNoPermission, "diagnostic_requires_initial_422");
    }
    // The rejection is cleared only in this copy. The stored record keeps it unless the exchange
    // saves a new state.
    Record record = stored;
    record.enrollment->blocked = false;
    record.enrollment->rejectionHttpStatus = 0;
    record.enrollment->rejectionDetails = {};
    std::string details;
    // Both forms are passed because the store still holds `stored`. Compared with the cleared
    // copy, the stored record would look changed and the save would be refused.
    Reply reply = Retry(stored, record, &details);
    if (StartsWithError(reply.body)) return reply;  // the status could not be read
    // Each insertion goes to the front, so with both members present "error" comes before
    // "server_validation".
    if (!details.empty()) InsertFirstMember(reply.body, "\"server_validation\":" + details);
    if (reply.code == kReplyTemporaryFailure) {
        InsertFirstMember(reply.body, R"("error":"diagnostic_network_unavailable")");
    } else if (reply.code == kReplyDataError) {
        InsertFirstMember(reply.body, R"("error":"diagnostic_invalid_response")");
    }
    return reply;
}

Reply Controller::Retry(const Record& stored, const Record& record, std::string* details) {
    // Without an enrollment there is nothing to send, and the reply is 0.
    if (!record.enrollment) return ResultLocked(kReplyOk);
    if (platform_.empty()) return ResultLocked(kReplyConfiguration, "backend_contract_unconfirmed");
    const bool recovering = record.enrollment->restoreAccessPending;
    // Worked out while the mutex is still held. One missing condition is enough to report the
    // service as not ready, so a recovery, whose record is blocked, reports false.
    const bool serviceReady = WorkerReady() && record.background && !record.verifier.empty() && !record.blocked &&
                              !accessBlocked_ && store_->Ready() && !store_->Blocked();
    const enrollment::Facts facts{.name = HostName(),
                                  .version = std::string(kReportedVersion),
                                  .unattendedConfigured = !record.verifier.empty(),
                                  .serviceReady = serviceReady,
                                  .platform = platform_};

    // Kept apart from `state`, which the exchange may change while it runs, so that the diagnostic
    // summary is made from the state as it was at the start.
    const WipedState before{*record.enrollment};
    WipedState state{*record.enrollment};
    Record snapshot = stored;
    const enrollment::Transport transport = [&](bool enrol, const std::string& token, const std::string& body) {
        enrollment::Response response = transport_(enrol, token, body);
        // Only Diagnose passes `details`. A 422 fills it with a summary, a 200 leaves it as it
        // was, and the response goes back to the exchange either way.
        if (details && response.status >= 400) {
            *details = enrollment::DiagnosticSummary(response.body, before.state, facts);
        }
        return response;
    };
    const enrollment::Save save = [this, &snapshot](const enrollment::State& next) {
        return SaveIfUnchanged(snapshot, next);
    };
    Outcome outcome = Outcome::Unavailable;
    {
        // The exchange must run without the mutex because its save callback takes it in
        // SaveIfUnchanged. The end of this block takes it back before the store is used below.
        Unlocked unlocked(mutex_);
        outcome = seams_.exchange(state.state, facts, transport, save);
    }

    // Applies the block even if the exchange could not save its state. The marker is set in any
    // case, but the record is touched only if its key and enrollment still match the snapshot.
    if (enrollment::BlocksAccess(state.state)) {
        store_->SetBlocked(true);
        std::optional<Record> current;
        if (store_->Read(current) && current && SameEnrollment(*current, snapshot)) {
            current->blocked = true;
            store_->Write(*current);
        }
    }
    // An accepted recovery counts as done only once the local block is lifted, so a storage
    // failure there turns the 0 into 74.
    const std::int32_t code =
        recovering && outcome == Outcome::Accepted ? CompleteRecovery(snapshot) : OutcomeCode(outcome);
    return ResultLocked(code);
}

// Called by the exchange while the mutex is free. The new state goes into the record read here,
// not into the snapshot, so other settings changed in the meantime are kept.
bool Controller::SaveIfUnchanged(Record& snapshot, const enrollment::State& next) {
    MutexLock lock(mutex_);
    std::optional<Record> current;
    if (!store_->Read(current) || !current) return false;
    if (!SameEnrollment(*current, snapshot)) {
        common::Logger::GetCoreLogger()->warn(
            "[MACHINE] The account server's answer is not saved: the machine record changed meanwhile");
        return false;
    }
    // The flag and the marker are set before the record is written, so the block holds even if
    // that write fails.
    if (enrollment::BlocksAccess(next)) {
        accessBlocked_ = true;
        current->blocked = true;
        store_->SetBlocked(true);
    }
    current->enrollment = next;
    if (!store_->Write(*current)) return false;
    // Lets one exchange save more than once: after saving A over the original, the next save is
    // compared with A. Without this step it would take its own earlier save for a foreign change.
    snapshot = std::move(*current);
    return true;
}

std::int32_t Controller::CompleteRecovery(const Record& snapshot) {
    std::optional<Record> current;
    // Compared once more because the mutex was free between the exchange's last save and this
    // call.
    if (!store_->Read(current) || !current || !current->enrollment || !SameEnrollment(*current, snapshot)) {
        return kReplyIoError;
    }
    // The marker goes only once the record itself carries the block, so the machine is never unblocked
    // by a half-finished completion.
    current->blocked = true;
    if (!store_->Write(*current) || !store_->SetBlocked(false)) return kReplyIoError;
    auto& state = *current->enrollment;
    // EffectiveBlock counts a pending recovery as a block, so clearing `blocked` alone would not
    // open access.
    state.restoreAccessPending = false;
    state.recoveryDeviceId.clear();
    state.recoveryCompanyId.clear();
    current->blocked = false;
    if (!store_->Write(*current)) {
        // Puts the marker back, so that a failed last write ends in a block and not in a
        // half-opened machine.
        store_->SetBlocked(true);
        return kReplyIoError;
    }
    // Cleared last: until the unblocked record is stored, this flag keeps EffectiveBlock true
    // wherever it was set in this run.
    accessBlocked_ = false;
    return kReplyOk;
}

}  // namespace vorlyn::machine
