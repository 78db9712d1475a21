/*
 * Builds the record stream of one tile frame. The typed Append methods serialise a body and pass
 * it to AppendRecord, which adds header and body to records_ and counts the record; Finish turns
 * both into a frame and empties them for the next one.
 */
#include "host/capture/codec/tile_frame.h"

namespace vorlyn {

bool TileFrameWriter::AppendRecord(const TileRect& rect, TileMode mode, std::span<const std::uint8_t> body,
                                   std::uint8_t aux) {
    // Both tests subtract instead of adding, so no sum can overflow, and the first keeps the
    // second from wrapping. With a cap of 100, a 50-byte body fits while records_ holds at most
    // 36. A refusal leaves the stream and the count unchanged.
    if (body.size() > kMaxPayloadBytes - kRecordHeaderBytes ||
        records_.size() > kMaxPayloadBytes - kRecordHeaderBytes - body.size()) {
        return false;
    }
    const RecordHeaderBytes header = SerializeRecordHeader({.rect = rect,
                                                            .mode = static_cast<std::uint8_t>(mode),
                                                            .aux = aux,
                                                            .length = static_cast<std::uint32_t>(body.size())});
    records_.insert(records_.end(), header.begin(), header.end());
    records_.insert(records_.end(), body.begin(), body.end());
    ++recordCount_;
    return true;
}

bool TileFrameWriter::AppendCopyRect(const CopyRectBody& copy) {
    const auto body = SerializeCopyRect(copy);
    return AppendRecord({copy.dstX, copy.dstY, copy.width, copy.height}, TileMode::CopyRect, body);
}

bool TileFrameWriter::AppendCursor(const CursorBody& cursor) {
    const auto body = SerializeCursor(cursor);
    return AppendRecord({}, TileMode::Cursor, body);
}

// Writes the 8-byte generation form, never pixels.
bool TileFrameWriter::AppendVideoHandoff(const TileRect& rect, std::uint64_t generation) {
    const auto body = SerializeGeneration(generation);
    return AppendRecord(rect, TileMode::VideoHandoff, body);
}

bool TileFrameWriter::AppendGenerationContext(std::uint64_t generation) {
    return AppendGeneration(TileMode::GenerationContext, generation);
}

bool TileFrameWriter::AppendOwnershipWatermark(std::uint64_t watermark) {
    return AppendGeneration(TileMode::OwnershipWatermark, watermark);
}

bool TileFrameWriter::AppendGeneration(TileMode mode, std::uint64_t value) {
    const auto body = SerializeGeneration(value);
    // The reader takes these kinds before its canvas test, so the empty rectangle is accepted.
    return AppendRecord({}, mode, body);
}

void TileFrameWriter::Finish(const FrameHeader& header, TileFrame& frame) {
    // Appends keep the stream within kMaxPayloadBytes, so building cannot fail.
    BuildTileFrame(header, records_, recordCount_, frame);
    records_.clear();
    recordCount_ = 0;
}

}  // namespace vorlyn
