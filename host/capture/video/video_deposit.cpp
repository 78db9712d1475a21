// The deposit of one prepared capture: display changes, opening and switching the encoder, pacing and submission
// of the video picture, and the hand-off of its pixels to the tile plane.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "foundation/logger.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/video_plane_internal.h"
#include "platform/clock.h"

namespace vorlyn {

using namespace videoplane;

namespace {

std::atomic<bool> g_dirtyRectSampleLogged{false};

}  // namespace

void HostCaptureSession::DepositAppleFrame(AppleCaptureFrame& frame) {
    MutexLock deposit(depositMutex);
    if (!ingest_.Running() || frame.generation != macdisplay::Current().generation) {
        return;
    }
    {
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        ApplyAppleVideoRecoveryLocked(NowNs());
    }
    bool displayChanged = false;
    {
        std::shared_lock config(config_.Mutex());
        displayChanged = frame.width != config_.Width() || frame.height != config_.Height() ||
                         frame.generation != config_.ConfiguredGeneration();
    }
    if (displayChanged) {
        ReconfigureForDisplayChange(frame);
    }
    OpenPendingVideoEncoder();
    SwitchVideoCodecIfNeeded();

    // Every accepted frame consumes a serial, with or without video.
    const std::uint64_t serial = captureSerial.fetch_add(1) + 1;
    SubmitDepositedVideoFrame(frame, serial);
    HandFrameToTileSlot(frame, serial);
}

void HostCaptureSession::ReconfigureForDisplayChange(const AppleCaptureFrame& frame) {
    const auto& log = common::Logger::GetCoreLogger();
    std::unique_lock config(config_.Mutex());
    log->info("[CAPTURE] Display pixel size changed {}x{} -> {}x{}; rebuilding capture and encoder state.",
              config_.Width(), config_.Height(), frame.width, frame.height);
    {
        MutexLock tiles(tiles_.FrameMutex());
        config_.SetCanvas(frame.width, frame.height);
        ResizeBuffersForCurrentResolution();
    }
    {
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        std::lock_guard encoder(videoPlane.encoderMutex);
        {
            MutexLock retained(retainedMutex);
            videoPlane.retainedVideoFrame.reset();
            videoPlane.retainedVideoSerial = 0;
            retainedPixels.clear();
            retainedCaptureSeq = 0;
        }
        videoPlane.pendingVideoDamage.clear();
        deferredVideoFrame.store(false);
        if (videoPlane.gpuEncoder) {
            const std::uint8_t codec = videoPlane.gpuEncoder->Codec();
            if (videoPlane.gpuEncoder->Initialize(config_.Width(), config_.Height(), MacVideoTargetFps(),
                                                  videoPlane.videoBitrateBps, codec, videoPlane.softwareVideo.load())) {
                log->info("[CAPTURE] H.264 encoder reconfigured for {}x{}.", config_.Width(), config_.Height());
            } else {
                log->warn("[CAPTURE] Hardware video encoder could not reconfigure for {}x{}; video plane disabled.",
                          config_.Width(), config_.Height());
                videoPlane.gpuEncoder.reset();
                videoPlane.videoFailed.store(true);
            }
        }
    }
    config_.SetConfiguredGeneration(frame.generation);
    fullTileFrameRequested.store(true);
    fullTileFrameSent.store(false);
    ForceVideoKeyframe(false);
    const std::uint32_t epoch = BeginNewVideoEpoch();
    log->info("[CAPTURE] Display reconfiguration started video epoch {}.", epoch);
}

void HostCaptureSession::OpenPendingVideoEncoder() {
    const bool codecSettled = videoPlane.CodecSettled(NowNs());
    if (HardwareVideoExpected() || videoPlane.tilesOnly.load() || !codecSettled ||
        !videoPlane.encoderOpenPending.exchange(false)) {
        return;
    }
    const auto& log = common::Logger::GetCoreLogger();
    std::unique_lock encode(videoPlane.videoEncodeMutex);
    std::unique_lock encoder(videoPlane.encoderMutex);
    auto opened = std::make_unique<GpuH264Encoder>();
    if (!InitializeWithH264Fallback(*opened, MacVideoTargetFps(), videoPlane.videoBitrateBps, CodecInForce(),
                                    "[CAPTURE] VideoToolbox HEVC encoder unavailable; falling back to H.264.")) {
        videoPlane.videoFailed.store(true);
        log->warn("[CAPTURE] VideoToolbox hardware video encoder init failed - fallback to tile engine");
        return;
    }
    videoPlane.gpuEncoder = std::move(opened);
    const std::uint8_t codec = videoPlane.gpuEncoder->Codec();
    encoder.unlock();
    ForceVideoKeyframe(false);
    log->info("[CAPTURE] VideoToolbox Hardware {} encoder ready ({}x{}, {} kbps) - opened for the viewer's codec.",
              CodecName(codec), config_.Width(), config_.Height(), videoPlane.videoBitrateBps / 1000);
}

void HostCaptureSession::SwitchVideoCodecIfNeeded() {
    const std::uint8_t codec = CodecInForce();
    const std::uint8_t current = HardwareVideoCodec();
    if (videoPlane.softwareVideo.load() || current == 0 || current == codec) {
        return;
    }
    const auto& log = common::Logger::GetCoreLogger();
    std::lock_guard encode(videoPlane.videoEncodeMutex);
    std::unique_lock encoder(videoPlane.encoderMutex);
    if (!videoPlane.gpuEncoder || videoPlane.gpuEncoder->Codec() == codec) {
        return;  // recovery got there first
    }
    if (!InitializeWithH264Fallback(*videoPlane.gpuEncoder, MacVideoTargetFps(), videoPlane.videoBitrateBps, codec,
                                    "[CAPTURE] HEVC encoder unavailable; selecting the H.264 fallback.")) {
        videoPlane.gpuEncoder.reset();
        videoPlane.videoFailed.store(true);
        log->warn("[CAPTURE] Negotiated codec and H.264 fallback could not initialize.");
        return;
    }
    const std::uint8_t opened = videoPlane.gpuEncoder->Codec();
    encoder.unlock();
    const std::uint32_t epoch = BeginNewVideoEpoch();
    ForceVideoKeyframe(false);
    fullTileFrameRequested.store(true);
    fullTileFrameSent.store(false);
    InvalidateVideoConfirmations("negotiated codec changed");
    log->info("[CAPTURE] Switched hardware video to {} (epoch {}).", CodecName(opened), epoch);
}

void HostCaptureSession::SubmitDepositedVideoFrame(const AppleCaptureFrame& frame, std::uint64_t serial) {
    if (!frame.video) {
        return;
    }
    const std::int64_t now = NowNs();
    bool submit = false;
    if (HasHardwareVideoEncoder() && VideoAdmissionOpen()) {
        const std::int64_t gap = SubmitGapNs(MacVideoTargetFps());
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        submit = videoPlane.lastVideoSubmitAt == 0 || now - videoPlane.lastVideoSubmitAt >= gap;
    }
    {
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        videoPlane.pendingVideoDamage.insert(videoPlane.pendingVideoDamage.end(), frame.damage.begin(),
                                             frame.damage.end());
        if (videoPlane.pendingVideoDamage.size() > kMaxPendingVideoRects) {
            UnionMacCaptureDamage(videoPlane.pendingVideoDamage, std::vector<RECT>{}, config_.Width(),
                                  config_.Height());
        }
        if (!frame.damage.empty() && !g_dirtyRectSampleLogged.exchange(true)) {
            const RECT& r = frame.damage.front();
            common::Logger::GetCoreLogger()->info(
                "[CAPTURE] ScreenCaptureKit dirty rect sample: ({},{})-({},{}) in a {}x{} buffer.", r.left, r.top,
                r.right, r.bottom, frame.width, frame.height);
        }
        MutexLock retained(retainedMutex);
        videoPlane.retainedVideoFrame = frame.video;
        videoPlane.retainedVideoSerial = serial;
        videoPlane.retainedVideoAt.store(now);
        videoPlane.retainedVideoAtMs.store(now / kNsPerMs);
        if (!submit) {
            deferredVideoFrame.store(true);
        }
    }
    if (!submit) {
        return;
    }

    AdaptGpuEncoderBitrate();
    std::lock_guard encode(videoPlane.videoEncodeMutex);
    if (!videoPlane.gpuEncoder || !videoPlane.gpuEncoder->Ready()) {
        deferredVideoFrame.store(true);  // the retained frame goes out once an encoder is back
        return;
    }
    std::uint32_t fps = MacVideoTargetFps();
    if (videoPlane.softwareVideo.load()) {
        fps = std::min(fps, kSoftwareFps);
    }
    if (videoPlane.gpuEncoder->Fps() != fps) {
        videoPlane.gpuEncoder->SetFrameRate(fps);
    }
    if (videoPlane.lastVideoSubmitAt != 0 && now - videoPlane.lastVideoSubmitAt < SubmitGapNs(fps)) {
        deferredVideoFrame.store(true);
        return;
    }
    deferredVideoFrame.store(false);
    videoPlane.lastVideoSubmitMs.store(now / kNsPerMs);
    const std::uint64_t token = ReadKeyframeToken();
    videoPlane.lastVideoSubmitAt = now;
    videoAuRing.NoteCapturedVideoDamage(videoPlane.pendingVideoDamage, serial, false, CurrentVideoDamageGrid());
    videoPlane.pendingVideoDamage.clear();

    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::int64_t pts = 0;
    std::uint64_t unitSerial = 0;
    const std::int64_t encodeStart = platform::SteadyNanoseconds();
    bool produced = false;
    {
        std::lock_guard encoder(videoPlane.encoderMutex);
        produced = videoPlane.gpuEncoder->EncodeFrame(frame.video, static_cast<std::int64_t>(frame.timestampUs) * 10,
                                                      token != 0, au, keyframe, &pts, serial, &unitSerial, token);
    }
    videoPlane.AddEncodeTime(static_cast<std::uint64_t>((platform::SteadyNanoseconds() - encodeStart) / 1000));
    if (produced) {
        AcceptVideoUnitLocked(au, keyframe, pts, unitSerial != 0 ? unitSerial : serial, true);
        PopFurtherVideoUnitsLocked(serial, true);
    }
    if (videoPlane.gpuEncoder->ConsumeDropFlag()) {
        common::Logger::GetCoreLogger()->warn(
            "[GPU-ENC] Output queue overflowed - forcing a keyframe to repair the viewer's reference chain.");
        ForceVideoKeyframe(false);
    }
}

void HostCaptureSession::HandFrameToTileSlot(AppleCaptureFrame& frame, std::uint64_t serial) {
    ingest_.PutTileSlot(frame.bgra, {.width = frame.width,
                                     .height = frame.height,
                                     .timestampUs = frame.timestampUs,
                                     .captureSeq = serial,
                                     .generation = frame.generation});
}

}  // namespace vorlyn
