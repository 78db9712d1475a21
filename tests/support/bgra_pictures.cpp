/*
 * Makes repeatable test pictures as packed BGRA bytes, rescales or crops them, and measures how
 * far two of them differ. The generators use fixed integer sequences, so equal arguments give
 * equal bytes and an expected picture can be rebuilt instead of stored. Comparison comes in two
 * strengths: PixelDifferences reports any unequal colour byte, while Psnr grades closeness for
 * lossy results. Both skip the fourth byte. Dimensions must be positive and match the buffer
 * passed with them.
 */
#include "tests/support/bgra_pictures.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vorlyn::test {

namespace {

constexpr int kTile = 32;

std::string Bgr(const std::vector<std::uint8_t>& picture, std::size_t at) {
    return std::to_string(picture[at]) + " " + std::to_string(picture[at + 1]) + " " + std::to_string(picture[at + 2]);
}

}  // namespace

// Blue is a horizontal ramp, while green and red take their noise from a xorshift generator
// stepped once per pixel. A zero seed would keep the state at zero and leave only the ramps.
std::vector<std::uint8_t> DetailedPicture(int width, int height, std::uint32_t seed) {
    std::vector<std::uint8_t> bgra;
    bgra.reserve(std::size_t(width) * height * 4);
    std::uint32_t state = seed;
    for (int i = 0; i < width * height; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Evaluated left to right as ((i % width) * 255) / width: column 320 of 640 gives 127.
        bgra.push_back(static_cast<std::uint8_t>(i % width * 255 / width));
        // The cast wraps in tall pictures: noise 63 in row 250 makes 313, stored as 57.
        bgra.push_back(static_cast<std::uint8_t>((state & 0x3F) + i / width));
        bgra.push_back(static_cast<std::uint8_t>(state >> 24));
        bgra.push_back(0);
    }
    return bgra;
}

std::vector<std::uint8_t> ScreenLikePicture(int width, int height) {
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    // Takes 0xRRGGBB and stores the low byte first, as BGRA needs. It checks no bounds, so the
    // loops below clip to the picture.
    const auto put = [&](int x, int y, std::uint32_t rgb) {
        std::uint8_t* pixel = &bgra[(std::size_t(y) * width + x) * 4];
        pixel[0] = static_cast<std::uint8_t>(rgb);
        pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
        pixel[2] = static_cast<std::uint8_t>(rgb >> 16);
        pixel[3] = 0xFF;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red stays within 40 to 199, green 60 to 199 and blue 120 to 179, so each fits its
            // byte when the three are packed by shifts.
            const auto red = static_cast<std::uint32_t>(40 + 160 * x / width);
            const auto green = static_cast<std::uint32_t>(60 + 140 * y / height);
            const auto blue = static_cast<std::uint32_t>(120 + 60 * (x + y) / (width + height));
            put(x, y, red << 16 | green << 8 | blue);
        }
    }
    // Rows of blocks of one size each, every block in a colour of its own.
    constexpr int kCells[] = {160, 96, 64, 40, 128, 48};
    std::uint32_t state = 0x9E3779B9;
    int top = 0;
    for (std::size_t row = 0; top < height; ++row) {
        const int cell = kCells[row % std::size(kCells)];
        for (int left = 0; left < width; left += cell) {
            // Unsigned overflow wraps by definition, which this generator relies on. The state
            // carries on from row to row, and the low bits, the least random ones, go unused.
            state = state * 1664525u + 1013904223u;
            // The top four bits range over 0 to 15, so 0 to 4 skip about five cells in sixteen.
            if ((state >> 28) < 5) continue;  // some cells keep the gradient
            const std::uint32_t rgb = (state >> 8) & 0xFFFFFF;
            // A 160 pixel cell gets an inset of 20, hence a block 120 wide with 40 pixels of
            // gradient before the next cell's block.
            const int inset = cell / 8;
            for (int y = top + inset; y < std::min(top + cell - inset, height); ++y) {
                for (int x = left + inset; x < std::min(left + cell - inset, width); ++x) put(x, y, rgb);
            }
        }
        top += cell;
    }
    // Thin dark lines across, as text baselines and rulers make.
    for (int y = 37; y < height; y += 53) {
        // Drawn last, so the lines at rows 37, 90, 143 and so on cut through the blocks too.
        for (int x = 0; x < width; ++x) put(x, y, 0x202020);
    }
    return bgra;
}

std::vector<std::uint8_t> ScaledPicture(const std::vector<std::uint8_t>& picture, int width, int height, int toWidth,
                                        int toHeight) {
    // The 0xFF fill supplies the fourth byte; the loops write only the three colours.
    std::vector<std::uint8_t> scaled(std::size_t(toWidth) * toHeight * 4, 0xFF);
    // Source pixels per target pixel. From 1920 to 1280 it is 1.5, so target column 1 covers 1.5
    // to 3: half of source column 1 and all of column 2.
    const double stepX = double(width) / toWidth;
    const double stepY = double(height) / toHeight;
    // How much of source cell `cell` lies in [from, to).
    const auto overlap = [](int cell, double from, double to) {
        return std::max(0.0, std::min(to, cell + 1.0) - std::max(from, double(cell)));
    };
    for (int y = 0; y < toHeight; ++y) {
        const double top = y * stepY;
        const double bottom = top + stepY;
        for (int x = 0; x < toWidth; ++x) {
            const double left = x * stepX;
            const double right = left + stepX;
            double sums[3] = {0, 0, 0};
            double weights = 0;
            // Rounding can push the computed edge just past the last source row, so the bound is
            // clamped to keep the read inside the picture.
            for (int sy = int(top); sy < std::min(int(std::ceil(bottom)), height); ++sy) {
                const double wy = overlap(sy, top, bottom);
                for (int sx = int(left); sx < std::min(int(std::ceil(right)), width); ++sx) {
                    const double w = wy * overlap(sx, left, right);
                    const std::uint8_t* pixel = &picture[(std::size_t(sy) * width + sx) * 4];
                    for (int c = 0; c < 3; ++c) sums[c] += w * pixel[c];
                    weights += w;
                }
            }
            std::uint8_t* target = &scaled[(std::size_t(y) * toWidth + x) * 4];
            // Dividing by the weight actually gathered, not by stepX * stepY, keeps the average
            // right where the area was clamped.
            for (int c = 0; c < 3; ++c) target[c] = static_cast<std::uint8_t>(std::lround(sums[c] / weights));
        }
    }
    return scaled;
}

std::vector<std::uint8_t> RowsFrom(const std::vector<std::uint8_t>& picture, int width, int firstRow) {
    // A first row beyond the end yields an empty picture instead of an iterator past the buffer.
    const std::size_t from = std::min(picture.size(), std::size_t(firstRow) * width * 4);
    return {picture.begin() + static_cast<std::ptrdiff_t>(from), picture.end()};
}

std::string PixelDifferences(const std::vector<std::uint8_t>& seen, const std::vector<std::uint8_t>& expected,
                             int width) {
    // Also keeps a zero width away from the divisions below.
    if (seen.size() != expected.size() || width <= 0) {
        return "the picture has " + std::to_string(seen.size()) + " bytes where " + std::to_string(expected.size()) +
               " were expected";
    }
    std::size_t differing = 0;
    std::string first;
    std::set<std::pair<std::size_t, std::size_t>> tiles;
    for (std::size_t at = 0; at + 3 < seen.size(); at += 4) {
        if (std::equal(seen.begin() + at, seen.begin() + at + 3, expected.begin() + at)) continue;
        const std::size_t x = at / 4 % std::size_t(width);
        const std::size_t y = at / 4 / std::size_t(width);
        // The set counts a tile once however many of its pixels differ; pixel (70,40) falls in
        // tile (2,1).
        tiles.emplace(x / kTile, y / kTile);
        if (differing++ == 0) {
            first = "(" + std::to_string(x) + "," + std::to_string(y) + "): BGR " + Bgr(seen, at) +
                    " where the host has " + Bgr(expected, at);
        }
    }
    if (differing == 0) return {};
    return std::to_string(differing) + " pixels in " + std::to_string(tiles.size()) + " tiles differ, the first at " +
           first;
}

double Psnr(const std::vector<std::uint8_t>& seen, const std::vector<std::uint8_t>& expected) {
    // Without the empty check, two empty pictures would score 99 as equal.
    if (seen.size() != expected.size() || seen.empty()) return 0;
    double squared = 0;
    std::size_t samples = 0;
    for (std::size_t at = 0; at + 3 < seen.size(); at += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(seen[at + c]) - expected[at + c];
            squared += d * d;
            ++samples;
        }
    }
    // Equal pictures would divide by zero, hence the fixed 99. Every sample off by one gives about
    // 48.1 dB.
    return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(samples) / squared);
}

}  // namespace vorlyn::test
