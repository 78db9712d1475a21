/*
 * Checks two ways of turning screen changes into rectangles on a 32-pixel tile grid. The first
 * test merges two lists of reported rectangles and expects joined runs of tiles; the second
 * compares two frames byte by byte and expects one rectangle per changed tile. It then repeats
 * each comparison limited to reported damage, with one mask buffer carried from call to call.
 * Rectangles are half-open throughout: right and bottom lie one past the last pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/capture/source/capture_damage.h"

namespace vorlyn {
namespace {

std::string Describe(const std::vector<RECT>& rects) {
    std::string text;
    for (const RECT& r : rects) {
        text += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
                std::to_string(r.bottom) + ") ";
    }
    return text;
}

// The function under test overwrites its first list, so a case keeps the starting value here and
// the test works on a copy. The expected list is compared in order: by top tile row, then left to
// right, and a rectangle that grows downwards keeps the place of its first row.
struct UnionCase {
    const char* name;
    std::vector<RECT> inout;
    std::vector<RECT> other;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<RECT> expected;
};

TEST(UnionMacCaptureDamageTest, MergesOntoTheTileGrid) {
    // Left and top round down to a multiple of 32, right and bottom round up, then the frame clips
    // them: {90, 60, 200, 200} in a 100 x 70 frame starts in tile column 2, row 1 and becomes {64,
    // 32, 100, 70}. Runs in neighbouring rows join only when both edges agree, so 0..64 above
    // 0..32 stays two rectangles.
    const std::vector<UnionCase> cases = {
        {"two small rectangles snap to their tiles", {{0, 0, 10, 10}}, {{100, 100, 110, 110}}, 640, 480,
         {{0, 0, 32, 32}, {96, 96, 128, 128}}},
        {"equal runs stacked become one rectangle", {{0, 0, 64, 32}}, {{0, 32, 64, 64}}, 640, 480, {{0, 0, 64, 64}}},
        {"a narrower run below starts a new rectangle", {{0, 0, 64, 32}}, {{0, 32, 32, 64}}, 640, 480,
         {{0, 0, 64, 32}, {0, 32, 32, 64}}},
        {"clipped at the right and bottom edges", {{90, 60, 200, 200}}, {}, 100, 70, {{64, 32, 100, 70}}},
        {"negative and oversized coordinates are clamped", {{-50, -50, 5, 5}}, {{95, 65, 1000, 1000}}, 100, 70,
         {{0, 0, 32, 32}, {64, 64, 100, 70}}},
        {"empty and inverted rectangles are skipped", {{10, 10, 10, 50}, {40, 40, 20, 60}}, {}, 640, 480, {}},
        {"a wider edge than the mask limit gives the whole frame", {{0, 0, 1, 1}}, {}, 20000, 100,
         {{0, 0, 20000, 100}}},
        {"a zero-sized frame has no damage", {{0, 0, 10, 10}}, {{0, 0, 10, 10}}, 0, 480, {}},
        {"two runs in one row and both extended below", {{0, 0, 32, 64}, {96, 0, 128, 64}}, {}, 640, 480,
         {{0, 0, 32, 64}, {96, 0, 128, 64}}},
        // The run above (0..2) does not match (0..1), then a run that does match (3..4) still extends.
        {"matching continues past an unmatched run", {{0, 0, 64, 32}, {96, 0, 128, 64}}, {{0, 32, 32, 64}}, 640,
         480, {{0, 0, 64, 32}, {96, 0, 128, 64}, {0, 32, 32, 64}}},
        {"overlapping inputs count once", {{0, 0, 40, 40}}, {{10, 10, 50, 50}}, 640, 480, {{0, 0, 64, 64}}},
    };
    for (const UnionCase& c : cases) {
        std::vector<RECT> inout = c.inout;
        UnionMacCaptureDamage(inout, c.other, c.width, c.height);
        EXPECT_EQ(inout, c.expected) << c.name << ": got " << Describe(inout);
    }
}

// A 100 x 70 frame has 4 tile columns and 3 rows, and its corner tile is only 4 x 6 pixels.
// Neighbouring tiles stay separate here, unlike in the union: pixels (31, 0) and (32, 0) give two
// rectangles.
struct ExactCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changedPixels;  // (x, y)
    std::vector<RECT> expected;
};

TEST(AppendExactTileDamageTest, ReportsEveryChangedTileOnce) {
    const std::vector<ExactCase> cases = {
        {"unchanged frame", 100, 70, {}, {}},
        {"first pixel", 100, 70, {{0, 0}}, {{0, 0, 32, 32}}},
        {"two pixels of one tile", 100, 70, {{1, 1}, {31, 31}}, {{0, 0, 32, 32}}},
        {"last pixel of a narrow corner tile", 100, 70, {{99, 69}}, {{96, 64, 100, 70}}},
        {"tile boundary on both sides", 100, 70, {{31, 0}, {32, 0}}, {{0, 0, 32, 32}, {32, 0, 64, 32}}},
        {"last row of an inner tile", 100, 70, {{40, 63}}, {{32, 32, 64, 64}}},
        {"different rows of one band, right tile first", 100, 70, {{70, 33}, {5, 60}},
         {{0, 32, 32, 64}, {64, 32, 96, 64}}},
        {"row order then column order", 100, 70, {{70, 40}, {10, 10}, {5, 40}},
         {{0, 0, 32, 32}, {0, 32, 32, 64}, {64, 32, 96, 64}}},
    };
    for (const ExactCase& c : cases) {
        const std::size_t stride = static_cast<std::size_t>(c.width) * 4;
        std::vector<std::uint8_t> previous(stride * c.height, 0x40);
        std::vector<std::uint8_t> current = previous;
        for (const auto& [x, y] : c.changedPixels) {
            // The XOR turns 0x40 into 0xBF. A pixel listed twice in one case would flip back and
            // count as unchanged.
            current[y * stride + x * 4 + 3] ^= 0xFF;  // alpha only: every byte counts
        }
        std::vector<RECT> out = {{1, 2, 3, 4}};  // appended to, never replaced
        AppendExactTileDamage(current.data(), previous.data(), c.width, c.height, out);
        // Stops the test on an empty list, because front() and erase() below need an element.
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_EQ(out.front(), (RECT{1, 2, 3, 4})) << c.name;
        out.erase(out.begin());
        EXPECT_EQ(out, c.expected) << c.name << ": got " << Describe(out);

        // Looking only inside reported damage gives the same answer whenever the damage covers every change:
        // the whole frame, or a pixel-sized rectangle per change (out of order, one outside the frame).
        std::vector<RECT> hugging = {{-5, -5, 0, 0}};
        // Walking backwards hands over the damage in another order than the table's, yet the tiles
        // must still come out by row and then column.
        for (auto it = c.changedPixels.rbegin(); it != c.changedPixels.rend(); ++it) {
            hugging.push_back(RECT{it->first, it->second, it->first + 1, it->second + 1});
        }
        // Lives outside the loop so that the calls share one buffer. Marks left behind by one call
        // could surface as extra tiles in the next, hence the all-zero check.
        std::vector<std::uint8_t> mask;
        for (const std::vector<RECT>& damage :
             {std::vector<RECT>{{0, 0, c.width, c.height}}, hugging}) {
            std::vector<RECT> within;
            AppendExactTileDamageWithin(current.data(), previous.data(), c.width, c.height, damage, mask, within);
            EXPECT_EQ(within, c.expected) << c.name << " within " << Describe(damage) << ": got " << Describe(within);
            EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m == 0; }))
                << c.name << ": the mask is left clear";
        }
        // An unchanged frame would pass this trivially. The only damage given lies wholly outside
        // the frame, so even a real change must yield nothing.
        if (!c.changedPixels.empty()) {
            std::vector<RECT> missed;
            AppendExactTileDamageWithin(current.data(), previous.data(), c.width, c.height, {{-5, -5, 0, 0}}, mask,
                                        missed);
            EXPECT_TRUE(missed.empty()) << c.name << ": changes outside the damage are not looked at";
        }
    }
}

}  // namespace
}  // namespace vorlyn
