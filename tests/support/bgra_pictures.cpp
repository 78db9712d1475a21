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

std::vector<std::uint8_t> DetailedPicture(int width, int height, std::uint32_t seed) {
    std::vector<std::uint8_t> bgra;
    bgra.reserve(std::size_t(width) * height * 4);
    std::uint32_t state = seed;
    for (int i = 0; i < width * height; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bgra.push_back(static_cast<std::uint8_t>(i % width * 255 / width));
        bgra.push_back(static_cast<std::uint8_t>((state & 0x3F) + i / width));
        bgra.push_back(static_cast<std::uint8_t>(state >> 24));
        bgra.push_back(0);
    }
    return bgra;
}

std::string PixelDifferences(const std::vector<std::uint8_t>& seen, const std::vector<std::uint8_t>& expected,
                             int width) {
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
    return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(samples) / squared);
}

}  // namespace vorlyn::test
