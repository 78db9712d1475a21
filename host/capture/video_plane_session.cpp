// The capture session's side of the video plane: its hooks and the deposit of one prepared capture, which
// re-plans the canvas on a display change, lets the video plane open, switch and feed its encoder, and hands the
// pixels to the tile plane.

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "foundation/logger.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/source/display_snapshot.h"

namespace vorlyn {

// Each hook captures `this` and reads the session when it is called, so the hooks must not outlive
// the session.
VideoPlaneHooks HostCaptureSession::MakeVideoPlaneHooks() {
    VideoPlaneHooks hooks;
    hooks.nowNs = [this] { return NowNs(); };
    hooks.canvas = [this] { return VideoCanvas{config_.Width(), config_.Height(), config_.TilesX(), config_.TilesY()}; };
    hooks.canvasInitialized = [this] { return config_.Initialized(); };
    // Hands the caller a shared lock to keep while it reads the canvas. It must not be taken on a
    // thread that already holds the mutex exclusively, as ReconfigureForDisplayChange does while
    // it calls into the video plane.
    hooks.holdCanvas = [this] { return std::shared_lock(config_.Mutex()); };
    hooks.smoothedRttMs = [this] { return telemetry_.SmoothedRttMs(); };
    hooks.telemetryGeneration = [this] { return telemetry_.Generation(); };
    hooks.forgetSmoothedRtt = [this] { telemetry_.SetSmoothedRttMs(0.0f); };
    // The caller holds retainedMutex. Pixels and their sequence number are reset together, so the
    // number cannot name pixels that are gone.
    hooks.clearRetainedPixels = [this]() VORLYN_REQUIRES(retainedMutex) {
        retainedPixels.clear();
        retainedCaptureSeq = 0;
    };
    hooks.requestCompleteTiles = [this] {
        fullTileFrameRequested.store(true);
        fullTileFrameSent.store(false);
    };
    hooks.requestDisplaySourceFrame = [this] { ingest_.RequestDisplaySourceFrame(); };
    hooks.highestLoanedGeneration = [this] { return tiles_.Ownership().highestLoanedGeneration.load(); };
    return hooks;
}

void HostCaptureSession::DepositAppleFrame(AppleCaptureFrame& frame) {
    MutexLock deposit(depositMutex);
    // A frame of an earlier display generation is dropped before it takes a serial or can trigger
    // a reconfiguration to an outdated size.
    if (!ingest_.Running() || frame.generation != macdisplay::Current().generation) {
        return;
    }
    {
        // Recovery comes first, so this frame already goes to the replacement when an encoder was
        // retired.
        std::lock_guard encode(videoPlane.videoEncodeMutex);
        videoPlane.ApplyRecoveryLocked(NowNs());
    }
    bool displayChanged = false;
    {
        // The shared lock ends with this block because ReconfigureForDisplayChange takes the same
        // mutex exclusively. A new generation counts as a change even at the same size.
        std::shared_lock config(config_.Mutex());
        displayChanged = frame.width != config_.Width() || frame.height != config_.Height() ||
                         frame.generation != config_.ConfiguredGeneration();
    }
    if (displayChanged) {
        ReconfigureForDisplayChange(frame);
    }
    // Both calls follow the reconfiguration, so they see the canvas of this frame.
    videoPlane.OpenPendingEncoder();
    videoPlane.SwitchCodecIfNeeded();

    // Every accepted frame consumes a serial, with or without video.
    const std::uint64_t serial = captureSerial.fetch_add(1) + 1;
    // Must run before HandFrameToTileSlot, which moves the damage out of the frame.
    videoPlane.SubmitDepositedFrame(
        VideoDeposit{frame.video, frame.damage, frame.width, frame.height, frame.timestampUs}, serial);
    HandFrameToTileSlot(frame, serial);
}

// Holds the configuration exclusively to the end, so no reader sees the new canvas with old
// buffers or an old generation.
void HostCaptureSession::ReconfigureForDisplayChange(const AppleCaptureFrame& frame) {
    const auto& log = common::Logger::GetCoreLogger();
    std::unique_lock config(config_.Mutex());
    log->info("[CAPTURE] Display pixel size changed {}x{} -> {}x{}; rebuilding capture and encoder state.",
              config_.Width(), config_.Height(), frame.width, frame.height);
    {
        // Taken after the configuration mutex; canvas and buffers change together under it.
        MutexLock tiles(tiles_.FrameMutex());
        config_.SetCanvas(frame.width, frame.height);
        ResizeBuffersForCurrentResolution();
    }
    videoPlane.ReconfigureForCanvas();
    // Without this the next frame would compare as changed again and rebuild everything once more.
    config_.SetConfiguredGeneration(frame.generation);
    fullTileFrameRequested.store(true);
    fullTileFrameSent.store(false);
    videoPlane.ForceKeyframe(false);
    const std::uint32_t epoch = videoPlane.BeginNewEpoch();
    log->info("[CAPTURE] Display reconfiguration started video epoch {}.", epoch);
}

// Last step of a deposit: the frame's damage is moved from here. The serial is the one the video
// submission got, so both planes number a capture alike.
void HostCaptureSession::HandFrameToTileSlot(AppleCaptureFrame& frame, std::uint64_t serial) {
    ingest_.PutTileSlot(frame.bgra, {.width = frame.width,
                                     .height = frame.height,
                                     .timestampUs = frame.timestampUs,
                                     .captureSeq = serial,
                                     .generation = frame.generation,
                                     .damageKnown = true,
                                     .damage = std::move(frame.damage)});
}

}  // namespace vorlyn
