#pragma once

// One pair of picture rows from BGRA to NV12 in BT.709 video range, in 15-bit fixed point: two Y rows and the
// Cb Cr row between them, each Cb Cr pair from the sum of its 2 x 2 pixels. The portable and the vector code give
// the same bytes; ConvertRowPair picks the fastest this processor runs.

#include <cstddef>
#include <cstdint>

namespace vorlyn::platform::nv12rows {

struct RowPair {
    const std::uint8_t* bgraTop;
    const std::uint8_t* bgraBottom;
    std::uint8_t* yTop;
    std::uint8_t* yBottom;
    std::uint8_t* uv;
    std::uint32_t width;  // even
};

void ConvertRowPairPortable(const RowPair& rows);
// False where this build has no SSE2 path (nothing is written then).
bool ConvertRowPairSse2(const RowPair& rows);
// False where this build or processor has no AVX2 (nothing is written then).
bool ConvertRowPairAvx2(const RowPair& rows);
// False where this build or processor has no AVX-512 F, BW, DQ and VL (nothing is written then).
bool ConvertRowPairAvx512(const RowPair& rows);
void ConvertRowPair(const RowPair& rows);

}  // namespace vorlyn::platform::nv12rows
