/*
 * Calls HoldsVideoMotion with made-up dirty lists and change counts: enough dirty tiles must have
 * reached kMotionChanges, and the change must not be a large scroll.
 */
#include "host/capture/tiles/motion_region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace vorlyn {
namespace {

TEST(MotionRegionTest, OnlyALargeRegionThatKeepsChangingAndIsNoScrollHoldsMotion) {
    struct Case {
        std::string name;
        std::size_t tiles;     // on the screen
        std::size_t changing;  // dirty tiles that keep changing
        std::size_t calm;      // dirty tiles that changed once
        std::size_t movedPixels;
        bool motion;
    };
    // On 128 tiles 15 changing ones fail and 16 pass, although 128 / 32 is only 4, so small
    // screens have a minimum. On 2040 tiles 2040 / 32 = 63.75 rounds down: 62 fail, 63 pass.
    const std::vector<Case> cases = {
        {"a few glyphs", 128, 3, 0, 0, false},
        {"one tile short of a region", 128, 15, 20, 0, false},
        {"a region on a small screen", 128, 16, 0, 0, true},
        {"a large change that happened once", 128, 0, 100, 0, false},
        {"1080p: a few tiles short", 2040, 62, 0, 0, false},
        {"1080p: a thirty-second of the screen", 2040, 63, 0, 0, true},
        {"a scroll's exposed strip", 2040, 120, 0, 1920 * 1000, false},
        {"a video beside a small move", 2040, 240, 0, 32 * 32, true},
    };
    for (const Case& c : cases) {
        // Calm tiles keep a count of 1, so they lengthen the dirty list without adding to the
        // motion.
        std::vector<std::uint16_t> changes(c.tiles, 1);
        std::vector<std::uint32_t> dirty(c.changing + c.calm);
        std::iota(dirty.begin(), dirty.end(), 0u);
        for (std::size_t i = 0; i < c.changing; ++i) {
            changes[i] = kMotionChanges;
        }
        EXPECT_EQ(HoldsVideoMotion({dirty, changes, c.movedPixels}), c.motion) << c.name;
        // One capture fewer and the same tiles have not kept changing yet.
        for (std::size_t i = 0; i < c.changing; ++i) {
            changes[i] = kMotionChanges - 1;
        }
        EXPECT_FALSE(HoldsVideoMotion({dirty, changes, c.movedPixels})) << c.name;
    }
}

}  // namespace
}  // namespace vorlyn
