#pragma once

// Tile-record streams as the ownership bookkeeping reads and writes them: appending hand-offs and watermarks,
// dropping hand-offs that would give a tile to video although it already holds newer pixels, and mirroring the
// hand-offs of a stream into the ownership record.

#include "host/capture/codec/tile_frame_format.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn {

// Appends one record (14-byte header and body) to a record stream.
void AppendStreamRecord(std::vector<std::uint8_t>& stream, const RecordHeader& header,
                        std::span<const std::uint8_t> body);
void AppendVideoHandoffRecord(std::vector<std::uint8_t>& stream, const TileRect& rect, std::uint64_t generation,
                              std::uint8_t aux = 0);
void AppendOwnershipWatermarkRecord(std::vector<std::uint8_t>& stream, std::uint64_t watermark);

// True when every record has its header and body inside the stream and every generation context has an
// 8-byte body.
bool RecordStreamWellFormed(std::span<const std::uint8_t> stream);

struct StaleHandoffFilterResult {
    bool ok = false;
    std::uint32_t recordsKept = 0;
    std::uint64_t suppressedCells = 0;
};

// Rewrites `records` so that no hand-off lends a tile whose exact or video generation (as recorded in the
// ownership arrays and by the records before it) is newer than the hand-off's generation; a hand-off of
// generation 0 is dropped whole. Records before the first stale hand-off stay byte-identical. On failure (empty
// canvas, arrays not one entry per tile, broken framing) `records` is unchanged.
StaleHandoffFilterResult FilterMacStaleHandoffs(std::vector<std::uint8_t>& records, std::uint32_t width,
                                                std::uint32_t height, std::uint64_t startGeneration,
                                                std::span<const std::uint64_t> exactGenerations,
                                                std::span<const std::uint64_t> videoGenerations);

// Records every generation hand-off of the stream in the video arrays: each takes the next `recordSeq` and raises
// the tiles it covers. False, changing nothing, on an empty canvas, wrongly sized arrays or broken framing.
bool MirrorVideoHandoffPayload(std::span<const std::uint8_t> records, std::uint32_t width, std::uint32_t height,
                               std::span<std::uint64_t> videoGenerations, std::span<std::uint64_t> videoSequences,
                               std::uint64_t& recordSeq);

}  // namespace vorlyn
