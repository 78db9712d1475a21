#pragma once

// Row work of the scroll detector, in a portable, an AVX2 and an AVX-512 form that give the same results: row
// hashes with flatness, and exact comparison. It works on columns of spans: `rows` spans of w >= 1 BGRA words,
// the first at `first` and each next one `stride` bytes further on (one tile column of a picture).

#include <cstddef>
#include <cstdint>

namespace vorlyn::scrollrows {

// 64-bit FNV-1a over whole 32-bit pixel words.
inline constexpr uint64_t kFnvOffset = 0x14650FB0739D0383ull;
inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// For r < rows: hashes[r] := the hash of span r, flat[r] := 1 when every pixel of span r equals its first, else 0.
using HashColumnFn = void (*)(const uint8_t* first, std::ptrdiff_t stride, int rows, int w, uint64_t* hashes,
                              uint8_t* flat);
// How many r < rows have the span at a + r * stride holding the same bytes as the span at b + r * stride.
using CountEqualRowsFn = int64_t (*)(const uint8_t* a, const uint8_t* b, std::ptrdiff_t stride, int rows, int w);

struct RowKernels {
    HashColumnFn hashColumn;
    CountEqualRowsFn countEqualRows;
};

// The widest form this processor has: AVX-512, AVX2 or the portable one.
const RowKernels& ChosenRowKernels();

const RowKernels& PortableRowKernels();
// Only to be used when HasAvx2Support() is true.
const RowKernels& Avx2RowKernels();
// Only to be used when platform::HasAvx512() is true.
const RowKernels& Avx512RowKernels();

}  // namespace vorlyn::scrollrows
