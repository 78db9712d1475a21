// Repeats of the retained video picture: their cadence, the repeat itself and the capture worker's video upkeep
// between deposits.

#include <algorithm>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/source/display_plan.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/video_plane_internal.h"
#include "platform/clock.h"

namespace vorlyn {

using namespace videoplane;

namespace {

constexpr std::uint32_t kRepeatSlowMs = 66;
constexpr std::uint32_t kRepeatMediumMs = 33;
constexpr std::uint32_t kRepeatFastMs = 16;
constexpr std::uint32_t kStillRepeatMs = 1500;
constexpr std::uint32_t kLaggingStillRepeatMs = 1000;
constexpr std::int64_t kStillAfterNs = 1 * kNsPerSecond;
constexpr std::int64_t kLongStillAfterNs = 4 * kNsPerSecond;
// A repeat waits this much longer than its interval after the newest capture, so it never races a fresh frame.
constexpr std::int64_t kRepeatAfterCaptureSlackMs = 17;
constexpr std::int64_t kVideoStatePeriodNs = 5 * kNsPerSecond;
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
    if (quality.severe.load() || queueDelayMs >= 80.0f) {
        return kRepeatSlowMs;
    }
    if (quality.congested.load() || queueDelayMs >= 40.0f || smoothedRttMs > 60.0f) {
        return kRepeatMediumMs;
    }
    if (smoothedRttMs == 0.0f) {
        return g_lanOnlyStream.load() ? kRepeatFastMs : kRepeatMediumMs;
    }
    return kRepeatFastMs;
}

}  // namespace

bool HostCaptureSession::ViewerUnsatisfied(std::uint64_t newestLent) const {
    return viewerVideoRegistry.WithViewerStates([newestLent](const ViewerVideoMap& viewers) {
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

bool HostCaptureSession::HasUnsatisfiedHandoff() const {
    const std::uint64_t newestLent =
        std::min(captureSerial.load(), tiles_.Ownership().highestLoanedGeneration.load());
    return newestLent != 0 && ViewerUnsatisfied(newestLent);
}

std::uint32_t HostCaptureSession::ComputeRepeatVideoIntervalMs(std::int64_t nowNs) {
    const std::uint32_t base = BaseRepeatIntervalMs(telemetry_.SmoothedRttMs());
    const std::int64_t retainedAt = videoPlane.retainedVideoAt.load();
    if (videoPlane.keyframePending.load() || retainedAt == 0 || nowNs - retainedAt < kStillAfterNs) {
        return base;
    }
    if (HasUnsatisfiedHandoff()) {
        return base;
    }
    const bool lagging = MaxViewerLag() != 0;
    if (nowNs - retainedAt >= kLongStillAfterNs) {
        return videoPlane.keyframePending.load() || lagging ? kLaggingStillRepeatMs : 0;
    }
    return lagging ? base : kStillRepeatMs;
}

bool HostCaptureSession::EncodeRepeatVideoFrame(std::int64_t nowNs, bool deferredOnly) {
    MutexLock deposit(depositMutex);
    std::shared_lock config(config_.Mutex());
    AdaptGpuEncoderBitrate();
    std::lock_guard encode(videoPlane.videoEncodeMutex);
    ApplyAppleVideoRecoveryLocked(nowNs);
    if (!VideoAdmissionOpen() || !videoPlane.gpuEncoder || !videoPlane.gpuEncoder->Ready()) {
        return false;
    }
    std::uint32_t fps = MacVideoTargetFps();
    if (videoPlane.softwareVideo.load()) {
        fps = std::min(fps, kSoftwareFps);
    }
    if (videoPlane.gpuEncoder->Fps() != fps) {
        videoPlane.gpuEncoder->SetFrameRate(fps);
    }
    if (deferredOnly && !deferredVideoFrame.load()) {
        return false;
    }
    if (videoPlane.lastVideoSubmitAt != 0) {
        const std::int64_t sinceSubmit = nowNs - videoPlane.lastVideoSubmitAt;
        if (deferredOnly) {
            if (sinceSubmit < SubmitGapNs(fps)) {
                return false;
            }
        } else {
            std::uint32_t interval = ComputeRepeatVideoIntervalMs(nowNs);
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
        MutexLock retained(retainedMutex);
        picture = videoPlane.retainedVideoFrame;
        serial = videoPlane.retainedVideoSerial;
    }
    if (!picture) {
        return false;
    }
    if (deferredOnly) {
        deferredVideoFrame.store(false);
        videoPlane.lastVideoSubmitMs.store(nowNs / kNsPerMs);
    }
    videoPlane.lastVideoSubmitAt = nowNs;
    const std::int64_t pts = static_cast<std::int64_t>(macdisplay::PresentationTimeUs()) * 10;
    const std::uint64_t token = ReadKeyframeToken();
    if (serial == 0) {
        serial = captureSerial.load();
    }
    videoAuRing.NoteCapturedVideoDamage(videoPlane.pendingVideoDamage, serial, false, CurrentVideoDamageGrid());
    videoPlane.pendingVideoDamage.clear();

    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::int64_t unitPts = 0;
    std::uint64_t unitSerial = 0;
    const std::int64_t encodeStart = platform::SteadyNanoseconds();
    bool produced = false;
    {
        std::lock_guard encoder(videoPlane.encoderMutex);
        produced = videoPlane.gpuEncoder->EncodeFrame(picture, pts, token != 0, au, keyframe, &unitPts, serial,
                                                      &unitSerial, token);
    }
    const std::int64_t encodeNs = platform::SteadyNanoseconds() - encodeStart;
    picture.reset();
    if (videoPlane.gpuEncoder->ConsumeDropFlag()) {
        ForceVideoKeyframe(false);
    }
    if (produced) {
        videoPlane.AddEncodeTime(static_cast<std::uint64_t>(encodeNs / 1000));
        AcceptVideoUnitLocked(au, keyframe, unitPts, unitSerial != 0 ? unitSerial : serial, true);
        PopFurtherVideoUnitsLocked(serial, false);
    }
    return produced;
}

void HostCaptureSession::RunCaptureWorkerVideoPass(std::int64_t nowNs) {
    if (deferredVideoFrame.load()) {
        EncodeRepeatVideoFrame(nowNs, true);
    }

    std::uint32_t interval = ComputeRepeatVideoIntervalMs(nowNs);
    if (interval != 0 && interval < kAutomaticRepeatFloorMs && g_networkProfile.load() == kNetworkProfileAutomatic) {
        interval = kAutomaticRepeatFloorMs;
    }
    std::int64_t lastSubmit = 0;
    {
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        lastSubmit = videoPlane.lastVideoSubmitAt;
    }
    const std::int64_t retainedAtMs = videoPlane.retainedVideoAtMs.load();
    if (interval != 0 && (lastSubmit == 0 || nowNs - lastSubmit >= std::int64_t{interval} * kNsPerMs) &&
        (retainedAtMs == 0 || nowNs / kNsPerMs - retainedAtMs >= std::int64_t{interval} + kRepeatAfterCaptureSlackMs)) {
        EncodeRepeatVideoFrame(nowNs, false);
    }

    if (videoPlane.lastVideoStateLogAt != 0 && nowNs - videoPlane.lastVideoStateLogAt < kVideoStatePeriodNs) {
        return;
    }
    videoPlane.lastVideoStateLogAt = nowNs;
    bool ready = false;
    std::uint8_t codec = 0;
    std::int64_t submitAgeMs = -1;
    {
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        if (videoPlane.gpuEncoder) {
            ready = videoPlane.gpuEncoder->Ready();
            codec = videoPlane.gpuEncoder->Codec();
        }
        if (videoPlane.lastVideoSubmitAt != 0) {
            submitAgeMs = (nowNs - videoPlane.lastVideoSubmitAt) / kNsPerMs;
        }
    }
    if (submitAgeMs >= 0 && submitAgeMs < kVideoStateQuietMs) {
        return;
    }
    const sharedvideo::FeedbackSummary summary = ViewerVideoSummary();
    common::Logger::GetCoreLogger()->info(
        "[MAC-VIDEO-STATE] ready={} codec={} admission={} pendingIDR={} submitAgeMs={} activeViewers={} viewer={} "
        "sent={} decoded={} lag={}",
        ready, codec, VideoAdmissionOpen(), videoPlane.keyframePending.load(), submitAgeMs, summary.activeViewers,
        summary.worstViewer, summary.worstSent, summary.worstDecoded, summary.maxLag);
}

}  // namespace vorlyn
