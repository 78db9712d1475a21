// The capture session's side of the tile plane and the plane ownership: their hooks, the maintenance frame and the
// digest path.

#include <algorithm>
#include <optional>

#include "host/capture/host_capture_session.h"
#include "host/capture/source/capture_filter.h"

namespace vorlyn {

TilePlaneHooks HostCaptureSession::MakeTilePlaneHooks() {
    TilePlaneHooks hooks;
    hooks.nowNs = [this] { return NowNs(); };
    hooks.canvas = [this] {
        return TileCanvas{config_.Width(),  config_.Height(), config_.FrameBytes(), config_.TilesX(),
                          config_.TilesY(), config_.MaxEncodedFrameBytes(), config_.Initialized()};
    };
    hooks.telemetry = [this] {
        return TileTelemetry{telemetry_.SmoothedRttMs(), telemetry_.InFlightBytes(), telemetry_.LastSendUs(),
                             telemetry_.AckCount(), telemetry_.AckedBytesTotal()};
    };
    hooks.drainDamage = [this](std::vector<RECT>& rects) { return ingest_.DrainDamage(rects); };
    hooks.drainMoves = [this](std::vector<PendingMove>& moves) { DrainMoves(moves); };
    hooks.cursor = [this]() -> std::optional<TileCursor> {
        CURSORINFO info;
        if (!GetCursorInfo(&info, *Backend())) {
            return std::nullopt;
        }
        return TileCursor{info.ptScreenPos.x - g_monitorOffsetX.load(), info.ptScreenPos.y - g_monitorOffsetY.load(),
                          (info.flags & kCursorShowing) != 0};
    };
    hooks.hardwareVideoEncoder = [this] { return HasHardwareVideoEncoder(); };
    hooks.videoPlaneConfirmed = [this] { return VideoPlaneConfirmed(); };
    hooks.hardwareVideoCodec = [this] { return HardwareVideoCodec(); };
    hooks.routing = [this] { return videoPlane.routing.load(); };
    hooks.videoTakesMotion = [this](std::int64_t nowNs, std::uint64_t serial) {
        return videoPlane.TakeMotion(nowNs, serial);
    };
    hooks.viewersAllLagging = [this] {
        const sharedvideo::FeedbackSummary summary = ViewerVideoSummary();
        return summary.allLagging && !summary.unconfirmed;
    };
    hooks.videoDamageResolvedSerial = [this] { return videoPlane.AuRing().VideoDamageProgress().resolvedSerial; };
    hooks.retainedVideoAt = [this] { return videoPlane.retainedVideoAt.load(); };
    hooks.anyViewerReportsPlaneDigest = [this] {
        const std::int64_t now = NowNs();
        return videoPlane.Viewers().WithViewerStates(
            [now](const ViewerVideoMap& viewers) { return EveryViewerReportsPlaneDigest(viewers, now); });
    };
    hooks.resolveVideoDamageThrough = [this](std::uint64_t serial, std::uint64_t tileFrame) {
        videoPlane.AuRing().WithVideoDamage([&](VideoHandoffOrder& order, std::vector<std::uint64_t>&) {
            order.ResolveThrough(serial, tileFrame);
        });
    };
    hooks.logVideoPlanePeriodic = [this](std::int64_t elapsedNs) { videoPlane.LogPeriodic(elapsedNs); };
    hooks.captureSerial = [this] { return captureSerial.load(); };
    hooks.encodedSerial = [this] { return videoPlane.encodedSerial.load(); };
    hooks.viewerPresentedSerial = [this] {
        return videoPlane.Viewers().WithViewerStates([](const ViewerVideoMap& viewers) {
            std::uint64_t lowestId = 0, generation = 0;
            bool any = false;
            for (const auto& [id, viewer] : viewers) {
                if (!any || id < lowestId) {
                    any = true;
                    lowestId = id;
                    generation = viewer.digestSerial;
                }
            }
            return generation;
        });
    };
    hooks.unsatisfiedHandoff = [this] { return HasUnsatisfiedHandoff(); };
    return hooks;
}

bool HostCaptureSession::EncodeLatestReadyFrame(FrameHeader& header, std::vector<std::uint8_t>& payload,
                                                std::vector<std::uint8_t>* videoAu, bool* videoAuKeyframe,
                                                std::uint32_t* videoAuValue) {
    return tiles_.EncodeLatestReadyFrame(header, payload, TileVideoOutputs{videoAu, videoAuKeyframe, videoAuValue});
}

PlaneGeometry HostCaptureSession::CurrentPlaneGeometry() const {
    return PlaneGeometry{static_cast<std::uint32_t>(std::max(config_.TilesX(), 0)),
                         static_cast<std::uint32_t>(std::max(config_.TilesY(), 0)), config_.Width(), config_.Height()};
}

bool HostCaptureSession::EncodePlaneMaintenanceFrame(FrameHeader& header, std::vector<std::uint8_t>& payload,
                                                     bool handoffsOnly) {
    MutexLock lock(tiles_.FrameMutex());
    PlaneMaintenanceInputs inputs;
    inputs.geometry = CurrentPlaneGeometry();
    inputs.planeOk = HasHardwareVideoEncoder() && VideoPlaneConfirmed();
    inputs.nowNs = NowNs();
    inputs.retainedVideoAt = videoPlane.retainedVideoAt.load();
    inputs.newestCapturedSerial = videoPlane.AuRing().VideoDamageProgress().capturedSerial;
    std::vector<std::uint64_t>& damage = tiles_.Encoder().videoDamageCopy;
    damage.clear();
    // Software routing lends no captured change: the tile frame hands video only what keeps moving.
    if (inputs.planeOk && videoPlane.routing.load() == PlaneRouting::HardwareEncoder) {
        videoPlane.AuRing().WithVideoDamage([&](VideoHandoffOrder&, std::vector<std::uint64_t>& tiles) {
            damage.assign(tiles.begin(), tiles.end());
        });
    }
    inputs.tileVideoDamage = damage;
    inputs.initialized = config_.Initialized();
    inputs.headerVersion = tiles_.Encoder().headerVersion;
    inputs.captureSerial = captureSerial.load();
    return tiles_.EncodeMaintenanceFrameLocked(header, payload, handoffsOnly, inputs);
}

void HostCaptureSession::OnViewerPlaneDigest(std::uint64_t connId, const PlaneDigestWatermarkedHeader& header,
                                             const std::uint8_t* rows) {
    const std::int64_t now = NowNs();
    bool traceGranted = false;
    videoPlane.Viewers().WithViewerState(connId, [&](ViewerVideoState& viewer) {
        traceGranted = NoteViewerPlaneDigest(viewer, header, now);
    });
    if (!VideoPlaneConfirmed() || !tiles_.Encoder().tileVideoBypass.load()) {
        return;
    }
    vorlyn::OnViewerPlaneDigest(
        tiles_.Ownership(), tiles_.FrameMutex(), [this] { return CurrentPlaneGeometry(); }, connId, header, rows,
        traceGranted, now);
}

}  // namespace vorlyn
