/*
 * Paints tile records into a canvas of 32-bit pixels and notes whether the painted area is now
 * exact or handed over to the video plane. TileRecordPainter takes the stream: OnNewPicture sizes
 * the canvas, BeginFrame sets the generation and the exact-only flag for the records that follow,
 * and OnRecord passes a record through DrawTileRecord to the drawing function for its mode. A
 * refused record yields an empty update, which is not queued. Copies and deltas read what earlier
 * records painted, so records have to be drawn in stream order.
 */
#include "viewer/tile_records.h"

#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/capture/codec/dpcm_codec.h"
#include "host/capture/codec/tile_pixels.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

namespace vorlyn {
namespace {

constexpr std::uint32_t kTile = kTileSide;
constexpr std::size_t kTilePixels = std::size_t{kTile} * kTile;
constexpr int kHalfSide = kTileSide / 2;

// The first byte lands in the low bits. Bytes in the order blue, green, red, alpha, such as FF 00
// 00 FF, give 0xFF0000FF, an opaque blue.
std::uint32_t LoadPixel(const std::uint8_t* bytes) {
    return LoadLittleEndian<std::uint32_t>(bytes);
}

// One factor is widened first, because the product of two large 16-bit sides does not fit an int.
std::size_t Area(const TileRect& rect) { return std::size_t{rect.w} * rect.h; }

PlaneUpdate Exact(const TileRect& rect) { return {.kind = PlaneBookkeeping::Exact, .rect = rect}; }

// Lossy kinds that the host also streams as video: exact only when no video plane exists.
PlaneUpdate ExactOrHandoff(const TileRect& rect, const RecordFrame& frame) {
    if (frame.exactOnly) return Exact(rect);
    // The handoff carries the frame's generation, which Exact leaves unset.
    return {.kind = PlaneBookkeeping::VideoHandoff, .rect = rect, .generation = frame.generation};
}

// Copies rows of rect.w pixels, `sourceStride` pixels apart, into the canvas rectangle.
void CopyRows(ExactCanvas& canvas, const TileRect& rect, const std::uint32_t* source, std::size_t sourceStride) {
    for (std::uint32_t row = 0; row < rect.h; ++row) {
        std::copy_n(source + row * sourceStride, rect.w, canvas.At(rect.x, rect.y + row));
    }
}

PlaneUpdate DrawRaw(ExactCanvas& canvas, const TileRecord& record) {
    const TileRect& rect = record.header.rect;
    // The length is checked before the first row, so a short record leaves the canvas untouched.
    // Surplus bytes are ignored.
    if (record.body.size() < Area(rect) * 4) return {};
    for (std::uint32_t row = 0; row < rect.h; ++row) {
        std::memcpy(canvas.At(rect.x, rect.y + row), record.body.data() + row * std::size_t{rect.w} * 4,
                    std::size_t{rect.w} * 4);
    }
    return Exact(rect);
}

PlaneUpdate DrawYuvTile(ExactCanvas& canvas, const TileRecord& record, const RecordFrame& frame) {
    const TileRect& rect = record.header.rect;
    if (record.body.size() < Yuv420BufferSize(rect.w, rect.h)) return {};
    // DrawHalfYuv resizes and overwrites the same scratch buffer, so its contents must not be
    // relied on after the call. The tile is decoded into it without gaps between rows, hence the
    // stride of rect.w.
    auto& tile = canvas.TileScratch();
    tile.resize(Area(rect));
    Yuv420ToRgb(record.body.data(), rect.w, rect.h, tile.data(), rect.w * 4);
    CopyRows(canvas, rect, tile.data(), rect.w);
    return ExactOrHandoff(rect, frame);
}

PlaneUpdate DrawSolid(ExactCanvas& canvas, const TileRecord& record) {
    const TileRect& rect = record.header.rect;
    // Reads four bytes unchecked: DrawTileRecord has already refused a shorter body.
    const std::uint32_t colour = LoadPixel(record.body.data());
    for (std::uint32_t row = 0; row < rect.h; ++row) std::fill_n(canvas.At(rect.x, rect.y + row), rect.w, colour);
    return Exact(rect);
}

// Kinds 3, 4 and 9: `colours` pixels, then `bits` bits per pixel packed from the low end of each byte.
PlaneUpdate DrawPackedPalette(ExactCanvas& canvas, const TileRecord& record, std::size_t colours, unsigned bits) {
    const TileRect& rect = record.header.rect;
    // The palette comes first, four bytes a colour, then the indices. Four colours at 2 bits need
    // 16 bytes plus a quarter byte per pixel.
    const std::size_t needed = colours * 4 + kTilePixels * bits / 8;
    if (rect.w != kTile || rect.h != kTile || record.body.size() < needed) return {};
    // Sixteen is the largest palette DrawTileRecord asks for; a bigger one would need a larger
    // array.
    std::uint32_t palette[16];
    for (std::size_t i = 0; i < colours; ++i) palette[i] = LoadPixel(record.body.data() + i * 4);
    const std::uint8_t* indices = record.body.data() + colours * 4;
    const unsigned perByte = 8 / bits;
    // Callers pass colours equal to 1 << bits (2 and 1, 4 and 2, 16 and 4), so a masked index
    // cannot pass the palette's end and needs no check.
    const unsigned mask = (1u << bits) - 1;
    for (std::uint32_t row = 0; row < kTile; ++row) {
        std::uint32_t* out = canvas.At(rect.x, rect.y + row);
        for (std::uint32_t column = 0; column < kTile; ++column) {
            const std::size_t i = std::size_t{row} * kTile + column;
            // Indices run on from row to row without padding. At 2 bits, pixel 6 is in byte 1 at
            // shift 4: if that byte is 0xE4, the shift gives 0x0E and the mask 3 leaves colour 2.
            out[column] = palette[(indices[i / perByte] >> ((i % perByte) * bits)) & mask];
        }
    }
    return Exact(rect);
}

PlaneUpdate DrawHalfYuv(ExactCanvas& canvas, const TileRecord& record, const RecordFrame& frame) {
    const TileRect& rect = record.header.rect;
    if (rect.w != kTile || rect.h != kTile || record.body.size() < Yuv420BufferSize(kHalfSide, kHalfSide)) return {};
    auto& half = canvas.TileScratch();
    half.resize(kHalfSide * kHalfSide);
    Yuv420ToRgb(record.body.data(), kHalfSide, kHalfSide, half.data(), kHalfSide * 4);
    for (std::uint32_t row = 0; row < kTile; ++row) {
        std::uint32_t* out = canvas.At(rect.x, rect.y + row);
        // Each decoded pixel fills a 2x2 block: rows 6 and 7 both read half row 3. This needs an
        // even kTileSide, or the last column would read past the half row.
        const std::uint32_t* in = half.data() + (row / 2) * kHalfSide;
        for (std::uint32_t column = 0; column < kTile; ++column) out[column] = in[column / 2];
    }
    return ExactOrHandoff(rect, frame);
}

PlaneUpdate DrawCopyRect(ExactCanvas& canvas, const TileRecord& record) {
    if (record.body.size() < kCopyRectBodyBytes) return {};
    // The areas to copy come from the body. The header's rectangle, which DrawTileRecord has
    // checked, says nothing about them, so they need their own bounds tests.
    const CopyRectBody copy = ParseCopyRect(record.body.first<kCopyRectBodyBytes>());
    if (copy.width == 0 || copy.height == 0) return {};
    const std::uint32_t width = canvas.Width();
    const std::uint32_t height = canvas.Height();
    const bool columnsFit = std::uint32_t{copy.srcX} + copy.width <= width &&
                            std::uint32_t{copy.dstX} + copy.width <= width;
    // Moving down, the lower rows go first so that no source row is overwritten before it is read.
    const bool bottomUp = copy.dstY > copy.srcY;
    for (std::uint32_t step = 0; columnsFit && step < copy.height; ++step) {
        // Copying 4 rows from y 10 to y 12 goes 13 to 15, 12 to 14, 11 to 13, 10 to 12. From the
        // top, row 10 would land on row 12 before that row had been read.
        const std::uint32_t i = bottomUp ? copy.height - 1 - step : step;
        const std::uint32_t sourceY = copy.srcY + i;
        const std::uint32_t destinationY = copy.dstY + i;
        // Rows outside the canvas are skipped singly, so the rest of the copy still happens.
        if (sourceY >= height || destinationY >= height) continue;
        // With equal source and destination rows the two spans can overlap sideways, which memcpy
        // does not allow.
        std::memmove(canvas.At(copy.dstX, destinationY), canvas.At(copy.srcX, sourceY),
                     std::size_t{copy.width} * 4);
    }
    // Only the part of the destination inside the canvas can have changed.
    if (copy.dstX >= width || copy.dstY >= height) return {};
    // The test above keeps both subtractions from wrapping below zero. A copy of 16 rows to y 1070
    // on a canvas 1080 high is reported with height 10.
    const TileRect destination{
        .x = copy.dstX,
        .y = copy.dstY,
        .w = static_cast<std::uint16_t>(std::min<std::uint32_t>(copy.width, width - copy.dstX)),
        .h = static_cast<std::uint16_t>(std::min<std::uint32_t>(copy.height, height - copy.dstY)),
    };
    return Exact(destination);
}

PlaneUpdate DrawDpcm(ExactCanvas& canvas, const TileRecord& record) {
    const TileRect& rect = record.header.rect;
    // Decodes straight into the canvas, so it is given the canvas stride and not the tile's. The
    // header's aux value is the quantisation shift.
    if (codec::DpcmCodec::DecodeTile(record.body.data(), record.body.size(), rect.w, rect.h, record.header.aux,
                                     reinterpret_cast<std::uint8_t*>(canvas.At(rect.x, rect.y)),
                                     canvas.StrideBytes())) {
        return Exact(rect);
    }
    common::Logger::GetCoreLogger()->error(
        "ClientDecodeSession: rejected DPCM tile at ({}, {}) {}x{} ({} bytes, quantShift={})", rect.x, rect.y, rect.w,
        rect.h, record.body.size(), record.header.aux);
    return {};
}

PlaneUpdate DrawIndexed(ExactCanvas& canvas, const TileRecord& record) {
    const TileRect& rect = record.header.rect;
    if (record.body.empty()) return {};
    // The first byte is the highest index, not the number of colours, so that 256 colours fit: 255
    // means 1024 palette bytes, with the indices starting at offset 1025.
    const std::size_t highest = record.body[0];
    const std::size_t indexOffset = 1 + (highest + 1) * 4;
    if (record.body.size() < indexOffset + Area(rect)) return {};
    const std::uint8_t* colours = record.body.data() + 1;
    const std::uint8_t* indices = record.body.data() + indexOffset;
    for (std::uint32_t row = 0; row < rect.h; ++row) {
        std::uint32_t* out = canvas.At(rect.x, rect.y + row);
        for (std::uint32_t column = 0; column < rect.w; ++column) {
            const std::size_t index = indices[std::size_t{row} * rect.w + column];
            // An index above the highest one takes colour 0, which keeps the read inside the
            // palette.
            out[column] = LoadPixel(colours + (index > highest ? 0 : index * 4));
        }
    }
    return Exact(rect);
}

// Decompresses an LZ4 block that must expand to exactly `size` bytes.
bool DecompressExactly(std::span<const std::uint8_t> block, std::uint8_t* out, std::size_t size) {
    // LZ4 takes its sizes as int, so the block length is bounded before the cast.
    if (block.empty() || block.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return false;
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out),
                                             static_cast<int>(block.size()), static_cast<int>(size));
    // A negative result means a malformed block. A short one is refused too, because callers pass
    // uninitialised arrays and would go on to read the unwritten tail.
    return produced >= 0 && static_cast<std::size_t>(produced) == size;
}

PlaneUpdate DrawYuvDelta(ExactCanvas& canvas, const TileRecord& record, const RecordFrame& frame) {
    const TileRect& rect = record.header.rect;
    const std::size_t size = Yuv420BufferSize(rect.w, rect.h);
    // The residual buffer has a fixed size, so this must come before LZ4 writes into it.
    if (size > kMaxYuvDeltaBytes) return {};
    std::uint8_t residual[kMaxYuvDeltaBytes];
    if (!DecompressExactly(record.body, residual, size)) return {};

    auto& yuv = canvas.YuvScratch();
    yuv.resize(size);
    std::uint32_t* origin = canvas.At(rect.x, rect.y);
    // The base of the delta is whatever the canvas shows here now, converted back to YUV.
    // Decompression has succeeded by this point, so a bad block never alters the canvas.
    RgbToYuv420(origin, rect.w, rect.h, canvas.StrideBytes(), yuv.data());
    // The sum wraps modulo 256, which lets a residual byte lower a value: 10 plus 250 gives 4, a
    // step of minus 6.
    for (std::size_t i = 0; i < size; ++i) yuv[i] = static_cast<std::uint8_t>(yuv[i] + residual[i]);
    Yuv420ToRgb(yuv.data(), rect.w, rect.h, origin, canvas.StrideBytes());
    return ExactOrHandoff(rect, frame);
}

// The top bits of each channel are repeated in its low bits so that the full range is reached: red
// 31 becomes 248 | 7 = 255, where a plain shift would stop at 248. 0xF800 thus gives 0xFFFF0000,
// an opaque red.
std::uint32_t ExpandRgb565(std::uint16_t p) {
    const std::uint32_t b5 = p & 31u;
    const std::uint32_t g6 = (p >> 5) & 63u;
    const std::uint32_t r5 = p >> 11;
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(b5 << 3 | b5 >> 2),
        static_cast<std::uint8_t>(g6 << 2 | g6 >> 4),
        static_cast<std::uint8_t>(r5 << 3 | r5 >> 2),
        255,
    };
    return LoadPixel(bytes);
}

PlaneUpdate DrawRgb565(ExactCanvas& canvas, const TileRecord& record) {
    const TileRect& rect = record.header.rect;
    if (rect.w != kTile || rect.h != kTile) return {};
    std::uint8_t packed[kRgb565Bytes];
    if (!DecompressExactly(record.body, packed, kRgb565Bytes)) return {};
    ByteReader unpacker(std::span<const std::uint8_t>(packed, kRgb565Bytes));
    for (std::uint32_t row = 0; row < kTile; ++row) {
        std::uint32_t* out = canvas.At(rect.x, rect.y + row);
        for (std::uint32_t column = 0; column < kTile; ++column) {
            // The reader advances two bytes per call, so the pixels must be visited row by row
            // from the left.
            out[column] = ExpandRgb565(unpacker.U16());
        }
    }
    return Exact(rect);
}

}  // namespace

// A size that is zero or over the limits leaves a 0x0 canvas, on which Contains refuses every
// rectangle, so later records are dropped until a valid size arrives. The area is computed in 64
// bits so that it cannot wrap past the limit. Pixels are cleared even when the size stays the
// same.
void ExactCanvas::Reset(std::uint32_t width, std::uint32_t height) {
    const bool sane = width <= kMaxCanvasSide && height <= kMaxCanvasSide &&
                      std::uint64_t{width} * height <= kMaxCanvasPixels && width > 0 && height > 0;
    width_ = sane ? width : 0;
    height_ = sane ? height : 0;
    pixels_.assign(std::size_t{width_} * height_, 0);
}

// Empty rectangles are refused. One that ends exactly at the edge fits: x 1904 and width 16 on a
// canvas 1920 wide.
bool ExactCanvas::Contains(const TileRect& rect) const {
    return rect.w > 0 && rect.h > 0 && std::uint32_t{rect.x} + rect.w <= width_ &&
           std::uint32_t{rect.y} + rect.h <= height_;
}

// This is the one bounds check for the header's rectangle; the drawing functions rely on it and do
// not repeat it, so they must not be called directly with an unchecked record.
PlaneUpdate DrawTileRecord(ExactCanvas& canvas, const TileRecord& record, const RecordFrame& frame) {
    // CopyRect checks its own rows; every other kind writes only inside its rectangle.
    if (!canvas.Contains(record.header.rect)) return {};
    switch (record.mode) {
        case TileMode::Raw: return DrawRaw(canvas, record);
        case TileMode::VideoHandoff: return DrawYuvTile(canvas, record, frame);
        case TileMode::Solid: return record.body.size() < 4 ? PlaneUpdate{} : DrawSolid(canvas, record);
        case TileMode::Bitmap2: return DrawPackedPalette(canvas, record, 2, 1);
        case TileMode::Palette4: return DrawPackedPalette(canvas, record, 4, 2);
        case TileMode::Palette16: return DrawPackedPalette(canvas, record, 16, 4);
        case TileMode::HalfYuv: return DrawHalfYuv(canvas, record, frame);
        case TileMode::CopyRect: return DrawCopyRect(canvas, record);
        case TileMode::Dpcm: return DrawDpcm(canvas, record);
        case TileMode::Palette256: return DrawIndexed(canvas, record);
        case TileMode::YuvDelta: return DrawYuvDelta(canvas, record, frame);
        case TileMode::Rgb565: return DrawRgb565(canvas, record);
        // Never handed on as drawable records: the reader handles cursor and context kinds itself.
        case TileMode::Cursor:
        case TileMode::GenerationContext:
        case TileMode::BarrierContext:
        case TileMode::OwnershipWatermark: return {};
    }
    // Reached when the mode holds a number that no case names.
    return {};
}

// Must run before the frame's records, which would otherwise get the previous generation. It drops
// the queued updates, so they have to be used before the next frame begins. The canvas is kept, as
// copies and deltas build on it.
void TileRecordPainter::BeginFrame(const FrameHeader& header) {
    frame_ = {.generation = header.pictureGeneration, .exactOnly = (header.flags & kFlagExactOnly) != 0};
    updates_.clear();
}

void TileRecordPainter::OnNewPicture(std::uint32_t width, std::uint32_t height) { canvas_.Reset(width, height); }

// Updates are queued in record order, so where areas overlap the later one comes last.
void TileRecordPainter::OnRecord(const TileRecord& record) {
    const PlaneUpdate update = DrawTileRecord(canvas_, record, frame_);
    if (update.kind != PlaneBookkeeping::None) updates_.push_back(update);
}

// Queues the area without painting. The generation is the caller's and may differ from the
// frame's, and the rectangle is not checked against the canvas.
void TileRecordPainter::OnVideoHandoff(const TileRect& rect, std::uint64_t generation) {
    updates_.push_back({.kind = PlaneBookkeeping::VideoHandoff, .rect = rect, .generation = generation});
}

}  // namespace vorlyn
