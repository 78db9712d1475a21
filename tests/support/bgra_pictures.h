#pragma once

// Pictures for the end-to-end tests that compare what a viewer shows with the host's screen: packed BGRA rows
// (the fourth byte ignored), a still picture no lossy encoder carries exactly, and how two pictures differ.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::test {

// A picture with detail in every 32 x 32 tile, which a lossy encoder cannot carry exactly; `seed` varies it.
std::vector<std::uint8_t> DetailedPicture(int width, int height, std::uint32_t seed = 0x2545F491);

// A picture like a screen's: soft gradients under blocks of colour of many sizes with sharp edges and thin lines,
// which a lossy encoder carries closely though not exactly, and which stays alike when scaled.
std::vector<std::uint8_t> ScreenLikePicture(int width, int height);

// `picture` (width x height) scaled to toWidth x toHeight, each target pixel the average of the source area it
// covers.
std::vector<std::uint8_t> ScaledPicture(const std::vector<std::uint8_t>& picture, int width, int height, int toWidth,
                                        int toHeight);

// The rows from `firstRow` on of a picture `width` pixels wide.
std::vector<std::uint8_t> RowsFrom(const std::vector<std::uint8_t>& picture, int width, int firstRow);

// Where `seen` differs from `expected` (both `width` pixels wide) in blue, green or red: how many pixels in how
// many tiles, and the first of them with both values; empty when they agree.
std::string PixelDifferences(const std::vector<std::uint8_t>& seen, const std::vector<std::uint8_t>& expected,
                             int width);

// Peak signal-to-noise ratio of blue, green and red in dB; 99 for equal pictures, 0 for pictures of other sizes.
double Psnr(const std::vector<std::uint8_t>& seen, const std::vector<std::uint8_t>& expected);

}  // namespace vorlyn::test
