#pragma once

// Runs one encoder backend on a worker thread of its own. Frames go in through a one-slot mailbox (the newest
// wins), finished access units come out of a queue of at most eight, every backend call is watched against a
// time limit, and forced-keyframe requests are tracked by their recovery tokens until the keyframe really comes
// out. A worker that hangs inside a call is abandoned, never joined: it keeps its backend until the call returns.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/capture/video/native_video_encoder.h"
#include "host/capture/video/video_encoder_backend.h"

namespace vorlyn {

// A process-wide limit on live worker threads; a worker holds one unit from Start until its thread ends.
struct MacVideoWorkerBudget {
    explicit MacVideoWorkerBudget(std::uint32_t limitValue) : limit(limitValue) {}

    bool TryAcquire();
    void Release();

    const std::uint32_t limit;
    std::atomic<std::uint32_t> inUse{0};
};

// The two budgets every encoder shares: 3 hardware and 2 software workers.
const std::shared_ptr<MacVideoWorkerBudget>& HardwareVideoWorkerBudget();
const std::shared_ptr<MacVideoWorkerBudget>& SoftwareVideoWorkerBudget();

class MacAsyncVideoEncoder {
public:
    static constexpr std::size_t kMaxOutputs = 8;
    static constexpr std::int64_t kDefaultCallTimeoutMs = 2000;

    struct State;

    MacAsyncVideoEncoder() = default;
    ~MacAsyncVideoEncoder() { Stop(); }
    MacAsyncVideoEncoder(const MacAsyncVideoEncoder&) = delete;
    MacAsyncVideoEncoder& operator=(const MacAsyncVideoEncoder&) = delete;

    // Starts a worker that opens a backend from `factory` and waits up to `timeoutMs` for the open. `timeoutMs` is
    // also the limit of every later backend call and the time a forced keyframe may take to come out before it is
    // forced again. False when the budget is spent, the thread cannot start, or the open fails or times out.
    bool Start(const MacVideoOpen& open, MacVideoBackendFactory factory, std::shared_ptr<MacVideoWorkerBudget> budget,
               std::int64_t timeoutMs);
    // Abandons the worker: it ends by itself after the call it may be in.
    void Stop();

    void Submit(MacVideoInput input);
    bool Pop(MacVideoOutput& output);
    // Frames inside the worker: a waiting input, a running call and the queued outputs.
    std::size_t Pending() const;
    // Waits up to the call limit until the backend has been flushed; a missed deadline fails the worker.
    void Flush();

    // The wanted frame rate and bitrate; the worker applies them before its next frame.
    void SetRates(std::uint32_t fps, std::uint32_t bitrateBps);
    // Stores `admission` for the backend's health check and judges a running call against `nowMs` (steady-clock
    // milliseconds), so that a call that never returns is still detected. True once the worker has failed.
    bool Failed(std::int64_t nowMs, bool admission);
    bool CallTimedOut() const;
    // True the first time it is asked after the worker failed.
    bool TakeFailureReport();
    bool ConsumeDropFlag();
    std::uint64_t LastRecoveryToken() const { return lastRecoveryToken_; }
    // The frame delay the open reported; -1 before that or without a worker.
    int VerifiedMaxFrameDelay() const;
    bool Running() const { return state_ != nullptr; }

private:
    std::shared_ptr<State> state_;
    bool failureReported_ = false;
    std::uint64_t lastRecoveryToken_ = 0;
};

}  // namespace vorlyn
