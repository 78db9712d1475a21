#pragma once

// Writer and reader of the tile frame (layout in tile_frame_format.h). The reader checks every header field, length
// and rectangle taken from the peer before it touches a byte, and hands only records that fit the frame and the
// canvas to the caller's visitor; what the pixels become is the visitor's business.

#include "host/capture/codec/tile_frame_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct ZSTD_DCtx_s;

namespace vorlyn {

struct TileFrame {
    FrameHeader header;
    std::vector<std::uint8_t> payload;  // header.compressedSize bytes
};

// Compresses `raw` as the payload of `header` into `frame`: one LZ4 block (acceleration 1) when that is smaller,
// stored otherwise. Sets tileCount, rawSize and compressedSize; the other fields are the caller's. Returns false,
// leaving `frame` untouched, when `raw` exceeds kMaxPayloadBytes.
bool BuildTileFrame(const FrameHeader& header, std::span<const std::uint8_t> raw, std::uint32_t tileCount,
                     TileFrame& frame);

// Appends tile records in order and packs them into one frame. Buffers are kept between frames.
class TileFrameWriter {
public:
    // Each Append returns false, writing nothing, when the record would push the stream past kMaxPayloadBytes.
    bool AppendRecord(const TileRect& rect, TileMode mode, std::span<const std::uint8_t> body, std::uint8_t aux = 0);
    bool AppendCopyRect(const CopyRectBody& copy);  // rectangle = destination
    bool AppendCursor(const CursorBody& cursor);
    bool AppendVideoHandoff(const TileRect& rect, std::uint64_t generation);
    bool AppendGenerationContext(std::uint64_t generation);
    bool AppendOwnershipWatermark(std::uint64_t watermark);

    std::uint32_t RecordCount() const { return recordCount_; }
    std::span<const std::uint8_t> Records() const { return records_; }

    // Builds the frame from the records so far (every field but tileCount, rawSize and compressedSize comes from
    // `header`) and starts a new record stream.
    void Finish(const FrameHeader& header, TileFrame& frame);

private:
    bool AppendGeneration(TileMode mode, std::uint64_t value);

    std::vector<std::uint8_t> records_;
    std::uint32_t recordCount_ = 0;
};

// Decompresses payloads: stored, one LZ4 block, or zstd (a stream that continues across frames until a reset),
// always to exactly `rawSize` bytes. zstd frames declaring a window above 8 MB are refused before they are read. The output buffer is
// bounded by what the payload can produce: an LZ4 block claiming more than 255 times its size is refused
// unread, a zstd frame declaring more than rawSize is refused, and zstd output is given room as it arrives.
class PayloadDecoder {
public:
    PayloadDecoder();
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;

    // The decompressed payload (valid until the next call), or nullopt when the payload is damaged, is not
    // `compressedSize` bytes, does not expand to exactly `rawSize` bytes, or continues a zstd stream that is not
    // open. A failed zstd payload closes the stream.
    std::optional<std::span<const std::uint8_t>> Decode(const FrameHeader& header,
                                                        std::span<const std::uint8_t> payload);
    void DropZstdStream() { zstdStreamOpen_ = false; }
    // Bytes held for decompressed payloads. A payload never makes it reserve more than the payload can expand to.
    std::size_t ReservedBytes() const { return buffer_.capacity(); }

private:
    std::optional<std::span<const std::uint8_t>> DecodeZstd(const FrameHeader& header,
                                                            std::span<const std::uint8_t> payload);

    struct ZstdContextDeleter {
        void operator()(ZSTD_DCtx_s* context) const;
    };
    std::unique_ptr<ZSTD_DCtx_s, ZstdContextDeleter> zstd_;
    bool zstdStreamOpen_ = false;
    bool zstdAtFrameStart_ = false;  // the stream's next byte starts a zstd frame
    std::vector<std::uint8_t> buffer_;
};

// A record that fits the canvas and passed the stale check, with a body long enough for `mode`.
struct TileRecord {
    RecordHeader header;  // as sent
    // Kind the body is read as: the record's own kind, or Raw for undefined kinds and for the too-short bodies
    // that fall back to Raw. VideoHandoff here always carries a YUV body.
    TileMode mode = TileMode::Raw;
    std::span<const std::uint8_t> body;  // all `length` bytes
    std::uint64_t generation = 0;        // generation context in force
};

class TileFrameVisitor {
public:
    virtual ~TileFrameVisitor() = default;

    // Start a fresh all-zero canvas of this size; the reader now waits for a keyframe.
    virtual void OnNewPicture(std::uint32_t /*width*/, std::uint32_t /*height*/) {}
    // keyframeMode 4 (new overlay chain at pictureGeneration) or 5 (every overlay cleared).
    virtual void OnVideoKeyframe(const FrameHeader& /*header*/, KeyframeMode /*mode*/) {}
    // A keyframe picture at least KeyframePictureBytes long.
    virtual void OnKeyframePicture(const FrameHeader& /*header*/, KeyframeMode /*mode*/,
                                   std::span<const std::uint8_t> /*picture*/) {}
    // Newest exact generation recorded for any tile the rectangle touches (0 = none); drives the stale check.
    virtual std::uint64_t NewestExactGeneration(const TileRect& /*rect*/) { return 0; }
    virtual void OnRecord(const TileRecord& record) = 0;
    // Tiles the rectangle touches go to the video plane at `generation` (never 0).
    virtual void OnVideoHandoff(const TileRect& /*rect*/, std::uint64_t /*generation*/) {}
    virtual void OnCursor(const CursorBody& /*cursor*/) {}
    virtual void OnOwnershipWatermark(std::uint64_t /*watermark*/) {}
};

struct RecordCounts {
    std::uint32_t context = 0;
    std::uint32_t applied = 0;  // includes `skipped`
    std::uint32_t stale = 0;
    std::uint32_t outOfBounds = 0;  // not part of the total
    std::uint32_t skipped = 0;      // counted as applied but not handed on (body unusable for its kind)

    std::uint64_t Total() const { return std::uint64_t{context} + applied + stale; }
};

// Walks the decompressed records of a frame whose canvas is header.width x header.height.
RecordCounts WalkTileRecords(const FrameHeader& header, std::span<const std::uint8_t> records,
                             TileFrameVisitor& visitor);

enum class FrameOutcome {
    Rejected,            // header outside the reader limits; nothing changed
    VideoKeyframe,       // keyframeMode 4 or 5
    NothingToDecode,     // no payload
    DecodeFailed,        // payload damaged, wrong size or zstd stream not open
    PictureTooShort,     // keyframe picture shorter than the canvas needs
    PictureApplied,
    WaitingForKeyframe,  // delta records ignored until a keyframe arrives
    Truncated,           // record counts do not add up to tileCount
    RecordsApplied,
};

struct FrameReport {
    FrameOutcome outcome = FrameOutcome::Rejected;
    RecordCounts counts;
    bool keyframeRequested = false;
};

// One viewer's reader: tracks the canvas size, the zstd stream and whether delta frames are held until a keyframe.
class TileFrameReader {
public:
    // `payload` is the bytes that followed the header; they must number exactly `compressedSize`.
    FrameReport Read(const FrameHeader& header, std::span<const std::uint8_t> payload, TileFrameVisitor& visitor);

    bool WaitingForKeyframe() const { return waitingForKeyframe_; }

private:
    FrameReport Fail(FrameOutcome outcome, RecordCounts counts = {});

    PayloadDecoder decoder_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool waitingForKeyframe_ = true;
};

}  // namespace vorlyn
