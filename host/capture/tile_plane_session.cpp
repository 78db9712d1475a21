// The capture session's side of the tile plane, the plane ownership and the viewer video registry: their hooks,
// the video-plane facts the tile plane decides its mode by, the maintenance frame and the digest path.

#include <algorithm>

#include "host/capture/host_capture_session.h"
#include "host/capture/tile_frame_work.h"

namespace vorlyn {

std::atomic<std::uint64_t> g_keyframesPublished{0};

namespace {

template <typename T>
void AssignZeroed(std::vector<T>& values, std::size_t count) {
    values.assign(count, T{});
}

}  // namespace

void TilePlaneEncoderState::Resize(std::size_t frameBytes, std::size_t tiles, std::size_t encodedCapacity) {
    prevBits_.assign(frameBytes, 0);
    prevBitsValid = false;
    AssignZeroed(tileDegraded, tiles);
    degradedTileCount.store(0);
    AssignZeroed(tileRefValid, tiles);
    AssignZeroed(tileRefGeneration, tiles);
    AssignZeroed(tileLastUpdateFrame, tiles);
    AssignZeroed(tileChangeSerial, tiles);
    AssignZeroed(tileChangeCount, tiles);
    AssignZeroed(tileCalm, tiles);
    AssignZeroed(tileIsUi, tiles);
    AssignZeroed(tileForceResend, tiles);
    AssignZeroed(flatTileColour, tiles);
    AssignZeroed(flatTileGeneration, tiles);
    AssignZeroed(flatTileSeenAtMs, tiles);
    AssignZeroed(tileShownColour, tiles);
    AssignZeroed(dirtySeen, tiles);
    flatHeldCount = 0;
    flatDueAtMs.store(0);
    encodedPayload.assign(encodedCapacity, 0);
    tileScratch.assign(8192, 0);
    tileScratch2.assign(8192, 0);
    scrollMoves.clear();
    scrollStats = {};
    scrollIdleRuns = 0;
    scrollCooldownFrames = 0;
    bandedKeyframeRefusals = 0;
    lastCursorX = std::numeric_limits<std::int32_t>::min();
    lastCursorY = std::numeric_limits<std::int32_t>::min();
    dirtyTiles.clear();
    debtTiles.clear();
    videoDebtTiles.clear();
    {
        std::lock_guard lock(refinePendingMutex);
        AssignZeroed(tileRefinePending, tiles);
    }
    refinePendingCount = 0;
    stats = {};
    censusFrameNumber = tileFrameNumber;
}

void TilePlaneEncoderState::ResetForHostingPeriod(bool lanOnlyStream) {
    budget.refinePacer = MacRefinementPacer{};
    budget.frameBudgetTier = InitialFrameBudgetTier(lanOnlyStream);
    budget.denseStreak = 0;
    budget.churnStreak = 0;
    tileVideoBypass.store(false);
    fullFrameVideoActive = false;
    std::fill(tileDegraded.begin(), tileDegraded.end(), std::uint8_t{0});
    degradedTileCount.store(0);
    std::lock_guard lock(refinePendingMutex);
    std::fill(tileRefinePending.begin(), tileRefinePending.end(), std::uint8_t{0});
    refinePendingCount = 0;
}

bool TilePlaneEncoderState::MarkDegraded(std::size_t tile) {
    if (tile >= tileDegraded.size() || tileDegraded[tile] != 0) {
        return false;
    }
    tileDegraded[tile] = 1;
    degradedTileCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TilePlaneEncoderState::ClearDegraded(std::size_t tile) {
    if (tile < tileDegraded.size() && tileDegraded[tile] != 0) {
        tileDegraded[tile] = 0;
        degradedTileCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

ViewerVideoHooks HostCaptureSession::MakeViewerVideoHooks() {
    ViewerVideoHooks hooks;
    hooks.videoPlaneReady = [this] { return initialized.load() && HasHardwareVideoEncoder(); };
    hooks.keyframePending = [this] { return keyframePending.load(); };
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
        const std::size_t tile = std::size_t{ty} * static_cast<std::size_t>(tilesX) + tx;
        if (tile < tilePlane.tileForceResend.size() && tile < planeOwnership.tileLoanGeneration.size() &&
            planeOwnership.tileLoanGeneration[tile] == 0) {
            tilePlane.tileForceResend[tile] = 1;
        }
    };
    hooks.anyViewerReportsPlaneDigest = [this] {
        const std::int64_t now = NowNs();
        return viewerVideoRegistry.WithViewerStates(
            [now](const ViewerVideoMap& viewers) { return EveryViewerReportsPlaneDigest(viewers, now); });
    };
    hooks.markTileDegraded = [this](std::size_t tile) {
        if (tilePlane.MarkDegraded(tile)) {
            tilePlane.budget.lastDegradeAt = NowNs();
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
    std::lock_guard encoder(encoderMutex);
    return gpuEncoder && gpuEncoder->Ready();
}

bool HostCaptureSession::VideoPlaneConfirmed() const { return viewerVideoRegistry.VideoPlaneConfirmed(NowNs()); }

std::uint8_t HostCaptureSession::HardwareVideoCodec() const {
    if (hardwareVideoEncoderProbe) {
        return hardwareVideoEncoderProbe() ? negotiatedCodec.load() : std::uint8_t{0};
    }
    std::lock_guard encoder(encoderMutex);
    return gpuEncoder ? gpuEncoder->Codec() : std::uint8_t{0};
}

sharedvideo::FeedbackSummary HostCaptureSession::ViewerVideoSummary() const {
    return viewerVideoRegistry.ViewerVideoSummary(NowNs());
}

PlaneGeometry HostCaptureSession::CurrentPlaneGeometry() const {
    return PlaneGeometry{static_cast<std::uint32_t>(std::max(tilesX, 0)),
                         static_cast<std::uint32_t>(std::max(tilesY, 0)), captureWidth, captureHeight};
}

bool HostCaptureSession::EncodePlaneMaintenanceFrame(FrameHeader& header, std::vector<std::uint8_t>& payload,
                                                     bool handoffsOnly) {
    std::lock_guard lock(readyFramesMutex);
    PlaneMaintenanceInputs inputs;
    inputs.geometry = CurrentPlaneGeometry();
    inputs.planeOk = HasHardwareVideoEncoder() && VideoPlaneConfirmed();
    inputs.nowNs = NowNs();
    inputs.retainedVideoAt = retainedVideoAt.load();
    inputs.newestCapturedSerial = videoAuRing.VideoDamageProgress().capturedSerial;
    std::vector<std::uint64_t>& damage = tilePlane.videoDamageCopy;
    damage.clear();
    if (inputs.planeOk) {
        videoAuRing.WithVideoDamage([&](VideoHandoffOrder&, std::vector<std::uint64_t>& tiles) {
            damage.assign(tiles.begin(), tiles.end());
        });
    }
    inputs.tileVideoDamage = damage;
    inputs.initialized = initialized.load();
    inputs.headerVersion = tilePlane.headerVersion;
    inputs.captureSerial = captureSerial.load();
    return planeOwnership.EncodePlaneMaintenanceFrame(header, payload, handoffsOnly, inputs,
                                                      tilePlane.tileFrameNumber, planeHooks_);
}

void HostCaptureSession::OnViewerPlaneDigest(std::uint64_t connId, const PlaneDigestWatermarkedHeader& header,
                                             const std::uint8_t* rows) {
    const std::int64_t now = NowNs();
    bool traceGranted = false;
    viewerVideoRegistry.WithViewerState(connId, [&](ViewerVideoState& viewer) {
        traceGranted = NoteViewerPlaneDigest(viewer, header, now);
    });
    if (!VideoPlaneConfirmed() || !tilePlane.tileVideoBypass.load()) {
        return;
    }
    vorlyn::OnViewerPlaneDigest(
        planeOwnership, readyFramesMutex, [this] { return CurrentPlaneGeometry(); }, connId, header, rows,
        traceGranted, now);
}

}  // namespace vorlyn
