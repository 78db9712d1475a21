#pragma once

// Per-viewer bookkeeping of the shared video plane: what each viewer was sent and has decoded, whether its tab is
// in front, whether it gave up video for complete tiles, and the decisions drawn from all viewers together
// (encoder admission, use and confirmation of the video plane, lag, shared keyframes, encoder bitrate).
//
// Frame numbers are the send loop's per-connection "VFRM" numbers, not ring sequences. Times are steady-clock
// nanoseconds passed in by the caller (0 = never).
//
// Lock order: bitrateMutex, videoEncodeMutex, (encoderMutex), viewerVideoMutex, (keyframeMutex). Hooks that
// request keyframes or complete tiles are called after viewerVideoMutex is released.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "host/session/stream/video_feedback_header.h"

namespace vorlyn {

struct ViewerVideoState {
    bool active = true;               // the viewer's session tab is in front
    bool tilesRequested = false;      // asked for complete tiles: no video for the rest of the connection
    std::uint32_t baselineSent = 0;   // sentHigh when `active` last changed; feedback up to it is stale
    std::uint32_t epoch = 0;          // video epoch these counters belong to
    std::uint32_t firstSent = 0;      // first frame number sent in this epoch (0 = none)
    std::uint32_t sentHigh = 0;
    std::uint32_t decodedHigh = 0;    // 0 = nothing decoded yet
    std::int64_t lastFeedbackAt = 0;
    std::int64_t lastSentAt = 0;
    std::int64_t progressAt = 0;      // first send of the epoch or last decode progress
    std::int64_t behindSince = 0;     // last send while the viewer had decoded everything sent
    std::uint64_t tileAck = 0;        // highest tile frame id acknowledged
    std::int64_t tileAckAt = 0;
    // Plane-digest progress, written by the plane-ownership code.
    std::uint64_t digestSerial = 0;
    std::int64_t digestAdvancedAt = 0;
    std::int64_t digestIntervalMs = 0;
    std::int64_t lastDigestAt = 0;
    std::int64_t lastDigestTraceAt = 0;
};

// A copy of `active` through `tileAckAt`.
struct ViewerVideoDeliveryInfo {
    bool active = false;
    bool tilesRequested = false;
    std::uint32_t baselineSent = 0;
    std::uint32_t epoch = 0;
    std::uint32_t firstSent = 0;
    std::uint32_t sentHigh = 0;
    std::uint32_t decodedHigh = 0;
    std::int64_t lastFeedbackAt = 0;
    std::int64_t lastSentAt = 0;
    std::int64_t progressAt = 0;
    std::int64_t behindSince = 0;
    std::uint64_t tileAck = 0;
    std::int64_t tileAckAt = 0;
};

using ViewerVideoMap = std::unordered_map<std::uint64_t, ViewerVideoState>;

namespace sharedvideo {

struct FeedbackSummary {
    std::uint64_t activeViewers = 0;  // active, in the current epoch, not asking for tiles
    std::uint64_t worstViewer = 0;    // greatest lag; the smaller connection id on a tie
    std::uint32_t worstSent = 0;
    std::uint32_t worstDecoded = 0;
    std::uint32_t maxLag = 0;
    bool decoderStalled = false;      // far behind, still reporting, but no decode progress for a second
    bool videoStopped = false;        // far behind, nothing sent or decoded for a second, yet still talking
    bool allLagging = false;          // every counted viewer is late
    bool unconfirmed = false;         // an active viewer is on another epoch, wants tiles or decoded nothing
};

// The caller holds the lock that guards `viewers`.
FeedbackSummary Summarize(const ViewerVideoMap& viewers, std::uint32_t epoch, std::int64_t nowNs);

}  // namespace sharedvideo

// Frames sent but not decoded (or sent without any decode yet).
std::uint32_t ViewerVideoLag(const ViewerVideoState& state);

// What the registry needs from the rest of the capture session. Empty hooks do nothing / answer false.
struct ViewerVideoHooks {
    std::function<bool()> videoPlaneReady;           // initialised and an encoder that is ready
    std::function<bool()> keyframePending;           // lock-free read
    std::function<void()> requestKeyframe;           // plain request
    std::function<void()> requestCoalescedKeyframe;  // dropped shortly after a keyframe or while one is pending
    std::function<void()> requestCompleteTiles;      // next tile frame is complete
};

class ViewerVideoRegistry {
public:
    ViewerVideoRegistry(const std::atomic<std::uint32_t>& videoEpoch, ViewerVideoHooks hooks);
    ViewerVideoRegistry(const ViewerVideoRegistry&) = delete;
    ViewerVideoRegistry& operator=(const ViewerVideoRegistry&) = delete;

    // Adds the viewer when new; in any case restarts its counters in the current epoch.
    void RegisterViewerVideo(std::uint64_t connId);
    void RemoveViewerVideo(std::uint64_t connId);
    // The send loop sent access unit `frameNumber` in `epoch`; ignored for an epoch that is no longer current.
    void NoteViewerVideoSent(std::uint64_t connId, std::uint32_t frameNumber, std::uint32_t epoch,
                             std::int64_t nowNs);
    void NoteViewerTileAck(std::uint64_t connId, std::uint64_t frameId, std::int64_t nowNs);
    // Tab to the front or to the background; coming to the front requests a keyframe.
    void SetViewerVideoActive(std::uint64_t connId, bool active);
    // All zero (and inactive) for an unknown viewer.
    ViewerVideoDeliveryInfo ViewerVideoDelivery(std::uint64_t connId) const;
    // True when the feedback matched what was sent in the current epoch and was taken into account.
    bool OnViewerVideoFeedback(std::uint64_t connId, const VideoFeedbackHeader& header, std::int64_t nowNs);

    // The send loop may carry the picture as video now.
    bool CanUseVideoPlane(std::int64_t nowNs) const;
    // Every active viewer decodes the current epoch and keeps up.
    bool VideoPlaneConfirmed(std::int64_t nowNs) const;
    // The encoder may take a new frame.
    bool VideoAdmissionOpen() const;
    std::uint32_t MaxViewerLag(std::int64_t nowNs) const;
    sharedvideo::FeedbackSummary ViewerVideoSummary(std::int64_t nowNs) const;

    // A new video epoch: every viewer keeps `active`, `tilesRequested` and `lastDigestTraceAt`; the rest is zeroed.
    void ResetViewersForEpoch(std::uint32_t epoch);

    // Runs fn(ViewerVideoState&) under viewerVideoMutex; false for an unknown viewer. fn must not call back here.
    template <class Fn>
    bool WithViewerState(std::uint64_t connId, Fn&& fn) {
        std::lock_guard lock(viewerVideoMutex);
        auto it = viewerVideo.find(connId);
        if (it == viewerVideo.end()) {
            return false;
        }
        fn(it->second);
        return true;
    }
    // Runs fn(const ViewerVideoMap&) under viewerVideoMutex and returns its result.
    template <class Fn>
    auto WithViewerStates(Fn&& fn) const {
        std::lock_guard lock(viewerVideoMutex);
        return fn(static_cast<const ViewerVideoMap&>(viewerVideo));
    }

private:
    const std::atomic<std::uint32_t>& videoEpoch;
    ViewerVideoHooks hooks;
    mutable std::mutex viewerVideoMutex;
    ViewerVideoMap viewerVideo;
};

// Minimum queueing delay over the last five seconds, one bucket per steady-clock second.
struct QueueDelayFloor {
    static constexpr int kBuckets = 5;
    static constexpr float kEmpty = 1e9f;

    float buckets[kBuckets] = {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};
    std::int32_t bucketIndex = 0;
    std::int64_t bucketSecond = 0;
    bool bucketValid = false;

    void Reset();
    // Records a queueing delay sample taken in steady-clock second `second`.
    void Update(float delayMs, std::int64_t second);
    // Minimum of the buckets (kEmpty when none holds data).
    float Minimum() const;
    // Minimum in milliseconds, 0 without data, at most 30.
    float FloorMs() const;
};

// Adapts the video encoder's bitrate to the viewers' lag and the network's queueing delay.
class GpuBitrateAdapter {
public:
    // Figures of the session and of the adaptive quality controller at the time of the call.
    struct Inputs {
        std::int64_t nowNs = 0;
        std::uint64_t telemetryGeneration = 0;
        bool keyframePending = false;
        bool hevc = false;                   // the encoder's codec
        bool softwareVideo = false;
        bool lanOnlyStream = false;
        std::uint32_t captureWidth = 0;
        std::uint32_t captureHeight = 0;
        std::uint64_t maxBytesPerSecond = 0; // stream profile budget; 0 = none
        float smoothedRttMs = 0;             // the session's estimate, 0 = none
        float latestRttMs = 0;               // the quality controller's latest and baseline round trips
        float baselineRttMs = 0;
        float smoothedSendUs = 0;
        // 0 = none. A software HEVC encoder reopens for every new rate, costing an IDR and several slow frames, so
        // under software routing the rate only falls below the session's start and climbs back to it.
        std::uint32_t rateCeilingBps = 0;
    };
    // Called with bitrateMutex and videoEncodeMutex held.
    struct Actions {
        std::function<bool()> encoderReady;
        std::function<bool(std::uint32_t bps)> setBitrate;
        std::function<void()> requestKeyframe;          // plain request
        std::function<void()> resetAfterDecoderStall;   // quality controller reset, round-trip estimate cleared
    };

    // Members of the capture session the adapter works with: the encoder's target rate lives under bitrateMutex.
    struct Links {
        std::mutex& bitrateMutex;
        std::uint32_t& videoBitrateBps;
        std::mutex& videoEncodeMutex;
        const ViewerVideoRegistry& viewers;
    };

    explicit GpuBitrateAdapter(Links links);
    GpuBitrateAdapter(const GpuBitrateAdapter&) = delete;
    GpuBitrateAdapter& operator=(const GpuBitrateAdapter&) = delete;

    // Called before every submission and repeat; adapts at most every 500 ms. Never called with
    // videoEncodeMutex held.
    void AdaptGpuEncoderBitrate(const Inputs& in, const Actions& act);

private:
    Links links;
    // Under links.bitrateMutex; 0 times are unset.
    std::uint64_t seenTelemetryGeneration = 0;
    std::int64_t lastSharedIdrAt = 0;
    std::int64_t lastBitrateAdaptAt = 0;
    std::int64_t bitrateDownSince = 0;
    std::int64_t bitrateUpSince = 0;
    QueueDelayFloor queueDelayFloor;
};

// Fills the inputs that come from process-wide state: g_lanOnlyStream, the byte budget of the stream profile
// chosen by g_networkProfile, and the adaptive quality controller's round trips and send time.
void ReadProcessWideBitrateInputs(GpuBitrateAdapter::Inputs& in);

}  // namespace vorlyn
