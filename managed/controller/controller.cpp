/*
 * Runs the control-socket actions against the machine record and answers with a code and the
 * current status JSON. Execute takes the mutex and turns exceptions into usage replies;
 * ExecuteLocked reads the stored record afresh and hands it to the action's method. Methods named
 * with Locked, and the action methods, expect the mutex to be held, so they build replies with
 * ResultLocked, not Result. Worker readiness stands apart: it is an atomic deadline that needs no
 * mutex.
 */
#include "managed/controller/controller.h"

#include <chrono>
#include <exception>
#include <utility>

#include "foundation/logger.h"
#include "managed/control/quote.h"
#include "managed/control/reply_codes.h"
#include "managed/controller/status_json.h"
#include "managed/enrollment/state.h"

namespace vorlyn::machine {
namespace {

// The steady clock, so that setting the wall clock neither lengthens nor cuts short a readiness
// report.
std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The store is kept by pointer and must outlive the controller.
Controller::Controller(Store& store, std::string platform, enrollment::Transport transport, bool contractConfirmed,
                       ControllerSeams seams)
    : store_(&store),
      platform_(std::move(platform)),
      transport_(std::move(transport)),
      contractConfirmed_(contractConfirmed),
      seams_{seams.steadyMilliseconds ? std::move(seams.steadyMilliseconds) : SteadyMilliseconds,
             seams.exchange ? std::move(seams.exchange) : enrollment::Exchange} {}

void Controller::ReportWorkerReadiness(bool ready) {
    workerReadyUntil_.store(ready ? seams_.steadyMilliseconds() + kWorkerReadyMilliseconds : 0);
}

// A report at 10000 holds until 16000: at 15999 the worker is ready, at 16000 no longer. A report
// of false stores 0 and ends the readiness at once.
bool Controller::WorkerReady() const {
    return workerReadyUntil_.load() > seams_.steadyMilliseconds();
}

// One source is enough for a block: the flag of this run, the marker, the record's own flag, or
// its enrollment, which also counts while a recovery is unfinished. The first two block even
// without a record.
bool Controller::EffectiveBlock(const Record* stored) {
    if (accessBlocked_ || store_->Blocked()) return true;  // a store that is not ready reads as blocked
    if (!stored) return false;
    if (stored->blocked) return true;
    const auto& state = stored->enrollment;
    return state && (enrollment::BlocksAccess(*state) || state->restoreAccessPending);
}

std::optional<Record> Controller::Credentials() {
    MutexLock lock(mutex_);
    std::optional<Record> stored;
    if (!store_->Read(stored) || !stored) return std::nullopt;
    // Set on the returned copy only; the stored record is not changed. A failed read and a missing
    // record look the same to the caller.
    if (EffectiveBlock(&*stored)) stored->blocked = true;
    return stored;
}

bool Controller::WantsIdleSleepPrevention() {
    const auto record = Credentials();
    // Credentials has already folded the effective block into `blocked`, so the marker alone is
    // enough to make this false.
    return record && record->keepAwake && record->background && !record->blocked && record->terms == kTerms &&
           !record->verifier.empty();
}

Reply Controller::Status() {
    MutexLock lock(mutex_);
    return StatusLocked();
}

Reply Controller::StatusLocked() {
    std::optional<Record> stored;
    if (!store_->Read(stored)) return Reply(kReplyIoError, kStorageUnavailableBody);
    const bool blocked = EffectiveBlock(stored ? &*stored : nullptr);
    // A block outranks everything else and gives 77. Without an enrollment the code stays 78; an
    // enrollment with no device id yet gives 75; with a device id it is 0 if the platform is known
    // and 78 if not.
    std::int32_t code = kReplyConfiguration;
    if (blocked) {
        code = kReplyNoPermission;
    } else if (stored && stored->enrollment) {
        if (stored->enrollment->deviceId.empty()) {
            code = kReplyTemporaryFailure;
        } else if (!platform_.empty()) {
            code = kReplyOk;
        }
    }
    return Reply(code, StatusJson(stored, {.platformKnown = !platform_.empty(),
                                           .contractConfirmed = contractConfirmed_,
                                           .accessBlocked = blocked}));
}

Reply Controller::Result(std::int32_t code, std::string_view error) {
    MutexLock lock(mutex_);
    return ResultLocked(code, error);
}

Reply Controller::ResultLocked(std::int32_t code, std::string_view error) {
    // The status is read anew here. Callers that write in the argument list have finished the
    // write by now, so the body shows its result.
    Reply reply = StatusLocked();
    reply.code = code;
    if (error.empty()) return reply;
    if (StartsWithError(reply.body)) {
        // The status could not be read: the action's own reason replaces the storage one rather than
        // making a second "error" member.
        reply.body = "{\"error\":" + Quote(error) + "}";
    } else {
        // With the error "x", a body {"a":1} becomes {"error":"x","a":1}.
        InsertFirstMember(reply.body, "\"error\":" + Quote(error));
    }
    return reply;
}

Reply Controller::Execute(std::string_view action, std::string_view input) {
    MutexLock lock(mutex_);
    // The lock is taken outside the try, so the mutex is still held when the usage reply is built
    // after an exception.
    try {
        return ExecuteLocked(action, input);
    } catch (const std::exception& e) {
        common::Logger::GetCoreLogger()->warn("[MACHINE] Action \"{}\" refused its input: {}", action, e.what());
    } catch (...) {
        common::Logger::GetCoreLogger()->warn("[MACHINE] Action \"{}\" refused its input", action);
    }
    return ResultLocked(kReplyUsage);
}

Reply Controller::ExecuteLocked(std::string_view action, std::string_view input) {
    // Answered before the read below, because StatusLocked reads the store itself and has its own
    // reply for a failure.
    if (action == "status" || action == "health") return StatusLocked();
    std::optional<Record> stored;
    if (!store_->Read(stored)) return ResultLocked(kReplyIoError);
    if (action == "migrate") return Migrate(stored, input);
    if (action == "configure") return Configure(stored, input);
    // The actions below need a record. Without one, an unknown action also gets 78 here, not the
    // 64 at the end.
    if (!stored) return ResultLocked(kReplyConfiguration, "configure_or_migrate_first");
    if (action == "retry") return Retry(*stored, *stored, nullptr);
    if (action == "disable") {
        // Only `background` changes; key, password and enrollment stay as stored.
        Record record = *stored;
        record.background = false;
        return ResultLocked(store_->Write(record) ? kReplyOk : kReplyIoError);
    }
    if (action == "enrol") return Enrol(*stored, input, false);
    if (action == "recover") return Enrol(*stored, input, true);
    if (action == "diagnose-enrolment") return Diagnose(*stored);
    if (action == "set-password") return SetPassword(*stored, input);
    if (action == "remove-password") return RemovePassword(*stored, input);
    return ResultLocked(kReplyUsage);
}

}  // namespace vorlyn::machine
