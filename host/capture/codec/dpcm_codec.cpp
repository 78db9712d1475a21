#include "host/capture/codec/dpcm_codec.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <climits>

#include "host/capture/codec/dpcm_columns.h"
#include "platform/cpu_features.h"

namespace vorlyn::codec {
namespace {

constexpr int kChannels = 3;
constexpr int kBytesPerPixel = 4;
constexpr std::size_t kMaxResidualBytes = kChannels * (DpcmCodec::kMaxPixels - 1);

// Residual planes live on the stack: one tile at most 3 x 1023 bytes, so nothing is allocated per tile.
using ResidualBuffer = std::array<std::uint8_t, kMaxResidualBytes>;

bool ValidTile(int width, int height, int stride, std::uint8_t shift) {
    return width >= 1 && width <= DpcmCodec::kMaxSide && height >= 1 && height <= DpcmCodec::kMaxSide &&
           width * height <= DpcmCodec::kMaxPixels && stride >= width * kBytesPerPixel &&
           shift <= DpcmCodec::kMaxShift;
}

// Quantiser of one shift as lookup tables, so the serial per-pixel chain of the closed loop stays short.
// Steps are kept clamped to +-256: added to a predictor in 0..255 and saturated, they give the same byte as the
// exact 64-bit product, which also makes every shift above 9 behave like 9.
constexpr int kMaxDifference = 255;
constexpr std::uint8_t kLastDistinctShift = 9;

struct Quantiser {
    std::array<std::int8_t, 2 * kMaxDifference + 1> residual;  // by difference + 255
    std::array<std::int16_t, 2 * kMaxDifference + 1> step;     // residual x 2^shift, by difference + 255
    std::array<std::int16_t, 256> expand;                      // residual x 2^shift, by residual byte
};

std::int16_t ClampedStep(int residual, std::uint8_t shift) {
    const std::int64_t step = residual * (std::int64_t{1} << shift);
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(step, -256, 256));
}

// Residual of difference d: the value moved half a step away from zero, floor-shifted, clamped to a signed byte.
int QuantiseDifference(int difference, std::uint8_t shift) {
    const std::int64_t half_step = std::int64_t{1} << (shift - 1);
    const std::int64_t moved = difference >= 0 ? difference + half_step : difference - half_step;
    return static_cast<int>(std::clamp<std::int64_t>(moved >> shift, -128, 127));
}

const Quantiser& QuantiserFor(std::uint8_t shift) {
    static const auto tables = [] {
        std::array<Quantiser, kLastDistinctShift> built{};
        for (std::uint8_t s = 1; s <= kLastDistinctShift; ++s) {
            Quantiser& table = built[s - 1];
            for (int d = -kMaxDifference; d <= kMaxDifference; ++d) {
                const int residual = QuantiseDifference(d, s);
                table.residual[d + kMaxDifference] = static_cast<std::int8_t>(residual);
                table.step[d + kMaxDifference] = ClampedStep(residual, s);
            }
            for (int byte = 0; byte < 256; ++byte) {
                table.expand[byte] = ClampedStep(static_cast<std::int8_t>(byte), s);
            }
        }
        return built;
    }();
    return tables[std::min(shift, kLastDistinctShift) - 1];
}

std::uint8_t Saturate(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Lossless residuals: the source is its own reconstruction, so every pixel is independent and the row loop
// vectorises.
void ExactResiduals(const std::uint8_t* source, int width, int height, int stride, std::uint8_t* residuals) {
    const std::size_t plane = static_cast<std::size_t>(width) * height - 1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = source + static_cast<std::ptrdiff_t>(y) * stride;
        const std::size_t first = static_cast<std::size_t>(y) * width;  // raster index of (0, y)
        for (int c = 0; c < kChannels; ++c) {
            std::uint8_t* out = residuals + c * plane;  // residual k belongs to pixel k + 1
            if (y > 0) out[first - 1] = static_cast<std::uint8_t>(row[c] - row[c - stride]);
            for (int x = 1; x < width; ++x) {
                out[first + x - 1] =
                    static_cast<std::uint8_t>(row[x * kBytesPerPixel + c] - row[(x - 1) * kBytesPerPixel + c]);
            }
        }
    }
}

using Channels = std::array<int, kChannels>;

// One table step of the closed loop: stores the residual of `value` against `predictor` and returns the
// reconstruction, which predicts the next pixel.
int QuantiseStep(const Quantiser& quantiser, int value, int predictor, std::uint8_t* residual) {
    const int index = value - predictor + kMaxDifference;
    *residual = static_cast<std::uint8_t>(quantiser.residual[index]);
    return Saturate(predictor + quantiser.step[index]);
}

// Where the closed loop's reconstruction goes; `pixels` null when nobody wants it.
struct ReconstructionTarget {
    std::uint8_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;

    void Store(int x, int y, const Channels& value) const {
        std::uint8_t* pixel = pixels + y * stride + x * kBytesPerPixel;
        pixel[0] = static_cast<std::uint8_t>(value[0]);
        pixel[1] = static_cast<std::uint8_t>(value[1]);
        pixel[2] = static_cast<std::uint8_t>(value[2]);
        pixel[3] = 255;
    }
};

// Columns 1.. of kRows rows from their reconstructed first pixels. Every row and channel is its own dependency
// chain; walking them side by side overlaps their latencies.
template <int kRows, bool kStore>
void QuantiseRows(const Quantiser& quantiser, const std::uint8_t* source, int width, int stride, int first_row,
                  const Channels* row_start, std::uint8_t* residuals, std::size_t plane,
                  const ReconstructionTarget& target) {
    std::array<Channels, kRows> previous;
    for (int r = 0; r < kRows; ++r) previous[r] = row_start[first_row + r];
    for (int x = 1; x < width; ++x) {
        for (int r = 0; r < kRows; ++r) {
            const int y = first_row + r;
            const std::uint8_t* pixel = source + static_cast<std::ptrdiff_t>(y) * stride + x * kBytesPerPixel;
            const std::size_t k = static_cast<std::size_t>(y) * width + x - 1;  // residual k is pixel k + 1
            for (int c = 0; c < kChannels; ++c) {
                previous[r][c] = QuantiseStep(quantiser, pixel[c], previous[r][c], residuals + c * plane + k);
            }
            if constexpr (kStore) target.Store(x, y, previous[r]);
        }
    }
}

template <bool kStore>
void QuantiseAllRows(const Quantiser& quantiser, const std::uint8_t* source, int width, int height, int stride,
                     const Channels* row_start, std::uint8_t* residuals, std::size_t plane,
                     const ReconstructionTarget& target) {
    constexpr int kRowsAtOnce = 4;
    int y = 0;
    for (; y + kRowsAtOnce <= height; y += kRowsAtOnce) {
        QuantiseRows<kRowsAtOnce, kStore>(quantiser, source, width, stride, y, row_start, residuals, plane, target);
    }
    for (; y < height; ++y) {
        QuantiseRows<1, kStore>(quantiser, source, width, stride, y, row_start, residuals, plane, target);
    }
}

// Quantised residuals, predicted from the reconstruction the decoder will see so errors never accumulate.
// Column 0 is one chain down the tile; after it, every row depends only on its own first pixel.
void QuantisedResiduals(const std::uint8_t* source, int width, int height, int stride, std::uint8_t shift,
                        std::uint8_t* residuals, const ReconstructionTarget& target) {
    const Quantiser& quantiser = QuantiserFor(shift);
    const std::size_t plane = static_cast<std::size_t>(width) * height - 1;
    std::array<Channels, DpcmCodec::kMaxSide> row_start;
    row_start[0] = {source[0], source[1], source[2]};
    for (int y = 1; y < height; ++y) {
        const std::uint8_t* pixel = source + static_cast<std::ptrdiff_t>(y) * stride;
        const std::size_t k = static_cast<std::size_t>(y) * width - 1;
        for (int c = 0; c < kChannels; ++c) {
            row_start[y][c] = QuantiseStep(quantiser, pixel[c], row_start[y - 1][c], residuals + c * plane + k);
        }
    }
    if (target.pixels != nullptr) {
        for (int y = 0; y < height; ++y) target.Store(0, y, row_start[y]);
    }
    if (width == dpcm::kColumnTileSide && height == dpcm::kColumnTileSide && platform::HasAvx512()) {
        dpcm::RowStarts starts;
        std::copy_n(row_start.begin(), starts.size(), starts.begin());
        dpcm::QuantiseColumnsAvx512(source, stride, shift, starts, residuals, target.pixels, target.stride);
        return;
    }
    if (target.pixels == nullptr) {
        QuantiseAllRows<false>(quantiser, source, width, height, stride, row_start.data(), residuals, plane, target);
        return;
    }
    QuantiseAllRows<true>(quantiser, source, width, height, stride, row_start.data(), residuals, plane, target);
}

// The source as the decoder gives it back after a lossless encode: alpha 255.
void StoreOpaqueCopy(const std::uint8_t* source, int width, int height, int stride,
                     const ReconstructionTarget& target) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = source + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* out = target.pixels + y * target.stride;
        for (int x = 0; x < width * kBytesPerPixel; x += kBytesPerPixel) {
            out[x] = row[x];
            out[x + 1] = row[x + 1];
            out[x + 2] = row[x + 2];
            out[x + 3] = 255;
        }
    }
}

std::size_t Encode(const std::uint8_t* source, int width, int height, int stride, std::uint8_t shift,
                   std::uint8_t* output, std::size_t output_capacity, const ReconstructionTarget& target) {
    if (source == nullptr || output == nullptr || output_capacity < DpcmCodec::kMinOutputCapacity ||
        !ValidTile(width, height, stride, shift)) {
        return 0;
    }
    output[0] = source[0];
    output[1] = source[1];
    output[2] = source[2];
    output[3] = 255;
    const int pixels = width * height;
    if (pixels == 1) {
        if (target.pixels != nullptr) StoreOpaqueCopy(source, 1, 1, stride, target);
        return DpcmCodec::kHeaderBytes;
    }

    ResidualBuffer residuals;
    if (shift == 0) {
        ExactResiduals(source, width, height, stride, residuals.data());
        if (target.pixels != nullptr) StoreOpaqueCopy(source, width, height, stride, target);
    } else {
        QuantisedResiduals(source, width, height, stride, shift, residuals.data(), target);
    }
    const int block_capacity =
        static_cast<int>(std::min<std::size_t>(output_capacity - DpcmCodec::kHeaderBytes, INT_MAX));
    const int block_size = LZ4_compress_default(reinterpret_cast<const char*>(residuals.data()),
                                                reinterpret_cast<char*>(output + DpcmCodec::kHeaderBytes),
                                                kChannels * (pixels - 1), block_capacity);
    if (block_size <= 0) return 0;
    return DpcmCodec::kHeaderBytes + static_cast<std::size_t>(block_size);
}

}  // namespace

std::size_t DpcmCodec::EncodeTile(const std::uint8_t* source, int width, int height, int stride, std::uint8_t shift,
                                  std::uint8_t* output, std::size_t output_capacity) {
    return Encode(source, width, height, stride, shift, output, output_capacity, {});
}

std::size_t DpcmCodec::EncodeTile(const std::uint8_t* source, int width, int height, int stride, std::uint8_t shift,
                                  std::uint8_t* output, std::size_t output_capacity, std::uint8_t* reconstruction,
                                  int reconstruction_stride) {
    if (reconstruction == nullptr || reconstruction_stride < width * kBytesPerPixel) {
        return 0;
    }
    return Encode(source, width, height, stride, shift, output, output_capacity,
                  {reconstruction, reconstruction_stride});
}

bool DpcmCodec::DecodeTile(const std::uint8_t* encoded, std::size_t length, int width, int height,
                           std::uint8_t shift, std::uint8_t* destination, int destination_stride) {
    if (encoded == nullptr || destination == nullptr || length < kHeaderBytes ||
        !ValidTile(width, height, destination_stride, shift)) {
        return false;
    }
    const int pixels = width * height;
    const int residual_bytes = kChannels * (pixels - 1);
    ResidualBuffer residuals;
    if (pixels > 1) {
        // The block comes from a peer: LZ4 bounds both sides, and anything but an exact fill is refused before
        // the destination is touched.
        if (length - kHeaderBytes > static_cast<std::size_t>(INT_MAX)) return false;
        const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(encoded + kHeaderBytes),
                                                 reinterpret_cast<char*>(residuals.data()),
                                                 static_cast<int>(length - kHeaderBytes), residual_bytes);
        if (produced != residual_bytes) return false;
    }

    const std::size_t plane = static_cast<std::size_t>(pixels) - 1;
    const Quantiser* quantiser = shift == 0 ? nullptr : &QuantiserFor(shift);
    auto reconstruct = [quantiser](int predictor, std::uint8_t residual) -> int {
        return quantiser == nullptr ? static_cast<std::uint8_t>(predictor + residual)
                                    : Saturate(predictor + quantiser->expand[residual]);
    };
    // Predictors stay in registers: the left neighbour is the value just computed, the one above is the
    // first pixel of the previous row.
    Channels row_start{encoded[0], encoded[1], encoded[2]};
    for (int y = 0; y < height; ++y) {
        std::uint8_t* pixel = destination + static_cast<std::ptrdiff_t>(y) * destination_stride;
        const std::size_t first = static_cast<std::size_t>(y) * width;  // raster index of (0, y)
        if (y > 0) {
            for (int c = 0; c < kChannels; ++c) {
                row_start[c] = reconstruct(row_start[c], residuals[c * plane + first - 1]);
            }
        }
        Channels previous = row_start;
        for (int c = 0; c < kChannels; ++c) pixel[c] = static_cast<std::uint8_t>(previous[c]);
        pixel[3] = 255;
        for (int x = 1; x < width; ++x) {
            pixel += kBytesPerPixel;
            for (int c = 0; c < kChannels; ++c) {
                previous[c] = reconstruct(previous[c], residuals[c * plane + first + x - 1]);
                pixel[c] = static_cast<std::uint8_t>(previous[c]);
            }
            pixel[3] = 255;
        }
    }
    return true;
}

namespace dpcm {

void QuantiseColumnsPortable(const std::uint8_t* source, int stride, std::uint8_t shift, const RowStarts& rowStarts,
                             std::uint8_t* residuals, std::uint8_t* rebuilt, std::ptrdiff_t rebuiltStride) {
    const Quantiser& quantiser = QuantiserFor(shift);
    const ReconstructionTarget target{rebuilt, rebuiltStride};
    constexpr std::size_t kPlane = kColumnTileSide * kColumnTileSide - 1;
    if (rebuilt == nullptr) {
        QuantiseAllRows<false>(quantiser, source, kColumnTileSide, kColumnTileSide, stride, rowStarts.data(),
                               residuals, kPlane, target);
        return;
    }
    QuantiseAllRows<true>(quantiser, source, kColumnTileSide, kColumnTileSide, stride, rowStarts.data(), residuals,
                          kPlane, target);
}

}  // namespace dpcm

}  // namespace vorlyn::codec
