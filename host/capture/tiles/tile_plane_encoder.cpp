// The tile plane encoder's frame: claiming the newest ready frame, the plane mode, keyframes and the delta scan.

#include <algorithm>
#include <cstring>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/codec/tile_pixels.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/tiles/tile_frame_work.h"
#include "host/capture/tiles/frames_published.h"
#include "host/capture/tiles/motion_region.h"

namespace vorlyn {

namespace {

constexpr std::int64_t kEncoderNsPerMs = 1'000'000;
// Consecutive refusals before a banded picture is accepted anyway; without a limit, content that
// really has black rows could hold the keyframe back for good.
constexpr std::uint32_t kMaxBandedRefusals = 8;
constexpr std::uint32_t kPeriodicKeyframeFrames = 300;
constexpr std::size_t kBigDamageTiles = 16;
constexpr std::size_t kReadbackFaultTiles = 32;
constexpr std::size_t kSampleListChars = 160;
constexpr std::size_t kBlankProbeStride = 4093;  // pixels between the probes of the blank test
constexpr std::int64_t kAuditPeriodNs = 1'000 * kEncoderNsPerMs;
// A tile's run of changes goes on while its changes come at most this many frames apart.
constexpr std::uint32_t kChangeRunGap = 2;
// Software routing: a capture this long after the last one, with none passed over, follows a pause.
constexpr std::int64_t kChangePauseNs = 100 * kEncoderNsPerMs;

// The length is tested before appending, so the last entry may run past the limit.
void AppendSample(std::string& list, std::uint32_t x, std::uint32_t y) {
    if (list.size() < kSampleListChars) {
        list += fmt::format("{}{},{}", list.empty() ? "" : " ", x, y);
    }
}

// Every pixel at the probe stride has the colour of pixel 0 (for the keyframe log only).
bool LooksBlank(const std::uint8_t* pixels, std::size_t bytes) {
    // Below 16376 bytes, which is 4094 pixels, only pixel 0 would be probed and would match
    // itself; from that size on, pixel 4093 is probed too.
    if (bytes / 8 < 0x7FF) {
        return false;
    }
    // The mask drops the top byte of the word, so a difference in alpha alone does not count.
    const std::uint32_t first = LoadWord(pixels) & 0x00FFFFFFu;
    // The stride shifts the probed column from row to row: at width 1920 the probes start at
    // columns 0, 253 and 506 instead of running down one column.
    for (std::size_t index = 0; index * 4 + 4 <= bytes; index += kBlankProbeStride) {
        if ((LoadWord(pixels + index * 4) & 0x00FFFFFFu) != first) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Settles which plane carries this frame. It has to run before the keyframe checks in
// EncodeLatestReadyFrame, because a mode change raises the keyframe request that those checks
// read.
void TilePlane::UpdatePlaneMode(TileFrameWork& work) {
    TilePlaneEncoderState& tp = encoder_;
    const auto& log = common::Logger::GetCoreLogger();
    work.hybrid = hooks_.hardwareVideoEncoder() && hooks_.videoPlaneConfirmed();
    work.routing = hooks_.routing ? hooks_.routing() : PlaneRouting::HardwareEncoder;
    work.fullFrameVideo = work.hybrid && hooks_.hardwareVideoCodec() == 4 && !g_sharpTextMode;
    // The mode is compared with the one kept from the last frame, so a switch asks for one
    // keyframe and a steady mode asks for none. Both directions need it, since the viewer's
    // picture then comes from another plane.
    if (work.fullFrameVideo != tp.fullFrameVideoActive) {
        tp.fullFrameVideoActive = work.fullFrameVideo;
        keyframe_.requested.store(true);
        log->info("HostCaptureSession: full-frame HEVC plane {} (desktop tile stream {})",
                  work.fullFrameVideo ? "enabled" : "disabled", work.fullFrameVideo ? "suppressed" : "restored");
    }
    if (work.hybrid != tp.tileVideoBypass.load()) {
        tp.tileVideoBypass.store(work.hybrid);
        keyframe_.requested.store(true);
        log->info("HostCaptureSession: tile video bypass {} (all-viewer decode confirmation)",
                  work.hybrid ? "enabled" : "disabled; restoring complete tile picture");
    }
}

// Runs one frame from claim to finished payload with the frame mutex held throughout. The frame
// becomes a video-plane keyframe, a picture keyframe or a delta; the last two end in
// FinishTileFrame.
bool TilePlane::EncodeLatestReadyFrame(FrameHeader& header, std::vector<std::uint8_t>& payload,
                                       TileVideoOutputs video) {
    TilePlaneEncoderState& tp = encoder_;
    MutexLock lock(mutex_);
    TileFrameWork work;
    work.t0 = hooks_.nowNs();
    ReadyFrame* slot = ClaimNewestLocked();
    if (slot == nullptr) {
        return false;
    }
    // A capture equal to the resolved serial is still encoded; only older ones are dropped.
    if (slot->captureSeq < hooks_.videoDamageResolvedSerial()) {
        Release(*slot);  // older than video damage already settled against the tile plane
        return false;
    }
    // Gives the slot back on every return below. It is declared after the lock, so the slot is
    // freed while the mutex is still held, and work.pixels must not be used once the function has
    // returned.
    struct SlotRelease {
        ReadyFrame* slot;
        ~SlotRelease() { Release(*slot); }
    } release{slot};
    work.canvas = hooks_.canvas();

    // Generation 0 in the loan table means a tile is not lent, so a frame with capture sequence 0
    // is counted as 1.
    work.generation = std::max<std::uint64_t>(slot->captureSeq, 1);
    work.captureTimestampUs = slot->timestampUs;
    work.now = work.t0;
    work.nowMs = work.now / kEncoderNsPerMs;
    work.networkProfile = g_networkProfile.load();
    work.profile = CreateStreamProfilePolicy(work.networkProfile);
    UpdatePlaneMode(work);
    if (video.au != nullptr) {
        video.au->clear();
    }
    if (video.keyframe != nullptr) {
        *video.keyframe = false;
    }
    if (video.value != nullptr) {
        *video.value = 0;
    }
    // Damage is drained even when the frame ends as a video-plane keyframe below; the marks stay
    // in the suspect map for a later frame.
    DrainDirtyRects(work.canvas);

    // This keyframe carries no tile pixels, so it is sent without checking the slot's size against
    // the canvas.
    if (work.hybrid && work.routing == PlaneRouting::HardwareEncoder &&
        (keyframe_.requested.load() || !keyframe_.sent.load())) {
        return EmitVideoPlaneKeyframe(work, header, payload);
    }

    const std::uint32_t frameBytes = work.canvas.frameBytes;
    // A slot or reference of another size, as after a canvas change, leaves work.pixels null.
    // Nothing is then compared or encoded, but FinishTileFrame still runs.
    if (frameBytes != 0 && slot->pixels.size() == frameBytes && tp.prevBits_.size() == frameBytes &&
        tp.sourceBits_.size() == frameBytes) {
        work.pixels = slot->pixels.data();
    }
    tp.flatDueAtMs.store(0);
    if (work.pixels != nullptr) {
        std::lock_guard pending(tp.refinePendingMutex);
        std::fill(tp.tileRefinePending.begin(), tp.tileRefinePending.end(), std::uint8_t{0});
        tp.refinePendingCount = 0;
    }
    // The stream and debt lists are reused from frame to frame, so they must be emptied before
    // ReplayMoves appends the first record.
    ownership_.recordStream.clear();
    tp.debtTiles.clear();
    tp.videoDebtTiles.clear();
    work.t1 = hooks_.nowNs();
    work.keyframeOwedAtStart = keyframe_.requested.load();

    // Moves come before the scan because they shift the reference as well. A tile whose new
    // content is exactly what was moved into it then compares equal and is not encoded; what the
    // move exposed still differs.
    ReplayMoves(work);

    // The periodic case looks at the number of tile frames so far, so it holds at 0, 300, 600 and
    // so on, if the profile allows it.
    const bool keyframeOwed = keyframe_.requested.load() || !keyframe_.sent.load() ||
                              (work.profile->AllowPeriodicKeyframes() &&
                               tp.tileFrameNumber % kPeriodicKeyframeFrames == 0);
    // Without pixels an owed keyframe is not built here and its request stays raised.
    if (keyframeOwed && work.pixels != nullptr) {
        if (!BuildPictureKeyframe(work)) {
            return false;
        }
    } else {
        tp.bandedKeyframeRefusals = 0;
        if (work.pixels != nullptr) {
            // The order matters: the scan fills dirtyTiles, the plan derives budget, quality and
            // the hand-over to video from that list, and the tiles are encoded under those
            // decisions.
            ScanDirtyTiles(work);
            AppendCursorRecord(work);
            PlanTileFrame(work);
            for (const std::uint32_t tile : tp.dirtyTiles) {
                EncodeDirtyTile(work, tile);
            }
            FinishDirtyTiles(work);
        }
    }
    return FinishTileFrame(work, header, payload);
}

// Opens a keyframe whose picture comes from the video plane: every tile is lent under this
// capture's generation and the payload stays empty. The header alone tells the viewer.
bool TilePlane::EmitVideoPlaneKeyframe(TileFrameWork& work, FrameHeader& header,
                                                std::vector<std::uint8_t>& payload) {
    TilePlaneEncoderState& tp = encoder_;
    const std::uint64_t g = work.generation;
    const bool fullFrame = work.fullFrameVideo;
    PlaneOwnership& own = ownership_;
    std::fill(own.tileLoanGeneration.begin(), own.tileLoanGeneration.end(), g);
    std::fill(own.tileVideoGeneration.begin(), own.tileVideoGeneration.end(), g);
    // No tile counts as told exact any more, since each one now belongs to the video plane.
    std::fill(own.tileToldExact.begin(), own.tileToldExact.end(), std::uint8_t{0});
    // The hybrid keyframe takes a new ownership sequence and leaves the exact generations
    // standing. The full-frame one keeps the current sequence and wipes the exact history.
    if (!fullFrame) {
        own.ownershipRecordSeq += 1;
        std::fill(own.tileVideoSequence.begin(), own.tileVideoSequence.end(), own.ownershipRecordSeq);
    } else {
        std::fill(own.tileExactGeneration.begin(), own.tileExactGeneration.end(), 0);
        std::fill(own.tileExactSequence.begin(), own.tileExactSequence.end(), 0);
        std::fill(own.tileVideoSequence.begin(), own.tileVideoSequence.end(), own.ownershipRecordSeq);
    }
    own.RaiseHighestLoanedGeneration(g);
    // A snapshot already filed under this sequence would disagree with the tables just rewritten,
    // so it is brought up to date in place.
    if (!own.ownershipHistory.empty() && own.ownershipHistory.back().recordSequence == own.ownershipRecordSeq) {
        PlaneOwnershipSnapshot& snapshot = own.ownershipHistory.back();
        snapshot.tileExactGeneration = own.tileExactGeneration;
        snapshot.tileVideoGeneration = own.tileVideoGeneration;
        snapshot.tileExactSequence = own.tileExactSequence;
        snapshot.tileVideoSequence = own.tileVideoSequence;
    }
    // Each lent tile now shows the lossy video picture and owes its exact pixels, or a still screen would stay
    // lossy on the viewers for good; the full-frame plane sends no tiles to refine.
    std::fill(tp.tileDegraded.begin(), tp.tileDegraded.end(), static_cast<std::uint8_t>(fullFrame ? 0 : 1));
    // The counter mirrors the number of set flags in tileDegraded and must change together with a
    // bulk fill.
    tp.degradedTileCount.store(fullFrame ? 0 : static_cast<std::uint32_t>(tp.tileDegraded.size()));
    if (!fullFrame) {
        tp.budget.lastDegradeAt = work.now;
    }
    std::fill(tp.tileLastUpdateFrame.begin(), tp.tileLastUpdateFrame.end(),
              static_cast<std::uint32_t>(tp.tileFrameNumber));

    // The request is cleared and `sent` raised together; if either were left, the next frame would
    // open another keyframe.
    keyframe_.requested.store(false);
    keyframe_.sent.store(true);
    keyframe_.sentAt.store(work.now);

    tp.tileFrameNumber += 1;
    header = FrameHeader{};
    header.width = work.canvas.width;
    header.height = work.canvas.height;
    header.frameNumber = tp.tileFrameNumber;
    header.keyframe = 1;
    header.engine = work.canvas.initialized ? 1 : 0;
    header.version = tp.headerVersion;
    header.keyframeMode =
        static_cast<std::uint8_t>(fullFrame ? KeyframeMode::FullFrameVideo : KeyframeMode::VideoPlane);
    header.pictureGeneration = g;
    payload.clear();
    common::Logger::GetCoreLogger()->info("HostCaptureSession: {} keyframe ({}x{}) opened; refine backlog={}",
                                          fullFrame ? "full-frame HEVC" : "hybrid video-plane", work.canvas.width,
                                          work.canvas.height, tp.degradedTileCount.load());
    g_framesPublished.fetch_add(1, std::memory_order_release);
    return true;
}

// Makes the whole picture the new reference and resets the per-tile state to match. It returns
// false, before touching the reference, when the readback looks torn.
bool TilePlane::BuildPictureKeyframe(TileFrameWork& work) {
    TilePlaneEncoderState& tp = encoder_;
    const auto& log = common::Logger::GetCoreLogger();
    const std::uint8_t* pixels = work.pixels;
    const auto* words = reinterpret_cast<const std::uint32_t*>(pixels);
    const int width = static_cast<int>(work.canvas.width);
    const int height = static_cast<int>(work.canvas.height);
    if (tp.bandedKeyframeRefusals < kMaxBandedRefusals) {
        const int zeroRows = CountZeroRows(words, width, height);
        // Only a minority of zero rows is taken for a fault. At height 1080, 1 to 539 such rows
        // are refused, while 540 or more pass, so a mostly or wholly black screen still gets its
        // keyframe.
        if (zeroRows > 0 && 2 * zeroRows < height) {
            tp.bandedKeyframeRefusals += 1;
            log->warn("HostCaptureSession: keyframe refused against a banded readback ({} all-zero rows of {}) - "
                      "asking capture for a clean frame.",
                      zeroRows, height);
            // The request is raised again because a periodic keyframe may have come here without
            // one; the next frame then tries again. After eight refusals in a row the ninth
            // picture is accepted.
            keyframe_.requested.store(true);
            return false;
        }
    }
    tp.bandedKeyframeRefusals = 0;

    std::vector<std::uint8_t>& prev = tp.prevBits_;
    std::vector<std::uint8_t>& stream = ownership_.recordStream;
    const std::size_t tiles = tp.tileDegraded.size();
    const bool viewersAllLagging = hooks_.viewersAllLagging();
    KeyframeMode mode = KeyframeMode::FullRgb;
    // sourceBits_ keeps the captured pixels in every mode, while prevBits_ gets what the viewer is
    // meant to show. The two differ after a lossy keyframe, and the scan compares against
    // sourceBits_ so that loss is not mistaken for change.
    std::memcpy(tp.sourceBits_.data(), pixels, work.canvas.frameBytes);
    // Requests seen at the start of the frame went to EmitVideoPlaneKeyframe already. What arrives
    // here under this routing is the periodic keyframe, or a request raised since that check.
    const bool lendAll = work.hybrid && work.routing == PlaneRouting::HardwareEncoder;
    if (lendAll) {
        mode = KeyframeMode::VideoPlane;
        std::memcpy(prev.data(), pixels, work.canvas.frameBytes);
        // Drops the copy records ReplayMoves may have written; the other two modes overwrite them.
        stream.clear();
    } else if (width % 4 == 0 && height % 4 == 0 && viewersAllLagging) {
        // The picture is halved and its chroma halved again, so both sides must divide by 4:
        // 1920x1080 becomes 960x540 with 480x270 chroma. A width of 1366 falls through to full
        // RGB.
        mode = KeyframeMode::LowBandwidthYuv;
        const int halfWidth = width / 2;
        const int halfHeight = height / 2;
        std::vector<std::uint32_t>& half = tp.keyframeHalf;
        half.resize(static_cast<std::size_t>(halfWidth) * halfHeight);
        Downscale2x2Rgba(words, width, height, half.data());
        stream.resize(Yuv420BufferSize(halfWidth, halfHeight));
        RgbToYuv420(half.data(), halfWidth, halfHeight, halfWidth * 4, stream.data());
        // The reference is what the viewer will show: the picture decoded and doubled again.
        Yuv420ToRgb(stream.data(), halfWidth, halfHeight, half.data(), halfWidth * 4);
        // Without this the reference would hold sharp pixels the viewer never received.
        Upsample2xRgba(half.data(), halfWidth, halfHeight, reinterpret_cast<std::uint32_t*>(prev.data()), width,
                       height);
    } else {
        std::memcpy(prev.data(), pixels, work.canvas.frameBytes);
        stream.assign(pixels, pixels + work.canvas.frameBytes);
    }

    tp.prevBitsValid = true;
    std::fill(tp.tileRefValid.begin(), tp.tileRefValid.end(), std::uint8_t{1});
    std::fill(tp.tileRefGeneration.begin(), tp.tileRefGeneration.end(), work.generation);
    std::fill(tp.tileLastUpdateFrame.begin(), tp.tileLastUpdateFrame.end(),
              static_cast<std::uint32_t>(tp.tileFrameNumber));
    // Pending repairs are satisfied by a keyframe, so forced resends are dropped.
    std::fill(tp.tileForceResend.begin(), tp.tileForceResend.end(), std::uint8_t{0});
    const bool lowBandwidth = mode == KeyframeMode::LowBandwidthYuv;
    std::fill(tp.tileDegraded.begin(), tp.tileDegraded.end(),
              static_cast<std::uint8_t>(lowBandwidth ? 1 : 0));
    // After the low-bandwidth picture every tile is degraded and waits for refinement; the other
    // modes leave the count at zero.
    tp.degradedTileCount.store(lowBandwidth ? static_cast<std::uint32_t>(tiles) : 0);
    if (lowBandwidth) {
        tp.budget.lastDegradeAt = work.now;
    }
    // Every tile was just sent: nothing is suspect any more.
    std::fill(suspectTiles_.begin(), suspectTiles_.end(), std::uint8_t{0});

    PlaneOwnership& own = ownership_;
    // One new ownership sequence covers the whole reset, so all tiles changed here share it.
    const std::uint64_t sequence = ++own.ownershipRecordSeq;
    const std::uint64_t g = work.generation;
    if (lendAll) {
        std::fill(own.tileLoanGeneration.begin(), own.tileLoanGeneration.end(), g);
        std::fill(own.tileVideoGeneration.begin(), own.tileVideoGeneration.end(), g);
        std::fill(own.tileVideoSequence.begin(), own.tileVideoSequence.end(), sequence);
        std::fill(own.tileToldExact.begin(), own.tileToldExact.end(), std::uint8_t{0});
        own.RaiseHighestLoanedGeneration(g);
        log->info("HostCaptureSession: tile keyframe -- plane ownership set to video plane for all {} tiles", tiles);
    } else {
        // A tile sent as pixels belongs to the tile plane: its loan ends, its exact generation and
        // sequence are set, and its video history goes to zero.
        std::fill(own.tileLoanGeneration.begin(), own.tileLoanGeneration.end(), 0);
        std::fill(own.tileExactGeneration.begin(), own.tileExactGeneration.end(), g);
        std::fill(own.tileExactSequence.begin(), own.tileExactSequence.end(), sequence);
        std::fill(own.tileVideoGeneration.begin(), own.tileVideoGeneration.end(), 0);
        std::fill(own.tileVideoSequence.begin(), own.tileVideoSequence.end(), 0);
        std::fill(own.tileToldExact.begin(), own.tileToldExact.end(), std::uint8_t{1});
        log->info("HostCaptureSession: tile keyframe -- plane ownership reset to overlay for all {} tiles (matches "
                  "the viewer's ResetTileMask)",
                  tiles);
    }
    keyframe_.requested.store(false);
    keyframe_.sent.store(true);
    keyframe_.sentAt.store(work.now);

    const char* modeName = mode == KeyframeMode::VideoPlane        ? "video-plane"
                           : mode == KeyframeMode::LowBandwidthYuv ? "lowbw-yuv420"
                                                                   : "full-rgb";
    log->info("HostCaptureSession: Keyframe generated ({}x{}, rawSize={}, engine={}, blank={}, mode={})", width,
              height, work.canvas.frameBytes, work.canvas.initialized ? "DXGI" : "GDI_BitBlt",
              LooksBlank(pixels, work.canvas.frameBytes) ? 1 : 0,
              modeName);
    work.keyframe = true;
    work.keyframeMode = mode;
    // Copy records counted by ReplayMoves are no longer in the stream.
    work.records = 0;
    return true;
}

// Turns suspicion into the list of tiles to encode. A suspect tile is listed if its pixels differ
// from the last captured ones or a resend is forced; one found unchanged loses its mark. Listed
// tiles keep theirs for the later steps.
void TilePlane::ScanDirtyTiles(TileFrameWork& work) {
    const std::size_t tiles = work.canvas.TileCount();
    TilePlaneEncoderState& tp = encoder_;
    tp.dirtyTiles.clear();
    // The list was emptied first, so a size mismatch yields no dirty tiles instead of the previous
    // frame's.
    if (suspectTiles_.size() != tiles || tp.tileRefValid.size() != tiles) {
        return;
    }
    const std::uint8_t* pixels = work.pixels;
    const std::uint8_t* prev = tp.prevBits_.data();
    // A degraded tile whose pixels have not changed since it was sent waits for refinement instead.
    const std::uint8_t* source = tp.sourceBits_.data();
    const int stride = static_cast<int>(work.canvas.width * 4);
    // Captures passed over while frames took long are no pause. A pause ends every run of changes.
    const bool paused = work.routing == PlaneRouting::SoftwareEncoder && tp.lastChangeScanAt != 0 &&
                        work.now - tp.lastChangeScanAt >= kChangePauseNs &&
                        work.generation <= tp.lastChangeScanCapture + 1;
    // A pause advances the clock by 3 instead of 1, which exceeds the allowed gap of 2, so every
    // tile's run ends without visiting the tiles.
    tp.changeClock += paused ? kChangeRunGap + 1 : 1;
    tp.lastChangeScanAt = work.now;
    tp.lastChangeScanCapture = work.generation;
    const std::uint32_t changeClock = tp.changeClock;
    std::uint32_t checked = 0;
    std::uint32_t mismatches = 0;
    std::string auditSamples;
    // Damage marks every changed tile suspect; the others are compared against the reference once a second, to
    // catch a change that arrived without damage.
    const bool audit = tp.lastAuditAt == 0 || work.now - tp.lastAuditAt >= kAuditPeriodNs;
    if (audit) {
        tp.lastAuditAt = work.now;
    }
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        if (!audit && suspectTiles_[tile] == 0) {
            continue;
        }
        const TileArea area = AreaOfTile(tile, work.canvas.tilesX, work.canvas.width, work.canvas.height);
        const std::size_t offset = area.Offset(work.canvas.width);
        const auto* now = reinterpret_cast<const std::uint32_t*>(pixels + offset);
        const auto* before = reinterpret_cast<const std::uint32_t*>(source + offset);
        const int w = static_cast<int>(area.w);
        const int h = static_cast<int>(area.h);
        if (suspectTiles_[tile] == 0) {
            // The audit leaves out tiles with no valid reference, which have nothing to compare
            // with, and degraded ones, which refinement will send anyway.
            if (tp.tileRefValid[tile] == 0 || tp.tileDegraded[tile] != 0) {
                continue;
            }
            ++checked;
            if (!SimdTileDiffersRgb(now, before, stride, w, h)) {
                continue;
            }
            ++mismatches;
            AppendSample(auditSamples, area.x, area.y);
            // From here the mismatch is handled like damage and goes through the same steps below.
            suspectTiles_[tile] = 1;
        }
        const bool forced = tp.tileForceResend[tile] != 0;
        // A forced resend is used up by this pass, so one repair request sends the tile once.
        tp.tileForceResend[tile] = 0;
        if (!forced && !SimdTileDiffersRgb(now, before, stride, w, h)) {
            ClearSuspectAt(static_cast<int>(area.tx), static_cast<int>(area.ty), work.canvas.tilesX);
            continue;
        }
        const std::uint32_t gap = changeClock - tp.tileChangeSerial[tile];
        // The count grows by the gap, so it measures the frames a run spans. Changes at clock 10,
        // 11 and 13 give 1, 2 and 4; the next change at 16 has a gap of 3 and starts again at 1.
        if (gap > kChangeRunGap || tp.tileChangeCount[tile] == 0) {
            tp.tileChangeCount[tile] = 1;
        } else {
            // The sum is formed in 32 bits and capped at 65535, so a long run cannot wrap round
            // and look new.
            tp.tileChangeCount[tile] = static_cast<std::uint16_t>(std::min<std::uint32_t>(
                std::uint32_t{tp.tileChangeCount[tile]} + gap, 65535));
        }
        tp.tileChangeSerial[tile] = changeClock;
        // A tile is calm until its run reaches 16; PlanTileFrame needs to know whether all dirty
        // tiles are.
        tp.tileCalm[tile] = tp.tileChangeCount[tile] < 16 ? 1 : 0;
        const std::size_t dirtyIndex = tp.dirtyTiles.size();
        // Every eighth dirty tile votes, beginning with the first, so any non-empty list has at
        // least one vote; 17 dirty tiles cast 3.
        if (dirtyIndex % 8 == 0) {
            ++work.votes;
            if (TileHasSharpEdges(now, stride, w, h)) {
                ++work.sharpVotes;
            }
        }
        tp.dirtyTiles.push_back(static_cast<std::uint32_t>(tile));
    }
    tp.stats.auditChecks += checked;
    tp.stats.auditMismatches += mismatches;
    if (mismatches > 0) {
        common::Logger::GetCoreLogger()->info("[REFRESH-AUDIT] frame={} checked={} mismatchEnqueued={} samples={}",
                                              tp.tileFrameNumber, checked, mismatches, auditSamples);
    }
    work.sampleList = DenseSampleList(tp.dirtyTiles, static_cast<std::uint32_t>(work.canvas.tilesX));
    if (tp.dirtyTiles.size() > kBigDamageTiles) {
        tp.budget.lastBigDamageAt = work.now;
    }

    // A readback that returns black tiles over a picture that was not black is a capture fault, not content.
    std::size_t flippedToZero = 0;
    // The new pixels are compared with prevBits_, the viewer's picture, and tiles without a valid
    // reference are not counted.
    for (const std::uint32_t tile : tp.dirtyTiles) {
        if (tp.tileRefValid[tile] == 0) {
            continue;
        }
        const TileArea area = AreaOfTile(tile, work.canvas.tilesX, work.canvas.width, work.canvas.height);
        const std::size_t offset = area.Offset(work.canvas.width);
        if (TileBytesZero(pixels + offset, std::size_t(stride), area.w, area.h) &&
            !TileRgbBlack(prev + offset, std::size_t(stride), area.w, area.h)) {
            ++flippedToZero;
        }
    }
    // Fewer than 32 such tiles are treated as ordinary content, since small areas do turn black.
    if (flippedToZero >= kReadbackFaultTiles) {
        common::Logger::GetCoreLogger()->warn(
            "HostCaptureSession: {} tiles flipped to all-zero against non-black references in one frame -- treating "
            "as a readback fault; those tiles stay suspect and ride the video plane instead of shipping black.",
            flippedToZero);
        work.readbackFault = true;
    }
}

// Decides how much this frame may spend and whether its dirty tiles go exact or to the video
// plane. When handToVideo is left unset, the tiles stay on the exact path.
void TilePlane::PlanTileFrame(TileFrameWork& work) {
    TilePlaneEncoderState& tp = encoder_;
    const std::size_t ext = tp.dirtyTiles.size();
    const std::size_t tiles = tp.tileDegraded.size();
    work.lowEdges = LowEdges(work.sharpVotes, work.votes);
    // Streaks are brought up to date first, because the budget and quality decisions below work on
    // the same tp.budget state.
    UpdateStreaks(tp.budget, StreakInput{ext, tiles, work.sharpVotes, work.votes, tp.degradedTileCount.load(),
                                         work.sampleList, work.now});
    FrameBudgetInput input;
    input.now = work.now;
    input.ext = ext;
    input.tiles = tiles;
    input.smoothedRttMs = hooks_.telemetry().smoothedRttMs;
    input.inFlightBytes = hooks_.telemetry().inFlightBytes;
    input.lastSendUs = hooks_.telemetry().lastSendUs;
    input.profile = work.networkProfile;
    input.hybrid = work.hybrid;
    input.captureWidth = work.canvas.width;
    input.captureHeight = work.canvas.height;
    input.bulkTransferHoldUntilMs = g_bulkTransferHoldUntilMs.load();
    work.budget = ComputeFrameBudget(tp.budget, input, analysis::AdaptiveQualityController::Instance());
    work.quality = DecideQualityLevel(tp.budget, ext, tiles, work.networkProfile);

    // Without a confirmed video plane there is nowhere to hand tiles to, and without dirty tiles
    // nothing to hand.
    if (!work.hybrid || ext == 0) {
        return;
    }
    if (work.routing == PlaneRouting::SoftwareEncoder) {
        HandMotionToVideo(work);
        return;
    }
    const PlaneOwnership& own = ownership_;
    unsigned lent = 0;
    bool recent = false;
    bool allCalm = true;
    bool anyBlack = false;
    const std::size_t stride = std::size_t{work.canvas.width} * 4;
    for (const std::uint32_t tile : tp.dirtyTiles) {
        if (own.tileLoanGeneration[tile] != 0) {
            ++lent;
            const std::uint64_t damageAt = own.tileVideoDamageAt[tile];
            // Zero means no video damage is recorded for the tile; it must not be read as a time.
            // Only lent tiles are looked at.
            if (damageAt != 0 && static_cast<std::uint64_t>(work.nowMs) - damageAt < 800) {
                recent = true;
            }
        }
        allCalm = allCalm && tp.tileCalm[tile] != 0;
        const TileArea area = AreaOfTile(tile, work.canvas.tilesX, work.canvas.width, work.canvas.height);
        anyBlack = anyBlack || TileRgbBlack(work.pixels + area.Offset(work.canvas.width), stride, area.w, area.h);
    }
    // The limit grows with the grid but does not drop below 64: 1000 tiles give 64 and 4080 give
    // 128. Up to the limit one black tile makes the frame unclean; above it black tiles are
    // ignored.
    const std::size_t cleanLimit = tiles > 2040 ? 64 * tiles / 2040 : 64;
    const bool clean = ext > cleanLimit || !anyBlack;
    // A lent tile with video damage less than 800 ms old keeps the whole frame on video, before
    // the exact admission is consulted.
    if (recent) {
        work.handToVideo = true;
        return;
    }
    // The window is refreshed before exactAdmitUsed is read, so the check does not count against
    // an expired one.
    RefreshExactAdmitWindow(tp.budget, work.now);
    // The size passed to UnderBudget includes the copy records ReplayMoves has already written.
    if (AdmitExactTileUpdate(static_cast<unsigned>(ext), lent, allCalm, clean,
                             work.UnderBudget(ownership_.recordStream.size()), tp.budget.exactAdmitUsed,
                             work.lowEdges, ExactAdmitScale(tiles))) {
        ++tp.stats.exactAdmittedFrames;
    } else {
        work.handToVideo = true;
        ++tp.stats.videoHandedFrames;
    }
}

// Software routing: the frame goes exact unless it holds motion for the video plane. The region stays exact until
// the encoder has caught up with the motion: a viewer holds handed tiles until a video picture as new comes, and the
// first pictures of a motion cost a resting encoder several frame intervals each.
void TilePlane::HandMotionToVideo(TileFrameWork& work) {
    const TilePlaneEncoderState& tp = encoder_;
    // movedPixels from the replayed copies takes part in the test beside the per-tile change
    // counts, so ReplayMoves and ScanDirtyTiles must both have run.
    if (!HoldsVideoMotion({tp.dirtyTiles, tp.tileChangeCount, work.movedPixels}) || !hooks_.videoTakesMotion) {
        return;
    }
    // Set before the question below, so it holds even when the video plane is not ready to show
    // the motion.
    work.videoEncodesMotion = true;
    if (!hooks_.videoTakesMotion(work.now, work.generation)) {
        return;
    }
    work.handToVideo = true;
    ++encoder_.stats.videoHandedFrames;
}

}  // namespace vorlyn
