#pragma once

// The lossy DPCM loop over a full 32x32 tile once its column 0 is known. After column 0 every row depends only on
// its own first pixel, so the rows can run side by side. Both forms give the same bytes.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlyn::codec::dpcm {

constexpr int kColumnTileSide = 32;
// Each row's reconstructed first pixel, channels 0..2.
using RowStarts = std::array<std::array<int, 3>, kColumnTileSide>;

// Columns 1..31 of a 32x32 BGRA tile with quantiser shift 1..31: the residuals go into the three planes of 1023
// bytes each (residual k belongs to pixel k + 1 in raster order), and when `rebuilt` is not null the reconstruction
// of columns 1..31 goes into its rows of `rebuiltStride` bytes with alpha 255.
void QuantiseColumnsPortable(const std::uint8_t* source, int stride, std::uint8_t shift, const RowStarts& rowStarts,
                             std::uint8_t* residuals, std::uint8_t* rebuilt, std::ptrdiff_t rebuiltStride);
// The same with AVX-512 (F, BW), 32 rows in one vector; only where the processor has it.
void QuantiseColumnsAvx512(const std::uint8_t* source, int stride, std::uint8_t shift, const RowStarts& rowStarts,
                           std::uint8_t* residuals, std::uint8_t* rebuilt, std::ptrdiff_t rebuiltStride);

}  // namespace vorlyn::codec::dpcm
