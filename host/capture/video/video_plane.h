#pragma once

// The hardware video plane: its state, the viewers' video delivery, the access-unit ring and the bitrate adapter,
// and the encoder steps that drive them: opening, switching and recovering the encoder, submitting deposited
// pictures and repeats of the retained one, keyframe requests and the once-a-second diagnostics.
//
// Locks: VideoPlaneState names its own. Of the capture session's, the plane takes the deposit mutex (outermost: it
// serialises deposits and the passes between them), the canvas (shared, through holdCanvas; after the deposit
// mutex, before bitrateMutex) and the retained mutex (after the encoder's locks), which guards the retained picture
// here and the session's retained pixels there.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "host/capture/source/capture_damage.h"
#include "host/capture/video/gpu_h264_encoder.h"
#include "host/capture/video/video_au_ring.h"
#include "host/capture/video/video_plane_state.h"
#include "host/capture/video/viewer_video_delivery.h"
#include "platform/mutex.h"
#include "platform/nv12_buffer.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

// The capture canvas the encoder is sized for.
struct VideoCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t tilesX = 0;
    std::int32_t tilesY = 0;
};

// What the video plane asks of the capture session. Every hook must be set.
struct VideoPlaneHooks {
    std::function<std::int64_t()> nowNs;  // steady clock
    std::function<VideoCanvas()> canvas;
    std::function<bool()> canvasInitialized;  // a display has been measured
    // Holds the canvas still (the configuration's mutex, shared).
    std::function<std::shared_lock<std::shared_mutex>()> holdCanvas;
    // ---- Network telemetry of the feedback-owning viewer ----
    std::function<float()> smoothedRttMs;
    std::function<std::uint64_t()> telemetryGeneration;
    std::function<void()> forgetSmoothedRtt;  // after a decoder stall
    // ---- Capture and the tile plane ----
    std::function<void()> clearRetainedPixels;  // called with the retained mutex held
    std::function<void()> requestCompleteTiles;  // the next tile frame is complete
    std::function<void()> requestDisplaySourceFrame;
    std::function<std::uint64_t()> highestLoanedGeneration;  // newest capture the tile plane lent to the video plane
};

// The capture session's locks and counters the video plane shares, and the tile plane's parts the ring links to.
struct VideoPlaneLinks {
    Mutex& depositMutex;
    Mutex& retainedMutex;
    const std::atomic<std::uint64_t>& captureSerial;
    Mutex& tileMutex;
    std::function<void()> wakeTileWorker;  // takes no lock
    const std::vector<std::uint64_t>& tileExactGeneration;
    const std::vector<std::uint64_t>& tileLoanGeneration;
};

// One prepared capture as the video plane takes it.
struct VideoDeposit {
    const platform::Nv12BufferRef& picture;  // none when the capture was not converted
    const std::vector<RECT>& damage;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t timestampUs = 0;
};

// The state's fields stay public members, so the codec negotiation reaches them by name.
class VideoPlane : public VideoPlaneState {
public:
    // How long an encoder waits for the viewer to report its codecs.
    static constexpr std::int64_t kCodecWaitMs = 700;

    VideoPlane(VideoPlaneHooks hooks, VideoPlaneLinks links);
    VideoPlane(const VideoPlane&) = delete;
    VideoPlane& operator=(const VideoPlane&) = delete;

    ViewerVideoRegistry& Viewers() { return viewers_; }
    const ViewerVideoRegistry& Viewers() const { return viewers_; }
    VideoAuRing& AuRing() { return ring_; }
    const VideoAuRing& AuRing() const { return ring_; }

    // Overrides whether a hardware video encoder is open (empty: the real encoder decides), so the hybrid tile plane
    // can be exercised without one.
    std::function<bool()> hardwareVideoEncoderProbe;

    // ---- Start of a hosting period ----
    // The encoder ladder starts over from the hardware.
    void ResetForHostingPeriod();
    void SetStartBitrate(std::uint32_t bps);
    // Initialize's share, the canvas held exclusively: no encoder, no retained video; then open or hold the encoder.
    void ClearAtInitialize();
    void DecideEncoderAtInitialize();

    // ---- Deposits (the caller holds the deposit mutex) ----
    // A new canvas, held exclusively: no retained picture, the encoder re-sized or given up.
    void ReconfigureForCanvas();
    void OpenPendingEncoder();
    void SwitchCodecIfNeeded();
    void SubmitDepositedFrame(const VideoDeposit& deposit, std::uint64_t serial);
    // The tile plane found a region that keeps changing in capture `serial`: the encoder runs while it lasts, and a
    // retained picture of this motion not yet encoded goes out next. True once a capture of this motion has been
    // encoded, so that the viewer need not wait on the encoder's first, costly frames of it.
    bool TakeMotion(std::int64_t nowNs, std::uint64_t serial);
    // Captures are encoded always with a hardware encoder; with a software one only while video owns motion or a
    // viewer waits for a reference.
    bool EncodesCaptures(std::int64_t nowNs) const;
    // Software routing with no motion for a second, no frame waiting, no viewer waiting for a reference and the
    // encoder warmed up: the workers need not look again until an event wakes them.
    bool Resting(std::int64_t nowNs) const;
    // Whether a capture prepared now needs its NV12 picture: not for tiles only, nor while the plane rests and
    // retains a picture already (it then stays the last one converted, for a viewer asking for a reference; the end
    // of the rest converts again from the next capture).
    bool WantsPreparedPicture(std::int64_t nowNs) const;
    // The least time between two submissions at `fps` under this plane's routing.
    std::int64_t PacedSubmitGapNs(std::uint32_t fps) const;
    // Drops the retained picture (capture stopped).
    void ReleaseRetainedPicture();

    // ---- Encoder facts ----
    bool HasHardwareVideoEncoder() const;  // open and ready
    bool HardwareVideoExpected() const;    // an encoder object exists, ready or not
    std::uint8_t HardwareVideoCodec() const;  // 1 H.264, 4 HEVC, 0 without an encoder
    // The codec the viewers asked for, H.264 once the ladder settled on it.
    std::uint8_t CodecInForce() const;
    // The stream's parameter sets, codec id and range code; false (outputs untouched) without an encoder.
    bool SnapshotVideoConfig(std::vector<std::uint8_t>& paramSets, std::uint8_t& codec, std::uint8_t& range) const;
    // Frame rate for the encoder: the stream profile's, at most 30 in the automatic profile, at least 1.
    std::uint32_t TargetFps() const;

    // ---- Encoder upkeep ----
    // Encodes the retained picture again: the held-back frame (deferredOnly) or a repeat of a still screen. True
    // when the encoder gave out a unit at once.
    bool EncodeRepeatFrame(std::int64_t nowNs, bool deferredOnly);
    // Moves every finished unit of the encoder into the ring. The caller holds videoEncodeMutex.
    void DrainOutputLocked();
    // Retires a failed encoder down the ladder (hardware, hardware H.264, software H.264, complete tiles) and
    // tries the hardware again every 30 s. The caller holds videoEncodeMutex.
    void ApplyRecoveryLocked(std::int64_t nowNs);
    // Notes whether a software encoder is still on its first, slow frames. The caller holds encoderMutex.
    void NoteEncoderWarmthLocked();
    // Milliseconds between repeats of a still picture; 0 = no repeat needed.
    std::uint32_t ComputeRepeatIntervalMs(std::int64_t nowNs);
    // The capture worker's video upkeep between deposits.
    void RunCaptureWorkerPass(std::int64_t nowNs);
    // Before every submission and repeat; never with videoEncodeMutex held.
    void AdaptBitrate();

    // ---- Keyframes and epochs ----
    // A keyframe request; a coalesced one is dropped within 500 ms of the last keyframe or while one is pending.
    void ForceKeyframe(bool coalesce);
    std::uint32_t BeginNewEpoch() { return ring_.BeginNewVideoEpoch(); }
    // Every viewer must confirm the video base again; logs how many confirmations were dropped and why.
    void InvalidateConfirmations(const char* reason);

    // ---- Viewers ----
    // Some viewer has not yet shown the newest capture lent to the video plane.
    bool HasUnsatisfiedHandoff() const;
    sharedvideo::FeedbackSummary Summary() const { return viewers_.ViewerVideoSummary(NowNs()); }
    // The video lines of the tile plane's one-second round; `elapsedNs` is the time the counters cover.
    void LogPeriodic(std::int64_t elapsedNs);

private:
    std::int64_t NowNs() const { return hooks_.nowNs(); }
    ViewerVideoHooks MakeViewerHooks();
    VideoDamageGrid CurrentDamageGrid() const;
    bool ViewerUnsatisfied(std::uint64_t newestLent) const;
    // A new encoder of the capture size; none when it cannot open.
    std::unique_ptr<GpuH264Encoder> OpenEncoder(std::uint32_t fps, std::uint32_t bitrateBps, std::uint8_t codec,
                                                bool software);
    // (Re)opens `encoder` for the codec; when HEVC fails, logs `hevcFallbackLine`, settles on H.264 and tries that.
    bool InitializeWithH264Fallback(GpuH264Encoder& encoder, std::uint32_t fps, std::uint32_t bitrateBps,
                                    std::uint8_t codec, const char* hevcFallbackLine);
    // One unit out of the encoder: counters, keyframe completion, serial, ring. videoEncodeMutex held.
    void AcceptUnitLocked(std::vector<std::uint8_t>& au, bool keyframe, std::int64_t pts, std::uint64_t serial,
                          bool counted);
    void PopFurtherUnitsLocked(std::uint64_t fallbackSerial, bool counted);

    VideoPlaneHooks hooks_;
    Mutex& depositMutex_;
    Mutex& retainedMutex_;
    const std::atomic<std::uint64_t>& captureSerial_;

    ViewerVideoRegistry viewers_{videoEpoch, MakeViewerHooks()};
    VideoAuRing ring_;
    GpuBitrateAdapter bitrateAdapter_{
        GpuBitrateAdapter::Links{bitrateMutex, videoBitrateBps, videoEncodeMutex, viewers_}};
};

}  // namespace vorlyn
