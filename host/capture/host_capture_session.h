#pragma once

// The one capture session of the host process: capture configuration, the ingest threads with their hand-off
// state, the tile plane's ready frames and the network telemetry of the feedback-owning viewer.
//
// Lock order, outer before inner (never take an outer lock while holding an inner one):
//   depositMutex, the capture configuration's mutex (Configuration().Mutex()), videoPlane.bitrateMutex,
//   the tile plane's frame mutex (Tiles().FrameMutex()), videoPlane.videoEncodeMutex, videoPlane.encoderMutex,
//   retainedMutex, videoAuMutex, videoDamageMutex, viewerVideoMutex, the video plane's keyframe mutex (inside
//   VideoPlaneState), the network telemetry's mutex (inside NetworkTelemetry).
// The ingest state's tile-slot, damage and display-source mutexes (inside CaptureIngestState) are leaves: nothing is
// taken while holding them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/broadcast_figures.h"
#include "host/capture/capture_configuration.h"
#include "host/capture/capture_ingest_state.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/network_telemetry.h"
#include "host/capture/source/capture_damage.h"
#include "host/capture/tiles/tile_plane.h"
#include "host/capture/video/gpu_h264_encoder.h"
#include "host/capture/video/video_au_ring.h"
#include "host/capture/video/viewer_video_delivery.h"
#include "host/capture/video_plane_state.h"
#include "platform/mutex.h"
#include "platform/nv12_buffer.h"
#include "platform/pixel_buffer.h"
#include "platform/screen_capture.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

class HostCaptureSession;

// The session whose capture runs; null while none does. Rebuild requests reach the display source through it.
extern std::atomic<HostCaptureSession*> g_liveCapture;
// Steady-clock milliseconds when the ingest last published a ready frame; 0 = never.
extern std::atomic<std::int64_t> g_lastDepositAt;
// The main display's origin in global points, as of the last Initialize.
extern std::atomic<std::int32_t> g_monitorOffsetX;
extern std::atomic<std::int32_t> g_monitorOffsetY;

// Stores the capture-detail choice and re-plans a running capture.
void SetNativeCaptureDetailEnabled(bool enabled);
// Refreshes the running capture's content filter; nothing while no capture runs. Installed as the privacy
// overlay's rebuild hook.
void RebuildCaptureContentFilter();
// Refreshes the filter and runs `done` once it is in force. When no refresh can start, tries once more a second
// later and then runs `done` anyway; a refresh that starts and fails never runs it.
void RebuildCaptureContentFilterThen(std::function<void()> done);

// What decides the capture canvas size at the start of a hosting period.
struct CaptureSizeInputs {
    double boundsX = 0.0;  // the main display's bounds, points
    double boundsY = 0.0;
    double boundsWidth = 0.0;
    double boundsHeight = 0.0;
    std::uint32_t pixelWidth = 0;  // its pixel size
    std::uint32_t pixelHeight = 0;
    double backingScale = 1.0;
    std::optional<std::string> widthOverride;  // VORLYN_CAPTURE_WIDTH
    bool sharpTextMode = true;
    bool nativeDetail = false;
};

struct CaptureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const CaptureSize&) const = default;
};

// Capture size rules: an explicit width (at least 640) scales the bounds; native detail uses the backing pixels
// within 7680 x 4320 and 16,777,216 pixels; otherwise the pixel size capped at 2560 x 1600. Always even and at
// least 2; 1920 x 1080 when nothing gives a size.
CaptureSize ChooseCaptureSize(const CaptureSizeInputs& inputs);

class HostCaptureSession {
public:
    static constexpr std::int64_t kVideoCodecWaitMs = 700;

    using AppleCaptureFrame = vorlyn::AppleCaptureFrame;
    using PendingMove = vorlyn::PendingMove;

    // Captures through `backend`; none means the X server named by DISPLAY, opened on first use.
    explicit HostCaptureSession(std::shared_ptr<platform::ScreenCaptureBackend> backend = nullptr);
    ~HostCaptureSession();
    HostCaptureSession(const HostCaptureSession&) = delete;
    HostCaptureSession& operator=(const HostCaptureSession&) = delete;

    // Start of a hosting period.
    void PrepareFreshViewerSession();
    void Initialize();
    void ResizeBuffersForCurrentResolution();  // caller holds the configuration's mutex exclusively

    // Capture threads. Start returns false when capture could not start (no permission, a thread that could not
    // be created); nothing is left running then.
    bool StartCaptureThread();
    void StopCaptureThread();
    void SetCursorChannelActive(bool active) { ingest_.SetCursorChannelActive(active); }
    void NoteStaleAppleFrame() { ingest_.NoteStaleSample(); }

    // Display source frame callback and the ingest stages.
    void QueueAppleFrame(platform::PixelBufferRef buffer, std::uint32_t width, std::uint32_t height,
                         std::uint64_t timestampUs, std::vector<RECT> damage, std::uint64_t generation);
    void DepositAppleFrame(AppleCaptureFrame& frame);
    void IngestAppleTilePixels(std::vector<std::uint8_t>& pixels, std::uint64_t timestampUs,
                               std::uint64_t frameCaptureSerial);
    void PublishAppleDamage(std::vector<RECT> rects);
    void RepublishAppleTileFrame();

    // Content filter and canvas.
    void RefreshCaptureResolution();
    bool RefreshContentFilter(std::function<void()> done);
    std::uint8_t PreferredVideoCodec() const;

    // Capture canvas and the sizes that follow from it.
    CaptureConfiguration& Configuration() { return config_; }
    const CaptureConfiguration& Configuration() const { return config_; }

    // Mailboxes, tile hand-off slot, damage and display source of the capture threads.
    CaptureIngestState& Ingest() { return ingest_; }
    const CaptureIngestState& Ingest() const { return ingest_; }

    // Network telemetry of the feedback-owning connection. ResetNetworkTelemetry also restarts the tile budget.
    NetworkTelemetry& Telemetry() { return telemetry_; }
    const NetworkTelemetry& Telemetry() const { return telemetry_; }
    void ResetNetworkTelemetry();

    // The tile plane: ready slots from the ingest to the tile worker, the frame mutex, the encoder with its state,
    // the plane ownership and the suspect tiles.
    TilePlane& Tiles() { return tiles_; }
    const TilePlane& Tiles() const { return tiles_; }

    // Tile worker.
    bool WaitForReadyFrame(std::chrono::milliseconds timeout);
    void RequestKeyframeFromClient();
    // Asks for a complete tile frame next, without the throttle of RequestKeyframeFromClient.
    void RequestTileKeyframe() { fullTileFrameRequested.store(true); }
    void DrainMoves(std::vector<PendingMove>& out);
    void DrainDirtyRects() { tiles_.DrainDirtyRects(); }
    bool TileIsSuspect(int tx, int ty) const { return tiles_.TileIsSuspect(tx, ty); }
    void SetTileSuspect(int tx, int ty) { tiles_.SetTileSuspect(tx, ty); }
    void ClearTileSuspect(int tx, int ty) { tiles_.ClearTileSuspect(tx, ty); }
    void MarkAllTilesSuspect();

    // ---- Tile plane encoder and plane ownership ----
    using VideoAu = vorlyn::VideoAu;
    using ViewerVideoState = vorlyn::ViewerVideoState;

    // Turns the newest ready frame into one tile frame; true when header and payload hold a frame to send. The
    // ready slots carry no access unit: the video outputs, when given, are emptied.
    bool EncodeLatestReadyFrame(FrameHeader& header, std::vector<std::uint8_t>& payload,
                                std::vector<std::uint8_t>* videoAu = nullptr, bool* videoAuKeyframe = nullptr,
                                std::uint32_t* videoAuValue = nullptr);
    // Hand-offs, repairs and refreshes when due; false when there is nothing to send.
    bool EncodePlaneMaintenanceFrame(FrameHeader& header, std::vector<std::uint8_t>& payload, bool handoffsOnly);
    // A viewer's plane digest ("PDG2"); `rows` may be null when the header's rowCount is 0.
    void OnViewerPlaneDigest(std::uint64_t connId, const PlaneDigestWatermarkedHeader& header,
                             const std::uint8_t* rows);
    // Video plane facts the tile plane decides its mode by.
    bool HasHardwareVideoEncoder() const;
    bool VideoPlaneConfirmed() const;
    std::uint8_t HardwareVideoCodec() const;  // 1 H.264, 4 HEVC, 0 without an encoder
    sharedvideo::FeedbackSummary ViewerVideoSummary() const;
    PlaneGeometry CurrentPlaneGeometry() const;

    // ---- Hardware video plane: operations ----
    // An encoder object exists, ready or not.
    bool HardwareVideoExpected() const;
    // The stream's parameter sets, codec id and range code for the viewers' video configuration; false (outputs
    // untouched) without an encoder.
    bool SnapshotVideoConfig(std::vector<std::uint8_t>& paramSets, std::uint8_t& codec, std::uint8_t& range) const;
    // Encodes the retained picture again: the held-back frame (deferredOnly) or a repeat of a still screen. True
    // when the encoder gave out a unit at once.
    bool EncodeRepeatVideoFrame(std::int64_t nowNs, bool deferredOnly);
    // Moves every finished unit of the encoder into the ring. The caller holds videoEncodeMutex.
    void DrainAppleVideoOutputLocked();
    // Retires a failed encoder down the ladder (hardware, hardware H.264, software H.264, complete tiles) and
    // tries the hardware again every 30 s. The caller holds videoEncodeMutex.
    void ApplyAppleVideoRecoveryLocked(std::int64_t nowNs);
    // Milliseconds between repeats of a still picture; 0 = no repeat needed.
    std::uint32_t ComputeRepeatVideoIntervalMs(std::int64_t nowNs);
    // A keyframe request; a coalesced one is dropped within 500 ms of the last keyframe or while one is pending.
    void ForceVideoKeyframe(bool coalesce);
    // The keyframe answering request `token` came out.
    void CompleteAppleKeyframe(std::uint64_t token);
    // Some viewer has not yet shown the newest capture lent to the video plane.
    bool HasUnsatisfiedHandoff() const;
    // Frame rate for the encoder: the stream profile's, at most 30 in the automatic profile, at least 1.
    std::uint32_t MacVideoTargetFps() const;

    // ---- Viewer video delivery and the access-unit ring, for the host connections ----
    void RegisterViewerVideo(std::uint64_t connId);
    void RemoveViewerVideo(std::uint64_t connId);
    void SetVideoAuNotify(std::function<void()> notify);
    bool HasVideoAuPending(std::uint64_t seq) const;
    std::uint64_t FindVideoKeyframe(std::uint64_t fromSeq) const;
    int ReadVideoAu(std::uint64_t seq, VideoAu& out, std::uint64_t tileSeq, bool noTileFrameSent);
    ViewerVideoDeliveryInfo ViewerVideoDelivery(std::uint64_t connId) const;
    void NoteViewerVideoSent(std::uint64_t connId, std::uint32_t frameNumber, std::uint32_t epoch);
    bool CanUseVideoPlane() const;
    void NoteViewerTileAck(std::uint64_t connId, std::uint64_t frameId);
    bool OnViewerVideoFeedback(std::uint64_t connId, const VideoFeedbackHeader& header);
    void SetViewerVideoActive(std::uint64_t connId, bool active);
    bool VideoAdmissionOpen() const;
    std::uint32_t MaxViewerLag() const;
    // Before every submission and repeat; never with videoEncodeMutex held.
    void AdaptGpuEncoderBitrate();
    std::uint32_t BeginNewVideoEpoch();
    // Every viewer must confirm the video base again; logs how many confirmations were dropped and why.
    void InvalidateVideoConfirmations(const char* reason);

    // The capture backend, made on first use when none was given.
    std::shared_ptr<platform::ScreenCaptureBackend> Backend();

    // ---- Capture threads ----
    std::thread prepareThread;
    std::thread captureThread;
    std::thread ingestThread;
    vorlyn::Mutex depositMutex;  // serialises deposits and the video plane's passes between them

    std::vector<std::uint8_t> previousPixels;  // ingest thread only

    std::int64_t lastPeriodicRepublishAt = 0;  // steady ns; capture worker only

    // ---- Capture serial and the retained copies ----
    std::atomic<std::uint64_t> captureSerial{0};
    vorlyn::Mutex retainedMutex;  // also guards videoPlane's retained video picture
    std::vector<std::uint8_t> retainedPixels VORLYN_GUARDED_BY(retainedMutex);
    std::uint64_t retainedCaptureSeq VORLYN_GUARDED_BY(retainedMutex) = 0;
    std::atomic<bool> deferredVideoFrame{false};

    // ---- Video plane: codec negotiation, plane mode, encoder, keyframe requests and counters ----
    VideoPlaneState videoPlane;  // before the viewer registry, the ring and the bitrate adapter that link into it

    // ---- Tile plane: the complete-frame flags ----
    std::atomic<bool> fullTileFrameRequested{true};
    std::atomic<bool> fullTileFrameSent{false};
    std::atomic<std::int64_t> lastFullTileFrameAt{0};  // steady ns

    // ---- Figures shared with the host broadcast engine ----
    BroadcastFigures broadcastFigures;

private:
    TilePlaneHooks MakeTilePlaneHooks();
    // Before the access-unit ring, which links to its mutex and ownership.
    TilePlane tiles_{MakeTilePlaneHooks(), {fullTileFrameRequested, fullTileFrameSent, lastFullTileFrameAt}};

public:
    // ---- Viewer video and access units ----
    ViewerVideoRegistry viewerVideoRegistry{videoPlane.videoEpoch, MakeViewerVideoHooks()};
    VideoAuRing videoAuRing{VideoAuRing::Links{videoPlane.videoEpoch, viewerVideoRegistry, tiles_.FrameMutex(),
                                               [this] { tiles_.WakeWorker(); }, tiles_.Ownership().tileExactGeneration,
                                               tiles_.Ownership().tileLoanGeneration}};
    // Overrides whether a hardware video encoder is open (empty: the real encoder decides), so the hybrid tile plane
    // can be exercised without one.
    std::function<bool()> hardwareVideoEncoderProbe;

    // ---- Hardware video plane: the bitrate adapter ----
    GpuBitrateAdapter bitrateAdapter{GpuBitrateAdapter::Links{videoPlane.bitrateMutex, videoPlane.videoBitrateBps,
                                                              videoPlane.videoEncodeMutex, viewerVideoRegistry}};

    // Steady clock in nanoseconds for telemetry and keyframe pacing; replaceable so the timing can be driven.
    std::int64_t (*steadyNowNs)() = nullptr;
    // Starts one capture thread; replaceable so a failed start can be exercised. Empty: std::thread.
    std::function<std::thread(std::function<void()>)> threadLauncher;

private:
    std::int64_t NowNs() const;

    CaptureConfiguration config_;
    CaptureIngestState ingest_;
    NetworkTelemetry telemetry_{[this] { return NowNs(); }};

    ViewerVideoHooks MakeViewerVideoHooks();
    // The video plane's lines of the tile plane's one-second round; `elapsedNs` is the time the counters cover.
    void LogVideoPlanePeriodic(std::int64_t elapsedNs);

    // ---- Hardware video plane steps ----
    // Initialize's share, with configMutex held: no encoder, no retained video; then open or hold the encoder.
    void ClearVideoStateAtInitialize();
    void DecideVideoEncoderAtInitialize();
    std::uint8_t CodecInForce() const;
    VideoDamageGrid CurrentVideoDamageGrid() const;
    std::uint64_t ReadKeyframeToken();
    // A new encoder of the capture size; none when it cannot open.
    std::unique_ptr<GpuH264Encoder> OpenVideoEncoder(std::uint32_t fps, std::uint32_t bitrateBps, std::uint8_t codec,
                                                     bool software);
    // (Re)opens `encoder` for the codec; when HEVC fails, logs `hevcFallbackLine`, settles on H.264 and tries that.
    bool InitializeWithH264Fallback(GpuH264Encoder& encoder, std::uint32_t fps, std::uint32_t bitrateBps,
                                    std::uint8_t codec, const char* hevcFallbackLine);
    // One unit out of the encoder: counters, keyframe completion, serial, ring. videoEncodeMutex held.
    void AcceptVideoUnitLocked(std::vector<std::uint8_t>& au, bool keyframe, std::int64_t pts, std::uint64_t serial,
                               bool counted);
    void PopFurtherVideoUnitsLocked(std::uint64_t fallbackSerial, bool counted);
    void ReconfigureForDisplayChange(const AppleCaptureFrame& frame);
    void OpenPendingVideoEncoder();
    void SwitchVideoCodecIfNeeded();
    void SubmitDepositedVideoFrame(const AppleCaptureFrame& frame, std::uint64_t serial);
    void HandFrameToTileSlot(AppleCaptureFrame& frame, std::uint64_t serial);
    bool ViewerUnsatisfied(std::uint64_t newestLent) const;
    // The capture worker's video upkeep between deposits.
    void RunCaptureWorkerVideoPass(std::int64_t nowNs);

    void ApplePrepareLoop();
    void CaptureLoopWorker();
    void AppleIngestLoop();
    std::thread LaunchThread(void (HostCaptureSession::*body)());

    std::vector<RECT> changedTiles_;  // ingest thread only

    vorlyn::Mutex backendMutex_;
    std::shared_ptr<platform::ScreenCaptureBackend> backend_ VORLYN_GUARDED_BY(backendMutex_);
};

}  // namespace vorlyn
