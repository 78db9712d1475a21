// The capture session's side of the tile plane, the plane ownership and the viewer video registry: their hooks,
// the video-plane facts the tile plane decides its mode by, the maintenance frame and the digest path.

#include <algorithm>

#include "host/capture/host_capture_session.h"
#include "host/capture/tile_frame_work.h"

namespace vorlyn {

ViewerVideoHooks HostCaptureSession::MakeViewerVideoHooks() {
    ViewerVideoHooks hooks;
    hooks.videoPlaneReady = [this] { return config_.Initialized() && HasHardwareVideoEncoder(); };
    hooks.keyframePending = [this] { return videoPlane.keyframePending.load(); };
    hooks.requestKeyframe = [this] { ForceVideoKeyframe(false); };
    hooks.requestCoalescedKeyframe = [this] { ForceVideoKeyframe(true); };
    hooks.requestCompleteTiles = [this] {
        fullTileFrameRequested.store(true);
        fullTileFrameSent.store(false);
    };
    return hooks;
}

PlaneSessionHooks HostCaptureSession::MakePlaneSessionHooks() {
    PlaneSessionHooks hooks;
    hooks.setTileSuspect = [this](std::uint32_t tx, std::uint32_t ty) {
        SetTileSuspect(static_cast<int>(tx), static_cast<int>(ty));
        // A tile on the exact plane is repaired by sending it again, even where the reference says the viewer
        // has it: the viewer's report is what disagreed.
        const std::size_t tile = std::size_t{ty} * static_cast<std::size_t>(config_.TilesX()) + tx;
        if (tile < tiles_.Encoder().tileForceResend.size() && tile < tiles_.Ownership().tileLoanGeneration.size() &&
            tiles_.Ownership().tileLoanGeneration[tile] == 0) {
            tiles_.Encoder().tileForceResend[tile] = 1;
        }
    };
    hooks.anyViewerReportsPlaneDigest = [this] {
        const std::int64_t now = NowNs();
        return viewerVideoRegistry.WithViewerStates(
            [now](const ViewerVideoMap& viewers) { return EveryViewerReportsPlaneDigest(viewers, now); });
    };
    hooks.markTileDegraded = [this](std::size_t tile) {
        if (tiles_.Encoder().MarkDegraded(tile)) {
            tiles_.Encoder().budget.lastDegradeAt = NowNs();
        }
    };
    hooks.resolveVideoDamageThrough = [this](std::uint64_t serial, std::uint64_t tileFrame) {
        videoAuRing.WithVideoDamage([&](VideoHandoffOrder& order, std::vector<std::uint64_t>&) {
            order.ResolveThrough(serial, tileFrame);
        });
    };
    return hooks;
}

bool HostCaptureSession::HasHardwareVideoEncoder() const {
    if (hardwareVideoEncoderProbe) {
        return hardwareVideoEncoderProbe();
    }
    std::lock_guard encoder(videoPlane.encoderMutex);
    return videoPlane.gpuEncoder && videoPlane.gpuEncoder->Ready();
}

bool HostCaptureSession::VideoPlaneConfirmed() const { return viewerVideoRegistry.VideoPlaneConfirmed(NowNs()); }

std::uint8_t HostCaptureSession::HardwareVideoCodec() const {
    if (hardwareVideoEncoderProbe) {
        return hardwareVideoEncoderProbe() ? videoPlane.negotiatedCodec.load() : std::uint8_t{0};
    }
    std::lock_guard encoder(videoPlane.encoderMutex);
    return videoPlane.gpuEncoder ? videoPlane.gpuEncoder->Codec() : std::uint8_t{0};
}

sharedvideo::FeedbackSummary HostCaptureSession::ViewerVideoSummary() const {
    return viewerVideoRegistry.ViewerVideoSummary(NowNs());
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
    inputs.newestCapturedSerial = videoAuRing.VideoDamageProgress().capturedSerial;
    std::vector<std::uint64_t>& damage = tiles_.Encoder().videoDamageCopy;
    damage.clear();
    if (inputs.planeOk) {
        videoAuRing.WithVideoDamage([&](VideoHandoffOrder&, std::vector<std::uint64_t>& tiles) {
            damage.assign(tiles.begin(), tiles.end());
        });
    }
    inputs.tileVideoDamage = damage;
    inputs.initialized = config_.Initialized();
    inputs.headerVersion = tiles_.Encoder().headerVersion;
    inputs.captureSerial = captureSerial.load();
    return tiles_.Ownership().EncodePlaneMaintenanceFrame(header, payload, handoffsOnly, inputs,
                                                      tiles_.Encoder().tileFrameNumber, planeHooks_);
}

void HostCaptureSession::OnViewerPlaneDigest(std::uint64_t connId, const PlaneDigestWatermarkedHeader& header,
                                             const std::uint8_t* rows) {
    const std::int64_t now = NowNs();
    bool traceGranted = false;
    viewerVideoRegistry.WithViewerState(connId, [&](ViewerVideoState& viewer) {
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
