#pragma once

// A camera-like test picture whose four quadrants show where a drawing put it and which way up.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlyn::test {

struct Rgb {
    std::uint8_t r, g, b;
};
inline constexpr Rgb kRed{230, 20, 20};
inline constexpr Rgb kGreen{20, 200, 40};
inline constexpr Rgb kBlue{30, 40, 220};
inline constexpr Rgb kWhite{250, 250, 250};

// BGRA rows in four quadrants: red top left, green top right, blue bottom left, white bottom right.
inline std::vector<std::uint8_t> QuadrantPicture(int width, int height) {
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kWhite);
            std::uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0;
        }
    }
    return bgra;
}

}  // namespace vorlyn::test
