#pragma once

// The one capture session of the host process: capture configuration, the ingest threads with their hand-off
// state, the tile plane, the video plane and the network telemetry of the feedback-owning viewer.
//
// Lock order, outer before inner (never take an outer lock while holding an inner one):
//   depositMutex, the capture configuration's mutex (Configuration().Mutex()), videoPlane.bitrateMutex,
//   the tile plane's frame mutex (Tiles().FrameMutex()), videoPlane.videoEncodeMutex, videoPlane.encoderMutex,
//   retainedMutex, the access-unit ring's videoAuMutex and videoDamageMutex, the viewer registry's viewerVideoMutex
//   (both inside videoPlane), the video plane's keyframe mutex (inside VideoPlaneState), the network telemetry's
//   mutex (inside NetworkTelemetry).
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
#include <utility>
#include <vector>

#include "host/capture/broadcast_figures.h"
#include "host/capture/capture_configuration.h"
#include "host/capture/capture_ingest_state.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/network_telemetry.h"
#include "host/capture/source/capture_damage.h"
#include "host/capture/tiles/tile_plane.h"
#include "host/capture/video/video_au_ring.h"
#include "host/capture/video/video_plane.h"
#include "host/capture/video/viewer_video_delivery.h"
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
    static constexpr std::int64_t kVideoCodecWaitMs = VideoPlane::kCodecWaitMs;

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
    // Publishes the tiles that differ from the previous frame and hands the pixels to the tile plane. With
    // `damage` (what capture reports changed) only those tiles are compared, except once a second when the whole
    // frame is; without it the whole frame always is.
    void IngestAppleTilePixels(std::vector<std::uint8_t>& pixels, std::uint64_t timestampUs,
                               std::uint64_t frameCaptureSerial, const std::vector<RECT>* damage = nullptr);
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
    bool HasHardwareVideoEncoder() const { return videoPlane.HasHardwareVideoEncoder(); }
    bool VideoPlaneConfirmed() const { return videoPlane.Viewers().VideoPlaneConfirmed(NowNs()); }
    std::uint8_t HardwareVideoCodec() const { return videoPlane.HardwareVideoCodec(); }  // 1 H.264, 4 HEVC, 0 none
    sharedvideo::FeedbackSummary ViewerVideoSummary() const { return videoPlane.Summary(); }
    PlaneGeometry CurrentPlaneGeometry() const;

    // ---- Hardware video plane: operations (see VideoPlane) ----
    bool HardwareVideoExpected() const { return videoPlane.HardwareVideoExpected(); }
    PlaneRouting Routing() const { return videoPlane.routing.load(); }
    bool SnapshotVideoConfig(std::vector<std::uint8_t>& paramSets, std::uint8_t& codec, std::uint8_t& range) const {
        return videoPlane.SnapshotVideoConfig(paramSets, codec, range);
    }
    bool EncodeRepeatVideoFrame(std::int64_t nowNs, bool deferredOnly) {
        return videoPlane.EncodeRepeatFrame(nowNs, deferredOnly);
    }
    void DrainAppleVideoOutputLocked() { videoPlane.DrainOutputLocked(); }
    void ApplyAppleVideoRecoveryLocked(std::int64_t nowNs) { videoPlane.ApplyRecoveryLocked(nowNs); }
    std::uint32_t ComputeRepeatVideoIntervalMs(std::int64_t nowNs) { return videoPlane.ComputeRepeatIntervalMs(nowNs); }
    void ForceVideoKeyframe(bool coalesce) { videoPlane.ForceKeyframe(coalesce); }
    void CompleteAppleKeyframe(std::uint64_t token) { videoPlane.CompleteKeyframe(token); }
    bool HasUnsatisfiedHandoff() const { return videoPlane.HasUnsatisfiedHandoff(); }
    std::uint32_t MacVideoTargetFps() const { return videoPlane.TargetFps(); }

    // ---- Viewer video delivery and the access-unit ring, for the host connections ----
    void RegisterViewerVideo(std::uint64_t connId) { videoPlane.Viewers().RegisterViewerVideo(connId); }
    void RemoveViewerVideo(std::uint64_t connId) { videoPlane.Viewers().RemoveViewerVideo(connId); }
    void SetVideoAuNotify(std::function<void()> notify) { videoPlane.AuRing().SetVideoAuNotify(std::move(notify)); }
    bool HasVideoAuPending(std::uint64_t seq) const { return videoPlane.AuRing().HasVideoAuPending(seq); }
    std::uint64_t FindVideoKeyframe(std::uint64_t fromSeq) const {
        return videoPlane.AuRing().FindVideoKeyframe(fromSeq);
    }
    int ReadVideoAu(std::uint64_t seq, VideoAu& out, std::uint64_t tileSeq, bool noTileFrameSent) {
        return videoPlane.AuRing().ReadVideoAu(seq, out, tileSeq, noTileFrameSent);
    }
    ViewerVideoDeliveryInfo ViewerVideoDelivery(std::uint64_t connId) const {
        return videoPlane.Viewers().ViewerVideoDelivery(connId);
    }
    void NoteViewerVideoSent(std::uint64_t connId, std::uint32_t frameNumber, std::uint32_t epoch) {
        videoPlane.Viewers().NoteViewerVideoSent(connId, frameNumber, epoch, NowNs());
    }
    bool CanUseVideoPlane() const { return videoPlane.Viewers().CanUseVideoPlane(NowNs()); }
    void NoteViewerTileAck(std::uint64_t connId, std::uint64_t frameId) {
        videoPlane.Viewers().NoteViewerTileAck(connId, frameId, NowNs());
    }
    bool OnViewerVideoFeedback(std::uint64_t connId, const VideoFeedbackHeader& header) {
        return videoPlane.Viewers().OnViewerVideoFeedback(connId, header, NowNs());
    }
    void SetViewerVideoActive(std::uint64_t connId, bool active) {
        videoPlane.Viewers().SetViewerVideoActive(connId, active);
    }
    bool VideoAdmissionOpen() const { return videoPlane.Viewers().VideoAdmissionOpen(); }
    std::uint32_t MaxViewerLag() const { return videoPlane.Viewers().MaxViewerLag(NowNs()); }
    void AdaptGpuEncoderBitrate() { videoPlane.AdaptBitrate(); }
    std::uint32_t BeginNewVideoEpoch() { return videoPlane.BeginNewEpoch(); }
    void InvalidateVideoConfirmations(const char* reason) { videoPlane.InvalidateConfirmations(reason); }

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

    // ---- Tile plane: the complete-frame flags ----
    std::atomic<bool> fullTileFrameRequested{true};
    std::atomic<bool> fullTileFrameSent{false};
    std::atomic<std::int64_t> lastFullTileFrameAt{0};  // steady ns

    // ---- Figures shared with the host broadcast engine ----
    BroadcastFigures broadcastFigures;

private:
    TilePlaneHooks MakeTilePlaneHooks();
    // Before the video plane, whose access-unit ring links to its mutex and ownership.
    TilePlane tiles_{MakeTilePlaneHooks(), {fullTileFrameRequested, fullTileFrameSent, lastFullTileFrameAt}};

    VideoPlaneHooks MakeVideoPlaneHooks();

public:
    // ---- Hardware video plane: codec negotiation, plane mode, encoder, keyframe requests, counters, the viewers'
    // video delivery, the access-unit ring and the bitrate adapter ----
    VideoPlane videoPlane{MakeVideoPlaneHooks(),
                          VideoPlaneLinks{depositMutex, retainedMutex, captureSerial, tiles_.FrameMutex(),
                                          [this] { tiles_.WakeWorker(); }, tiles_.Ownership().tileExactGeneration,
                                          tiles_.Ownership().tileLoanGeneration}};

    // Steady clock in nanoseconds for telemetry and keyframe pacing; replaceable so the timing can be driven.
    std::int64_t (*steadyNowNs)() = nullptr;
    // Starts one capture thread; replaceable so a failed start can be exercised. Empty: std::thread.
    std::function<std::thread(std::function<void()>)> threadLauncher;

private:
    std::int64_t NowNs() const;

    CaptureConfiguration config_;
    CaptureIngestState ingest_;
    NetworkTelemetry telemetry_{[this] { return NowNs(); }};

    // ---- Deposit steps around the video plane's ----
    void ReconfigureForDisplayChange(const AppleCaptureFrame& frame);
    void HandFrameToTileSlot(AppleCaptureFrame& frame, std::uint64_t serial);

    void ApplePrepareLoop();
    void CaptureLoopWorker();
    void AppleIngestLoop();
    std::thread LaunchThread(void (HostCaptureSession::*body)());

    // Ingest thread only.
    std::vector<RECT> changedTiles_;
    std::vector<std::uint8_t> damageMask_;
    std::int64_t lastFullComparisonNs_ = 0;

    vorlyn::Mutex backendMutex_;
    std::shared_ptr<platform::ScreenCaptureBackend> backend_ VORLYN_GUARDED_BY(backendMutex_);
};

}  // namespace vorlyn
