#pragma once

// Row work of the scroll detector, in a portable, an AVX2 and an AVX-512 form that give the same results: row-span hashes,
// flatness and exact comparison. A span is w >= 1 BGRA words of one row.

#include <cstdint>

namespace vorlyn::scrollrows {

// 64-bit FNV-1a over whole 32-bit pixel words.
inline constexpr uint64_t kFnvOffset = 0x14650FB0739D0383ull;
inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// hashes[k] := the hash of the span at spans[k] alone, for k < count.
using HashSpansFn = void (*)(const uint8_t* const* spans, int count, int w, uint64_t* hashes);
// flat[k] := 1 when every pixel of the span at spans[k] equals its first pixel, else 0, for k < count.
using MarkFlatSpansFn = void (*)(const uint8_t* const* spans, int count, int w, uint8_t* flat);
// equal[k] := 1 when the spans at spans[2k] and spans[2k + 1] hold the same bytes, else 0, for k < pairs.
using MarkEqualPairsFn = void (*)(const uint8_t* const* spans, int pairs, int w, uint8_t* equal);

struct RowKernels {
    HashSpansFn hashSpans;
    MarkFlatSpansFn markFlatSpans;
    MarkEqualPairsFn markEqualPairs;
};

// The widest form this processor has: AVX-512, AVX2 or the portable one.
const RowKernels& ChosenRowKernels();

const RowKernels& PortableRowKernels();
// Only to be used when HasAvx2Support() is true.
const RowKernels& Avx2RowKernels();
// Only to be used when platform::HasAvx512() is true.
const RowKernels& Avx512RowKernels();

}  // namespace vorlyn::scrollrows
