/*
 * Checks how an X11 monitor list becomes display entries, active displays and global points. The
 * three tests share one layout whose primary monitor starts at root x = 1280, so a conversion that
 * forgot to subtract the primary's origin would show up in the expected numbers. The entries from
 * ToDisplayEntries are fed on to ActiveDisplays, while ToGlobalPoint works on the list itself and
 * has to land in the same coordinates.
 */
#include <gtest/gtest.h>

#include "host/capture/source/display_plan.h"
#include "host/capture/source/x11_display_entries.h"

namespace vorlyn::macdisplay {
namespace {

using platform::X11Monitor;

// A primary monitor right of a secondary one, plus a monitor repeating the secondary's geometry.
platform::X11DisplayList PrimaryOnTheRight() {
    return platform::MakeDisplayList({
        X11Monitor{.id = 40, .x = 0, .y = 100, .width = 1280, .height = 1024},
        X11Monitor{.id = 20, .x = 1280, .y = 0, .width = 1920, .height = 1080, .primary = true},
        X11Monitor{.id = 30, .x = 0, .y = 100, .width = 1280, .height = 1024},
    });
}

TEST(X11DisplayEntriesTest, EntriesAreRelativeToTheMainDisplayInPixels) {
    const X11DisplayEntries converted = ToDisplayEntries(PrimaryOnTheRight());
    EXPECT_EQ(converted.mainDisplay, 20u);
    ASSERT_EQ(converted.entries.size(), 3u);

    const DisplayEntry& left = converted.entries[0];
    EXPECT_EQ(left.id, 40u);
    EXPECT_EQ(left.mirrorOf, 0u);
    // The primary's origin (1280, 0) is subtracted: 0 - 1280 = -1280 and 100 - 0 = 100.
    EXPECT_EQ(left.bounds, (Rect{-1280, 100, 1280, 1024}));
    EXPECT_EQ(left.modePixelWidth, 1280u);

    const DisplayEntry& main = converted.entries[1];
    EXPECT_EQ(main.bounds, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(main.modePixelWidth, 1920u);

    // Monitor 30 has the same rectangle as 40 and comes later in the list, so it names 40 as its
    // source.
    EXPECT_EQ(converted.entries[2].mirrorOf, 40u);
}

TEST(X11DisplayEntriesTest, ActiveDisplaysPutsTheMainFirstAtScaleOneWithoutMirrors) {
    const X11DisplayEntries converted = ToDisplayEntries(PrimaryOnTheRight());
    const std::vector<Display> active = ActiveDisplays(converted.entries, converted.mainDisplay);
    // Three entries go in and two come out, because the mirror 30 is dropped.
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0], (Display{.id = 20, .bounds = {0, 0, 1920, 1080}, .scale = 1.0}));
    EXPECT_EQ(active[1], (Display{.id = 40, .bounds = {-1280, 100, 1280, 1024}, .scale = 1.0}));
}

TEST(X11DisplayEntriesTest, RootPixelsMapIntoTheSameGlobalPoints) {
    const platform::X11DisplayList list = PrimaryOnTheRight();
    EXPECT_EQ(ToGlobalPoint({1280, 0}, list), (Point{0, 0}));
    // The fraction survives the shift: 10.5 - 1280 = -1269.5.
    EXPECT_EQ(ToGlobalPoint({10.5, 200}, list), (Point{-1269.5, 200}));
    // Nothing to be relative to: root pixels pass through.
    EXPECT_EQ(ToGlobalPoint({7, 8}, platform::X11DisplayList{}), (Point{7, 8}));
    EXPECT_TRUE(ToDisplayEntries(platform::X11DisplayList{}).entries.empty());
}

}  // namespace
}  // namespace vorlyn::macdisplay
