/*
 * Tests which windows are left out of the captured picture, whether native detail is on, and where
 * the pointer lies on the captured canvas. The filter cases feed in a made-up window list and
 * check both the resulting filter and the log text. The cursor cases publish a display plan,
 * script a pointer position and read it back in canvas pixels. The camera panel number, the
 * preferences and the display snapshot live outside the tests, so a test sets the state it depends
 * on before it checks anything.
 */
#include "host/capture/source/capture_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calls/camera/camera_windows.h"
#include "host/capture/source/display_snapshot.h"
#include "platform/preferences.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using Ids = std::vector<std::uint32_t>;

constexpr std::uint32_t kDisplay = 7;
constexpr const char* kPendingLine =
    "[CAPTURE] Camera panel pending; retaining the previous filter until its window is available.";
// Only the tail of the warning, so it matches whatever the window counts in front of it are.
constexpr const char* kMissingLine = "the ones not found WILL be captured.";

// The windows keep the order given, which matters because the filter is expected to list its
// exclusions in content order and not in the order of the requested ids.
platform::ShareableContent ContentWithWindows(const Ids& windows) {
    platform::ShareableContent content;
    content.displays.push_back({kDisplay, 1920, 1080});
    for (std::uint32_t id : windows) content.windows.push_back({id});
    return content;
}

// An unset excluded list and an empty one mean different things: unset expects no filter at all,
// while an empty list expects a filter that hides nothing. The log entries are matched as
// substrings.
struct FilterCase {
    const char* name;
    ExcludedWindowIds ids;
    Ids contentWindows;
    bool exclusionSupported;
    std::optional<Ids> excluded;  // empty: no filter
    std::vector<std::string> expectedLines;
    std::vector<std::string> absentLines;
};

TEST(CaptureFilterTest, ExcludesTheHostsOwnWindowsTheContentLists) {
    // A missing overlay and a missing camera panel are treated differently. With overlays 40 and
    // 41 wanted and only 40 listed, a filter is still made and a warning logged; with panel 77
    // wanted and not listed, no filter is made. Without exclusion support every window counts as
    // not found, so the same two outcomes follow.
    const FilterCase cases[] = {
        {"nothing to exclude", {}, {5, 6}, true, Ids{}, {}, {"[CAPTURE]"}},
        {"two overlays, in content order",
         {{41, 40}, {}, {}},
         {3, 40, 9, 41},
         true,
         Ids{40, 41},
         {"[CAPTURE] Content filter excludes 2 window(s) (privacy overlay, session banner, camera); host chat "
          "remains visible."},
         {kMissingLine}},
        {"an overlay missing from the content",
         {{40, 41}, {}, {}},
         {40},
         true,
         Ids{40},
         {"[CAPTURE] Privacy overlay / session banner: 1 of 2 windows found in the shareable content; the ones not "
          "found WILL be captured.",
          "excludes 1 window(s)"},
         {}},
        {"camera panel listed", {{40}, {}, {77}}, {77, 40}, true, Ids{77, 40}, {"excludes 2 window(s)"}, {}},
        {"camera panel not listed yet", {{40}, {}, {77}}, {40}, true, std::nullopt, {kPendingLine},
         {"Content filter excludes"}},
        {"exclusion unsupported: overlays stay visible",
         {{40, 41}, {}, {}},
         {40, 41},
         false,
         Ids{},
         {"0 of 2 windows found", "excludes 0 window(s)"},
         {}},
        {"exclusion unsupported: the camera panel blocks the filter", {{}, {}, {77}}, {77}, false, std::nullopt,
         {kPendingLine}, {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the absent-line checks do not see text logged by an
        // earlier one.
        test::LogCapture capture;
        const auto filter = MakeCaptureFilter(kDisplay, ContentWithWindows(c.contentWindows), c.ids,
                                              c.exclusionSupported);
        if (c.excluded) {
            ASSERT_TRUE(filter.has_value());
            EXPECT_EQ(*filter, (platform::ContentFilter{kDisplay, *c.excluded}));
        } else {
            EXPECT_FALSE(filter.has_value());
        }
        const std::string log = capture.Text();
        for (const std::string& line : c.expectedLines) EXPECT_NE(log.find(line), std::string::npos) << line;
        for (const std::string& line : c.absentLines) EXPECT_EQ(log.find(line), std::string::npos) << line;
    }
}

TEST(CaptureFilterTest, TheCameraPanelsWindowBlocksTheFilterUntilListed) {
    test::LogCapture capture;
    remotecamera::SetPanelWindowNumber(88);
    const bool exclusionSupported = true;
    EXPECT_FALSE(MakeCaptureFilter(kDisplay, ContentWithWindows({}), exclusionSupported).has_value());
    const auto filter = MakeCaptureFilter(kDisplay, ContentWithWindows({88}), exclusionSupported);
    // Reset before the assertion, which leaves the test on failure and would otherwise let panel
    // 88 leak into later tests. Zero means no panel: the last check lists window 88 and still
    // excludes nothing.
    remotecamera::SetPanelWindowNumber(0);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->excludedWindows, Ids{88});
    EXPECT_EQ(MakeCaptureFilter(kDisplay, ContentWithWindows({88}), exclusionSupported)->excludedWindows, Ids{});
}

TEST(CaptureFilterTest, NativeDetailIsOffUntilTheUserTurnsItOn) {
    // Set up before the first read, since the default is only visible while the preference has not
    // been written. The later checks also show that a change takes effect on the next call.
    test::ScopedHome home;
    EXPECT_FALSE(NativeCaptureDetailEnabled());
    ASSERT_TRUE(platform::Preferences::Standard().SetBool("VorlynNativeCaptureDetail", true));
    EXPECT_TRUE(NativeCaptureDetailEnabled());
    ASSERT_TRUE(platform::Preferences::Standard().SetBool("VorlynNativeCaptureDetail", false));
    EXPECT_FALSE(NativeCaptureDetailEnabled());
}

class CursorInfoTest : public testing::Test {
protected:
    void SetUp() override {
        // Main display 1000 x 500 at root (100, 0), a second one left of it; the canvas has 2 pixels a point.
        backend_.SetMonitors({{1, 0, 100, 0, 1000, 500, true}, {2, 0, 0, 0, 100, 500, false}});
        macdisplay::Plan plan{{0, 0, 1000, 500}, 2000, 1000, {{1, {0, 0, 1000, 500}, 0, 0, 2000, 1000}}};
        // The snapshot starts out not ready. The generation is kept because MarkReady needs it,
        // and each test decides when to call that.
        generation_ = macdisplay::Publish(plan, {0, 1, macdisplay::kReasonPlanned}, 2);
    }

    CURSORINFO Query() {
        CURSORINFO info;
        // Junk values show who writes what: cbSize must come back untouched, while flags must be
        // overwritten or the 99 fails the callers' comparisons. The call succeeds even when the
        // pointer is not showing.
        info.cbSize = 1234;
        info.flags = 99;
        EXPECT_TRUE(GetCursorInfo(&info, backend_));
        EXPECT_EQ(info.cbSize, 1234u);
        EXPECT_EQ(info.hCursor, nullptr);
        return info;
    }

    platform::ScriptedScreenCaptureBackend backend_;
    uint64_t generation_ = 0;
};

TEST_F(CursorInfoTest, NullRecordIsRefused) {
    EXPECT_FALSE(GetCursorInfo(nullptr, backend_));
    EXPECT_FALSE(GetCursorInfo(nullptr));
}

TEST_F(CursorInfoTest, MapsThePointerOntoTheCanvasRoundingHalvesAwayFromZero) {
    macdisplay::MarkReady(generation_);
    struct Case {
        std::pair<double, double> root;
        std::int64_t x, y;
        std::uint32_t flags;
    };
    // Subtract the main display's root origin, then multiply by 2: (110.25 - 100) * 2 = 20.5
    // rounds to 21. The last case sits exactly on the right edge, 1000 points in, which no longer
    // belongs to the display.
    const Case cases[] = {
        {{110.25, 3.75}, 21, 8, kCursorShowing},  // (20.5, 7.5) on the canvas
        {{100.0, 0.0}, 0, 0, kCursorShowing},
        {{99.75, 0.25}, -1, 1, 0},  // (-0.5, 0.5): on the second display, which is not captured
        {{1100.0, 10.0}, 2000, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.root.first << "," << c.root.second);
        backend_.SetPointer(c.root);
        const CURSORINFO info = Query();
        EXPECT_EQ(info.ptScreenPos.x, c.x);
        EXPECT_EQ(info.ptScreenPos.y, c.y);
        EXPECT_EQ(info.flags, c.flags);
    }
}

TEST_F(CursorInfoTest, NotShowingWhileCaptureIsRebuiltOrThePointerIsUnknown) {
    backend_.SetPointer(std::pair{200.0, 100.0});
    EXPECT_EQ(Query().flags, 0u) << "snapshot not ready yet";
    macdisplay::MarkReady(generation_);
    EXPECT_EQ(Query().flags, kCursorShowing);
    // Only the flag drops; the position is still mapped with the kept plan: (200 - 100) * 2 = 200
    // across and 100 * 2 = 200 down.
    macdisplay::Invalidate();
    const CURSORINFO rebuilding = Query();
    EXPECT_EQ(rebuilding.flags, 0u);
    EXPECT_EQ(rebuilding.ptScreenPos.x, 200);
    EXPECT_EQ(rebuilding.ptScreenPos.y, 200);

    // Invalidate moved the generation on, so generation_ is stale and the current one has to be
    // read. With the snapshot ready again, the missing pointer alone accounts for the zero flag
    // below.
    const uint64_t ready = macdisplay::Current().generation;
    macdisplay::MarkReady(ready);
    backend_.SetPointer(std::nullopt);
    EXPECT_EQ(Query().flags, 0u);
}

}  // namespace
}  // namespace vorlyn
