/*
 * Turns one received tile frame into visitor calls. Read checks the header, notices a new picture,
 * has decoder_ unpack the payload, and passes the bytes on either as one keyframe picture or to
 * WalkTileRecords. The walk splits them into records, tallies them and settles through
 * ResolveBodyKind how a pixel body may be read. Canvas size, waitingForKeyframe_ and the decoder
 * carry over between calls, so frames must be read in stream order.
 */
#include "host/capture/codec/tile_frame.h"

#include "host/capture/codec/dpcm_codec.h"

#include <algorithm>

namespace vorlyn {
namespace {

bool WithinReaderLimits(const FrameHeader& header) {
    return header.magic == kFrameMagic && header.width >= 1 && header.width <= kMaxCanvasSide &&
           header.height >= 1 && header.height <= kMaxCanvasSide &&
           std::uint64_t{header.width} * header.height <= kMaxCanvasPixels &&
           header.compressedSize <= kMaxPayloadBytes && header.rawSize <= kMaxPayloadBytes;
}

bool InsideCanvas(const TileRect& rect, const FrameHeader& header) {
    return rect.w > 0 && rect.h > 0 && rect.x < header.width && rect.y < header.height &&
           std::uint32_t{rect.x} + rect.w <= header.width && std::uint32_t{rect.y} + rect.h <= header.height;
}

bool IsContextKind(std::uint8_t mode) {
    return mode == static_cast<std::uint8_t>(TileMode::GenerationContext) ||
           mode == static_cast<std::uint8_t>(TileMode::BarrierContext) ||
           mode == static_cast<std::uint8_t>(TileMode::OwnershipWatermark);
}

std::uint64_t GenerationOf(std::span<const std::uint8_t> body) {
    return ParseGeneration(body.first<kGenerationBodyBytes>());
}

// Bytes of a fixed-size body of the kinds valid only on a whole 32 x 32 tile.
constexpr std::size_t kBitmap2Bytes = 2 * 4 + 128;
constexpr std::size_t kPalette4Bytes = 4 * 4 + 256;
constexpr std::size_t kHalfYuvBytes = 384;
constexpr std::size_t kPalette16Bytes = 16 * 4 + 512;

// The kind a pixel record's body is read as, or nullopt when the record is skipped (still counted as applied).
std::optional<TileMode> ResolveBodyKind(const RecordHeader& header, std::span<const std::uint8_t> body) {
    const std::size_t width = header.rect.w;
    const std::size_t height = header.rect.h;
    const std::size_t size = body.size();
    // Fallback for a body too short for its declared kind: it passes as plain BGRA if it covers
    // the rectangle, 4096 bytes for 32 x 32, and is skipped otherwise.
    const auto asRaw = [&]() -> std::optional<TileMode> {
        if (size >= width * height * 4) return TileMode::Raw;
        return std::nullopt;
    };
    const bool wholeTile = width == kTileSide && height == kTileSide;
    const auto tileOnly = [&](TileMode mode, std::size_t needed) -> std::optional<TileMode> {
        // Length is tested before shape, so on an 8 x 8 edge tile a Palette4 record with 256 bytes
        // is below 272 and reads as Raw, while one with 300 bytes is skipped.
        if (size < needed) return asRaw();
        if (!wholeTile) return std::nullopt;
        return mode;
    };

    const auto mode = static_cast<TileMode>(header.mode);
    switch (mode) {
        case TileMode::Solid: return size < 4 ? asRaw() : mode;
        case TileMode::Bitmap2: return tileOnly(mode, kBitmap2Bytes);
        case TileMode::Palette4: return tileOnly(mode, kPalette4Bytes);
        case TileMode::HalfYuv: return tileOnly(mode, kHalfYuvBytes);
        case TileMode::Palette16: return tileOnly(mode, kPalette16Bytes);
        case TileMode::Rgb565: return tileOnly(mode, 1);  // any LZ4 block is at least one byte
        case TileMode::CopyRect: return size < kCopyRectBodyBytes ? asRaw() : mode;
        case TileMode::Palette256: {
            if (size < 2) return asRaw();
            // The first byte holds the colour count minus one, so 255 means 256 colours and a full
            // tile then needs 1 + 1024 + 1024 = 2049 bytes. A shorter body is skipped without
            // trying Raw.
            const std::size_t colours = std::size_t{body[0]} + 1;
            if (size < 1 + 4 * colours + width * height) return std::nullopt;
            return mode;
        }
        case TileMode::YuvDelta:
            if (size == 0) return asRaw();
            // A 32 x 32 tile needs 1024 + 2 * 256 = 1536 bytes and just fits; 33 x 32 needs 1600
            // and is skipped.
            if (Yuv420MinimumBytes(width, height) > kMaxYuvDeltaBytes) return std::nullopt;
            return mode;
        case TileMode::Dpcm: return size < codec::DpcmCodec::kHeaderBytes ? std::nullopt : std::optional(mode);
        case TileMode::VideoHandoff:
            // Only pixel bodies get here, because the walk has already taken empty and 8-byte
            // hand-offs as generations.
            if (size < Yuv420MinimumBytes(width, height)) return std::nullopt;
            return mode;
        default: return asRaw();  // Raw itself and every undefined kind
    }
}

FrameReport Report(FrameOutcome outcome, RecordCounts counts = {}, bool keyframeRequested = false) {
    return {.outcome = outcome, .counts = counts, .keyframeRequested = keyframeRequested};
}

}  // namespace

RecordCounts WalkTileRecords(const FrameHeader& header, std::span<const std::uint8_t> records,
                             TileFrameVisitor& visitor) {
    RecordCounts counts;
    std::uint64_t generationContext = header.pictureGeneration;
    std::size_t offset = 0;
    for (std::uint32_t taken = 0; taken < header.tileCount && records.size() - offset >= kRecordHeaderBytes;
         ++taken) {
        const RecordHeader record = ParseRecordHeader(records.subspan(offset).first<kRecordHeaderBytes>());
        offset += kRecordHeaderBytes;
        // A length running past the data ends the walk with this record untallied, which is how
        // Read learns of the truncation.
        if (record.length > records.size() - offset) break;
        const std::span<const std::uint8_t> body = records.subspan(offset, record.length);
        offset += record.length;

        if (IsContextKind(record.mode)) {
            ++counts.context;
            // A context record of another size is counted but has no effect, and a BarrierContext
            // is only ever counted.
            if (body.size() != kGenerationBodyBytes) continue;
            if (record.mode == static_cast<std::uint8_t>(TileMode::GenerationContext)) {
                generationContext = GenerationOf(body);
            } else if (record.mode == static_cast<std::uint8_t>(TileMode::OwnershipWatermark)) {
                visitor.OnOwnershipWatermark(GenerationOf(body));
            }
            continue;
        }

        // Cursor and context records are handled ahead of the canvas test, which their all-zero
        // rectangles would fail.
        if (record.mode == static_cast<std::uint8_t>(TileMode::Cursor)) {
            ++counts.applied;
            if (body.size() < kCursorBodyBytes) {
                ++counts.skipped;
            } else {
                visitor.OnCursor(ParseCursor(body.first<kCursorBodyBytes>()));
            }
            continue;
        }

        if (!InsideCanvas(record.rect, header)) {
            ++counts.outOfBounds;
            continue;
        }

        const bool handoff = record.mode == static_cast<std::uint8_t>(TileMode::VideoHandoff);
        // Pixels older than what the tile already has are dropped. With context 5, a tile at 5 is
        // still written and one at 6 makes the record stale. Context 0 counts as 1, so a tile at
        // generation 1 accepts it. Hand-offs skip this test.
        if (!handoff && visitor.NewestExactGeneration(record.rect) > std::max<std::uint64_t>(generationContext, 1)) {
            ++counts.stale;
            continue;
        }

        ++counts.applied;
        if (handoff && (body.empty() || body.size() == kGenerationBodyBytes)) {
            // An empty body takes the frame's own generation, not one set by an earlier
            // GenerationContext record. Generation 0 counts as applied but reaches no visitor.
            const std::uint64_t generation = body.empty() ? header.pictureGeneration : GenerationOf(body);
            if (generation != 0) visitor.OnVideoHandoff(record.rect, generation);
            continue;
        }
        const std::optional<TileMode> kind = ResolveBodyKind(record, body);
        if (!kind) {
            ++counts.skipped;
            continue;
        }
        visitor.OnRecord({.header = record, .mode = *kind, .body = body, .generation = generationContext});
    }
    return counts;
}

// Makes later record deltas wait until a keyframe arrives, and asks for one.
FrameReport TileFrameReader::Fail(FrameOutcome outcome, RecordCounts counts) {
    waitingForKeyframe_ = true;
    return Report(outcome, counts, true);
}

FrameReport TileFrameReader::Read(const FrameHeader& header, std::span<const std::uint8_t> payload,
                                  TileFrameVisitor& visitor) {
    // Rejection comes before any state change, so a bad header does not disturb the picture in
    // progress.
    if (!WithinReaderLimits(header)) return Report(FrameOutcome::Rejected);

    const bool keyframe = header.IsKeyframe();
    // A size change starts a new picture even on a delta frame, which then has to wait for a
    // keyframe; the flag counts on keyframes only.
    if (header.width != width_ || header.height != height_ || (keyframe && (header.flags & kFlagNewPicture))) {
        width_ = header.width;
        height_ = header.height;
        decoder_.DropZstdStream();
        waitingForKeyframe_ = true;
        visitor.OnNewPicture(width_, height_);
    }

    const KeyframeMode mode = ReadKeyframeMode(header.keyframeMode);
    if (keyframe && (mode == KeyframeMode::VideoPlane || mode == KeyframeMode::FullFrameVideo)) {
        // A video-plane keyframe opens a complete picture too: the tiles come from the video plane and the
        // deltas that follow. Holding those deltas would leave a hybrid viewer waiting for a picture that a
        // hybrid host never sends.
        visitor.OnVideoKeyframe(header, mode);
        waitingForKeyframe_ = false;
        return Report(FrameOutcome::VideoKeyframe);
    }
    if (header.compressedSize == 0) return Report(FrameOutcome::NothingToDecode);

    const auto raw = decoder_.Decode(header, payload);
    if (!raw) return Fail(FrameOutcome::DecodeFailed);

    if (keyframe && header.tileCount == 0) {
        if (raw->size() < KeyframePictureBytes(mode, header.width, header.height)) {
            return Fail(FrameOutcome::PictureTooShort);
        }
        visitor.OnKeyframePicture(header, mode, *raw);
        waitingForKeyframe_ = false;
        return Report(FrameOutcome::PictureApplied);
    }
    // The payload has been decoded by now, so frames held back here still pass through decoder_.
    if (!keyframe && waitingForKeyframe_ && header.tileCount > 0) {
        return Report(FrameOutcome::WaitingForKeyframe, {}, true);
    }

    const RecordCounts counts = WalkTileRecords(header, *raw, visitor);
    // The visitor has already received the records ahead of the break, so a truncated frame may be
    // partly applied, hence the request for a keyframe.
    if (counts.Total() != header.tileCount) return Fail(FrameOutcome::Truncated, counts);
    // A complete keyframe of records carries every tile, so it ends the wait like a picture does.
    if (keyframe) waitingForKeyframe_ = false;
    return Report(FrameOutcome::RecordsApplied, counts);
}

}  // namespace vorlyn
