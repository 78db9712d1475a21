/*
 * Drives a video encoder backend from a detached thread and passes frames, finished units and
 * settings through one shared State. Start takes a budget unit, launches RunWorker and waits for
 * the open; RunLoop then repeats a round of taking the waiting frame, applying rates, encoding,
 * flushing if asked, and draining finished units into the queue. The caller's side talks to the
 * worker through the mutex, one condition variable and a few atomics. Both sides hold State by
 * shared pointer, so a worker stuck in a call can outlive the encoder object. Start must succeed
 * first: without a State, Submit and Flush do nothing and Pop returns false.
 */
#include "host/capture/video/async_video_encoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace vorlyn {

namespace {

// Nothing signals the worker when the backend finishes a unit, so after a busy round it looks
// again this soon.
constexpr auto kIdleWait = std::chrono::milliseconds(5);
// With nothing encoded or collected in the last round, the worker looks for late units this seldom.
constexpr auto kRestWait = std::chrono::milliseconds(250);

std::int64_t NowMs() {
    return platform::SteadyNanoseconds() / 1'000'000;
}

}  // namespace

// A failed exchange reloads current, so the limit is tested again before each retry. With limit 3
// and two units in use, two racing threads cannot both win: the loser sees 3 and gets false.
bool MacVideoWorkerBudget::TryAcquire() {
    std::uint32_t current = inUse.load();
    do {
        if (current >= limit) return false;
    } while (!inUse.compare_exchange_weak(current, current + 1));
    return true;
}

// Must be called once for each successful TryAcquire. The count is unsigned and unchecked here, so
// a surplus call at 0 would wrap to the maximum and block later workers.
void MacVideoWorkerBudget::Release() {
    inUse.fetch_sub(1);
}

// Made on first use and never destroyed: abandoned workers may return their unit while the process exits.
const std::shared_ptr<MacVideoWorkerBudget>& HardwareVideoWorkerBudget() {
    static const auto* budget = new std::shared_ptr<MacVideoWorkerBudget>(std::make_shared<MacVideoWorkerBudget>(3));
    return *budget;
}

const std::shared_ptr<MacVideoWorkerBudget>& SoftwareVideoWorkerBudget() {
    static const auto* budget = new std::shared_ptr<MacVideoWorkerBudget>(std::make_shared<MacVideoWorkerBudget>(2));
    return *budget;
}

// Shared by the caller and one worker. Plain fields that change are guarded by the mutex. The stop
// and failure flags are only ever raised; a new Start gets a fresh State instead of clearing them.
struct MacAsyncVideoEncoder::State {
    State(std::int64_t timeoutMs, const MacVideoOpen& open, std::shared_ptr<MacVideoWorkerBudget> workerBudget)
        : fps(open.fps), bitrateBps(open.bitrateBps), callTimeoutMs(timeoutMs), budget(std::move(workerBudget)) {}

    std::mutex mutex;
    std::condition_variable wake;

    std::optional<MacVideoInput> pendingInput;
    std::deque<MacVideoOutput> outputs;

    // Atomics: the caller judges a worker stuck inside a call without taking the mutex.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> failed{false};
    // Written by the caller in Failed and read by the worker when it asks the backend about its
    // health.
    std::atomic<bool> admission{true};
    std::atomic<bool> callTimedOut{false};
    std::atomic<std::int64_t> callStartedAtMs{0};  // 0 while no backend call runs

    bool opened = false;
    bool openDone = false;

    // Lost outputs: raised for the caller, and delta units are withheld until the next keyframe.
    bool dropFlag = false;
    bool awaitingKeyframe = false;

    // Forced-keyframe bookkeeping. A request is owed until a keyframe is armed on a frame, produced by the backend
    // for that frame, and popped by the caller.
    std::uint64_t requestedToken = 0;
    std::uint64_t satisfiedToken = 0;
    // The newest token at the moment the keyframe was armed. Requests that arrive later raise
    // requestedToken but not this one, so the keyframe in progress does not settle them.
    std::uint64_t servingToken = 0;
    // Identifies the forced frame: a keyframe with another timestamp does not settle the request.
    std::int64_t armedPts = 0;
    std::int64_t armedAtMs = 0;
    bool keyframeOwed = false;
    bool obligationArmed = false;
    bool obligationProduced = false;

    int verifiedMaxFrameDelay = -1;
    std::uint32_t fps;
    std::uint32_t bitrateBps;
    // Works like a ticket counter: each Flush takes the next number and waits until flushDone
    // reaches it, so one backend flush can serve several requests.
    std::uint64_t flushRequested = 0;
    std::uint64_t flushDone = 0;

    const std::int64_t callTimeoutMs;
    const std::shared_ptr<MacVideoWorkerBudget> budget;

    bool Ending() const { return stopRequested.load() || failed.load(); }

    // Called from both threads, since a worker hung in a call cannot judge itself. With a limit of
    // 2,000 ms, a start at 10,000 fails from 12,000 on. The flags are raised here, but the call
    // itself is not interrupted.
    void CheckCallTime(std::int64_t nowMs) {
        const std::int64_t started = callStartedAtMs.load();
        if (started != 0 && nowMs - started >= callTimeoutMs) {
            callTimedOut = true;
            failed = true;
        }
    }

    // Under the mutex: every queued and in-flight unit is gone, so the next frame must be a keyframe.
    void MarkOutputsLost() {
        outputs.clear();
        dropFlag = true;
        awaitingKeyframe = true;
        // The armed keyframe may have been among the units just cleared. Disarming it lets
        // DecideKeyframe force the very next frame instead of waiting for one that will not come.
        obligationProduced = false;
        obligationArmed = false;
        keyframeOwed = true;
    }

    // Under the mutex: whether the frame taken now must be forced to a keyframe.
    bool DecideKeyframe(std::int64_t pts, std::int64_t nowMs) {
        // An armed keyframe that has not come out in time is forced again. Armed at 1,000 with a
        // limit of 2,000, it is given up for a frame taken at 3,000. One already produced and
        // waiting in the queue stays armed.
        if (obligationArmed && !obligationProduced && nowMs - armedAtMs >= callTimeoutMs) obligationArmed = false;
        if (obligationArmed || !keyframeOwed) return false;
        obligationArmed = true;
        obligationProduced = false;
        armedPts = pts;
        armedAtMs = nowMs;
        servingToken = requestedToken;
        return true;
    }
};

namespace {

using State = MacAsyncVideoEncoder::State;

// Collects every finished unit from the backend into the shared queue; the number of units it found.
std::size_t Drain(State& state, MacVideoBackend& backend) {
    bool dropped = backend.Dropped();
    std::vector<MacVideoOutput> batch;
    MacVideoOutput output;
    while (backend.Pop(output)) {
        // The ninth unit discards the eight before it, and the drop flag then discards the rest of
        // the batch too. The returned count covers only the units after the last clear, which is
        // enough for RunLoop's test against 0.
        if (batch.size() >= MacAsyncVideoEncoder::kMaxOutputs) {
            batch.clear();
            dropped = true;
        }
        batch.push_back(std::move(output));
        output = {};
    }
    // Asked again because units may be lost during the pops; the call stands first so that it runs
    // even when dropped is already true.
    dropped = backend.Dropped() || dropped;

    const std::size_t found = batch.size();
    std::lock_guard lock(state.mutex);
    // Keeps units out of a queue that Stop may already have emptied.
    if (state.Ending()) return found;
    if (dropped) {
        state.MarkOutputsLost();
        return found;
    }
    for (MacVideoOutput& unit : batch) {
        // With eight units queued, a ninth delta unit costs all nine, and delta units are skipped
        // until a keyframe comes. A keyframe arriving here is queued alone.
        if (state.outputs.size() >= MacAsyncVideoEncoder::kMaxOutputs) state.MarkOutputsLost();
        if (state.awaitingKeyframe && !unit.keyframe) continue;
        // Cleared first, so that only the keyframe matched to the armed frame carries a token.
        unit.recoveryToken = 0;
        if (unit.keyframe) {
            state.awaitingKeyframe = false;
            if (state.obligationArmed && unit.pts == state.armedPts) {
                state.obligationProduced = true;
                unit.recoveryToken = state.servingToken;
            }
        }
        state.outputs.push_back(std::move(unit));
    }
    return found;
}

// The applied rates start as those given to Open, so Configure runs only after a real change.
void RunLoop(State& state, MacVideoBackend& backend, std::uint32_t appliedFps, std::uint32_t appliedBitrate) {
    bool busy = true;  // the last round encoded or collected something: late units may still come
    while (!state.Ending()) {
        std::optional<MacVideoInput> input;
        bool forceKeyframe = false;
        std::uint32_t fps = 0;
        std::uint32_t bitrate = 0;
        std::uint64_t flushWanted = 0;
        bool flush = false;
        {
            std::unique_lock lock(state.mutex);
            // The condition is checked before sleeping, so a request made while the worker was
            // busy is seen at once.
            state.wake.wait_for(lock, busy ? kIdleWait : kRestWait, [&] {
                return state.Ending() || state.pendingInput.has_value() || state.fps != appliedFps ||
                       state.bitrateBps != appliedBitrate || state.flushRequested > state.flushDone;
            });
            if (state.Ending()) break;
            if (state.pendingInput) {
                input = std::move(state.pendingInput);
                state.pendingInput.reset();
                forceKeyframe = state.DecideKeyframe(input->pts, NowMs());
            }
            fps = state.fps;
            bitrate = state.bitrateBps;
            // Taken as a snapshot: a flush requested after this point is not reported done until a
            // later round.
            flushWanted = state.flushRequested;
            flush = flushWanted > state.flushDone;
        }

        // One start time covers the whole round, so Configure, Encode, Flush and Drain share a
        // single limit. The checks between them stop the round before the next call once the limit
        // is passed.
        state.callStartedAtMs = NowMs();
        if (fps != appliedFps || bitrate != appliedBitrate) {
            backend.Configure(fps, bitrate);
            appliedFps = fps;
            appliedBitrate = bitrate;
        }
        state.CheckCallTime(NowMs());
        if (input && !state.Ending()) {
            // Replaces the caller's flag with the worker's decision. A request whose frame was
            // overwritten in the mailbox still counts, because Submit recorded it in State.
            input->forceKeyframe = forceKeyframe;
            backend.Encode(*input);
        }
        const bool encoded = input.has_value() || flush;
        input.reset();  // the frame goes back to its pool now, not at the next frame
        state.CheckCallTime(NowMs());
        // Follows Encode, so a frame taken in the same round is part of the flush.
        if (flush && !state.Ending()) backend.Flush();
        state.CheckCallTime(NowMs());
        if (state.Ending()) break;

        busy = Drain(state, backend) != 0 || encoded;
        if (backend.Failed(NowMs(), state.admission.load())) state.failed = true;
        state.CheckCallTime(NowMs());
        state.callStartedAtMs = 0;
        {
            std::lock_guard lock(state.mutex);
            // Published after Drain, so the flushed units that were accepted are already in the
            // queue when Flush returns.
            state.flushDone = std::max(state.flushDone, flushWanted);
        }
        state.wake.notify_all();
    }
    state.callStartedAtMs = 0;
}

// Takes its arguments by value because the thread is detached and may run after the encoder is
// gone. Exceptions are turned into the failed flag, since one leaving a thread function would end
// the process.
void RunWorker(std::shared_ptr<State> state, MacVideoOpen open, MacVideoBackendFactory factory) {
    std::unique_ptr<MacVideoBackend> backend;
    bool opened = false;
    int verifiedMaxFrameDelay = -1;
    try {
        state->callStartedAtMs = NowMs();
        backend = factory();
        opened = backend != nullptr && backend->Open(open, verifiedMaxFrameDelay);
        state->CheckCallTime(NowMs());
    } catch (...) {
        state->failed = true;
    }
    state->callStartedAtMs = 0;
    {
        std::lock_guard lock(state->mutex);
        // If Start has already given up, this stores false and the loop is skipped, even though
        // the backend did open.
        state->opened = opened && !state->Ending();
        state->verifiedMaxFrameDelay = verifiedMaxFrameDelay;
        state->openDone = true;
        opened = state->opened;
    }
    state->wake.notify_all();

    if (opened) {
        try {
            RunLoop(*state, *backend, open.fps, open.bitrateBps);
        } catch (...) {
            state->failed = true;
            state->callStartedAtMs = 0;
        }
    }
    backend.reset();  // the backend lives and dies on this thread
    {
        std::lock_guard lock(state->mutex);
        state->openDone = true;
    }
    state->wake.notify_all();
    // Comes after the backend is destroyed, so the budget limits live backends as well as threads.
    state->budget->Release();
}

}  // namespace

bool MacAsyncVideoEncoder::Start(const MacVideoOpen& open, MacVideoBackendFactory factory,
                                 std::shared_ptr<MacVideoWorkerBudget> budget, std::int64_t timeoutMs) {
    Stop();
    // The unit is taken last, so a missing factory does not use one up.
    if (!budget || !factory || !budget->TryAcquire()) return false;
    auto state = std::make_shared<State>(timeoutMs, open, budget);
    try {
        std::thread(RunWorker, state, open, std::move(factory)).detach();
    } catch (const std::system_error&) {
        // No thread exists to return the unit, so it is returned here. In all later failures
        // RunWorker does it.
        budget->Release();
        return false;
    }

    std::unique_lock lock(state->mutex);
    const bool done = state->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->openDone; });
    if (!done || !state->opened) {
        // Set while the mutex is still held, so a worker finishing its open late sees the stop
        // when it takes the mutex.
        state->stopRequested = true;
        state->failed = true;
        lock.unlock();
        state->wake.notify_all();
        return false;
    }
    lock.unlock();
    state_ = std::move(state);
    failureReported_ = false;
    lastRecoveryToken_ = 0;
    return true;
}

// Empties the shared State at once, because a hung worker may keep it alive for long. The frames
// move into locals declared outside the lock and are freed after it is released. The budget unit
// stays with the worker.
void MacAsyncVideoEncoder::Stop() {
    std::shared_ptr<State> state = std::move(state_);
    state_.reset();
    if (!state) return;
    state->stopRequested = true;
    std::optional<MacVideoInput> input;
    std::deque<MacVideoOutput> outputs;
    {
        std::lock_guard lock(state->mutex);
        input = std::move(state->pendingInput);
        state->pendingInput.reset();
        outputs.swap(state->outputs);
    }
    state->wake.notify_all();
}

void MacAsyncVideoEncoder::Submit(MacVideoInput input) {
    if (!state_ || state_->Ending()) return;
    State& state = *state_;
    std::optional<MacVideoInput> replaced;
    {
        std::lock_guard lock(state.mutex);
        if (input.forceKeyframe) {
            // Requests without a token of their own coalesce into the one still owed.
            const std::uint64_t token = input.recoveryToken != 0 ? input.recoveryToken
                                        : state.keyframeOwed     ? state.requestedToken
                                                                 : state.requestedToken + 1;
            state.requestedToken = std::max(token, state.requestedToken);
            if (state.requestedToken > state.satisfiedToken) state.keyframeOwed = true;
        }
        // The overwritten frame is released when the function ends, outside the mutex.
        replaced = std::exchange(state.pendingInput, std::move(input));
    }
    state.wake.notify_all();
}

bool MacAsyncVideoEncoder::Pop(MacVideoOutput& output) {
    if (!state_ || state_->Ending()) return false;
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    if (state.outputs.empty()) return false;
    output = std::move(state.outputs.front());
    state.outputs.pop_front();
    // A request is settled on delivery, not on encoding. If the keyframe served token 5 and 6 was
    // requested meanwhile, satisfiedToken becomes 5 and a keyframe is still owed.
    if (state.obligationArmed && state.obligationProduced && output.keyframe && output.pts == state.armedPts) {
        state.satisfiedToken = std::max(state.satisfiedToken, state.servingToken);
        state.obligationArmed = false;
        state.keyframeOwed = state.requestedToken > state.satisfiedToken;
    }
    lastRecoveryToken_ = output.recoveryToken;
    return true;
}

// A frame taken by the worker has left the mailbox and is counted through the running round
// instead, which adds 1 whatever the round is doing.
std::size_t MacAsyncVideoEncoder::Pending() const {
    if (!state_) return 0;
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    return (state.pendingInput ? 1 : 0) + (state.callStartedAtMs.load() != 0 ? 1 : 0) + state.outputs.size();
}

void MacAsyncVideoEncoder::Flush() {
    if (!state_ || state_->Ending()) return;
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    const std::uint64_t wanted = ++state.flushRequested;
    state.wake.notify_all();
    // Waiting releases the mutex, so the worker can go on. A stop or failure also ends the wait,
    // so returning does not prove that the flush happened.
    const bool done = state.wake.wait_for(lock, std::chrono::milliseconds(state.callTimeoutMs),
                                          [&] { return state.flushDone >= wanted || state.Ending(); });
    if (!done) {
        state.callTimedOut = true;
        state.failed = true;
    }
}

void MacAsyncVideoEncoder::SetRates(std::uint32_t fps, std::uint32_t bitrateBps) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->fps = fps;
        state_->bitrateBps = bitrateBps;
    }
    state_->wake.notify_all();
}

bool MacAsyncVideoEncoder::Failed(std::int64_t nowMs, bool admission) {
    if (!state_) return false;
    state_->admission = admission;
    state_->CheckCallTime(nowMs);
    return state_->failed.load();
}

bool MacAsyncVideoEncoder::CallTimedOut() const {
    return state_ && state_->callTimedOut.load();
}

// Reads the flag without judging a running call, so a hung call shows up here only after Failed or
// Flush has detected it.
bool MacAsyncVideoEncoder::TakeFailureReport() {
    if (!state_ || !state_->failed.load() || failureReported_) return false;
    failureReported_ = true;
    return true;
}

bool MacAsyncVideoEncoder::ConsumeDropFlag() {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->dropFlag, false);
}

int MacAsyncVideoEncoder::VerifiedMaxFrameDelay() const {
    if (!state_) return -1;
    std::lock_guard lock(state_->mutex);
    return state_->verifiedMaxFrameDelay;
}

}  // namespace vorlyn
