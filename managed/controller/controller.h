#pragma once

// The service's logic over the machine record: the control-socket actions that change or report the
// machine-wide configuration, the enrollment exchange through an injected transport, and the access block
// kept consistent between the record, the marker and the enrollment.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "managed/control/envelope.h"
#include "managed/enrollment/exchange.h"
#include "managed/machine/password_rule.h"
#include "managed/machine/record.h"
#include "managed/machine/store.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace vorlyn::machine {

// The version the machine reports to the account server.
inline constexpr std::string_view kReportedVersion = "2.50.58";
// How long one report of the per-user host's readiness holds.
inline constexpr std::int64_t kWorkerReadyMilliseconds = 6000;

// What a test replaces; an empty member means the real one.
struct ControllerSeams {
    // Milliseconds of the steady clock.
    std::function<std::int64_t()> steadyMilliseconds;
    // One enrolment or heartbeat (enrollment::Exchange).
    std::function<enrollment::Outcome(enrollment::State&, const enrollment::Facts&, const enrollment::Transport&,
                                      const enrollment::Save&)>
        exchange;
};

class Controller {
public:
    Controller(Store& store, std::string platform, enrollment::Transport transport, bool contractConfirmed,
               ControllerSeams seams = {});

    // A report of the per-user host's readiness holds for 6 seconds unless renewed. No lock.
    void ReportWorkerReadiness(bool ready);
    // The stored record with `blocked` set when the effective access block holds; nothing without one.
    std::optional<Record> Credentials() VORLYN_EXCLUDES(mutex_);
    // Keep-awake and background on, not blocked, current terms, a password set.
    bool WantsIdleSleepPrevention() VORLYN_EXCLUDES(mutex_);
    Reply Status() VORLYN_EXCLUDES(mutex_);
    // Status with its code replaced and, when `error` is not empty, an "error" member in front.
    Reply Result(std::int32_t code, std::string_view error = {}) VORLYN_EXCLUDES(mutex_);
    // Holds the mutex except while an enrollment exchange waits for the account server.
    Reply Execute(std::string_view action, std::string_view input) VORLYN_EXCLUDES(mutex_);

private:
    bool EffectiveBlock(const Record* stored) VORLYN_REQUIRES(mutex_);
    bool WorkerReady() const;
    Reply StatusLocked() VORLYN_REQUIRES(mutex_);
    Reply ResultLocked(std::int32_t code, std::string_view error = {}) VORLYN_REQUIRES(mutex_);
    Reply ExecuteLocked(std::string_view action, std::string_view input) VORLYN_REQUIRES(mutex_);

    Reply Migrate(const std::optional<Record>& stored, std::string_view input) VORLYN_REQUIRES(mutex_);
    Reply Configure(const std::optional<Record>& stored, std::string_view input) VORLYN_REQUIRES(mutex_);
    Reply Enrol(const Record& stored, std::string_view code, bool recover) VORLYN_REQUIRES(mutex_);
    Reply Diagnose(const Record& stored) VORLYN_REQUIRES(mutex_);
    Reply SetPassword(const Record& stored, std::string_view password) VORLYN_REQUIRES(mutex_);
    Reply RemovePassword(const Record& stored, std::string_view input) VORLYN_REQUIRES(mutex_);

    // One enrollment round trip for `record`, whose stored form was `stored`. The mutex is given back while
    // the exchange runs; what the exchange saves is written only over an unchanged stored record.
    Reply Retry(const Record& stored, const Record& record, std::string* details) VORLYN_REQUIRES(mutex_);
    // Writes `state` into the stored record when that is still `snapshot`, which then becomes the new one.
    bool SaveIfUnchanged(Record& snapshot, const enrollment::State& state) VORLYN_EXCLUDES(mutex_);
    // Clears the recovery of the stored record, which must still be `snapshot`. A reply code.
    std::int32_t CompleteRecovery(const Record& snapshot) VORLYN_REQUIRES(mutex_);

    Mutex mutex_;
    Store* const store_ VORLYN_PT_GUARDED_BY(mutex_);
    const std::string platform_;
    const enrollment::Transport transport_;
    const bool contractConfirmed_;
    const ControllerSeams seams_;
    // Set while the account server has blocked this machine in this run; cleared by a completed recovery.
    bool accessBlocked_ VORLYN_GUARDED_BY(mutex_) = false;
    // Until when (steady milliseconds) the per-user host counts as ready; 0 when not ready.
    std::atomic<std::int64_t> workerReadyUntil_{0};
};

}  // namespace vorlyn::machine
