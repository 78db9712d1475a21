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

// The policy's rate, held to 30 for the automatic profile and to at least 1 for every profile: a
// policy rate of 60 gives 30 under the automatic profile and stays 60 under another.
std::uint32_t HostCaptureSession::MacVideoTargetFps() const {
    const std::int32_t profile = g_networkProfile.load();
    std::uint32_t fps = CreateStreamProfilePolicy(profile)->GetTargetFps();
    if (profile == kNetworkProfileAutomatic) {
        fps = std::min<std::uint32_t>(fps, 30);
    }
    return std::max<std::uint32_t>(fps, 1);
}

// h264Only, set by the recovery ladder, outranks whatever the viewer negotiated.
std::uint8_t HostCaptureSession::CodecInForce() const {
    return h264Only.load() ? kVideoCodecH264 : negotiatedCodec.load();
}

// Returns null when the encoder does not initialize, which lets the ladder go on to its next rung.
std::unique_ptr<GpuH264Encoder> HostCaptureSession::OpenVideoEncoder(std::uint32_t fps, std::uint32_t bitrateBps,
                                                                     std::uint8_t codec, bool software) {
    auto encoder = std::make_unique<GpuH264Encoder>();
    if (!encoder->Initialize(config_.Width(), config_.Height(), fps, bitrateBps, codec, software)) {
        return nullptr;
    }
    return encoder;
}

// Tries the given codec on the hardware and, for HEVC alone, H.264 after it. The fallback is
// recorded in negotiatedCodec before the second attempt, so it stands even when that attempt fails
// too.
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
    negotiatedCodec.store(kVideoCodecH264);
    codecKnown.store(true);
    return encoder.Initialize(config_.Width(), config_.Height(), fps, bitrateBps, kVideoCodecH264, false);
}

// Does one step of the ladder per call: down after a failure, or up to the hardware once the retry
// time has come. It locks encoderMutex itself for the swap, so the caller must not hold it.
void HostCaptureSession::ApplyAppleVideoRecoveryLocked(std::int64_t nowNs) {
    // The exchange consumes the flag, so one reported failure causes one step down.
    bool failed = videoFailed.exchange(false);
    if (!failed && gpuEncoder) {
        // The encoder judges its calls by the real clock, whatever clock drives the session.
        failed = gpuEncoder->Failed(platform::SteadyNanoseconds() / kNsPerMs, VideoAdmissionOpen());
    }
    const bool hardwareMode = !softwareVideo.load() && !tilesOnly.load();
    // Without a failure a hardware encoder is left alone, and software or tile mode waits for its
    // retry time.
    if (!failed && (hardwareMode || nowNs < nextGpuRetryAt)) {
        return;
    }

    const std::uint32_t profileFps = MacVideoTargetFps();
    std::unique_ptr<GpuH264Encoder> next;
    if (failed) {
        // Down the ladder: hardware H.264 once per hosting period, then software H.264, then complete tiles.
        const bool currentIsSoftware = gpuEncoder && gpuEncoder->Software();
        // When the software encoder itself failed, `next` stays null, which selects complete tiles
        // below.
        if (!currentIsSoftware) {
            if (!hardwareH264Tried) {
                // Set before the attempt, so a failed open uses up the one try as well; the next
                // hardware failure goes straight to software.
                hardwareH264Tried = true;
                h264Only.store(true);
                next = OpenVideoEncoder(profileFps, videoBitrateBps, kVideoCodecH264, false);
            }
            if (!next) {
                // The bitrate is only ever lowered here: a value already under
                // kSoftwareMaxBitrateBps is kept.
                next = OpenVideoEncoder(kSoftwareFps, std::min(videoBitrateBps, kSoftwareMaxBitrateBps),
                                        kVideoCodecH264, true);
            }
        }
    } else {
        // Back up to the hardware; a failed attempt waits for the next retry time.
        next = OpenVideoEncoder(profileFps, videoBitrateBps, CodecInForce(), false);
        // Nothing has been swapped yet, so the software encoder or the tiles simply carry on.
        if (!next) {
            nextGpuRetryAt = nowNs + kGpuRetryNs;
            return;
        }
    }

    // Counted from the switch, so a step down lasts kGpuRetryNs before the hardware is tried
    // again.
    nextGpuRetryAt = nowNs + kGpuRetryNs;
    // Read now, because `next` is moved away below.
    const bool software = next && next->Software();
    // The software rung opens H.264 only, so the negotiated codec has to say the same.
    if (software) {
        negotiatedCodec.store(kVideoCodecH264);
        codecKnown.store(true);
    }
    std::unique_ptr<GpuH264Encoder> retired;
    {
        // Encoder and mode flags change under one lock, so whoever holds encoderMutex sees them
        // agree. The old encoder is only moved out here and destroyed after the unlock, since its
        // teardown should not keep others waiting.
        std::lock_guard encoder(encoderMutex);
        retired = std::exchange(gpuEncoder, std::move(next));
        softwareVideo.store(software);
        tilesOnly.store(!gpuEncoder);
    }
    retired.reset();  // a hung worker is abandoned, not waited for
    encoderOpenPending.store(false);
    deferredVideoFrame.store(false);
    BeginNewVideoEpoch();
    fullTileFrameRequested.store(true);
    // Passing false skips the coalescing: a new token is issued even when a keyframe was just sent
    // or is already pending, since that one belonged to the old encoder.
    ForceVideoKeyframe(false);
    fullTileFrameSent.store(false);
    ingest_.RequestDisplaySourceFrame();
    // The order of the tests matters: h264Only stays set after the hardware rung, so software has
    // to be tested before it.
    const char* mode = !gpuEncoder        ? "complete tiles"
                       : software         ? "software H.264"
                       : h264Only.load()  ? "hardware H.264"
                                          : "hardware video";
    common::Logger::GetCoreLogger()->warn(
        "[VIDEO-RECOVERY] Switched to {}; fresh reference requested, GPU recovery remains available.", mode);
}

void HostCaptureSession::ClearVideoStateAtInitialize() {
    // Declared before the lock guards, so it is destroyed after them and the old encoder is torn
    // down with no mutex held.
    std::unique_ptr<GpuH264Encoder> retired;
    std::lock_guard encode(videoEncodeMutex);
    {
        // Lock order here is videoEncodeMutex, encoderMutex, then retainedMutex.
        std::lock_guard encoder(encoderMutex);
        retired = std::move(gpuEncoder);
        retainedVideoSerial = 0;
        pendingVideoDamage.clear();
        deferredVideoFrame.store(false);
        lastVideoSubmitAt = 0;
        encodedSerial.store(0);
        std::lock_guard retained(retainedMutex);
        retainedVideoFrame.reset();
        retainedPixels.clear();
        retainedCaptureSeq = 0;
    }
    retainedVideoAt.store(0);
    retainedVideoAtMs.store(0);
}

// Opens the encoder at once, holds it back until the codecs are known, or leaves it out in tile
// mode. The codecs count as settled when they were reported or when the wait deadline has passed.
void HostCaptureSession::DecideVideoEncoderAtInitialize() {
    const auto& log = common::Logger::GetCoreLogger();
    const bool codecSettled = codecKnown.load() || NowNs() >= codecWaitDeadline.load();
    if (tilesOnly.load()) {
        log->info("[CAPTURE] Keeping software desktop for this hosting session.");
    } else if (!codecSettled) {
        // The first deposit after the viewer's codecs are known opens it.
        log->info("[CAPTURE] Hardware video encoder held until the viewer reports its codecs (up to {} ms).",
                  kVideoCodecWaitMs);
    } else {
        std::lock_guard encode(videoEncodeMutex);
        std::lock_guard encoder(encoderMutex);
        const std::uint32_t fps = MacVideoTargetFps();
        auto opened = std::make_unique<GpuH264Encoder>();
        // The encoder is published in gpuEncoder only after it initialized. The log then asks it
        // for its codec, because the fallback may have changed the requested one.
        if (InitializeWithH264Fallback(*opened, fps, videoBitrateBps, CodecInForce(),
                                       "[CAPTURE] VideoToolbox HEVC encoder unavailable; falling back to H.264.")) {
            gpuEncoder = std::move(opened);
            log->info("[CAPTURE] VideoToolbox Hardware {} encoder ready ({}x{} @ {} fps, {} kbps)",
                      CodecName(gpuEncoder->Codec()), config_.Width(), config_.Height(), fps, videoBitrateBps / 1000);
            return;
        }
        // Leaves the failure to the next ApplyAppleVideoRecoveryLocked, which starts down the
        // ladder.
        videoFailed.store(true);
    }
    if (codecKnown.load() || NowNs() >= codecWaitDeadline.load()) {
        log->warn("[CAPTURE] VideoToolbox hardware video encoder init failed - fallback to tile engine");
    }
}

}  // namespace vorlyn
