/*
 * Writes, checks and edits streams of tile records, each a fixed-size header followed by a body of
 * header.length bytes. Readers run RecordStreamWellFormed once and then walk the stream with
 * ReadRecord, stepping by each record's End(). The filter and the mirror both turn a record's
 * rectangle into tile indices with PixelRange and use them on row-major per-tile arrays. The
 * filter works on private copies of the generation arrays, while the mirror writes into the
 * caller's. A stream therefore has to be filtered before it is mirrored, or stale hand-offs enter
 * the caller's arrays.
 */
#include "host/capture/tiles/handoff_records.h"

#include <algorithm>

namespace vorlyn {
namespace {

constexpr std::uint8_t Mode(TileMode mode) { return static_cast<std::uint8_t>(mode); }

struct StreamRecord {
    RecordHeader header;
    std::size_t offset = 0;  // of the record header
    // A view into the stream, valid only as long as the underlying buffer is neither changed nor
    // freed.
    std::span<const std::uint8_t> body;

    std::size_t End() const { return offset + kRecordHeaderBytes + body.size(); }
    bool IsGenerationHandoff() const {
        // The length check guards BodyGeneration, which reads a fixed number of bytes. A hand-off
        // with another body length is handled like an ordinary video-plane record.
        return header.mode == Mode(TileMode::VideoHandoff) && header.length == kGenerationBodyBytes;
    }
    // Needs a body of at least kGenerationBodyBytes; callers test IsGenerationHandoff first or
    // rely on the framing check for generation contexts.
    std::uint64_t BodyGeneration() const { return ParseGeneration(body.first<kGenerationBodyBytes>()); }
};

// Reads the record at `offset`; the stream must have been checked by RecordStreamWellFormed.
StreamRecord ReadRecord(std::span<const std::uint8_t> stream, std::size_t offset) {
    StreamRecord record;
    record.offset = offset;
    record.header = ParseRecordHeader(stream.subspan(offset).first<kRecordHeaderBytes>());
    record.body = stream.subspan(offset + kRecordHeaderBytes, record.header.length);
    return record;
}

// Rounds both dimensions up, so a partly covered column or row at the edge counts as whole tiles.
std::size_t TileCount(std::uint32_t width, std::uint32_t height) {
    return std::size_t{(width + kTileSide - 1) / kTileSide} * ((height + kTileSide - 1) / kTileSide);
}

// Tiles a record covers on the canvas; empty for records that carry no pixels of the canvas.
struct TileRange {
    std::uint32_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;  // inclusive
    bool empty = true;
};

// Clips the rectangle to the canvas first, so the returned indices stay within the per-tile
// arrays. The last tile is found by rounding the exclusive edge up and subtracting one: from x =
// 0, a width of kTileSide gives columns 0 to 0, and kTileSide + 1 gives 0 to 1.
TileRange PixelRange(const RecordHeader& header, std::uint32_t width, std::uint32_t height) {
    const TileRect& r = header.rect;
    if (r.w == 0 || r.h == 0 || r.x >= width || r.y >= height || header.mode == Mode(TileMode::Cursor) ||
        header.mode == Mode(TileMode::GenerationContext) || header.mode == Mode(TileMode::OwnershipWatermark)) {
        return {};
    }
    // Widened to 32 bits before adding, so that a rectangle reaching past the 16-bit range is
    // clipped instead of wrapping round.
    const std::uint32_t right = std::min<std::uint32_t>(width, std::uint32_t{r.x} + r.w);
    const std::uint32_t bottom = std::min<std::uint32_t>(height, std::uint32_t{r.y} + r.h);
    return {.col0 = std::uint32_t{r.x} / kTileSide,
            .col1 = (right + kTileSide - 1) / kTileSide - 1,
            .row0 = std::uint32_t{r.y} / kTileSide,
            .row1 = (bottom + kTileSide - 1) / kTileSide - 1,
            .empty = false};
}

// The rectangle's part inside tile (tx, ty) and the canvas.
TileRect ClipToTile(const TileRect& rect, std::uint32_t tx, std::uint32_t ty, std::uint32_t width,
                    std::uint32_t height) {
    // The tile must come from PixelRange of the same rectangle. For a tile the rectangle does not
    // touch, x1 - x0 or y1 - y0 would wrap below zero.
    const std::uint32_t x0 = std::max<std::uint32_t>(rect.x, tx * kTileSide);
    const std::uint32_t y0 = std::max<std::uint32_t>(rect.y, ty * kTileSide);
    const std::uint32_t x1 = std::min({std::uint32_t{rect.x} + rect.w, (tx + 1) * kTileSide, width});
    const std::uint32_t y1 = std::min({std::uint32_t{rect.y} + rect.h, (ty + 1) * kTileSide, height});
    return {static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), static_cast<std::uint16_t>(x1 - x0),
            static_cast<std::uint16_t>(y1 - y0)};
}

// Decides which generation array a record raises in the filter: these modes count as video, other
// records with pixels on the canvas as exact.
bool IsVideoPlaneMode(std::uint8_t mode) {
    return mode == Mode(TileMode::VideoHandoff) || mode == Mode(TileMode::HalfYuv) || mode == Mode(TileMode::YuvDelta);
}

}  // namespace

// header.length must equal body.size(); it is not checked here, and readers step by header.length,
// so a difference would break the framing of what follows. The body must not point into the stream
// itself, because the insertion can move the buffer.
void AppendStreamRecord(std::vector<std::uint8_t>& stream, const RecordHeader& header,
                        std::span<const std::uint8_t> body) {
    const RecordHeaderBytes bytes = SerializeRecordHeader(header);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    stream.insert(stream.end(), body.begin(), body.end());
}

void AppendVideoHandoffRecord(std::vector<std::uint8_t>& stream, const TileRect& rect, std::uint64_t generation,
                              std::uint8_t aux) {
    const auto body = SerializeGeneration(generation);
    AppendStreamRecord(stream,
                       {.rect = rect, .mode = Mode(TileMode::VideoHandoff), .aux = aux, .length = kGenerationBodyBytes},
                       body);
}

void AppendOwnershipWatermarkRecord(std::vector<std::uint8_t>& stream, std::uint64_t watermark) {
    const auto body = SerializeGeneration(watermark);
    // The empty rectangle makes PixelRange return no tiles, so a watermark never touches a tile's
    // generation.
    const RecordHeader header{
        .rect = {}, .mode = Mode(TileMode::OwnershipWatermark), .aux = 0, .length = kGenerationBodyBytes};
    AppendStreamRecord(stream, header, body);
}

// An empty stream is well formed. With 14-byte headers, a 22-byte stream holding one 8-byte body
// passes: 22 - 0 - 14 leaves 8, and the offset ends at 22. A length of 9 in that header would
// fail.
bool RecordStreamWellFormed(std::span<const std::uint8_t> stream) {
    std::size_t offset = 0;
    while (offset < stream.size()) {
        if (stream.size() - offset < kRecordHeaderBytes) {
            return false;
        }
        const RecordHeader header = ParseRecordHeader(stream.subspan(offset).first<kRecordHeaderBytes>());
        // Compares with the bytes left instead of adding to the offset; the check above keeps the
        // subtraction from going below zero.
        if (header.length > stream.size() - offset - kRecordHeaderBytes) {
            return false;
        }
        // The filter reads a context's generation without looking at its length, so a wrong length
        // has to be refused here.
        if (header.mode == Mode(TileMode::GenerationContext) && header.length != kGenerationBodyBytes) {
            return false;
        }
        offset += kRecordHeaderBytes + header.length;
    }
    return true;
}

// Walks the records in order and judges each hand-off against the state left by the earlier ones.
// A hand-off with a stale tile is replaced by one record for each tile that is still current, so
// recordsKept can exceed the number of input records.
StaleHandoffFilterResult FilterMacStaleHandoffs(std::vector<std::uint8_t>& records, std::uint32_t width,
                                                std::uint32_t height, std::uint64_t startGeneration,
                                                std::span<const std::uint64_t> exactGenerations,
                                                std::span<const std::uint64_t> videoGenerations) {
    if (width == 0 || height == 0) {
        return {};
    }
    const std::size_t tiles = TileCount(width, height);
    if (exactGenerations.size() != tiles || videoGenerations.size() != tiles || !RecordStreamWellFormed(records)) {
        return {};
    }
    // Without a hand-off nothing can be stale: every record stays, and the generation maps need no copy.
    std::uint32_t recordCount = 0;
    bool anyHandoff = false;
    // Stops at the first hand-off, so recordCount is complete only when there is none, the one
    // case in which it is used.
    for (std::size_t offset = 0; offset < records.size() && !anyHandoff;) {
        const StreamRecord record = ReadRecord(records, offset);
        offset = record.End();
        ++recordCount;
        anyHandoff = record.IsGenerationHandoff();
    }
    if (!anyHandoff) {
        return StaleHandoffFilterResult{.ok = true, .recordsKept = recordCount};
    }

    const std::uint32_t tilesX = (width + kTileSide - 1) / kTileSide;
    // Copies, because the loop raises generations as it goes and the caller's arrays must stay as
    // they were.
    std::vector<std::uint64_t> exact(exactGenerations.begin(), exactGenerations.end());
    std::vector<std::uint64_t> video(videoGenerations.begin(), videoGenerations.end());

    StaleHandoffFilterResult result{.ok = true};
    std::vector<std::uint8_t> rewritten;  // in use once the first stale hand-off is found
    bool rewriting = false;
    // The generation for records that carry none of their own; each generation context replaces it
    // for the records after it.
    std::uint64_t current = startGeneration;

    for (std::size_t offset = 0; offset < records.size();) {
        const StreamRecord record = ReadRecord(records, offset);
        offset = record.End();

        std::uint64_t generation = current;
        if (record.IsGenerationHandoff()) {
            generation = record.BodyGeneration();
        } else if (record.header.mode == Mode(TileMode::GenerationContext)) {
            current = record.BodyGeneration();
        }
        const TileRange range = PixelRange(record.header, width, height);

        // A hand-off that lies outside the canvas has no tiles to judge and is kept as it is.
        if (record.IsGenerationHandoff() && !range.empty) {
            const auto stale = [&](std::size_t tile) {
                // An equal generation is not stale. For example, a hand-off of generation 7 over
                // tiles with exact generations 5 and 9, and no newer video, keeps the first tile
                // and suppresses the second.
                return generation == 0 || generation < exact[tile] || generation < video[tile];
            };
            std::uint64_t staleCells = 0;
            for (std::uint32_t ty = range.row0; ty <= range.row1; ++ty) {
                for (std::uint32_t tx = range.col0; tx <= range.col1; ++tx) {
                    staleCells += stale(std::size_t{ty} * tilesX + tx) ? 1 : 0;
                }
            }
            if (staleCells != 0) {
                if (!rewriting) {
                    // Takes over the bytes before this record unchanged. From here on, each kept
                    // record has to be appended to `rewritten`, or it would be lost in the final
                    // swap.
                    rewritten.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(record.offset));
                    rewriting = true;
                }
                result.suppressedCells += staleCells;
                const TileRect& rect = record.header.rect;
                // Generation 0 makes all tiles stale, so no replacement is written.
                for (std::uint32_t ty = range.row0; generation != 0 && ty <= range.row1; ++ty) {
                    for (std::uint32_t tx = range.col0; tx <= range.col1; ++tx) {
                        const std::size_t tile = std::size_t{ty} * tilesX + tx;
                        if (stale(tile)) {
                            continue;
                        }
                        AppendVideoHandoffRecord(rewritten, ClipToTile(rect, tx, ty, width, height), generation,
                                                 record.header.aux);
                        // Needs no maximum, since a tile that is not stale has a video generation
                        // no higher than this one. Later hand-offs in the stream are then judged
                        // against it.
                        video[tile] = generation;
                        ++result.recordsKept;
                    }
                }
                // The original record must not be copied as well, as it would lend the stale tiles
                // after all.
                continue;
            }
        }

        if (rewriting) {
            rewritten.insert(rewritten.end(), records.begin() + static_cast<std::ptrdiff_t>(record.offset),
                             records.begin() + static_cast<std::ptrdiff_t>(record.End()));
        }
        ++result.recordsKept;
        // Kept records raise the tiles they cover, so an older hand-off later in the stream is
        // caught. The maximum keeps a record of lower generation from lowering a tile.
        if (!range.empty) {
            const bool videoPlane = IsVideoPlaneMode(record.header.mode);
            for (std::uint32_t ty = range.row0; ty <= range.row1; ++ty) {
                for (std::uint32_t tx = range.col0; tx <= range.col1; ++tx) {
                    const std::size_t tile = std::size_t{ty} * tilesX + tx;
                    if (videoPlane) {
                        video[tile] = std::max(video[tile], generation);
                    } else {
                        exact[tile] = std::max(exact[tile], std::max<std::uint64_t>(generation, 1));
                    }
                }
            }
        }
    }
    if (rewriting) {
        // Swapped only after the loop, because the records being read are views into `records`.
        records.swap(rewritten);
    }
    return result;
}

// With recordSeq at 10, two hand-offs of generation 5 on one tile give it sequence 11 and then 12.
// A third of generation 4 moves recordSeq to 13 but leaves the tile at generation 5 and sequence
// 12.
bool MirrorVideoHandoffPayload(std::span<const std::uint8_t> records, std::uint32_t width, std::uint32_t height,
                               std::span<std::uint64_t> videoGenerations, std::span<std::uint64_t> videoSequences,
                               std::uint64_t& recordSeq) {
    if (width == 0 || height == 0) {
        return false;
    }
    const std::size_t tiles = TileCount(width, height);
    // All checks come before the first write, so a refused stream leaves the arrays and recordSeq
    // untouched.
    if (videoGenerations.size() != tiles || videoSequences.size() != tiles || !RecordStreamWellFormed(records)) {
        return false;
    }
    const std::uint32_t tilesX = (width + kTileSide - 1) / kTileSide;
    for (std::size_t offset = 0; offset < records.size();) {
        const StreamRecord record = ReadRecord(records, offset);
        offset = record.End();
        if (!record.IsGenerationHandoff()) {
            continue;
        }
        const TileRange range = PixelRange(record.header, width, height);
        const std::uint64_t generation = record.BodyGeneration();
        // Hand-offs without tiles on the canvas or with generation 0 are skipped before they use
        // up a sequence number.
        if (range.empty || generation == 0) {
            continue;
        }
        ++recordSeq;
        for (std::uint32_t ty = range.row0; ty <= range.row1; ++ty) {
            for (std::uint32_t tx = range.col0; tx <= range.col1; ++tx) {
                const std::size_t tile = std::size_t{ty} * tilesX + tx;
                // An equal generation still takes the newer sequence, so the latest record wins
                // among equals.
                if (videoGenerations[tile] <= generation) {
                    videoGenerations[tile] = generation;
                    videoSequences[tile] = recordSeq;
                }
            }
        }
    }
    return true;
}

}  // namespace vorlyn
