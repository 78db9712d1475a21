// Opening the video encoder and the recovery ladder that retires a failed one.

#include <algorithm>
#include <utility>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/video_plane_internal.h"
#include "platform/clock.h"

namespace vorlyn {

using namespace videoplane;

std::uint32_t HostCaptureSession::MacVideoTargetFps() const {
    const std::int32_t profile = g_networkProfile.load();
    std::uint32_t fps = CreateStreamProfilePolicy(profile)->GetTargetFps();
    if (profile == kNetworkProfileAutomatic) {
        fps = std::min<std::uint32_t>(fps, 30);
    }
    return std::max<std::uint32_t>(fps, 1);
}

std::uint8_t HostCaptureSession::CodecInForce() const {
    return videoPlane.h264Only.load() ? kVideoCodecH264 : videoPlane.negotiatedCodec.load();
}

std::unique_ptr<GpuH264Encoder> HostCaptureSession::OpenVideoEncoder(std::uint32_t fps, std::uint32_t bitrateBps,
                                                                     std::uint8_t codec, bool software) {
    auto encoder = std::make_unique<GpuH264Encoder>();
    if (!encoder->Initialize(config_.Width(), config_.Height(), fps, bitrateBps, codec, software)) {
        return nullptr;
    }
    return encoder;
}

bool HostCaptureSession::InitializeWithH264Fallback(GpuH264Encoder& encoder, std::uint32_t fps,
                                                    std::uint32_t bitrateBps, std::uint8_t codec,
                                                    const char* hevcFallbackLine) {
    if (encoder.Initialize(config_.Width(), config_.Height(), fps, bitrateBps, codec, false)) {
        return true;
    }
    if (codec != kVideoCodecHevc) {
        return false;
    }
    common::Logger::GetCoreLogger()->warn("{}", hevcFallbackLine);
    videoPlane.SettleCodec(kVideoCodecH264);
    return encoder.Initialize(config_.Width(), config_.Height(), fps, bitrateBps, kVideoCodecH264, false);
}

void HostCaptureSession::ApplyAppleVideoRecoveryLocked(std::int64_t nowNs) {
    bool failed = videoPlane.videoFailed.exchange(false);
    if (!failed && videoPlane.gpuEncoder) {
        // The encoder judges its calls by the real clock, whatever clock drives the session.
        failed = videoPlane.gpuEncoder->Failed(platform::SteadyNanoseconds() / kNsPerMs, VideoAdmissionOpen());
    }
    const bool hardwareMode = !videoPlane.softwareVideo.load() && !videoPlane.tilesOnly.load();
    if (!failed && (hardwareMode || nowNs < videoPlane.nextGpuRetryAt)) {
        return;
    }

    const std::uint32_t profileFps = MacVideoTargetFps();
    std::unique_ptr<GpuH264Encoder> next;
    if (failed) {
        // Down the ladder: hardware H.264 once per hosting period, then software H.264, then complete tiles.
        const bool currentIsSoftware = videoPlane.gpuEncoder && videoPlane.gpuEncoder->Software();
        if (!currentIsSoftware) {
            if (!videoPlane.hardwareH264Tried) {
                videoPlane.hardwareH264Tried = true;
                videoPlane.h264Only.store(true);
                next = OpenVideoEncoder(profileFps, videoPlane.videoBitrateBps, kVideoCodecH264, false);
            }
            if (!next) {
                next = OpenVideoEncoder(kSoftwareFps, std::min(videoPlane.videoBitrateBps, kSoftwareMaxBitrateBps),
                                        kVideoCodecH264, true);
            }
        }
    } else {
        // Back up to the hardware; a failed attempt waits for the next retry time.
        next = OpenVideoEncoder(profileFps, videoPlane.videoBitrateBps, CodecInForce(), false);
        if (!next) {
            videoPlane.nextGpuRetryAt = nowNs + kGpuRetryNs;
            return;
        }
    }

    videoPlane.nextGpuRetryAt = nowNs + kGpuRetryNs;
    const bool software = next && next->Software();
    if (software) {
        videoPlane.SettleCodec(kVideoCodecH264);
    }
    std::unique_ptr<GpuH264Encoder> retired;
    {
        std::lock_guard encoder(videoPlane.encoderMutex);
        retired = std::exchange(videoPlane.gpuEncoder, std::move(next));
        videoPlane.softwareVideo.store(software);
        videoPlane.tilesOnly.store(!videoPlane.gpuEncoder);
    }
    retired.reset();  // a hung worker is abandoned, not waited for
    videoPlane.encoderOpenPending.store(false);
    deferredVideoFrame.store(false);
    BeginNewVideoEpoch();
    fullTileFrameRequested.store(true);
    ForceVideoKeyframe(false);
    fullTileFrameSent.store(false);
    ingest_.RequestDisplaySourceFrame();
    const char* mode = !videoPlane.gpuEncoder       ? "complete tiles"
                       : software                   ? "software H.264"
                       : videoPlane.h264Only.load() ? "hardware H.264"
                                                    : "hardware video";
    common::Logger::GetCoreLogger()->warn(
        "[VIDEO-RECOVERY] Switched to {}; fresh reference requested, GPU recovery remains available.", mode);
}

void HostCaptureSession::ClearVideoStateAtInitialize() {
    std::unique_ptr<GpuH264Encoder> retired;
    std::lock_guard encode(videoPlane.videoEncodeMutex);
    {
        std::lock_guard encoder(videoPlane.encoderMutex);
        retired = std::move(videoPlane.gpuEncoder);
        videoPlane.retainedVideoSerial = 0;
        videoPlane.pendingVideoDamage.clear();
        deferredVideoFrame.store(false);
        videoPlane.lastVideoSubmitAt = 0;
        videoPlane.encodedSerial.store(0);
        MutexLock retained(retainedMutex);
        videoPlane.retainedVideoFrame.reset();
        retainedPixels.clear();
        retainedCaptureSeq = 0;
    }
    videoPlane.retainedVideoAt.store(0);
    videoPlane.retainedVideoAtMs.store(0);
}

void HostCaptureSession::DecideVideoEncoderAtInitialize() {
    const auto& log = common::Logger::GetCoreLogger();
    const bool codecSettled = videoPlane.CodecSettled(NowNs());
    if (videoPlane.tilesOnly.load()) {
        log->info("[CAPTURE] Keeping software desktop for this hosting session.");
    } else if (!codecSettled) {
        // The first deposit after the viewer's codecs are known opens it.
        log->info("[CAPTURE] Hardware video encoder held until the viewer reports its codecs (up to {} ms).",
                  kVideoCodecWaitMs);
    } else {
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        std::lock_guard encoder(videoPlane.encoderMutex);
        const std::uint32_t fps = MacVideoTargetFps();
        auto opened = std::make_unique<GpuH264Encoder>();
        if (InitializeWithH264Fallback(*opened, fps, videoPlane.videoBitrateBps, CodecInForce(),
                                       "[CAPTURE] VideoToolbox HEVC encoder unavailable; falling back to H.264.")) {
            videoPlane.gpuEncoder = std::move(opened);
            log->info("[CAPTURE] VideoToolbox Hardware {} encoder ready ({}x{} @ {} fps, {} kbps)",
                      CodecName(videoPlane.gpuEncoder->Codec()), config_.Width(), config_.Height(), fps,
                      videoPlane.videoBitrateBps / 1000);
            return;
        }
        videoPlane.videoFailed.store(true);
    }
    if (videoPlane.CodecSettled(NowNs())) {
        log->warn("[CAPTURE] VideoToolbox hardware video encoder init failed - fallback to tile engine");
    }
}

}  // namespace vorlyn
