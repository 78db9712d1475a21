/*
 * Checks the arithmetic that bounds how many video access units may be on their way to a viewer. A
 * window holds three units before the first acknowledgement and eight after it; the tests walk
 * these edges, the two quiet seconds that turn a full window into a stalled one, and the first
 * units of an epoch. The delivery records are filled by hand and times are given as numbers, so no
 * clock is read.
 */
#include "host/session/video_window.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlyn {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

TEST(VideoWindowTest, OutstandingUnitsAndWindow) {
    struct Case {
        const char* name;
        std::uint32_t resume, first, sent, acked;
        std::uint32_t outstanding;
        bool full;
    };
    // Both ends count: first 5 and sent 6 make two units. A resume point of 6 moves the start to
    // 7, so sent 8 leaves 7 and 8.
    const Case cases[] = {
        {"nothing sent", 0, 0, 0, 0, 0, false},
        {"two sent, none acknowledged", 0, 5, 6, 0, 2, false},
        {"three sent, none acknowledged: full", 0, 5, 7, 0, 3, true},
        {"counted from the resume point", 6, 5, 8, 0, 2, false},
        {"resume point before the epoch is ignored", 3, 5, 7, 0, 3, true},
        {"acknowledged: window of eight", 0, 5, 12, 5, 7, false},
        {"eight outstanding after an acknowledgement: full", 0, 5, 13, 5, 8, true},
        {"an acknowledgement ahead of the record counts as none outstanding", 0, 5, 6, 9, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerVideoDeliveryInfo d{.baselineSent = c.resume, .firstSent = c.first, .sentHigh = c.sent,
                                  .decodedHigh = c.acked};
        EXPECT_EQ(OutstandingAccessUnits(d), c.outstanding);
        EXPECT_EQ(VideoWindowFull(d), c.full);
    }
}

TEST(VideoWindowTest, AFullWindowStallsAfterTwoQuietSeconds) {
    const std::int64_t now = 50 * kSecondNs;
    ViewerVideoDeliveryInfo d{.firstSent = 1, .sentHigh = 3, .lastSentAt = now - 2 * kSecondNs + 1,
                              .progressAt = now - 10 * kSecondNs};
    EXPECT_FALSE(VideoWindowStalled(d, now)) << "a write 2 s ago less a nanosecond";
    d.lastSentAt = now - 2 * kSecondNs;
    EXPECT_TRUE(VideoWindowStalled(d, now));
    d.progressAt = now - kSecondNs;
    EXPECT_FALSE(VideoWindowStalled(d, now)) << "an acknowledgement a second ago";
    // Units 1 and 2 leave room for a third, so long silence is no stall.
    d.sentHigh = 2;
    d.progressAt = 0;
    EXPECT_FALSE(VideoWindowStalled(d, now)) << "a window with room never stalls";
}

TEST(VideoWindowTest, TheFirstThreeUnitsOfAnEpochAreEarly) {
    EXPECT_TRUE(EarlyInVideoEpoch({.firstSent = 0, .sentHigh = 0}));
    EXPECT_TRUE(EarlyInVideoEpoch({.firstSent = 9, .sentHigh = 4}));  // the record still holds the last epoch
    // Units 9 and 10 are sent, so the third is still to come; with 11 it is out.
    EXPECT_TRUE(EarlyInVideoEpoch({.firstSent = 9, .sentHigh = 10}));
    EXPECT_FALSE(EarlyInVideoEpoch({.firstSent = 9, .sentHigh = 11}));
}

}  // namespace
}  // namespace vorlyn
