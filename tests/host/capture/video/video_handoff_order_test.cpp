/*
 * Checks how resolved capture serials are folded into an ordered list of ranges, each naming the
 * tile frame its damage has to wait for. Calls to ResolveThrough build the list, and
 * TileFrameNeededFor then looks a damage serial up in it. Both the list and the running
 * resolvedSerial and tileSeq are compared, because a call may extend the last range, open a new
 * one or change nothing. The list is bounded, so the oldest entries give way.
 */
#include "host/capture/video/video_handoff_order.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn {
namespace {

using Range = VideoHandoffOrder::Range;

// Flattens the ranges into pairs, which gtest can compare with the expected list and print on a
// mismatch.
std::vector<std::pair<std::uint64_t, std::uint64_t>> RangesOf(const VideoHandoffOrder& order) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const Range& r : order.ranges) {
        out.emplace_back(r.through, r.tileSeq);
    }
    return out;
}

struct ResolveCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;  // (serial, tileSeq)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t resolvedSerial;
    std::uint64_t tileSeq;
};

TEST(VideoHandoffOrderTest, ResolveThroughBuildsRanges) {
    const ResolveCase cases[] = {
        {"fresh", {}, {}, 0, 0},
        {"first resolution without hand-off", {{5, 0}}, {{5, 0}}, 5, 0},
        {"same tile frame extends the range", {{100, 7}, {120, 0}}, {{120, 7}}, 120, 7},
        {"older serial changes nothing", {{100, 7}, {120, 0}, {90, 12}}, {{120, 7}}, 120, 7},
        {"equal serial changes nothing", {{100, 7}, {100, 9}}, {{100, 7}}, 100, 7},
        {"newer tile frame opens a range", {{100, 7}, {150, 9}}, {{100, 7}, {150, 9}}, 150, 9},
        {"lower tile frame keeps the highest", {{100, 7}, {150, 9}, {200, 3}}, {{100, 7}, {200, 9}}, 200, 9},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new order for each case, since the result depends on all earlier calls. In the last
        // case {200, 3} extends the range of {150, 9} to 200 and keeps 9, because 3 is lower.
        VideoHandoffOrder order;
        for (const auto& [serial, tileSeq] : c.calls) {
            order.ResolveThrough(serial, tileSeq);
        }
        EXPECT_EQ(RangesOf(order), c.ranges);
        EXPECT_EQ(order.resolvedSerial, c.resolvedSerial);
        EXPECT_EQ(order.tileSeq, c.tileSeq);
    }
}

TEST(VideoHandoffOrderTest, KeepsAtMost64RangesDroppingTheOldest) {
    VideoHandoffOrder order;
    // Serial and tile frame both rise, so no call extends a range: 10 needs frame 1, 20 needs
    // frame 2, up to 640 and 64.
    for (std::uint64_t i = 1; i <= 64; ++i) {
        order.ResolveThrough(i * 10, i);
    }
    ASSERT_EQ(order.ranges.size(), 64u);
    EXPECT_EQ(order.ranges.front().through, 10u);

    order.ResolveThrough(650, 65);
    ASSERT_EQ(order.ranges.size(), 64u);
    EXPECT_EQ(order.ranges.front().through, 20u);
    EXPECT_EQ(order.ranges.front().tileSeq, 2u);
    EXPECT_EQ(order.ranges.back().through, 650u);
    // Damage older than every kept range needs the oldest kept tile frame.
    EXPECT_EQ(order.TileFrameNeededFor(5), 2u);
}

TEST(VideoHandoffOrderTest, TileFrameNeededForDamageSerial) {
    VideoHandoffOrder order;
    EXPECT_EQ(order.TileFrameNeededFor(42), 0u) << "a fresh order needs its own tile frame id";

    order.ResolveThrough(100, 7);
    order.ResolveThrough(150, 9);
    // A serial belongs to the first range whose end is not below it: 100 still needs 7, 101
    // already needs 9. Serial 160 lies past the last range and falls back to that range's 9.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {90, 7}, {100, 7}, {101, 9}, {120, 9}, {150, 9}, {160, 9},
    };
    for (const auto& [serial, need] : cases) {
        EXPECT_EQ(order.TileFrameNeededFor(serial), need) << "serial " << serial;
    }
}

}  // namespace
}  // namespace vorlyn
