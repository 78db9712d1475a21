/*
 * Turns received tile frames into pixels on a canvas in memory, uploads them to the session's
 * renderer and tracks for each tile whether the exact picture or the video plane owns it.
 * DecodeAndRenderFrame is the way in: the reader walks the payload, FrameVisitor turns its
 * callbacks into drawing and grid changes, and DecodeFrame acts on the outcome by uploading,
 * holding or asking for a keyframe. While keyframeGate_ is set, tile deltas are held until a
 * keyframe clears it. planeMutex_ guards the grid, resyncMutex_ the request time and video epoch,
 * and the renderer is handed a copy of the grid.
 */
#include "viewer/client_decode_session.h"

#include "foundation/logger.h"
#include "host/capture/codec/plane_trace.h"
#include "host/capture/codec/tile_pixels.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vorlyn {
namespace {

// Compared with <=, so a second request passes once exactly 1,000,000,000 ns have gone by.
constexpr std::int64_t kKeyframeRequestIntervalNs = 999'999'999;
constexpr std::int64_t kStatsIntervalNs = 1'000'000'000;
constexpr std::int64_t kHoldRequestIntervalNs = 250'000'000;
constexpr std::int64_t kLostReportIntervalNs = 5'000'000'000;
constexpr std::int64_t kDigestIntervalNs = 500'000'000;
constexpr std::uint8_t kFeedbackIdrRequest = 1;
constexpr std::uint8_t kFeedbackReasonHoldStall = 3;

const auto& DecodeSessionLog() { return common::Logger::GetCoreLogger(); }

// Tiles needed to cover `pixels` pixels along one axis.
std::uint32_t TilesCovering(std::uint32_t pixels) { return (pixels + kTileSide - 1) / kTileSide; }

// Tells whether the tile is on the plane trace list, whose ownership changes are logged one by
// one.
bool Traced(std::uint32_t column, std::uint32_t row) {
    const auto& traced = PlaneTraceTiles();
    return std::find(traced.begin(), traced.end(), std::pair{column, row}) != traced.end();
}

const char* OwnerName(bool exactOwns) { return exactOwns ? "EXACT" : "VIDEO"; }

// Raises `target` to `value`; maxima are never lowered.
void RaiseTo(std::atomic<std::uint64_t>& target, std::uint64_t value) {
    std::uint64_t current = target.load();
    // A failed exchange reloads `current`, so the loop also ends when another thread has meanwhile
    // stored an equal or larger value.
    while (current < value && !target.compare_exchange_weak(current, value, std::memory_order_release)) {
    }
}

// Used only to pick the log message for a frame the reader has rejected. The product is taken in
// 64 bits so that two large sides cannot wrap below the pixel limit.
bool DimensionsSane(const FrameHeader& header) {
    return header.width >= 1 && header.width <= kMaxCanvasSide && header.height >= 1 &&
           header.height <= kMaxCanvasSide && std::uint64_t{header.width} * header.height <= kMaxCanvasPixels;
}

}  // namespace

// Restores the upper 32 bits of a generation sent as 32 bits by choosing the value nearest to the
// highest one seen. With highest 0xFFFFFFF0, wire 3 gives candidate 3, more than half a range
// behind, so the result is 0x100000003. With highest 0x100000005, wire 0xFFFFFFFE gives
// 0x1FFFFFFFE, more than half a range ahead, so the result is 0xFFFFFFFE.
std::uint64_t WidenGeneration(std::uint32_t wire, std::uint64_t highest) {
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 31;
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    const std::uint64_t candidate = (highest & ~(kWrap - 1)) | wire;
    if (candidate + kHalf < highest) return candidate + kWrap;
    // In the first 32-bit range there is no earlier range to go back to; subtracting there would
    // wrap below zero.
    if (candidate > highest + kHalf && highest >= kWrap) return candidate - kWrap;
    return candidate;
}

// Routes the reader's callbacks into the decoder. While the gate holds a delta frame, the records are walked (so
// the zstd stream and the counts stay in step) but nothing is drawn.
class ClientDecodeSession::FrameVisitor : public TileFrameVisitor {
public:
    FrameVisitor(ClientDecodeSession& decoder, const FrameHeader& header) : decoder_(decoder), header_(header) {}

    void OnNewPicture(std::uint32_t, std::uint32_t) override { decoder_.BeginNewPicture(header_); }

    void OnVideoKeyframe(const FrameHeader& header, KeyframeMode mode) override {
        if (mode == KeyframeMode::VideoPlane) {
            decoder_.OpenVideoPlaneChain(header);
        } else {
            decoder_.ClearTileOverlays(header);
        }
    }

    void OnKeyframePicture(const FrameHeader& header, KeyframeMode mode,
                           std::span<const std::uint8_t> picture) override {
        decoder_.ApplyKeyframePicture(header, mode, picture);
    }

    std::uint64_t NewestExactGeneration(const TileRect& rect) override {
        if (!Live()) return 0;
        return decoder_.NewestExactGeneration(rect);
    }

    void OnRecord(const TileRecord& record) override {
        if (!Live()) return;
        // Each live record widens dirty_, whichever plane it concerns; ApplyExact separately
        // widens exactDirty_. UploadFrame picks one of the two depending on whether the video
        // plane is active.
        decoder_.dirty_.Add(record.header.rect);
        const PlaneUpdate update = DrawTileRecord(decoder_.canvas_, record, decoder_.frame_);
        if (update.kind == PlaneBookkeeping::Exact) {
            decoder_.ApplyExact(update.rect, record.generation);
        } else if (update.kind == PlaneBookkeeping::VideoHandoff) {
            decoder_.ApplyVideoHandoff(update.rect, update.generation);
        }
    }

    void OnVideoHandoff(const TileRect& rect, std::uint64_t generation) override {
        if (!Live()) return;
        decoder_.dirty_.Add(rect);
        decoder_.ApplyVideoHandoff(rect, generation);
    }

    void OnOwnershipWatermark(std::uint64_t watermark) override {
        if (!Live()) return;
        // PublishPlaneStateToRenderer and OwnershipWatermark read the watermark under the same
        // lock.
        std::lock_guard lock(decoder_.planeMutex_);
        decoder_.ownershipWatermark_ = watermark;
    }

private:
    // A keyframe with records first hands every tile back to the exact plane, once, before its first record.
    bool Live() {
        if (decoder_.frameHolding_) return false;
        if (decoder_.keyframeResetPending_) {
            // Cleared before the reset so that the frame's remaining records do not wipe the
            // ownership set by its earlier ones.
            decoder_.keyframeResetPending_ = false;
            decoder_.ResetTilesForKeyframeRecords(header_.pictureGeneration);
        }
        return true;
    }

    ClientDecodeSession& decoder_;
    // Held by reference, which is enough because DecodeFrame creates the visitor on its stack for
    // a single Read.
    const FrameHeader& header_;
};

// Grows the bounds to enclose the rectangle, with right and bottom exclusive. Adding x 10, y 20,
// 30 by 40 to empty bounds gives 10, 20, 40, 60; adding x 0, y 50, 5 by 20 then gives 0, 20, 40,
// 70.
void ClientDecodeSession::Bounds::Add(const TileRect& rect) {
    const std::uint32_t rectRight = std::uint32_t{rect.x} + rect.w;
    const std::uint32_t rectBottom = std::uint32_t{rect.y} + rect.h;
    // The first rectangle replaces the bounds, since the edges of empty bounds must not take part
    // in the minimum.
    if (Empty()) {
        *this = {rect.x, rect.y, rectRight, rectBottom};
        return;
    }
    left = std::min<std::uint32_t>(left, rect.x);
    top = std::min<std::uint32_t>(top, rect.y);
    right = std::max(right, rectRight);
    bottom = std::max(bottom, rectBottom);
}

ClientDecodeSession::ClientDecodeSession(DecodeSessionLink& session) : session_(session) {}

// Decodes under the renderer's lock when there is a renderer and releases it before
// RenderCurrentFrame. `payload` must hold header.compressedSize bytes or be null, which is read as
// an empty payload.
void ClientDecodeSession::DecodeAndRenderFrame(const FrameHeader& header, const std::uint8_t* payload, bool render) {
    const std::span<const std::uint8_t> bytes =
        payload == nullptr ? std::span<const std::uint8_t>{} : std::span{payload, header.compressedSize};
    // Both flags are set deep inside the decode and read after it, so a value left from the
    // previous frame would count for this one.
    pictureComplete_ = false;
    keyframeApplied_ = false;
    bool finished = false;
    if (ClientD3D11Renderer* renderer = session_.Renderer()) {
        std::lock_guard lock(renderer->Lock());
        finished = DecodeFrame(header, bytes);
    } else {
        finished = DecodeFrame(header, bytes);
    }
    if (!finished) return;
    // Must come before rendering, because RenderCurrentFrame marks the picture ready only when the
    // first picture is set.
    if (keyframeApplied_) session_.SetFirstPicture(true);
    if (render) RenderCurrentFrame();
}

bool ClientDecodeSession::DecodeFrame(const FrameHeader& header, std::span<const std::uint8_t> payload) {
    frame_ = {.generation = header.pictureGeneration, .exactOnly = (header.flags & kFlagExactOnly) != 0};
    // Taken once for the whole frame: the gate is atomic and may change while the records are
    // walked, and a frame must be either fully drawn or fully held. Keyframes and frames without
    // tiles are not held.
    frameHolding_ = !header.IsKeyframe() && header.tileCount > 0 && keyframeGate_.load();
    keyframeResetPending_ = header.IsKeyframe() && header.tileCount > 0;
    exactApplied_ = false;
    dirty_ = {};
    exactDirty_ = {};
    touchedTiles_.clear();

    FrameVisitor visitor(*this, header);
    const FrameReport report = reader_.Read(header, payload, visitor);
    // The reader decides when a keyframe ends the wait; the gate follows it.
    if (reader_.WaitingForKeyframe()) {
        keyframeGate_.store(true);
    } else if (report.outcome == FrameOutcome::PictureApplied || report.outcome == FrameOutcome::VideoKeyframe ||
               (report.outcome == FrameOutcome::RecordsApplied && header.IsKeyframe())) {
        ClearKeyframeGate();
    }

    switch (report.outcome) {
        case FrameOutcome::Rejected:
            if (!DimensionsSane(header)) {
                DecodeSessionLog()->error("ClientDecodeSession: rejected frame #{:05d}: insane dimensions {}x{}",
                                          header.frameNumber, header.width, header.height);
            } else if (header.magic != kFrameMagic) {
                DecodeSessionLog()->error("ClientDecodeSession: rejected frame #{:05d}: bad magic 0x{:08X}",
                                          header.frameNumber, header.magic);
            } else {
                DecodeSessionLog()->error("ClientDecodeSession: rejected frame #{:05d}: insane sizes comp={} uncomp={}",
                                          header.frameNumber, header.compressedSize, header.rawSize);
            }
            return false;
        // The visitor has already updated the grid, and the canvas has no new pixels. Returning
        // false skips both the first-picture mark and the render step.
        case FrameOutcome::VideoKeyframe:
            return false;
        case FrameOutcome::NothingToDecode:
        case FrameOutcome::PictureApplied:
            break;
        case FrameOutcome::DecodeFailed:
            DecodeSessionLog()->error(
                "ClientDecodeSession: rejected frame #{:05d}: payload did not decode to {} bytes "
                "(flags=0x{:02X}, compressed={})",
                header.frameNumber, header.rawSize, header.flags, header.compressedSize);
            RequestKeyframeResync("payload decode failure");
            return false;
        case FrameOutcome::PictureTooShort:
            DecodeSessionLog()->error(
                "ClientDecodeSession: rejected short keyframe #{:05d}: {} bytes for {} bytes", header.frameNumber,
                header.rawSize,
                KeyframePictureBytes(ReadKeyframeMode(header.keyframeMode), header.width, header.height));
            RequestKeyframeResync("short keyframe picture");
            return false;
        // A held delta still leads to true at the end, so the caller goes on to render the current
        // state.
        case FrameOutcome::WaitingForKeyframe:
            HoldDelta();
            break;
        case FrameOutcome::Truncated:
        case FrameOutcome::RecordsApplied:
            // Checked before truncation: a held frame drew nothing, so a short record count did no
            // damage, and HoldDelta already asks for a keyframe.
            if (frameHolding_) {
                HoldDelta();
                break;
            }
            if (report.outcome == FrameOutcome::Truncated) {
                const RecordCounts& counts = report.counts;
                DecodeSessionLog()->warn(
                    "[RX] frame=#{:05d} recordsAdvertised={} applied={} genContext={} staleRefused={} "
                    "UNACCOUNTED={} raw={}KB - the frame was truncated on the wire; holding deltas and "
                    "requesting a keyframe.",
                    header.frameNumber, header.tileCount, counts.applied, counts.context, counts.stale,
                    std::int64_t{header.tileCount} - static_cast<std::int64_t>(counts.Total()), header.rawSize / 1024);
                // Records drawn before the cut stay in the canvas, but returning here keeps them
                // from being uploaded by this frame. The gate set by this call holds later deltas
                // until a keyframe.
                RequestKeyframeResync("tile record count does not match payload");
                return false;
            }
            CountReceived(header, report.counts.applied);
            UploadFrame();
            if (header.IsKeyframe()) keyframeApplied_ = true;
            break;
    }

    // Reads the gate after this frame has had its effect on it, so a held delta carrying the
    // complete flag does not complete the picture.
    const bool completeFlag = (header.flags & kFlagPictureComplete) != 0 && !keyframeGate_.load();
    if (pictureComplete_ || completeFlag) {
        if (ClientD3D11Renderer* renderer = session_.Renderer()) renderer->CompletePictureTiles();
    }
    return true;
}

void ClientDecodeSession::HoldDelta() {
    heldDeltas_.fetch_add(1);
    RequestKeyframeResync("tile delta with no reference frame yet");
}

// Starts over for a new picture: the renderer is told first, then the gate is set, the canvas gets
// its new size and the grid loses its history. DecodeFrame clears the gate again once the reader
// reports a keyframe outcome.
void ClientDecodeSession::BeginNewPicture(const FrameHeader& header) {
    // Compared before canvas_.Reset, after which the sizes would match.
    const bool resized = header.width != canvas_.Width() || header.height != canvas_.Height();
    ClientD3D11Renderer* renderer = session_.Renderer();
    if (renderer != nullptr) {
        renderer->BeginPicture(PictureTransition::Reset, header.pictureGeneration);
        session_.SetFirstPicture(false);
    }
    keyframeGate_.store(true);
    if (renderer != nullptr) session_.NotifyPictureReset();

    if (resized) session_.SetRemoteSize(header.width, header.height);
    canvas_.Reset(header.width, header.height);
    if (renderer != nullptr) renderer->UpdateHostTexture(canvas_.Width(), canvas_.Height(), canvas_.Pixels().data());
    std::lock_guard lock(planeMutex_);
    gridColumns_ = TilesCovering(canvas_.Width());
    gridRows_ = TilesCovering(canvas_.Height());
    grid_.assign(std::size_t{gridColumns_} * gridRows_, TilePlaneState{});
}

void ClientDecodeSession::OpenVideoPlaneChain(const FrameHeader& header) {
    EnsureGridSize();
    // The whole canvas goes to the video plane at the keyframe's generation; exact pixels that are newer keep
    // their tiles.
    if (header.pictureGeneration != 0) {
        // A hand-off with generation 0 would only be counted as lacking one, so it is not
        // attempted. The sides are capped at 0xFFFF because the rectangle stores them in 16 bits.
        ApplyVideoHandoff({.x = 0,
                           .y = 0,
                           .w = static_cast<std::uint16_t>(std::min<std::uint32_t>(canvas_.Width(), 0xFFFF)),
                           .h = static_cast<std::uint16_t>(std::min<std::uint32_t>(canvas_.Height(), 0xFFFF))},
                          header.pictureGeneration);
    }
    // ApplyVideoHandoff raises this too, but returns before doing so for an exact-only frame.
    RaiseHighestGeneration(header.pictureGeneration);
    DecodeSessionLog()->info(
        "ClientDecodeSession: video-plane keyframe #{:05d} - tile overlay chain open ({}x{}, kfGen={})",
        header.frameNumber, header.width, header.height, header.pictureGeneration);
    session_.NotifyPictureSettled();
}

// Unlike OpenVideoPlaneChain, which lets newer exact pixels keep their tiles, this overwrites the
// whole grid and gives each tile to the video plane without comparing generations.
void ClientDecodeSession::ClearTileOverlays(const FrameHeader& header) {
    {
        std::lock_guard lock(planeMutex_);
        gridColumns_ = TilesCovering(canvas_.Width());
        gridRows_ = TilesCovering(canvas_.Height());
        TilePlaneState video;
        video.videoGeneration = header.pictureGeneration;
        // The sequence is the last ownership watermark received, not a fresh number from
        // NextPlaneSequence.
        video.videoSequence = ownershipWatermark_;
        video.exactOwns = false;
        video.ownerGeneration = header.pictureGeneration;
        grid_.assign(std::size_t{gridColumns_} * gridRows_, video);
    }
    RaiseHighestGeneration(header.pictureGeneration);
    // Called after the lock's scope has ended, because publishing locks planeMutex_ itself.
    PublishPlaneStateToRenderer();
    DecodeSessionLog()->info(
        "ClientDecodeSession: full-frame HEVC keyframe #{:05d}; cleared desktop tile overlays ({}x{}, gen={})",
        header.frameNumber, header.width, header.height, header.pictureGeneration);
}

// Replaces the whole canvas with one picture, uploads it and marks each tile exact at the
// keyframe's generation. The low-bandwidth form arrives as YUV 4:2:0 at half size and is enlarged:
// a 1920x1080 canvas is filled from 960x540.
void ClientDecodeSession::ApplyKeyframePicture(const FrameHeader& header, KeyframeMode mode,
                                               std::span<const std::uint8_t> picture) {
    const std::uint32_t width = canvas_.Width();
    const std::uint32_t height = canvas_.Height();
    const bool lowBandwidth = mode == KeyframeMode::LowBandwidthYuv;
    // The reader has checked the picture's length against the canvas.
    const int halfWidth = static_cast<int>(std::max<std::uint32_t>(width / 2, 1));
    const int halfHeight = static_cast<int>(std::max<std::uint32_t>(height / 2, 1));
    if (lowBandwidth) {
        halfPicture_.resize(std::size_t(halfWidth) * halfHeight);
        Yuv420ToRgb(picture.data(), halfWidth, halfHeight, halfPicture_.data(), halfWidth * 4);
        Upsample2xRgba(halfPicture_.data(), halfWidth, halfHeight, canvas_.Pixels().data(), static_cast<int>(width),
                       static_cast<int>(height));
    } else {
        std::copy_n(picture.data(), canvas_.Pixels().size_bytes(),
                    reinterpret_cast<std::uint8_t*>(canvas_.Pixels().data()));
    }

    if (ClientD3D11Renderer* renderer = session_.Renderer()) {
        renderer->UpdateHostTexture(width, height, canvas_.Pixels().data());
        // The tile mask changes only after the new pixels are in the texture, so it does not point
        // at the old ones.
        renderer->ResetTileMask(1);
        renderer->FlushTileMask();
    }
    // Generation 0 in the grid stands for a tile without exact pixels, so a keyframe without a
    // generation is stored as 1.
    const std::uint64_t generation = std::max<std::uint64_t>(header.pictureGeneration, 1);
    {
        std::lock_guard lock(planeMutex_);
        EnsureGridSizeLocked();
        const std::uint64_t sequence = NextPlaneSequence();
        for (TilePlaneState& state : grid_) {
            state.exactGeneration = generation;
            state.videoGeneration = 0;
            state.exactSequence = sequence;
            state.videoSequence = 0;
            state.exactOwns = true;
            state.ownerGeneration = generation;
            // The whole picture went to the texture above, so the uploaded generation equals the
            // exact one at once.
            state.heldExactGeneration = generation;
        }
    }
    RaiseHighestGeneration(generation);
    if (lowBandwidth) {
        DecodeSessionLog()->info(
            "ClientDecodeSession: Low-bandwidth keyframe #{:05d} applied ({}x{} from {}x{} YUV, uncompBytes={})",
            header.frameNumber, width, height, halfWidth, halfHeight, header.rawSize);
    } else {
        DecodeSessionLog()->info("ClientDecodeSession: Keyframe #{:05d} applied ({}x{}, uncompBytes={})",
                                 header.frameNumber, width, height, header.rawSize);
    }
    keyframeApplied_ = true;
    pictureComplete_ = !(lowBandwidth && (header.flags & kFlagRefinePending) != 0);

    if ((header.flags & kFlagExactOnly) != 0 && pictureComplete_) {
        // From here on CanPresentPlatformVideo refuses video frames that are not newer than this
        // picture.
        RaiseTo(videoBaseGeneration_, generation);
        if (ClientD3D11Renderer* renderer = session_.Renderer()) renderer->ClearVideoPlaneActive();
        PublishPlaneStateToRenderer();
    }
}

// Gives each tile to the exact plane before a keyframe's records are applied. exactGeneration and
// heldExactGeneration are left as they were; the records raise the first, and UploadFrame brings
// the second up to it.
void ClientDecodeSession::ResetTilesForKeyframeRecords(std::uint64_t generation) {
    std::lock_guard lock(planeMutex_);
    EnsureGridSizeLocked();
    const std::uint64_t sequence = NextPlaneSequence();
    for (TilePlaneState& state : grid_) {
        state.videoGeneration = 0;
        state.videoSequence = sequence;
        state.exactOwns = true;
        state.ownerGeneration = std::max<std::uint64_t>(generation, 1);
    }
}

// Visits each tile the rectangle touches, even partly, clipped to the grid. A rectangle starting
// at 1.5 tile sides and one side wide covers columns 1 and 2: the start rounds down to 1 and the
// exclusive end rounds up to 3. The caller must hold planeMutex_, since the grid size is read
// here.
template <typename Visit>
void ClientDecodeSession::ForEachTile(const TileRect& rect, Visit&& visit) {
    const std::uint32_t lastColumn = std::min(gridColumns_, TilesCovering(std::uint32_t{rect.x} + rect.w));
    const std::uint32_t lastRow = std::min(gridRows_, TilesCovering(std::uint32_t{rect.y} + rect.h));
    for (std::uint32_t row = rect.y / kTileSide; row < lastRow; ++row) {
        for (std::uint32_t column = rect.x / kTileSide; column < lastColumn; ++column) {
            visit(column, row, std::size_t{row} * gridColumns_ + column);
        }
    }
}

std::uint64_t ClientDecodeSession::NewestExactGeneration(const TileRect& rect) {
    std::lock_guard lock(planeMutex_);
    std::uint64_t newest = 0;
    ForEachTile(rect, [&](std::uint32_t, std::uint32_t, std::size_t index) {
        newest = std::max(newest, grid_[index].exactGeneration);
    });
    return newest;
}

// Records exact pixels for the tiles under the rectangle. Freshness and ownership are judged
// apart: a tile with exact 5 that video owns at 8 takes exact pixels of generation 7 as its
// newest, yet video keeps it; at generation 8 the tie goes to the exact plane.
void ClientDecodeSession::ApplyExact(const TileRect& rect, std::uint64_t judgeGeneration) {
    exactApplied_ = true;
    exactDirty_.Add(rect);
    const std::uint64_t judge = std::max<std::uint64_t>(judgeGeneration, 1);
    std::lock_guard lock(planeMutex_);
    const std::uint64_t sequence = NextPlaneSequence();
    ForEachTile(rect, [&](std::uint32_t column, std::uint32_t row, std::size_t index) {
        TilePlaneState& state = grid_[index];
        const TilePlaneState before = state;
        if (judge >= state.exactGeneration) {
            // Only tiles whose exact generation was accepted are listed, and UploadFrame marks
            // just these as uploaded.
            touchedTiles_.push_back(index);
            state.exactGeneration = judge;
            state.exactSequence = sequence;
        }
        if (judge >= state.videoGeneration && judge >= state.ownerGeneration) {
            state.exactOwns = true;
            state.ownerGeneration = judge;
        }
        if (Traced(column, row)) {
            DecodeSessionLog()->info("[PLANE-EXACT] t=({},{}) gen={} prevExact={} videoGen={}->{} owner={}@{}->{}@{}",
                                     column, row, judge, before.exactGeneration, before.videoGeneration,
                                     state.videoGeneration, OwnerName(before.exactOwns), before.ownerGeneration,
                                     OwnerName(state.exactOwns), state.ownerGeneration);
        }
    });
}

// Offers the tiles under the rectangle to the video plane. A tile the exact plane owns at 5, with
// no video generation yet, records a hand-off of 4 but stays exact; a hand-off of 6 makes video
// its owner at 6. Equal generations go to video, so in a tie with exact pixels the later arrival
// wins.
void ClientDecodeSession::ApplyVideoHandoff(const TileRect& rect, std::uint64_t generation) {
    if (frame_.exactOnly) return;
    if (generation == 0) {
        handoffsWithoutGeneration_.fetch_add(1);
        return;
    }
    RaiseHighestGeneration(generation);
    // Read once, so that the tiles of one hand-off are judged against the same presented
    // generation.
    const std::uint64_t presented = highestPresentedVideoGeneration_.load(std::memory_order_acquire);
    std::lock_guard lock(planeMutex_);
    const std::uint64_t sequence = NextPlaneSequence();
    ForEachTile(rect, [&](std::uint32_t column, std::uint32_t row, std::size_t index) {
        TilePlaneState& state = grid_[index];
        const TilePlaneState before = state;
        if (generation >= state.videoGeneration) {
            state.videoGeneration = generation;
            state.videoSequence = sequence;
            if (generation >= state.ownerGeneration) {
                state.exactOwns = false;
                state.ownerGeneration = generation;
            }
        }
        if (Traced(column, row)) {
            DecodeSessionLog()->info(
                "[PLANE-VIDEO] t=({},{}) ownGen={} prevExact={} videoGen={}->{} owner={}@{}->VIDEO@{}", column, row,
                generation, before.exactGeneration, before.videoGeneration, state.videoGeneration,
                OwnerName(before.exactOwns), before.ownerGeneration, state.ownerGeneration);
        }
        // This return leaves only the visit of one tile; the loop goes on with the next. What
        // remains below are tiles that hold exact pixels and would still show them after the
        // hand-off.
        if (state.exactGeneration == 0 || !ShowsExactUnderRule(state, presented)) return;
        const std::uint64_t lost = lostHandoffs_.fetch_add(1) + 1;
        const std::int64_t now = platform::SteadyNanoseconds();
        // Each lost hand-off is counted, but at most one report per five seconds is written. Zero
        // means none has been reported yet.
        if (lastLostReportNs_ != 0 && now - lastLostReportNs_ < kLostReportIntervalNs) return;
        lastLostReportNs_ = now;
        DecodeSessionLog()->warn(
            "ClientDecodeSession: hand-off for tile ({},{}) LOST: ownGen {} but the tile still draws EXACT "
            "(exactGen {}, videoGen {}, uploadedGen {}, presented {}) - {} lost this session. The tile stays "
            "on its overlay copy.",
            column, row, generation, state.exactGeneration, state.videoGeneration, state.heldExactGeneration, presented,
            lost);
    });
}

// Brings the texture and the grid in line with the frame just drawn. Without an active video
// plane, the changed area goes up and the exact plane takes the whole grid. With one, only exact
// records cause an upload, and just the tiles they touched are marked as held; a frame with
// hand-offs alone reaches the mask flush directly.
void ClientDecodeSession::UploadFrame() {
    ClientD3D11Renderer* renderer = session_.Renderer();
    if (renderer == nullptr) return;
    if (!renderer->VideoPlaneActive()) {
        UploadRect(renderer, dirty_);
        {
            std::lock_guard lock(planeMutex_);
            for (TilePlaneState& state : grid_) {
                state.exactOwns = true;
                // Ownership falls back to the exact generation even where a newer hand-off was
                // noted: a tile with exact 5 and video 8 becomes exact at 5.
                state.ownerGeneration = state.exactGeneration;
                state.heldExactGeneration = state.exactGeneration;
            }
        }
        PublishPlaneStateToRenderer();
    } else if (exactApplied_) {
        UploadRect(renderer, exactDirty_);
        {
            std::lock_guard lock(planeMutex_);
            for (const std::size_t index : touchedTiles_) {
                grid_[index].heldExactGeneration = grid_[index].exactGeneration;
            }
        }
        // The pixels are uploaded before the grid that calls them held is published; the other
        // order would announce pixels the texture does not have yet.
        PublishPlaneStateToRenderer();
    }
    renderer->FlushTileMask();
}

// Uploads the bounds, clipped to the canvas, or the whole canvas when they cover at least three
// quarters of it. On a 1000x1000 canvas, 900x900 changed pixels go up whole and 800x800 go up as a
// region.
void ClientDecodeSession::UploadRect(ClientD3D11Renderer* renderer, const Bounds& bounds) {
    const std::uint32_t width = canvas_.Width();
    const std::uint32_t height = canvas_.Height();
    const std::uint32_t right = std::min(bounds.right, width);
    const std::uint32_t bottom = std::min(bounds.bottom, height);
    // The edges are compared before subtracting, because bounds outside the canvas would make the
    // unsigned difference wrap. An area of 0 then selects the whole upload.
    const std::uint64_t area = bounds.Empty() || right <= bounds.left || bottom <= bounds.top
                                   ? 0
                                   : std::uint64_t{right - bounds.left} * (bottom - bounds.top);
    // Large or unknown changes go up whole: one copy is cheaper than many row copies.
    if (area == 0 || area * 4 >= std::uint64_t{width} * height * 3) {
        renderer->UpdateHostTexture(width, height, canvas_.Pixels().data());
        return;
    }
    // The source pointer starts at the region's first pixel, while the row pitch stays that of the
    // full canvas.
    renderer->UpdateHostSubregion(bounds.left, bounds.top, right - bounds.left, bottom - bounds.top,
                                  canvas_.Pixels().data() + std::size_t{bounds.top} * width + bounds.left,
                                  std::size_t{width} * 4);
}

void ClientDecodeSession::CountReceived(const FrameHeader& header, std::uint32_t applied) {
    const std::int64_t now = platform::SteadyNanoseconds();
    // The first frame only starts the measuring window and is not counted.
    if (statSinceNs_ == 0) {
        statSinceNs_ = now;
        return;
    }
    ++statFrames_;
    statTiles_ += applied;
    statBytes_ += header.rawSize;
    if (now - statSinceNs_ < kStatsIntervalNs) return;
    DecodeSessionLog()->debug("[RX] {} frames/s, {} tiles, {} KB/s (last frame #{:05d})", statFrames_, statTiles_,
                              statBytes_ / 1024, header.frameNumber);
    statFrames_ = 0;
    statTiles_ = 0;
    statBytes_ = 0;
    statSinceNs_ = now;
}

void ClientDecodeSession::EnsureGridSize() {
    std::lock_guard lock(planeMutex_);
    EnsureGridSizeLocked();
}

// Needs planeMutex_ held. A grid that already fits is left alone so that its generations survive.
// DecodeVideoConfig may have sized it from the video instead of the canvas; a different size
// starts with fresh tiles.
void ClientDecodeSession::EnsureGridSizeLocked() {
    const std::uint32_t columns = TilesCovering(canvas_.Width());
    const std::uint32_t rows = TilesCovering(canvas_.Height());
    if (columns == gridColumns_ && rows == gridRows_ && grid_.size() == std::size_t{columns} * rows) return;
    gridColumns_ = columns;
    gridRows_ = rows;
    grid_.assign(std::size_t{columns} * rows, TilePlaneState{});
}

void ClientDecodeSession::RaiseHighestGeneration(std::uint64_t generation) {
    RaiseTo(highestGenerationSeen_, generation);
}

// Sets the gate and asks the host for a keyframe, at most about once a second. Returns whether a
// request was sent, so false can also mean that a recent one is still being waited for.
bool ClientDecodeSession::RequestKeyframeResync(std::string_view reason) {
    // The gate is set before the rate limit is checked, so deltas are held even when no new
    // request goes out.
    const bool wasGated = keyframeGate_.exchange(true);
    {
        std::lock_guard lock(resyncMutex_);
        const std::int64_t now = platform::SteadyNanoseconds();
        if (lastKeyframeRequestNs_ != 0 && now - lastKeyframeRequestNs_ <= kKeyframeRequestIntervalNs) return false;
        lastKeyframeRequestNs_ = now;
    }
    // Posted after resyncMutex_ is released, so the session is not called under it.
    const bool sent = session_.PostKeyframeRequest();
    if (!wasGated) {
        DecodeSessionLog()->warn(
            "ClientDecodeSession: reference diverged ({}) - holding deltas and requesting a keyframe.", reason);
    }
    return sent;
}

void ClientDecodeSession::ClearKeyframeGate() {
    // Reads and zeroes the count in one step, so a delta held at the same moment is counted either
    // here or in the next wait.
    const std::uint32_t held = heldDeltas_.exchange(0);
    if (held > 0) DecodeSessionLog()->info("ClientDecodeSession: resynced - {} delta(s) held while diverged.", held);
    keyframeGate_.store(false);
}

std::uint32_t ClientDecodeSession::HeldDeltas() const { return heldDeltas_.load(); }

// Copies the grid and its counters under planeMutex_ and hands the copy to the renderer after
// releasing it. The mutex is not recursive, so callers must not hold it.
void ClientDecodeSession::PublishPlaneStateToRenderer() {
    ClientD3D11Renderer* renderer = session_.Renderer();
    if (renderer == nullptr) return;
    std::vector<TilePlaneState> grid;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    PlaneDiagnostics diagnostics;
    {
        std::lock_guard lock(planeMutex_);
        grid = grid_;
        columns = gridColumns_;
        rows = gridRows_;
        diagnostics = {
            .lastPresentedVideoGeneration = lastPresentedVideoGeneration_,
            .judgedVideoGeneration = highestPresentedVideoGeneration_.load(std::memory_order_acquire),
            .presentedWithoutGeneration = presentedWithoutGeneration_.load(),
            .handoffsWithoutGeneration = handoffsWithoutGeneration_.load(),
            .publishSequence = ++publishSequence_,
            .ownershipWatermark = ownershipWatermark_,
        };
    }
    if (grid.empty() || columns == 0 || rows == 0) return;
    renderer->PublishPlaneState(grid, columns, rows, diagnostics);
}

// Runs after a decoded frame: publishes the grid, turns a hold timeout into an IDR request, sends
// the digest when due and marks the picture ready once a first picture exists.
void ClientDecodeSession::RenderCurrentFrame() {
    ClientD3D11Renderer* renderer = session_.Renderer();
    if (renderer == nullptr || !session_.HasCanvasView()) return;
    PublishPlaneStateToRenderer();
    if (renderer->TakeHoldStall()) {
        const std::int64_t now = platform::SteadyNanoseconds();
        // Zero means no request has been sent yet; otherwise requests are at least 250 ms apart.
        if (lastHoldRequestNs_ == 0 || now - lastHoldRequestNs_ >= kHoldRequestIntervalNs) {
            lastHoldRequestNs_ = now;
            DecodeSessionLog()->warn(
                "ClientDecodeSession: tile HOLD timeout -- released tiles to the video plane; requesting IDR "
                "to restart the starved stream.");
            std::uint32_t epoch = 0;
            std::uint32_t sequence = 0;
            {
                std::lock_guard lock(resyncMutex_);
                epoch = videoEpoch_;
                sequence = lastVideoSequence_;
            }
            session_.PostVideoFeedback(epoch, sequence, kFeedbackIdrRequest, kFeedbackReasonHoldStall);
        }
    }
    PostPlaneDigest(*renderer);
    if (session_.FirstPicture()) session_.MarkPictureReady();
}

// Sends the renderer's digest of its tile mask to hosts recent enough to take it, at most every
// 500 ms. The time is noted only after sending, so when no digest is available the next frame
// tries again.
void ClientDecodeSession::PostPlaneDigest(ClientD3D11Renderer& renderer) {
    if (session_.HostBuild() < kPlaneDigestHostBuild) return;
    const std::int64_t now = platform::SteadyNanoseconds();
    if (lastDigestNs_ != 0 && now - lastDigestNs_ < kDigestIntervalNs) return;
    if (!renderer.TakePlaneDigest(digest_)) return;
    const PlaneDigestWatermarkedHeader header{
        .cols = digest_.columns,
        .rows = digest_.rows,
        .presentedGeneration = digest_.videoGeneration,
        .digestHash = digest_.maskHash,
        .watermark = digest_.ownershipWatermark,
        .rowCount = static_cast<std::uint16_t>(digest_.rowCounts.size()),
        .traceMarker = digest_.flags,
    };
    session_.PostPlaneDigest(header, digest_.rowCounts);
    lastDigestNs_ = now;
}

// Takes over a video configuration. A new epoch also resets the decoding progress and waits for an
// IDR; the grid starts afresh even when the epoch is unchanged.
void ClientDecodeSession::DecodeVideoConfig(std::uint32_t epoch, std::uint32_t width, std::uint32_t height) {
    if (session_.Renderer() == nullptr) return;
    std::lock_guard lock(resyncMutex_);
    if (epoch != videoEpoch_) {
        epochProgress_ = 0;
        waitingForIdr_ = true;
        DecodeSessionLog()->info("ClientDecodeSession: video epoch {} - decoder state reset, waiting for its IDR.",
                                 epoch);
    }
    videoEpoch_ = epoch;
    // resyncMutex_ is already held here. Code that takes both locks must keep this order, or two
    // threads could each wait for the other.
    std::lock_guard planeLock(planeMutex_);
    gridColumns_ = TilesCovering(std::min(width, kMaxCanvasSide));
    gridRows_ = TilesCovering(std::min(height, kMaxCanvasSide));
    grid_.assign(std::size_t{gridColumns_} * gridRows_, TilePlaneState{});
}

void ClientDecodeSession::NoteDecodedVideoSequence(std::uint32_t sequence) {
    std::lock_guard lock(resyncMutex_);
    // Kept for the feedback RenderCurrentFrame sends after a hold timeout, which names the last
    // decoded sequence.
    lastVideoSequence_ = sequence;
}

// Without an exact-only base picture, video may always be shown. With a base of 40, generation 40
// is refused and 41 passes; a frame without a generation is refused because its age cannot be
// judged.
bool ClientDecodeSession::CanPresentPlatformVideo(std::uint32_t generation) const {
    const std::uint64_t base = videoBaseGeneration_.load();
    if (base == 0) return true;
    if (generation == 0) return false;
    return WidenGeneration(generation, highestGenerationSeen_.load()) > base;
}

// Called with the generation of a video frame that was presented. The last presented value may go
// down when frames come out of order; the highest only rises, and only a rise publishes the grid
// again.
void ClientDecodeSession::NotePresentedVideoGeneration(std::uint32_t generation) {
    if (generation == 0) {
        presentedWithoutGeneration_.fetch_add(1);
        return;
    }
    const std::uint64_t widened = WidenGeneration(generation, highestGenerationSeen_.load());
    {
        std::lock_guard lock(planeMutex_);
        lastPresentedVideoGeneration_ = widened;
    }
    if (widened > highestPresentedVideoGeneration_.load()) {
        // RaiseTo compares again, so a larger value stored by another thread since the test above
        // is not lowered.
        RaiseTo(highestPresentedVideoGeneration_, widened);
        PublishPlaneStateToRenderer();
    }
}

// Returns a copy, so the caller can read it without the lock while decoding goes on.
std::vector<TilePlaneState> ClientDecodeSession::PlaneStates() const {
    std::lock_guard lock(planeMutex_);
    return grid_;
}

std::uint64_t ClientDecodeSession::OwnershipWatermark() const {
    std::lock_guard lock(planeMutex_);
    return ownershipWatermark_;
}

}  // namespace vorlyn
