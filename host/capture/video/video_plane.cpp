// The video plane's parts and the facts of its encoder: the viewers' hooks, the stream configuration, the start of
// a hosting period, the confirmations a new video base drops and the bitrate adaptation.

#include "host/capture/video/video_plane.h"

#include <utility>
#include <vector>

#include "foundation/logger.h"
#include "host/capture/profile/adaptive_quality_controller.h"

namespace vorlyn {

VideoPlane::VideoPlane(VideoPlaneHooks hooks, VideoPlaneLinks links)
    : hooks_(std::move(hooks)),
      depositMutex_(links.depositMutex),
      retainedMutex_(links.retainedMutex),
      captureSerial_(links.captureSerial),
      ring_(VideoAuRing::Links{videoEpoch, viewers_, links.tileMutex, std::move(links.wakeTileWorker),
                               links.tileExactGeneration, links.tileLoanGeneration}) {}

// The hooks capture this plane, so they must not be called after it is destroyed. A coalesced
// request can be dropped soon after a keyframe; the plain one is not.
ViewerVideoHooks VideoPlane::MakeViewerHooks() {
    ViewerVideoHooks hooks;
    hooks.videoPlaneReady = [this] { return hooks_.canvasInitialized() && HasHardwareVideoEncoder(); };
    hooks.keyframePending = [this] { return keyframePending.load(); };
    hooks.requestKeyframe = [this] { ForceKeyframe(false); };
    hooks.requestCoalescedKeyframe = [this] { ForceKeyframe(true); };
    hooks.requestCompleteTiles = [this] { hooks_.requestCompleteTiles(); };
    return hooks;
}

// Forgets the fallbacks and failures of an earlier period so that video may be tried afresh. The
// encoder and the bitrate are left alone.
void VideoPlane::ResetForHostingPeriod() {
    tilesOnly.store(false);
    softwareVideo.store(false);
    h264Only.store(false);
    hardwareH264Tried = false;
    nextGpuRetryAt = 0;
    videoFailed.store(false);
}

void VideoPlane::SetStartBitrate(std::uint32_t bps) {
    std::lock_guard lock(bitrateMutex);
    // Written under both locks: the video plane reads it under either.
    std::lock_guard encode(videoEncodeMutex);
    videoBitrateBps = bps;
    // Kept apart from the working bitrate because AdaptBitrate uses it as the ceiling for software
    // routing.
    startBitrateBps = bps;
    // Opening, switching and canvas changes also hold videoEncodeMutex when they replace the
    // encoder, so the pointer is stable here without encoderMutex.
    if (gpuEncoder && gpuEncoder->Ready()) {
        gpuEncoder->SetBitrate(videoBitrateBps);
    }
}

// A set probe answers instead of the encoder, and encoderMutex is not taken.
bool VideoPlane::HasHardwareVideoEncoder() const {
    if (hardwareVideoEncoderProbe) {
        return hardwareVideoEncoderProbe();
    }
    std::lock_guard encoder(encoderMutex);
    return gpuEncoder && gpuEncoder->Ready();
}

// Asks only whether an encoder exists, ready or not, and ignores the probe. OpenPendingEncoder
// relies on this to avoid opening a second one beside an encoder that is not ready yet.
bool VideoPlane::HardwareVideoExpected() const {
    std::lock_guard encoder(encoderMutex);
    return gpuEncoder != nullptr;
}

// Returns 0 when there is no encoder, which SwitchCodecIfNeeded takes as nothing to switch.
std::uint8_t VideoPlane::HardwareVideoCodec() const {
    if (hardwareVideoEncoderProbe) {
        return hardwareVideoEncoderProbe() ? negotiatedCodec.load() : std::uint8_t{0};
    }
    std::lock_guard encoder(encoderMutex);
    return gpuEncoder ? gpuEncoder->Codec() : std::uint8_t{0};
}

// Copies all three values under one lock so that they describe the same encoder state. On false
// the outputs are untouched.
bool VideoPlane::SnapshotVideoConfig(std::vector<std::uint8_t>& paramSets, std::uint8_t& codec,
                                     std::uint8_t& range) const {
    std::lock_guard encoder(encoderMutex);
    if (!gpuEncoder) {
        return false;
    }
    gpuEncoder->GetSequenceHeader(paramSets);
    codec = gpuEncoder->Codec();
    range = gpuEncoder->Range();
    return true;
}

VideoDamageGrid VideoPlane::CurrentDamageGrid() const {
    const VideoCanvas canvas = hooks_.canvas();
    return VideoDamageGrid{canvas.width, canvas.height, canvas.tilesX, canvas.tilesY};
}

// Works in two passes: it collects the ids of viewers with a confirmation, then updates each
// viewer on its own. decodedHigh is tested again because it may have changed between the passes.
void VideoPlane::InvalidateConfirmations(const char* reason) {
    const std::int64_t now = NowNs();
    const std::vector<std::uint64_t> confirmed = viewers_.WithViewerStates([](const ViewerVideoMap& map) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, viewer] : map) {
            if (viewer.decodedHigh != 0) {
                ids.push_back(id);
            }
        }
        return ids;
    });
    std::uint32_t dropped = 0;
    for (const std::uint64_t id : confirmed) {
        viewers_.WithViewerState(id, [&](ViewerVideoState& viewer) {
            if (viewer.decodedHigh == 0) {
                return;
            }
            viewer.decodedHigh = 0;
            // Frames sent so far no longer count: with sentHigh at 120, the first frame of the new
            // base is 121. Progress is timed from now, so the wait before the change is not held
            // against the viewer.
            viewer.firstSent = viewer.sentHigh + 1;
            viewer.lastFeedbackAt = 0;
            viewer.progressAt = now;
            ++dropped;
        });
    }
    if (dropped != 0) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: dropped {} viewer video confirmation(s) ({}) - complete pixels resume until each "
            "viewer confirms the new video base.",
            dropped, reason);
    }
}

// Gathers the inputs before calling the adapter, which takes bitrateMutex and videoEncodeMutex.
// Callers must therefore hold neither.
void VideoPlane::AdaptBitrate() {
    const VideoCanvas canvas = hooks_.canvas();
    GpuBitrateAdapter::Inputs in;
    in.nowNs = NowNs();
    in.telemetryGeneration = hooks_.telemetryGeneration();
    in.keyframePending = keyframePending.load();
    in.hevc = HardwareVideoCodec() == kVideoCodecHevc;
    in.softwareVideo = softwareVideo.load();
    in.captureWidth = canvas.width;
    in.captureHeight = canvas.height;
    in.smoothedRttMs = hooks_.smoothedRttMs();
    ReadProcessWideBitrateInputs(in);
    if (routing.load() == PlaneRouting::SoftwareEncoder) {
        // Scoped so that bitrateMutex is free again before the adapter needs it.
        std::lock_guard lock(bitrateMutex);
        in.rateCeilingBps = startBitrateBps;
    }

    // The adapter calls these with bitrateMutex and videoEncodeMutex held, so the encoder pointer is stable.
    GpuBitrateAdapter::Actions act;
    act.encoderReady = [this] { return gpuEncoder && gpuEncoder->Ready(); };
    act.setBitrate = [this](std::uint32_t bps) { return gpuEncoder && gpuEncoder->SetBitrate(bps); };
    act.requestKeyframe = [this] { ForceKeyframe(false); };
    act.resetAfterDecoderStall = [this] {
        analysis::AdaptiveQualityController::Instance().Reset();
        hooks_.forgetSmoothedRtt();
    };
    bitrateAdapter_.AdaptGpuEncoderBitrate(in, act);
}

}  // namespace vorlyn
