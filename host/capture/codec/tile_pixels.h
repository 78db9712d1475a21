#pragma once

// Pixel helpers shared by the tile plane encoder, the scroll detector and the viewer's frame decoder.
//
// Pixels are 32-bit BGRA words (byte 0 blue, 1 green, 2 red, 3 alpha); a stride is the distance between rows in
// bytes. The YUV 4:2:0 conversions define the YUV data of the tile frame format: writer and reader must both use
// exactly these routines.
//
// YUV 4:2:0 buffer of a w x h picture: the Y plane (w*h bytes), then the U plane, then the V plane; chroma sample
// (x/2, y/2) sits at (x >> 1) + (y >> 1) * (w / 2) of its plane and the V plane starts w*h/4 bytes after the U
// plane (integer halves, so odd sizes share a few chroma bytes between U and V). For even sizes this is plain I420
// (w*h*3/2 bytes). Use Yuv420BufferSize for the size of a buffer.

#include <cstddef>
#include <cstdint>

namespace vorlyn {

// Inclusive tile indices of a rectangle on the tile grid.
struct TileBox {
    uint32_t firstCol = 0;
    uint32_t lastCol = 0;
    uint32_t firstRow = 0;
    uint32_t lastRow = 0;
};

// Bytes of the YUV 4:2:0 body of a width x height picture, w*h + 2*ceil(w/2)*ceil(h/2); 0 for an empty size.
std::size_t Yuv420BufferSize(int width, int height);

// Halves the picture (rows of width*4 bytes) into dst (rows of (width/2)*4 bytes), each output byte the rounded
// mean of its 2x2 block; an odd last column or row is ignored. Leaves dst untouched below 2x2.
void Downscale2x2Rgba(const uint32_t* src, int width, int height, uint32_t* dst);

// Doubles the picture into dst (rows of dstWidth*4 bytes) with rounded means towards the right and lower
// neighbours (clamped at the last column and row); destination columns and rows beyond twice the source size
// repeat the last written pixel and row.
void Upsample2xRgba(const uint32_t* src, int width, int height, uint32_t* dst, int dstWidth, int dstHeight);

// BT.601 limited range; chroma is taken from the top-left pixel of each 2x2 block (no averaging).
void RgbToYuv420(const uint32_t* bgra, int width, int height, int stride, uint8_t* yuv);
// Inverse of RgbToYuv420; writes alpha 255.
void Yuv420ToRgb(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride);

// True when any pixel of the two regions differs in blue, green or red (alpha is ignored).
bool SimdTileDiffersRgb(const uint32_t* a, const uint32_t* b, int stride, int width, int height);
// True when the tile holds at least 12 neighbouring pixel pairs with |dB| + |dG| + |dR| >= 40.
bool TileHasSharpEdges(const uint32_t* tile, int stride, int width, int height);
// True when the tile holds at most maxColors colours (alpha ignored).
bool TileColorCountAtMost(const uint32_t* tile, int stride, int width, int height, int maxColors);
// For a 32x32 tile: palette (up to 256 colours with alpha 0xFF, first-seen order) and one index byte per pixel
// (row-major, 1024 bytes). False when the tile holds more than 256 colours.
bool TryBuildPalette256(const uint32_t* tile, int stride, uint32_t* palette, uint8_t* indices, uint32_t& count);

// Number of rows (width pixels, rows width*4 bytes apart) whose pixels are all zero.
int CountZeroRows(const uint32_t* bgra, int width, int height);
// Tiles touched by the rectangle [left, right) x [top, bottom) clipped to the canvas; false when none.
bool DirtyRectToTileRange(int left, int top, int right, int bottom, int tileSize, int tilesX, int tilesY, int width,
                          int height, TileBox& box);

// Whether this processor and OS can run the AVX2 forms; answered once per process.
bool HasAvx2Support();
// Processor-specific forms; callers normally use the dispatching functions above. They must only be called
// when HasAvx2Support() is true (on other processors they fall back to a plain loop / failure).
bool SimdTileDiffersRgbAvx2(const uint32_t* a, const uint32_t* b, int stride, int width, int height);
bool TryBuildPalette256Avx2(const uint32_t* tile, int stride, uint32_t* palette, uint8_t* indices, uint32_t& count);
void RgbToYuv420Avx2(const uint32_t* bgra, int width, int height, int stride, uint8_t* yuv);
void Yuv420ToRgbAvx2(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride);
// Portable forms, reachable directly so that both paths can be checked against each other.
bool SimdTileDiffersRgbPortable(const uint32_t* a, const uint32_t* b, int stride, int width, int height);
bool TryBuildPalette256Portable(const uint32_t* tile, int stride, uint32_t* palette, uint8_t* indices,
                                uint32_t& count);
void RgbToYuv420Portable(const uint32_t* bgra, int width, int height, int stride, uint8_t* yuv);
void Yuv420ToRgbPortable(const uint8_t* yuv, int width, int height, uint32_t* bgra, int stride);

}  // namespace vorlyn
