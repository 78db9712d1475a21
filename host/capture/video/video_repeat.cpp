// Repeats of the retained video picture: their cadence, the repeat itself and the capture worker's video upkeep
// between deposits.

#include <algorithm>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/source/display_plan.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/video/video_plane.h"
#include "host/capture/video/video_plane_internal.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

// These give about 15, 30 and 60 repeats a second. In the automatic profile both methods below
// raise the two shorter ones to the 34 ms floor, so only the slow cadence differs there.
constexpr std::uint32_t kRepeatSlowMs = 66;
constexpr std::uint32_t kRepeatMediumMs = 33;
constexpr std::uint32_t kRepeatFastMs = 16;
constexpr std::uint32_t kStillRepeatMs = 1500;
constexpr std::uint32_t kLaggingStillRepeatMs = 1000;
constexpr std::int64_t kStillAfterNs = 1 * videoplane::kNsPerSecond;
constexpr std::int64_t kLongStillAfterNs = 4 * videoplane::kNsPerSecond;
// A repeat waits this much longer than its interval after the newest capture, so it never races a fresh frame.
constexpr std::int64_t kRepeatAfterCaptureSlackMs = 17;
constexpr std::int64_t kVideoStatePeriodNs = 5 * videoplane::kNsPerSecond;
constexpr std::int64_t kVideoStateQuietMs = 2000;

// The base cadence for the network: the profile's, or in the automatic profile the measured queueing.
std::uint32_t BaseRepeatIntervalMs(float smoothedRttMs) {
    switch (g_networkProfile.load()) {
        case kNetworkProfileAutomatic:
            break;
        case kNetworkProfileSlow:
            return kRepeatSlowMs;
        case kNetworkProfileBalanced:
            return kRepeatMediumMs;
        default:
            return kRepeatFastMs;
    }
    const auto& quality = analysis::AdaptiveQualityController::Instance();
    const float queueDelayMs = quality.QueueDelayMs();
    // Queueing is judged before the round-trip time, worst case first: a delay of 50 ms gives the
    // medium cadence even when the RTT is 10 ms.
    if (quality.severe.load() || queueDelayMs >= 80.0f) {
        return kRepeatSlowMs;
    }
    if (quality.congested.load() || queueDelayMs >= 40.0f || smoothedRttMs > 60.0f) {
        return kRepeatMediumMs;
    }
    // With an RTT of exactly 0 the LAN flag decides, and a stream not marked LAN-only gets the
    // more careful medium cadence.
    if (smoothedRttMs == 0.0f) {
        return g_lanOnlyStream.load() ? kRepeatFastMs : kRepeatMediumMs;
    }
    return kRepeatFastMs;
}

}  // namespace

// Once any viewer has a digest serial, only viewers with one are judged: with 12 as the newest
// lent capture, a viewer at 10 is unsatisfied. Without digests a viewer counts when it has decoded
// something but less than it was sent. A viewer still at 0 never counts, so it cannot keep repeats
// running.
bool VideoPlane::ViewerUnsatisfied(std::uint64_t newestLent) const {
    return viewers_.WithViewerStates([newestLent](const ViewerVideoMap& viewers) {
        const bool anyDigest = std::any_of(viewers.begin(), viewers.end(),
                                           [](const auto& entry) { return entry.second.digestSerial != 0; });
        return std::any_of(viewers.begin(), viewers.end(), [&](const auto& entry) {
            const ViewerVideoState& v = entry.second;
            if (anyDigest) {
                return v.digestSerial != 0 && v.digestSerial < newestLent;
            }
            return v.decodedHigh != 0 && v.decodedHigh < v.sentHigh;
        });
    });
}

bool VideoPlane::HasUnsatisfiedHandoff() const {
    // Capped at the capture serial, so with 40 captures and a lent generation of 42 viewers are
    // measured against 40. A result of 0 means there is nothing to wait for.
    const std::uint64_t newestLent = std::min(captureSerial_.load(), hooks_.highestLoanedGeneration());
    return newestLent != 0 && ViewerUnsatisfied(newestLent);
}

// With a hardware encoder the cadence relaxes as the retained picture ages, provided no keyframe
// is pending and viewers have caught up: the base rate in the first second, every 1500 ms at 2 s,
// none at 5 s. A lagging viewer keeps the base rate until 4 s and then gets a repeat each second.
std::uint32_t VideoPlane::ComputeRepeatIntervalMs(std::int64_t nowNs) {
    const std::uint32_t base = BaseRepeatIntervalMs(hooks_.smoothedRttMs());
    if (routing.load() == PlaneRouting::SoftwareEncoder) {
        // An unchanged picture is never encoded again; only a viewer waiting for a reference and an encoder still
        // warming up get one.
        return keyframePending.load() || encoderWarmingUp.load() ? base : 0;
    }
    const std::int64_t retainedAt = retainedVideoAt.load();
    if (keyframePending.load() || retainedAt == 0 || nowNs - retainedAt < kStillAfterNs) {
        return base;
    }
    if (HasUnsatisfiedHandoff()) {
        return base;
    }
    const bool lagging = viewers_.MaxViewerLag(NowNs()) != 0;
    if (nowNs - retainedAt >= kLongStillAfterNs) {
        // The flag is read again because another thread may have requested a keyframe since the
        // check above; returning 0 would leave that request without a repeat.
        return keyframePending.load() || lagging ? kLaggingStillRepeatMs : 0;
    }
    return lagging ? base : kStillRepeatMs;
}

bool VideoPlane::EncodeRepeatFrame(std::int64_t nowNs, bool deferredOnly) {
    using namespace videoplane;
    MutexLock deposit(depositMutex_);
    const std::shared_lock config = hooks_.holdCanvas();
    AdaptBitrate();
    std::lock_guard encode(videoEncodeMutex);
    // Recovery comes first, so the checks below see the encoder it may have just installed. It
    // also clears the deferred flag on a switch, which then ends a deferredOnly call.
    ApplyRecoveryLocked(nowNs);
    if (!viewers_.VideoAdmissionOpen() || !gpuEncoder || !gpuEncoder->Ready()) {
        return false;
    }
    std::uint32_t fps = TargetFps();
    if (softwareVideo.load()) {
        fps = std::min(fps, kSoftwareFps);
    }
    if (gpuEncoder->Fps() != fps) {
        gpuEncoder->SetFrameRate(fps);
    }
    if (deferredOnly && !deferredVideoFrame.load()) {
        return false;
    }
    // The worker pass read the submission time before these locks were taken, and a deposit may
    // have submitted since, so the gap is tested again here. Before the first submission there is
    // no gap to keep.
    if (lastVideoSubmitAt != 0) {
        const std::int64_t sinceSubmit = nowNs - lastVideoSubmitAt;
        if (deferredOnly) {
            if (sinceSubmit < PacedSubmitGapNs(fps)) {
                return false;
            }
        } else {
            std::uint32_t interval = ComputeRepeatIntervalMs(nowNs);
            if (interval != 0 && g_networkProfile.load() == kNetworkProfileAutomatic) {
                interval = std::max(interval, kAutomaticRepeatFloorMs);
            }
            if (interval == 0 || sinceSubmit < std::int64_t{interval} * kNsPerMs) {
                return false;
            }
        }
    }

    platform::Nv12BufferRef picture;
    std::uint64_t serial = 0;
    {
        MutexLock retained(retainedMutex_);
        picture = retainedVideoFrame;
        serial = retainedVideoSerial;
    }
    if (!picture) {
        return false;
    }
    // Cleared only now that a submission is certain; the early returns above leave it set, so a
    // later pass tries again.
    if (deferredOnly) {
        deferredVideoFrame.store(false);
        lastVideoSubmitMs.store(nowNs / kNsPerMs);
    }
    lastVideoSubmitAt = nowNs;
    // Microseconds become 100 ns ticks: 2,000 us gives 20,000.
    const std::int64_t pts = static_cast<std::int64_t>(macdisplay::PresentationTimeUs()) * 10;
    // Read before encoding, so a keyframe request granted during the encode carries a higher token
    // and is not answered by this picture.
    const std::uint64_t token = PendingKeyframeToken();
    if (serial == 0) {
        serial = captureSerial_.load();
    }
    submittedSerial.store(serial);
    ring_.NoteCapturedVideoDamage(pendingVideoDamage, serial, false, CurrentDamageGrid());
    pendingVideoDamage.clear();

    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::int64_t unitPts = 0;
    std::uint64_t unitSerial = 0;
    const std::int64_t encodeStart = platform::SteadyNanoseconds();
    bool produced = false;
    {
        std::lock_guard encoder(encoderMutex);
        produced =
            gpuEncoder->EncodeFrame(picture, pts, token != 0, au, keyframe, &unitPts, serial, &unitSerial, token);
        NoteEncoderWarmthLocked();
    }
    const std::int64_t encodeNs = platform::SteadyNanoseconds() - encodeStart;
    picture.reset();
    // The pending damage has already been cleared, so after a reported drop the viewers need a
    // full picture. An uncoalesced request is not held back by one already pending.
    if (gpuEncoder->ConsumeDropFlag()) {
        ForceKeyframe(false);
    }
    if (produced) {
        AddEncodeTime(static_cast<std::uint64_t>(encodeNs / 1000));
        // The unit given out may belong to an earlier submission: if 21 went in and the unit
        // reports 20, it is filed under 20. A reported 0 falls back to the serial just submitted.
        AcceptUnitLocked(au, keyframe, unitPts, unitSerial != 0 ? unitSerial : serial, true);
        PopFurtherUnitsLocked(serial, false);
    }
    return produced;
}

void VideoPlane::NoteEncoderWarmthLocked() {
    // While fewer than four frames are encoded the flag makes ComputeRepeatIntervalMs return the
    // base cadence instead of 0, so a still picture warms the encoder up. With software routing
    // the encoder must exist, since it is dereferenced.
    encoderWarmingUp.store(routing.load() == PlaneRouting::SoftwareEncoder &&
                           gpuEncoder->FramesSinceOpen() < videoplane::kSoftwareWarmUpFrames);
}

void VideoPlane::RunCaptureWorkerPass(std::int64_t nowNs) {
    using namespace videoplane;
    // The held-back frame goes first; if it is submitted, the last submission equals nowNs and the
    // repeat test below fails for any nonzero interval.
    if (deferredVideoFrame.load()) {
        EncodeRepeatFrame(nowNs, true);
    }

    std::uint32_t interval = ComputeRepeatIntervalMs(nowNs);
    if (interval != 0 && interval < kAutomaticRepeatFloorMs && g_networkProfile.load() == kNetworkProfileAutomatic) {
        interval = kAutomaticRepeatFloorMs;
    }
    std::int64_t lastSubmit = 0;
    {
        // Held for this read only: EncodeRepeatFrame takes the deposit mutex and then this one, so
        // calling it with the lock held would deadlock.
        std::lock_guard encode(videoEncodeMutex);
        lastSubmit = lastVideoSubmitAt;
    }
    const std::int64_t retainedAtMs = retainedVideoAtMs.load();
    // At an interval of 34 ms the last submission must be at least 34 ms old and the retained
    // picture at least 51 ms.
    if (interval != 0 && (lastSubmit == 0 || nowNs - lastSubmit >= std::int64_t{interval} * kNsPerMs) &&
        (retainedAtMs == 0 || nowNs / kNsPerMs - retainedAtMs >= std::int64_t{interval} + kRepeatAfterCaptureSlackMs)) {
        EncodeRepeatFrame(nowNs, false);
    }

    if (lastVideoStateLogAt != 0 && nowNs - lastVideoStateLogAt < kVideoStatePeriodNs) {
        return;
    }
    // Set before the quiet test, so a stream that is submitting skips the whole five-second period
    // rather than being checked again on the next pass.
    lastVideoStateLogAt = nowNs;
    bool ready = false;
    std::uint8_t codec = 0;
    // Stays -1 when nothing was ever submitted, which passes the test below and is logged.
    std::int64_t submitAgeMs = -1;
    {
        std::lock_guard encode(videoEncodeMutex);
        if (gpuEncoder) {
            ready = gpuEncoder->Ready();
            codec = gpuEncoder->Codec();
        }
        if (lastVideoSubmitAt != 0) {
            submitAgeMs = (nowNs - lastVideoSubmitAt) / kNsPerMs;
        }
    }
    if (submitAgeMs >= 0 && submitAgeMs < kVideoStateQuietMs) {
        return;
    }
    const sharedvideo::FeedbackSummary summary = Summary();
    common::Logger::GetCoreLogger()->info(
        "[MAC-VIDEO-STATE] ready={} codec={} admission={} pendingIDR={} submitAgeMs={} activeViewers={} viewer={} "
        "sent={} decoded={} lag={}",
        ready, codec, viewers_.VideoAdmissionOpen(), keyframePending.load(), submitAgeMs, summary.activeViewers,
        summary.worstViewer, summary.worstSent, summary.worstDecoded, summary.maxLag);
}

}  // namespace vorlyn
