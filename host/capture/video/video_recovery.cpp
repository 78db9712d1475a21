// Opening the video encoder and the recovery ladder that retires a failed one.

#include <algorithm>
#include <utility>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/video/video_plane.h"
#include "host/capture/video/video_plane_internal.h"
#include "platform/clock.h"

namespace vorlyn {

std::uint32_t VideoPlane::TargetFps() const {
    const std::int32_t profile = g_networkProfile.load();
    std::uint32_t fps = CreateStreamProfilePolicy(profile)->GetTargetFps();
    if (profile == kNetworkProfileAutomatic) {
        fps = std::min<std::uint32_t>(fps, 30);
    }
    return std::max<std::uint32_t>(fps, 1);
}

std::uint8_t VideoPlane::CodecInForce() const {
    return h264Only.load() ? kVideoCodecH264 : negotiatedCodec.load();
}

std::unique_ptr<GpuH264Encoder> VideoPlane::OpenEncoder(std::uint32_t fps, std::uint32_t bitrateBps,
                                                        std::uint8_t codec, bool software) {
    const VideoCanvas canvas = hooks_.canvas();
    auto encoder = std::make_unique<GpuH264Encoder>();
    if (!encoder->Initialize(canvas.width, canvas.height, fps, bitrateBps, codec, software)) {
        return nullptr;
    }
    return encoder;
}

bool VideoPlane::InitializeWithH264Fallback(GpuH264Encoder& encoder, std::uint32_t fps, std::uint32_t bitrateBps,
                                            std::uint8_t codec, const char* hevcFallbackLine) {
    const VideoCanvas canvas = hooks_.canvas();
    if (encoder.Initialize(canvas.width, canvas.height, fps, bitrateBps, codec, false)) {
        return true;
    }
    if (codec != kVideoCodecHevc) {
        return false;
    }
    common::Logger::GetCoreLogger()->warn("{}", hevcFallbackLine);
    // Settled before the second attempt, so CodecInForce answers H.264 from here on and later
    // openings do not try HEVC again, even if this attempt fails too.
    SettleCodec(kVideoCodecH264);
    return encoder.Initialize(canvas.width, canvas.height, fps, bitrateBps, kVideoCodecH264, false);
}

void VideoPlane::ApplyRecoveryLocked(std::int64_t nowNs) {
    using namespace videoplane;
    // The exchange consumes the report, so one reported failure moves the ladder down a single
    // step.
    bool failed = videoFailed.exchange(false);
    if (!failed && gpuEncoder) {
        // The encoder judges its calls by the real clock, whatever clock drives the session.
        failed = gpuEncoder->Failed(platform::SteadyNanoseconds() / kNsPerMs, viewers_.VideoAdmissionOpen());
    }
    // Judged by the mode flags, not by the pointer: an encoder still held back for the viewer's
    // codecs counts as hardware mode and is not retried here.
    const bool hardwareMode = !softwareVideo.load() && !tilesOnly.load();
    if (!failed && (hardwareMode || nowNs < nextGpuRetryAt)) {
        return;
    }

    const std::uint32_t profileFps = TargetFps();
    std::unique_ptr<GpuH264Encoder> next;
    if (failed) {
        // Down the ladder: hardware H.264 once per hosting period, then software H.264, then complete tiles.
        const bool currentIsSoftware = gpuEncoder && gpuEncoder->Software();
        // A missing encoder counts as failed hardware, so a failure noted before one ever opened
        // still walks the ladder. A failed software encoder skips this block and leaves next
        // empty, which means complete tiles.
        if (!currentIsSoftware) {
            if (!hardwareH264Tried) {
                hardwareH264Tried = true;
                // Stays set even when this attempt fails, so the later returns to the hardware ask
                // CodecInForce and get H.264, not the negotiated codec.
                h264Only.store(true);
                next = OpenEncoder(profileFps, videoBitrateBps, kVideoCodecH264, false);
            }
            if (!next) {
                // The software encoder gets a reduced load: a plane running at 8,000,000 bps opens
                // it at 3,000,000 bps and 15 frames a second.
                next = OpenEncoder(kSoftwareFps, std::min(videoBitrateBps, kSoftwareMaxBitrateBps), kVideoCodecH264,
                                   true);
            }
        }
    } else {
        // Back up to the hardware; a failed attempt waits for the next retry time.
        next = OpenEncoder(profileFps, videoBitrateBps, CodecInForce(), false);
        if (!next) {
            // Nothing has been swapped yet, so the software encoder or the tiles carry on
            // undisturbed, with no new epoch and no keyframe request.
            nextGpuRetryAt = nowNs + kGpuRetryNs;
            return;
        }
    }

    nextGpuRetryAt = nowNs + kGpuRetryNs;
    const bool software = next && next->Software();
    if (software) {
        SettleCodec(kVideoCodecH264);
    }
    // Declared outside the lock scope so that the old encoder is torn down after encoderMutex is
    // released and cannot hold up those who only read the pointer.
    std::unique_ptr<GpuH264Encoder> retired;
    {
        // Pointer, mode flags and routing change under one hold, so a holder of encoderMutex finds
        // them in agreement. With no encoder left, routing keeps its last value.
        std::lock_guard encoder(encoderMutex);
        retired = std::exchange(gpuEncoder, std::move(next));
        softwareVideo.store(software);
        tilesOnly.store(!gpuEncoder);
        if (gpuEncoder) {
            routing.store(gpuEncoder->Routing());
        }
    }
    retired.reset();  // a hung worker is abandoned, not waited for
    encoderOpenPending.store(false);
    deferredVideoFrame.store(false);
    // The caller still holds videoEncodeMutex, so no unit of the new encoder can enter the ring
    // before the epoch has changed.
    BeginNewEpoch();
    hooks_.requestCompleteTiles();
    // Not coalesced: a request still pending from the retired encoder, or a keyframe less than 500
    // ms old, must not swallow this one.
    ForceKeyframe(false);
    hooks_.requestDisplaySourceFrame();
    const char* mode = !gpuEncoder       ? "complete tiles"
                       : software        ? "software H.264"
                       : h264Only.load() ? "hardware H.264"
                                         : "hardware video";
    common::Logger::GetCoreLogger()->warn(
        "[VIDEO-RECOVERY] Switched to {}; fresh reference requested, GPU recovery remains available.", mode);
}

void VideoPlane::ClearAtInitialize() {
    // Declared before the lock guards, so it is destroyed after them and the old encoder is torn
    // down with neither encoder mutex held.
    std::unique_ptr<GpuH264Encoder> retired;
    std::lock_guard encode(videoEncodeMutex);
    {
        std::lock_guard encoder(encoderMutex);
        retired = std::move(gpuEncoder);
        retainedVideoSerial = 0;
        pendingVideoDamage.clear();
        deferredVideoFrame.store(false);
        lastVideoSubmitAt = 0;
        // Stored directly because NoteEncodedSerial can only raise the value.
        encodedSerial.store(0);
        MutexLock retained(retainedMutex_);
        retainedVideoFrame.reset();
        hooks_.clearRetainedPixels();
    }
    retainedVideoAt.store(0);
    retainedVideoAtMs.store(0);
}

void VideoPlane::DecideEncoderAtInitialize() {
    using namespace videoplane;
    const auto& log = common::Logger::GetCoreLogger();
    const bool codecSettled = CodecSettled(NowNs());
    if (tilesOnly.load()) {
        log->info("[CAPTURE] Keeping software desktop for this hosting session.");
    } else if (!codecSettled) {
        // The first deposit after the viewer's codecs are known opens it.
        log->info("[CAPTURE] Hardware video encoder held until the viewer reports its codecs (up to {} ms).",
                  kCodecWaitMs);
    } else {
        // Both locks are needed because the pointer is replaced below; they stay held while the
        // encoder opens, so users of either mutex wait for that.
        std::lock_guard encode(videoEncodeMutex);
        std::lock_guard encoder(encoderMutex);
        const std::uint32_t fps = TargetFps();
        auto opened = std::make_unique<GpuH264Encoder>();
        if (InitializeWithH264Fallback(*opened, fps, videoBitrateBps, CodecInForce(),
                                       "[CAPTURE] VideoToolbox HEVC encoder unavailable; falling back to H.264.")) {
            // The encoder is installed only after it has opened; on failure the local object is
            // dropped and gpuEncoder stays empty.
            gpuEncoder = std::move(opened);
            routing.store(gpuEncoder->Routing());
            const VideoCanvas canvas = hooks_.canvas();
            log->info("[CAPTURE] VideoToolbox Hardware {} encoder ready ({}x{} @ {} fps, {} kbps)",
                      CodecName(gpuEncoder->Codec()), canvas.width, canvas.height, fps,
                      videoBitrateBps / 1000);
            return;
        }
        // The next ApplyRecoveryLocked consumes this, finds no encoder and starts down the ladder
        // with hardware H.264, then software.
        videoFailed.store(true);
    }
    if (CodecSettled(NowNs())) {
        log->warn("[CAPTURE] VideoToolbox hardware video encoder init failed - fallback to tile engine");
    }
}

}  // namespace vorlyn
