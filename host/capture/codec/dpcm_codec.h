#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlyn::codec {

// Predictive (DPCM) coder for one small BGRA tile. Each of the colour channels 0..2 is predicted from the
// reconstructed pixel to the left (or above, in column 0); the residuals are stored as three planes and packed
// as one bare LZ4 block behind a 4-byte header holding pixel 0 exactly:
//   [c0 c1 c2 255] [LZ4 block of 3 x (W*H - 1) residual bytes]
// Shift 0 is lossless (residuals modulo 256). Shift s in 1..31 stores signed, rounded residuals of s dropped
// bits; the encoder predicts from its own reconstruction, so the decoder reproduces it exactly.
// Alpha is not coded: the decoder writes 255. Both operations are stateless and allocate nothing.
class DpcmCodec {
public:
    static constexpr int kMaxSide = 64;
    static constexpr int kMaxPixels = 1024;
    static constexpr std::uint8_t kMaxShift = 31;
    static constexpr std::size_t kHeaderBytes = 4;
    static constexpr std::size_t kMinOutputCapacity = 64;

    // Writes the encoded tile to `output` and returns its size (4 for a 1x1 tile), or 0 when the arguments are
    // out of range (side outside 1..64, more than 1024 pixels, stride below width x 4, shift above 31, capacity
    // below 64, null pointer) or the LZ4 block does not fit the capacity.
    static std::size_t EncodeTile(const std::uint8_t* source, int width, int height, int stride, std::uint8_t shift,
                                  std::uint8_t* output, std::size_t output_capacity);

    // The same, also writing to `reconstruction` (rows of `reconstruction_stride` bytes, which must not overlap
    // `source`) exactly what DecodeTile will make of the output, when the arguments are in range: with a shift
    // the picture the closed loop predicts from, without one the source with alpha 255. It is written even when
    // the LZ4 block does not fit.
    static std::size_t EncodeTile(const std::uint8_t* source, int width, int height, int stride, std::uint8_t shift,
                                  std::uint8_t* output, std::size_t output_capacity, std::uint8_t* reconstruction,
                                  int reconstruction_stride);

    // Decodes `length` bytes (from a peer) into `destination` with alpha 255. Returns false, leaving
    // `destination` untouched, when the arguments are out of range or the block is damaged or does not expand
    // to exactly 3 x (W*H - 1) bytes. `shift` must be the one the tile was encoded with.
    static bool DecodeTile(const std::uint8_t* encoded, std::size_t length, int width, int height, std::uint8_t shift,
                           std::uint8_t* destination, int destination_stride);
};

}  // namespace vorlyn::codec
