#pragma once

// The tile frame format's YUV 4:2:0 layout, shared by the portable and the AVX2 conversions. It sits in an
// unnamed namespace so that each file gets its own copy: the AVX2 file's copy may hold AVX2 instructions and must
// never be the one the linker picks for other callers.

#include <cstddef>

namespace vorlyn {
namespace {

// Chroma rows of w/2 samples and the V plane w*h/4 bytes after the U plane (integer halves). For odd sizes the last
// chroma samples of U and the first of V share bytes; peers read the same bytes the same way, so the layout stays as
// it is. Every index stays below Yuv420BufferSize, the size the format gives a YUV body.
struct Yuv420Layout {
    std::size_t chromaStride;
    std::size_t uOffset;
    std::size_t vOffset;

    Yuv420Layout(int width, int height)
        : chromaStride(static_cast<std::size_t>(width) / 2),
          uOffset(static_cast<std::size_t>(width) * height),
          vOffset(uOffset + uOffset / 4) {}

    std::size_t Chroma(int x, int y) const { return static_cast<std::size_t>(x >> 1) + (y >> 1) * chromaStride; }

    // Whether the last U sample of a width x height picture lands on V plane bytes.
    bool PlanesOverlap(int width, int height) const {
        return Chroma((width - 1) & ~1, (height - 1) & ~1) >= vOffset - uOffset;
    }
};

}  // namespace
}  // namespace vorlyn
