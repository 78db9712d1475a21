/*
 * Drives each recovery record as a small state machine: begin calls insert it in the shared map, a
 * repeating main-queue tick moves it through waiting, dialling and giving up, and
 * EndViewerRecovery erases it. A dial reports nothing back; the tick infers its result from the
 * connect card's phase and from the session list, where an accepted session to the same target
 * means success. Button presses enter the same Tick function as the timer, so both obey one set of
 * rules. Records are passed about as pointers and references into the map, so none may be used
 * once its record has been ended.
 */
#include "viewer/viewer_recovery.h"

#include <chrono>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "net/connect/dial_target.h"
#include "platform/main_queue.h"
#include "viewer/carried_password_host.h"
#include "viewer/recovery_ui.h"
#include "viewer/restart_credentials.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

// Deadlines are only checked on a tick, so a due dial can start about half a second late.
constexpr auto kTickInterval = std::chrono::milliseconds{500};

// Main thread only.
struct State {
    std::map<std::uint64_t, Recovery> recoveries;
    // True from the first post until a tick finds the map empty, so there is one chain of ticks
    // however many records exist.
    bool timerRunning = false;
    std::function<RecoveryClock::time_point()> clock;
    std::function<void(const std::string&)> dial;
};

State& TheState() {
    // Allocated once and never deleted, so a callback that runs during process exit still finds
    // valid state.
    static auto* state = new State();
    return *state;
}

const std::shared_ptr<spdlog::logger>& RecoveryLog() { return common::Logger::GetCoreLogger(); }

RecoveryClock::time_point Now() {
    const State& state = TheState();
    return state.clock ? state.clock() : RecoveryClock::now();
}

// The pointer survives insertions of other records, since map nodes do not move, but dangles once
// this id is erased.
Recovery* Find(std::uint64_t id) {
    auto& recoveries = TheState().recoveries;
    const auto found = recoveries.find(id);
    return found == recoveries.end() ? nullptr : &found->second;
}

int ConnectPhaseNow() {
    const RecoveryUi* ui = InstalledRecoveryUi();
    return ui != nullptr ? ui->ConnectPhaseNow() : 0;
}

int FailedStep() {
    const RecoveryUi* ui = InstalledRecoveryUi();
    return ui != nullptr ? ui->FailedStep() : 0;
}

void Dial(const std::string& target) {
    // An installed dialer runs synchronously on the calling thread, unlike the default one.
    if (const auto& dial = TheState().dial) {
        dial(target);
        return;
    }
    try {
        // The target is captured by value because the detached thread may outlive the record it
        // came from.
        std::thread([target] { DialTarget(target); }).detach();
    } catch (const std::system_error& error) {
        RecoveryLog()->warn("[RECONNECT] No thread for the reconnect dial to {} ({}).", target, error.what());
    }
}

// Rebuilds the whole overlay from the record, so every change of state that should show must be
// followed by a call. With restartClock the elapsed time shown starts again from now; otherwise it
// runs on across attempts.
void Refresh(std::uint64_t id, Recovery& record, bool restartClock) {
    RecoveryUi* ui = InstalledRecoveryUi();
    if (ui == nullptr) return;
    const auto now = Now();
    if (restartClock) record.overlayClock = now;
    const RecoveryOverlayTexts texts = DescribeRecovery(record, now, FailedStep());
    RecoveryOverlayContent content;
    content.title = texts.title;
    content.detail = texts.detail;
    content.elapsedFrom = record.overlayClock;
    content.busy = texts.busy;
    // The button captures the id, not the record: a press that arrives after the recovery has
    // ended finds nothing and is ignored.
    if (!texts.primary.empty()) content.primary = {texts.primary, [id] { PressRecoveryButton(id, 0); }};
    if (!texts.secondary.empty()) content.secondary = {texts.secondary, [id] { PressRecoveryButton(id, 1); }};
    ui->ShowOverlay(id, content);
}

void TimerFired();

void EnsureTimer() {
    State& state = TheState();
    if (state.timerRunning) return;
    state.timerRunning = true;
    platform::MainQueue::Instance().PostAfter(kTickInterval, TimerFired);
}

void TimerFired() {
    State& state = TheState();
    // Clearing the flag before stopping lets the next EnsureTimer start a new chain; left set,
    // later recoveries would never tick.
    if (state.recoveries.empty()) {
        state.timerRunning = false;
        return;
    }
    TickViewerRecoveries();
    platform::MainQueue::Instance().PostAfter(kTickInterval, TimerFired);
}

void StartAttempt(std::uint64_t id, Recovery& record) {
    // The connect card is shared by all dials, so a busy card postpones this one. Nothing has been
    // counted or changed yet, and a record that is still due tries again on the next tick.
    if (ConnectCardBusy(ConnectPhaseNow())) return;
    if (RecoveryUi* ui = InstalledRecoveryUi()) {
        ui->SetConnectCard(static_cast<int>(ConnectPhase::kSearchingLan), record.target, "");
    }
    ++record.attempts;
    record.attemptInFlight = true;
    RecoveryLog()->info("[RECONNECT] Session {}: reconnect attempt {} to {}.", id, record.attempts, record.target);
    // A restart wait carries its credential only while the store still lists a recent one for the
    // target; after that the dial goes out without a password.
    if (record.restart && !record.password.Empty() && RestartCredentials().Recent(record.target).empty()) {
        record.password.Clear();
    }
    if (!record.password.Empty()) ExpectHostForCarriedPassword(record.target, record.hostFingerprint);
    // Set before Dial, whose thread may start at once. An empty password is passed on too.
    SetNextDialPassword(record.password.Text());
    SetNextDialPasswordTyped(false);
    Dial(record.target);
    Refresh(id, record, false);
}

// The record stays in the map with its overlay up: Tick stops retrying it, and the primary button
// can start a new series.
void GiveUp(std::uint64_t id, Recovery& record, const char* why) {
    record.gaveUp = true;
    RecoveryLog()->info("[RECONNECT] Session {}: giving up ({}).", id, why);
    if (RecoveryUi* ui = InstalledRecoveryUi()) {
        ui->SetConnectCard(0, {}, {});
        ui->Relayout();
    }
    Refresh(id, record, false);
}

// A session to the same target, other than the lost one, that the host has accepted and that is still connected.
bool Reconnected(std::uint64_t id, const Recovery& record) {
    for (const auto& session : ViewerSessionsSnapshot()) {
        if (session->id != id && session->dialTarget == record.target && session->socket.load() >= 0 &&
            session->accepted.load()) {
            return true;
        }
    }
    return false;
}

// A session that has already left the registry counts as closed.
bool OldLinkOpen(std::uint64_t id) {
    const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
    return session && session->socket.load() >= 0;
}

// restartPhase is 0 while the PC is still going down, 1 while waiting for it, 2 once a dial is
// tried and 3 after giving up. Phase 3 is final here, yet the record remains until the user
// dismisses it or Tick sees a new session to the target.
void RestartTick(std::uint64_t id, Recovery& record, RecoveryClock::time_point now) {
    if (record.restartPhase == 3) return;
    if (now - record.startedAt > kRestartLimit) {
        RecoveryLog()->warn("[RESTART] Gave up waiting for the restarted PC.");
        AppendLog(L"[!] The remote PC did not come back in time. Connect to it again when it is on.");
        record.restartPhase = 3;
        Refresh(id, record, false);
        return;
    }
    const bool open = OldLinkOpen(id);
    // A link that has not dropped by kRestartDownAfter moves the phase on as well, but dialling
    // below still requires it to be closed.
    if (record.restartPhase == 0 && (!open || now - record.startedAt >= kRestartDownAfter)) record.restartPhase = 1;
    if (record.attemptInFlight) {
        if (ConnectCardBusy(ConnectPhaseNow())) return;
        // Tick has already looked for a new session, so an idle card here means the attempt
        // failed. The retry wait counts from this tick, not from the start of the dial.
        record.attemptInFlight = false;
        record.restartPhase = 1;
        record.nextAttemptAt = now + kRestartRetry;
    }
    if (now - record.startedAt >= kRestartFirstAttempt && !open && now >= record.nextAttemptAt) {
        record.restartPhase = 2;
        RecoveryLog()->info("[RESTART] Trying the restarted PC (attempt {}).", record.attempts + 1);
        StartAttempt(id, record);
        return;
    }
    Refresh(id, record, false);
}

void Tick(std::uint64_t id) {
    Recovery* record = Find(id);
    if (record == nullptr) return;
    const auto now = Now();
    // Checked before the mode and gaveUp, so a session the user opens by hand after retries have
    // stopped also closes the old tab. At least one attempt is required, so a second session that
    // was already open to the same target does not end the recovery before it has dialled.
    if (record->attempts >= 1 && Reconnected(id, *record)) {
        RecoveryLog()->info("[RECONNECT] Session {}: reconnected - closing the old tab.", id);
        EndViewerRecovery(id);
        return;
    }
    if (record->restart) {
        RestartTick(id, *record, now);
        return;
    }
    if (!record->autoRetry || record->gaveUp) return;
    if (!record->attemptInFlight) {
        // The limit is tested only when a dial is due, so a wait in progress runs out before the
        // series gives up.
        if (now >= record->nextAttemptAt && now - record->startedAt >= kRecoveryLimit) {
            GiveUp(id, *record, "time limit");
        } else if (now >= record->nextAttemptAt) {
            StartAttempt(id, *record);
        } else {
            Refresh(id, *record, false);
        }
        return;
    }
    const int phase = ConnectPhaseNow();
    if (ConnectCardBusy(phase)) return;
    record->attemptInFlight = false;
    // Repeating the same dial cannot supply a password or an approval, so this failure ends the
    // series at once instead of using up the time limit.
    if (phase == static_cast<int>(ConnectPhase::kFailed) && FailedStep() == kAuthorisingStep) {
        GiveUp(id, *record, "the remote PC wants a password or approval");
        return;
    }
    if (now - record->startedAt >= kRecoveryLimit) {
        GiveUp(id, *record, "time limit");
        return;
    }
    // attempts already includes the dial that just failed. With the waits of 1 s and 3 s, a link
    // lost at 0 s is first dialled at about 1 s; if that failure is noticed at 4 s, the next dial
    // is due at 7 s.
    record->nextAttemptAt = now + RetryDelay(record->attempts);
    if (now >= record->nextAttemptAt) {
        StartAttempt(id, *record);
    } else {
        Refresh(id, *record, false);
    }
}

// Makes the first dial due at once; a caller that wants a delay overwrites nextAttemptAt
// afterwards.
void StartSeries(Recovery& record, RecoveryClock::time_point now) {
    record.autoRetry = true;
    record.gaveUp = false;
    record.attempts = 0;
    record.attemptInFlight = false;
    record.startedAt = now;
    record.nextAttemptAt = now;
}

// The session cannot be recovered: it leaves the registry and its tab goes.
void DropSession(std::uint64_t id) {
    if (const std::shared_ptr<ViewerSession> session = ViewerSessionById(id)) {
        RemoveViewerSession(session.get());
    }
    if (RecoveryUi* ui = InstalledRecoveryUi()) ui->DetachCanvas(id);
}

}  // namespace

void BeginViewerRecovery(std::uint64_t id, std::uint32_t reason) {
    // An existing record wins. When a PC being restarted drops its link, the restart wait already
    // holds this id and carries on undisturbed.
    if (Find(id) != nullptr) return;
    const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
    if (!session) return;
    RecoveryUi* ui = InstalledRecoveryUi();
    if (ui == nullptr) {
        // Nobody could see or end the recovery: the session ends instead of staying registered.
        DropSession(id);
        return;
    }
    Recovery record;
    record.target = session->dialTarget.empty() ? session->label : session->dialTarget;
    record.password.Set(session->passwordInUse);
    record.hostFingerprint = session->peerFingerprint;
    record.reason = reason;
    ui->EndConnectSplash(id);
    // The exchange consumes the request, so it can speed up one recovery only.
    const bool requested = session->reconnectRequested.exchange(false);
    Recovery& stored = TheState().recoveries.emplace(id, std::move(record)).first->second;
    RecoveryLog()->info("[RECONNECT] Session {} {} - {}.", id,
                        reason == 0 ? "lost its connection" : "was ended by the remote PC",
                        reason == 0 ? "reconnecting by itself" : "waiting for the user");
    if (reason == 0) {
        const auto now = Now();
        StartSeries(stored, now);
        // Even a requested reconnect dials on the next tick, not inside this call.
        stored.nextAttemptAt = requested ? now : now + RetryDelay(0);
    }
    Refresh(id, stored, true);
    ui->Relayout();
    EnsureTimer();
}

void EndViewerRecovery(std::uint64_t id) {
    auto& recoveries = TheState().recoveries;
    const auto found = recoveries.find(id);
    if (found == recoveries.end()) return;
    // Erased first, so anything the steps below trigger for this id finds no record and a second
    // call returns early. A caller's record pointer is invalid from here on.
    recoveries.erase(found);
    const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
    // The socket can still be open when a restart wait is ended before the PC went down.
    if (session && session->socket.load() >= 0) session->Close();
    RecoveryUi* ui = InstalledRecoveryUi();
    if (ui != nullptr) ui->RemoveOverlay(id);
    if (session) RemoveViewerSession(session.get());
    if (ui != nullptr) ui->DetachCanvas(id);
}

bool ViewerRecoveryActive(std::uint64_t id) { return Find(id) != nullptr; }

void PressRecoveryButton(std::uint64_t id, int button) {
    Recovery* record = Find(id);
    if (record == nullptr) return;
    if (record->restart) {
        if (button != 1) return;
        RecoveryLog()->info("[RESTART] The user stopped waiting for the restarted PC.");
        AppendLog(L"[*] Stopped waiting for the remote PC. Connect to it again when it is on.");
        EndViewerRecovery(id);
        return;
    }
    if (button == 1) {
        EndViewerRecovery(id);
        return;
    }
    if (record->autoRetry && !record->gaveUp) {
        // Brings a waiting dial forward to now; a dial already in flight is left to finish. Past
        // the time limit, the Tick below gives up instead of dialling.
        if (!record->attemptInFlight) record->nextAttemptAt = Now();
        Tick(id);
        return;
    }
    // Must precede StartSeries, which clears gaveUp. The stored password did not get past
    // authorisation, so the new series does not present it again.
    if (record->gaveUp && FailedStep() == kAuthorisingStep) record->password.Clear();
    StartSeries(*record, Now());
    Refresh(id, *record, true);
    Tick(id);
}

void BeginRestartWait(std::uint64_t id, const std::string& target, const SecretText& credential) {
    RecoveryUi* ui = InstalledRecoveryUi();
    if (ui == nullptr || Find(id) != nullptr) return;
    const std::shared_ptr<ViewerSession> session = ViewerSessionById(id);
    if (!session) return;
    Recovery record;
    record.target = target;
    record.password = credential;
    record.hostFingerprint = session->peerFingerprint;
    record.restart = true;
    StartSeries(record, Now());
    Recovery& stored = TheState().recoveries.emplace(id, std::move(record)).first->second;
    Refresh(id, stored, true);
    ui->Relayout();
    EnsureTimer();
}

void TickViewerRecoveries() {
    std::vector<std::uint64_t> ids;
    // Tick may erase records, which would break iteration over the map itself, so the ids are
    // copied first.
    for (const auto& [id, record] : TheState().recoveries) ids.push_back(id);
    for (const std::uint64_t id : ids) Tick(id);
}

bool CopyViewerRecovery(std::uint64_t id, Recovery& out) {
    const Recovery* record = Find(id);
    if (record == nullptr) return false;
    out = *record;
    return true;
}

// Moves the deadlines only; the interval between ticks still comes from the main queue.
void SetRecoveryClock(std::function<RecoveryClock::time_point()> clock) { TheState().clock = std::move(clock); }
void SetRecoveryDialer(std::function<void(const std::string&)> dial) { TheState().dial = std::move(dial); }

}  // namespace vorlyn
