// The tile worker: encodes a tile frame whenever a connection wants the next one, publishes it for every
// connection to copy, and paces itself by the network profile.

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "foundation/system_power_manager.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/profile/plane_routing.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/session/broadcast/frame_cadence.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/media/audio_broadcaster.h"

namespace vorlyn::hostbroadcast {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kTileWorkerNsPerMs = 1'000'000;
// Abandonment needs 5,001 ms or more: more than this many nanoseconds.
constexpr std::int64_t kLatchStuckNs = (HostBroadcastEngine::kLatchStuckMs + 1) * kTileWorkerNsPerMs - 1;
constexpr auto kPausedPoll = 50ms;
constexpr auto kWantedWait = 15ms;
constexpr auto kReadyFrameWait = 20ms;
// Under software routing a ready frame, a wanted frame or a stop wakes the worker; these bound the waits.
constexpr auto kRestingWait = 250ms;
constexpr auto kNothingEncodedPause = 1ms;
// The published rate is recomputed at most once in this period.
constexpr std::int64_t kFpsPeriodNs = 500 * kTileWorkerNsPerMs;
// Caps the rate figure, held in tenths, at 655.3 frames per second so that the cast to 16 bits
// cannot wrap.
constexpr std::uint64_t kMaxFpsX10 = 6553;
constexpr std::int64_t kYieldBelowNs = 3'500'000;  // the last 3.5 ms of a wait yield instead of sleeping
// Stands in for the frame size in the pacing policy until a first frame has been published.
constexpr std::size_t kFirstSizeHint = 8192;

}  // namespace

// Lives on the worker thread's stack and is passed down by reference, so its fields need no lock.
// FollowNetworkProfile fills in the policy before PaceRound uses it.
struct HostBroadcastEngine::WorkerState {
    std::optional<int> profile;  // the network profile the policy was made for
    std::unique_ptr<IStreamProfilePolicy> policy;
    std::size_t sizeHint = kFirstSizeHint;  // bytes of the last published frame, header included
    std::uint64_t publications = 0;
    // Count and time of the last rate computation; the growth since then gives the next rate.
    std::uint64_t publicationsAtFps = 0;
    std::int64_t fpsSinceNs = 0;
};

// Each unpaused round adopts the current profile, waits for a request, encodes and publishes if
// there is one, then waits out the frame interval. The interval is measured from roundStartNs, so
// time spent waiting and encoding counts against it instead of adding to it.
void HostBroadcastEngine::RunTileWorker() {
    system::SystemPowerManager::Instance().ApplyThreadPriority(system::ThreadExecutionRole::RealtimeCapture);
    WorkerState state;
    state.fpsSinceNs = NowNs();
    while (workerRun_.load()) {
        const std::int64_t roundStartNs = NowNs();
        // Nothing is encoded while every sender is paused, yet the slot stays marked as wanted
        // with a fresh request time. The first round after a resume therefore encodes without
        // waiting for a request.
        if (AllSendersPaused()) {
            {
                MutexLock lock(frameMutex_);
                slot_.frameWanted = true;
                slot_.requestedAtNs = NowNs();
            }
            std::this_thread::sleep_for(kPausedPoll);
            continue;
        }
        FollowNetworkProfile(state);
        if (AwaitWantedFrame()) {
            EncodeAndPublish(state);
        }
        // Runs even when no frame was wanted, so the rate figure falls to 0 once frames stop.
        PaceRound(state, roundStartNs);
    }
}

bool HostBroadcastEngine::Resting() const { return capture_.videoPlane.Resting(NowNs()); }

// With no senders the answer is false and the worker goes on to wait for a request. The two
// counters are loaded separately, so the comparison is >= in case the paused count is momentarily
// the larger.
bool HostBroadcastEngine::AllSendersPaused() const {
    const int senders = senders_.load();
    return senders >= 1 && pausedSenders_.load() >= senders;
}

void HostBroadcastEngine::FollowNetworkProfile(WorkerState& state) {
    const int profile = g_networkProfile.load();
    // An empty optional equals no profile, so the first round gets past this test and creates a
    // policy.
    if (state.profile == profile) {
        return;
    }
    // Must be read before the profile is stored below. Only a switch during a running stream asks
    // for a keyframe.
    const bool first = !state.profile.has_value();
    state.profile = profile;
    state.policy = CreateStreamProfilePolicy(profile);
    if (!first) {
        capture_.RequestTileKeyframe();
    }
}

// Returns true when a connection asked for a frame, or when the last published one is given up as
// stuck. The mutex is held throughout except while the condition variable waits.
bool HostBroadcastEngine::AwaitWantedFrame() {
    const std::int64_t startNs = NowNs();
    bool wanted = false;
    {
        MutexLock lock(frameMutex_);
        if (!slot_.frameWanted) {
            // A stop also satisfies the predicate, so a notified shutdown need not sit out the
            // whole timeout.
            workerWake_.wait_for(lock.native(), Resting() ? kRestingWait : kWantedWait,
                                 [this]() VORLYN_REQUIRES(frameMutex_) { return slot_.frameWanted || !workerRun_; });
        }
        if (!slot_.frameWanted) {
            const std::int64_t now = NowNs();
            // A request time of 0 means none was recorded and counts as stale; a publication time
            // of 0 means there is no frame to abandon. With the limit at 5,000 ms, an age of
            // 5,000.5 ms is not yet stale and 5,001 ms is.
            const bool requestStale = slot_.requestedAtNs == 0 || now - slot_.requestedAtNs > kLatchStuckNs;
            const bool publicationStale = slot_.publishedAtNs != 0 && now - slot_.publishedAtNs > kLatchStuckNs;
            if (requestStale && publicationStale && capture_.Telemetry().InFlightBytes() == 0) {
                common::Logger::GetCoreLogger()->warn(
                    "HostBroadcastEngine: encoded frame #{:05d} unsent for {} ms and no sender has taken anything in "
                    "that time -- abandoning it and forcing a keyframe.",
                    slot_.header.frameNumber, kLatchStuckMs);
                // Set on the worker's own behalf, so this same round goes on to encode. The
                // keyframe matters because a delta could build on the frame nobody took.
                slot_.frameWanted = true;
                capture_.RequestTileKeyframe();
                ++slot_.abandonedFrames;
            }
        }
        wanted = slot_.frameWanted;
        if (!wanted) {
            ++slot_.idleRounds;
        }
    }
    // Whole milliseconds, rounded down and including the time to get the mutex: 15.9 ms is stored
    // as 15.
    capture_.broadcastFigures.engineWaitMs.store(static_cast<std::uint32_t>((NowNs() - startNs) / kTileWorkerNsPerMs));
    return wanted;
}

// An installed hook replaces the whole chain below, including its fallbacks.
bool HostBroadcastEngine::EncodeTileFrame(FrameHeader& header) {
    if (hooks_.encodeTileFrame) {
        return hooks_.encodeTileFrame(capture_, header, encodeBuffer_);
    }
    // The order is the priority: the first call that succeeds leaves its result in header and
    // encodeBuffer_, and short-circuiting keeps the later ones from running.
    return capture_.EncodePlaneMaintenanceFrame(header, encodeBuffer_, true) ||
           capture_.EncodeLatestReadyFrame(header, encodeBuffer_) ||
           capture_.EncodePlaneMaintenanceFrame(header, encodeBuffer_, false);
}

// Clears frameWanted only on publication, so a round that encodes nothing or discards its result
// leaves the request standing for the next round. Encoding is tried even if the wait for a ready
// frame times out.
void HostBroadcastEngine::EncodeAndPublish(WorkerState& state) {
    capture_.WaitForReadyFrame(Resting() ? kRestingWait : kReadyFrameWait);
    FrameHeader header = PublicationSlot::Template();
    // Read before encoding so that the second read can notice a change in between: 7 here and 8
    // afterwards discards the frame.
    const std::uint32_t epoch = capture_.videoPlane.videoEpoch.load();
    if (!EncodeTileFrame(header)) {
        std::this_thread::sleep_for(kNothingEncodedPause);
        return;
    }
    if (capture_.videoPlane.videoEpoch.load() != epoch) {
        // Encoded against a picture the viewers are about to drop: never published.
        capture_.RequestTileKeyframe();
        return;
    }
    {
        // Encoding ran without this lock; it covers just the copy into the slot. Header, epoch and
        // payload change together, so whoever holds the mutex sees parts of one frame.
        MutexLock lock(frameMutex_);
        slot_.header = header;
        slot_.epoch = epoch;
        slot_.payload.assign(encodeBuffer_.begin(), encodeBuffer_.end());
        ++slot_.frameNumber;
        slot_.frameWanted = false;
        slot_.publishedAtNs = NowNs();
        ++slot_.publications;
    }
    // Notified after the lock is released, so that woken threads do not run straight into it.
    frameReady_.notify_all();
    ++state.publications;
    state.sizeHint = encodeBuffer_.size() + kFrameHeaderBytes;
}

void HostBroadcastEngine::PaceRound(WorkerState& state, std::int64_t roundStartNs) {
    const std::int64_t now = NowNs();
    if (now - state.fpsSinceNs >= kFpsPeriodNs) {
        const std::uint64_t published = state.publications - state.publicationsAtFps;
        const auto elapsedNs = static_cast<std::uint64_t>(now - state.fpsSinceNs);
        // For example, 30 publications in 500 ms give 30 * 10 * 1,000,000,000 / 500,000,000 = 600,
        // which is 60.0 frames per second. The period test above keeps the divisor from being
        // zero.
        const std::uint64_t fpsX10 = published * 10 * 1'000'000'000 / elapsedNs;
        capture_.broadcastFigures.publishedFpsX10.store(static_cast<std::uint16_t>(std::min(fpsX10, kMaxFpsX10)));
        state.publicationsAtFps = state.publications;
        state.fpsSinceNs = now;
    }

    const auto& quality = analysis::AdaptiveQualityController::Instance();
    const float delayExcessMs = quality.QueueDelayMs();
    const int profile = state.profile.value_or(kNetworkProfileAutomatic);
    // Policies are pure: asking the fixed profiles too costs nothing and changes nothing.
    const std::uint32_t policyIntervalUs =
        state.policy->CalculateFrameIntervalUs(static_cast<std::uint32_t>(delayExcessMs * 1000.0f), state.sizeHint);
    std::uint32_t intervalUs = 0;
    // A fixed profile supplies the interval and leaves the audio bit rate alone. Without one, the
    // cadence decision sets both.
    if (const auto fixed = FixedProfileIntervalUs(profile, policyIntervalUs)) {
        intervalUs = *fixed;
    } else {
        const CadenceDecision decision = DecideAutomaticCadence({
            .delayExcessMs = delayExcessMs,
            .congested = quality.congested.load(),
            .heavilyCongested = quality.severe.load(),
            .policyIntervalUs = policyIntervalUs,
            .captureBusy = capture_.broadcastFigures.Busy(),
            .captureCongestion = capture_.broadcastFigures.congestion.load(),
            .lanOnly = g_lanOnlyStream.load(),
        });
        hostaudio::AudioBroadcaster::Instance().SetBitrate(decision.audioBitrateBps);
        intervalUs = decision.intervalUs;
    }
    intervalUs = YieldToVideoPlane(intervalUs, now / kTileWorkerNsPerMs, capture_.videoPlane.lastVideoSubmitMs.load());

    const PlaneRouting routing = capture_.Routing();
    // Widened to 64 bits before the conversion to nanoseconds, since 5,000,000 us would already
    // overflow 32 bits. If the gap stays at 16 ms and the round has used 10 ms, 6 ms remain to
    // wait.
    const std::int64_t deadlineNs = roundStartNs + PacedGapNs(std::int64_t{intervalUs} * 1000, routing);
    if (routing == PlaneRouting::SoftwareEncoder) {
        // One sleep to the deadline: no short naps and no spinning.
        const std::int64_t remainingNs = deadlineNs - NowNs();
        if (remainingNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(remainingNs));
        return;
    }
    // Naps of 1 ms run until 3.5 ms or less remain, then yielding takes over, because a sleep may
    // overshoot the deadline. The run flag is read on each pass, so a stop cuts the wait short.
    while (workerRun_.load()) {
        const std::int64_t remainingNs = deadlineNs - NowNs();
        if (remainingNs <= 0) {
            break;
        }
        if (remainingNs > kYieldBelowNs) {
            std::this_thread::sleep_for(1ms);
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace vorlyn::hostbroadcast
