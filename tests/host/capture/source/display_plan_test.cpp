/*
 * Tests the path from a list of attached displays to the canvas they are captured on. Entries are
 * filtered and ordered, a selection is resolved against them, and the chosen displays are laid out
 * on one even-sized canvas within size limits. The resulting plan is published as a process-wide
 * snapshot whose generation number decides whether a finished frame may mark it ready. Further
 * tests map points onto the canvas, ask whether a point is on a captured display, and compose
 * per-display pictures into one image. Most tests are tables of cases, and coordinates are in
 * points until a plan converts them to pixels.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/source/display_plan.h"
#include "host/capture/source/display_snapshot.h"
#include "platform/clock.h"

namespace vorlyn::macdisplay {

// googletest finds PrintTo by argument-dependent lookup, so the overloads for library types must
// sit in their own namespace, outside the unnamed one.
void PrintTo(const Placement& p, std::ostream* os) {
    *os << "{display " << p.display << " at " << p.x << "," << p.y << " " << p.width << "x" << p.height << "}";
}

void PrintTo(const Selection& s, std::ostream* os) {
    *os << "{index " << s.index << " display " << s.display << " reason " << int{s.reason} << "}";
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Canvas pixels only; the test adds the display id and the bounds from the input before it
// compares.
struct PlacementRect {
    uint32_t x, y, width, height;
};

// The placements list may be shorter than the display list. Displays beyond its end are checked
// only for id, bounds and staying inside the canvas, which is how the sixteen-display case gets by
// with an empty list.
struct PlanCase {
    std::string name;
    std::vector<Display> displays;
    bool nativeDetail;
    uint32_t width;  // 0: the empty plan
    uint32_t height;
    std::vector<PlacementRect> placements;
};

// Square displays in a row without gaps, with ids counting from 1: Row(17, 100) spans 1700 x 100
// points and its last display has id 17.
std::vector<Display> Row(int n, double side) {
    std::vector<Display> displays;
    for (int i = 0; i < n; ++i) {
        displays.push_back({static_cast<uint32_t>(i + 1), {i * side, 0, side, side}, 1.0});
    }
    return displays;
}

// The canvas is the union of all bounds, scaled to fit and cut down to even sizes. For 1512 x 982
// points the height limit gives 1600 / 982, so the width is about 2463.5 and becomes 2462.
// Natively, 3008 x 1692 at scale 2 would need 20,358,144 pixels, so the pixel budget shrinks it to
// 5460 x 3072, or 16,773,120. Inputs that cannot be laid out give the empty plan, never a partial
// one.
const PlanCase kPlanCases[] = {
    {"RetinaBalanced", {{1, {0, 0, 1440, 900}, 2.0}}, false, 2560, 1600, {{0, 0, 2560, 1600}}},
    {"RetinaNative", {{1, {0, 0, 1440, 900}, 2.0}}, true, 2880, 1800, {{0, 0, 2880, 1800}}},
    {"PlainBalanced", {{1, {0, 0, 1920, 1080}, 1.0}}, false, 1920, 1080, {{0, 0, 1920, 1080}}},
    {"PlainNativeKeptByDensityCap", {{1, {0, 0, 1920, 1080}, 1.0}}, true, 1920, 1080, {{0, 0, 1920, 1080}}},
    {"LowDensityStillOnePixelPerPoint", {{1, {0, 0, 1000, 800}, 0.5}}, true, 1000, 800, {{0, 0, 1000, 800}}},
    {"RetinaNativeHeldByPixelBudget", {{1, {0, 0, 3008, 1692}, 2.0}}, true, 5460, 3072, {{0, 0, 5460, 3072}}},
    {"RetinaBalancedOddWidthCleared", {{1, {0, 0, 1512, 982}, 2.0}}, false, 2462, 1600, {{0, 0, 2462, 1600}}},
    {"SideBySide",
     {{1, {0, 0, 1920, 1080}, 1.0}, {2, {1920, 0, 1920, 1080}, 1.0}},
     false,
     2560,
     720,
     {{0, 0, 1280, 720}, {1280, 0, 1280, 720}}},
    {"Stacked",
     {{1, {0, 0, 1920, 1080}, 1.0}, {2, {0, 1080, 1920, 1080}, 1.0}},
     false,
     1422,
     1600,
     {{0, 0, 1422, 800}, {0, 800, 1422, 800}}},
    {"MixedScaleSideBySide",
     {{1, {0, 0, 1440, 900}, 2.0}, {2, {1440, 0, 1920, 1080}, 1.0}},
     false,
     2560,
     822,
     {{0, 0, 1097, 685}, {1097, 0, 1463, 822}}},
    {"SecondaryLeftOfMainAndLower",
     {{1, {0, 0, 1920, 1080}, 1.0}, {2, {-1280, 200, 1280, 1024}, 1.0}},
     false,
     2560,
     978,
     {{1024, 0, 1536, 863}, {0, 160, 1024, 818}}},
    // 5 * 2560 / 5120 = 2.5 rounds away from zero to 3.
    {"EdgeHalvesRoundAwayFromZero",
     {{1, {0, 0, 5, 1000}, 1.0}, {2, {5, 0, 5115, 1000}, 1.0}},
     false,
     2560,
     500,
     {{0, 0, 3, 500}, {3, 0, 2557, 500}}},
    {"TinyDisplayGetsTwoPixels", {{1, {0, 0, 1, 1}, 1.0}}, false, 2, 2, {{0, 0, 2, 2}}},
    {"SixteenDisplays", Row(16, 100), false, 1600, 100, {}},
    {"NoDisplays", {}, false, 0, 0, {}},
    {"SeventeenDisplays", Row(17, 100), false, 0, 0, {}},
    {"BelowOnePointWide", {{1, {0, 0, 0.5, 900}, 1.0}}, false, 0, 0, {}},
    {"NaNOrigin", {{1, {kNaN, 0, 1440, 900}, 1.0}}, false, 0, 0, {}},
    {"InfiniteHeight", {{1, {0, 0, 1440, kInf}, 1.0}}, false, 0, 0, {}},
    {"ZeroScale", {{1, {0, 0, 1440, 900}, 0.0}}, false, 0, 0, {}},
    {"NegativeScale", {{1, {0, 0, 1440, 900}, -2.0}}, false, 0, 0, {}},
    {"NaNScale", {{1, {0, 0, 1440, 900}, kNaN}}, false, 0, 0, {}},
    {"UnionOverflows", {{1, {-1e308, 0, 1e308, 900}, 1.0}, {2, {1e308, 0, 1e308, 900}, 1.0}}, false, 0, 0, {}},
    // The narrow display would get no pixel column at all.
    {"DisplayCollapsesToNothing", {{1, {0, 0, 1, 900}, 1.0}, {2, {1, 0, 100000, 900}, 1.0}}, false, 0, 0, {}},
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class MakePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(MakePlanTest, CanvasAndPlacements) {
    const PlanCase& c = GetParam();
    const Plan plan = MakePlan(c.displays, c.nativeDetail);
    // A refused input must leave nothing behind, so the whole plan is compared with a default one
    // and not just its size.
    if (c.width == 0) {
        EXPECT_EQ(plan, Plan{});
        return;
    }
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    EXPECT_EQ(plan.width % 2, 0u);
    EXPECT_EQ(plan.height % 2, 0u);
    const uint32_t maxWidth = c.nativeDetail ? kNativeMaxWidth : kBalancedMaxWidth;
    const uint32_t maxHeight = c.nativeDetail ? kNativeMaxHeight : kBalancedMaxHeight;
    EXPECT_LE(plan.width, maxWidth);
    EXPECT_LE(plan.height, maxHeight);
    // Widened before multiplying, so the product cannot wrap in 32 bits and slip under the limit.
    EXPECT_LE(uint64_t{plan.width} * plan.height, kMaxCanvasPixels);

    // The union is worked out again from the input. It starts from the first display and not from
    // zero, because a display left of or above the main one has negative coordinates.
    double minX = c.displays[0].bounds.x, minY = c.displays[0].bounds.y;
    double maxX = c.displays[0].bounds.MaxX(), maxY = c.displays[0].bounds.MaxY();
    for (const Display& d : c.displays) {
        minX = std::min(minX, d.bounds.x);
        minY = std::min(minY, d.bounds.y);
        maxX = std::max(maxX, d.bounds.MaxX());
        maxY = std::max(maxY, d.bounds.MaxY());
    }
    EXPECT_EQ(plan.bounds, (Rect{minX, minY, maxX - minX, maxY - minY}));

    ASSERT_EQ(plan.placements.size(), c.displays.size());
    for (std::size_t i = 0; i < c.displays.size(); ++i) {
        const Placement& p = plan.placements[i];
        EXPECT_EQ(p.display, c.displays[i].id);
        EXPECT_EQ(p.bounds, c.displays[i].bounds);
        // Edges are rounded and sizes taken as their difference, so neighbours share an edge. In
        // MixedScaleSideBySide the border at 1440 * 2560 / 3360 = 1097.1 becomes 1097; the second
        // display starts there and is 2560 - 1097 = 1463 wide.
        if (i < c.placements.size()) {
            const PlacementRect& want = c.placements[i];
            EXPECT_EQ(p, (Placement{c.displays[i].id, c.displays[i].bounds, want.x, want.y, want.width, want.height}));
        }
        // Holds for every display, including those without a listed placement: rounding must not
        // push one past the canvas, since composing refuses such a plan.
        EXPECT_LE(p.x + p.width, plan.width);
        EXPECT_LE(p.y + p.height, plan.height);
    }
}

// The case name becomes part of the test name, so names must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MakePlanTest, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

TEST(ActiveDisplaysTest, MainFirstThenByIdWithoutMirrorsOrEmptyDisplays) {
    const DisplayEntry entries[] = {
        {9, 0, {3000, 0, 1280, 1024}, std::nullopt},
        {5, 0, {0, 0, 1440, 900}, 2880},
        {7, 5, {0, 0, 1440, 900}, 2880},  // mirrors the main display
        {3, 0, {-1920, 0, 1920, 1080}, 1920},
        {4, 0, {0, 900, 0, 768}, 1024},      // no width
        {8, 8, {1440, 0, 1600, 900}, 3200},  // names itself: not a mirror
    };
    // The scale is pixel width over point width: 2880 / 1440 = 2.0 for the main display, and 1.0
    // where the pixel width is unknown. The main display comes first although its id is not the
    // lowest; the rest follow as 3, 8, 9.
    const std::vector<Display> expected = {
        {5, {0, 0, 1440, 900}, 2.0},
        {3, {-1920, 0, 1920, 1080}, 1.0},
        {8, {1440, 0, 1600, 900}, 2.0},
        {9, {3000, 0, 1280, 1024}, 1.0},
    };
    EXPECT_EQ(ActiveDisplays(entries, 5), expected);
}

TEST(ActiveDisplaysTest, MirroredDisplayIsNotCaptured) {
    const DisplayEntry entries[] = {
        {1, 0, {0, 0, 1920, 1080}, 1920},
        {2, 1, {0, 0, 1920, 1080}, 1920},
    };
    // Even a request for all displays gives a single placement, because the mirror was dropped
    // before planning and would otherwise cover the same area twice.
    const Replan replan = PlanSelection(ActiveDisplays(entries, 1), {}, true, kSelectAll, false);
    ASSERT_EQ(replan.plan.placements.size(), 1u);
    EXPECT_EQ(replan.plan.placements[0].display, 1u);
}

TEST(ActiveDisplaysTest, ImplausibleCountListsNothing) {
    EXPECT_TRUE(ActiveDisplays({}, 1).empty());
    // One entry too many empties the list; it is not cut to the limit. The full list below repeats
    // a single id and still keeps its size, so duplicates are not removed.
    const std::vector<DisplayEntry> tooMany(kMaxActiveDisplays + 1, DisplayEntry{1, 0, {0, 0, 100, 100}, 100});
    EXPECT_TRUE(ActiveDisplays(tooMany, 1).empty());
    const std::vector<DisplayEntry> most(kMaxActiveDisplays, DisplayEntry{1, 0, {0, 0, 100, 100}, 100});
    EXPECT_EQ(ActiveDisplays(most, 1).size(), kMaxActiveDisplays);
}

const Display kMain{10, {0, 0, 1440, 900}, 2.0};
const Display kLeft{20, {-1920, 0, 1920, 1080}, 1.0};

// With a new request, the requested index picks from the list. Without one it is ignored and the
// current selection is followed by display id, since positions can change between polls.
struct SelectionCase {
    std::string name;
    std::vector<Display> displays;
    Selection current;
    bool newRequest;
    int32_t requested;
    Selection expected;
};

// AllStaysAll passes a requested index of 1 that must have no effect. In
// FollowsDisplayToNewPosition the display with id 10 moves from index 0 to 1 and the selection
// goes with it. An empty list reports that there is no display, even where a missing display would
// also fit.
const SelectionCase kSelectionCases[] = {
    {"RequestAll", {kMain, kLeft}, {}, true, kSelectAll, {kSelectAll, 0, kReasonPlanned}},
    {"RequestAllWithoutDisplays", {}, {}, true, kSelectAll, {kSelectNone, 0, kReasonNoDisplay}},
    {"RequestSecond", {kMain, kLeft}, {}, true, 1, {1, kLeft.id, kReasonPlanned}},
    {"RequestReplacesFollowedDisplay", {kMain, kLeft}, {1, kLeft.id, 0}, true, 0, {0, kMain.id, kReasonPlanned}},
    {"RequestBeyondList", {kMain, kLeft}, {}, true, 2, {kSelectNone, 0, kReasonDisplayMissing}},
    {"RequestNone", {kMain, kLeft}, {}, true, kSelectNone, {kSelectNone, 0, kReasonDisplayMissing}},
    {"RequestFirstWithoutDisplays", {}, {}, true, 0, {kSelectNone, 0, kReasonNoDisplay}},
    {"RequestNoneWithoutDisplays", {}, {}, true, kSelectNone, {kSelectNone, 0, kReasonNoDisplay}},
    {"AllStaysAll", {kLeft}, {kSelectAll, 0, 0}, false, 1, {kSelectAll, 0, kReasonPlanned}},
    {"AllWithoutDisplays", {}, {kSelectAll, 0, 0}, false, 0, {kSelectNone, 0, kReasonNoDisplay}},
    {"FollowsDisplayToNewPosition", {kLeft, kMain}, {0, kMain.id, 0}, false, 0, {1, kMain.id, kReasonPlanned}},
    {"FollowedDisplayGone", {kMain}, {1, kLeft.id, 0}, false, 1, {kSelectNone, 0, kReasonDisplayMissing}},
    {"FollowedDisplayGoneNoDisplays", {}, {0, kMain.id, 0}, false, 0, {kSelectNone, 0, kReasonNoDisplay}},
    {"LostStaysLost", {kMain, kLeft}, {kSelectNone, 0, 1}, false, 0, {kSelectNone, 0, kReasonDisplayMissing}},
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class ResolveSelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(ResolveSelectionTest, Resolves) {
    const SelectionCase& c = GetParam();
    EXPECT_EQ(ResolveSelection(c.displays, c.current, c.newRequest, c.requested), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveSelectionTest, testing::ValuesIn(kSelectionCases),
                         [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// Drives successive re-plans the way the display source's poll does.
class PollSequence {
public:
    // Leaving out the request means no new request was made. The 0 filled in by value_or is then
    // ignored, not read as a request for the first display.
    Replan Poll(const std::vector<Display>& displays, std::optional<int32_t> request = std::nullopt,
                bool nativeDetail = false) {
        const Replan replan =
            PlanSelection(displays, selection_, request.has_value(), request.value_or(0), nativeDetail);
        // Each result becomes the next poll's current selection. Without this step the tests could
        // not see a lost display stay lost.
        selection_ = replan.selection;
        return replan;
    }

private:
    Selection selection_;
};

TEST(PlanSelectionTest, SelectedDisplayThatDisappearsStaysUnselectedUntilNewRequest) {
    PollSequence poll;
    Replan r = poll.Poll({kMain, kLeft}, 0);
    EXPECT_EQ(r.selection, (Selection{0, kMain.id, kReasonPlanned}));
    EXPECT_EQ(r.plan, MakePlan(std::vector{kMain}, false));

    r = poll.Poll({kMain, kLeft}, 1);
    EXPECT_EQ(r.selection, (Selection{1, kLeft.id, kReasonPlanned}));
    ASSERT_EQ(r.plan.placements.size(), 1u);
    EXPECT_EQ(r.plan.placements[0].display, kLeft.id);

    // The selected display is unplugged. The selection does not fall back to the remaining one,
    // and the plan is empty.
    r = poll.Poll({kMain});
    EXPECT_EQ(r.selection.index, kSelectNone);
    EXPECT_EQ(r.selection.reason, kReasonDisplayMissing);
    EXPECT_EQ(r.plan, Plan{});

    // The display is back under the same id, but the selection no longer holds that id, so only
    // the explicit request further down can pick it again.
    r = poll.Poll({kMain, kLeft});
    EXPECT_EQ(r.selection.index, kSelectNone);
    EXPECT_EQ(r.selection.reason, kReasonDisplayMissing);
    EXPECT_EQ(r.plan, Plan{});

    r = poll.Poll({kMain, kLeft}, 1);
    EXPECT_EQ(r.selection, (Selection{1, kLeft.id, kReasonPlanned}));
}

TEST(PlanSelectionTest, AllDisplaysFollowsTheList) {
    PollSequence poll;
    Replan r = poll.Poll({kMain, kLeft}, kSelectAll);
    EXPECT_EQ(r.selection.index, kSelectAll);
    EXPECT_EQ(r.plan.placements.size(), 2u);
    // Selecting all is not tied to particular ids, so losing one display only rebuilds the plan
    // from what is left.
    r = poll.Poll({kMain});
    EXPECT_EQ(r.selection.index, kSelectAll);
    EXPECT_EQ(r.plan, MakePlan(std::vector{kMain}, false));
}

TEST(PlanSelectionTest, NativeDetailChangesOnlyTheCanvas) {
    PollSequence poll;
    EXPECT_EQ(poll.Poll({kMain}, 0, false).plan.width, 2560u);
    // The detail setting changes without a new request: the selection stays the same while the
    // canvas grows from 2560 to 2880 pixels across.
    const Replan r = poll.Poll({kMain}, std::nullopt, true);
    EXPECT_EQ(r.selection, (Selection{0, kMain.id, kReasonPlanned}));
    EXPECT_EQ(r.plan.width, 2880u);
    EXPECT_EQ(r.plan.height, 1800u);
}

TEST(PlanSelectionTest, UnplannableSelectionSelectsNothing) {
    struct Case {
        std::string name;
        std::vector<Display> displays;
        int32_t request;
        Selection expected;
        std::size_t placements;
    };
    // Its bounds are fine; the NaN scale alone makes it impossible to plan.
    const Display broken{30, {0, 0, 1440, 900}, kNaN};
    const std::vector<Display> seventeen = Row(17, 100);
    // The limit of sixteen applies to the displays being planned, not to those attached, so index
    // 16 of seventeen works. One broken display spoils a plan of all but not a plan of its healthy
    // neighbour. When a single display fails, its id is kept although the index says none. A
    // display that was already missing keeps that reason, even though its plan is empty too.
    const Case cases[] = {
        {"SeventeenDisplaysAll", seventeen, kSelectAll, {kSelectNone, 0, kReasonNoPlan}, 0},
        {"OneOfSeventeen", seventeen, 16, {16, 17, kReasonPlanned}, 1},
        {"BrokenSelected", {kMain, broken}, 1, {kSelectNone, broken.id, kReasonNoPlan}, 0},
        {"BrokenAmongAll", {kMain, broken}, kSelectAll, {kSelectNone, 0, kReasonNoPlan}, 0},
        {"HealthySelectedBesideBroken", {kMain, broken}, 0, {0, kMain.id, kReasonPlanned}, 1},
        {"NoDisplays", {}, 0, {kSelectNone, 0, kReasonNoDisplay}, 0},
        {"MissingKeepsItsReason", {kMain}, 3, {kSelectNone, 0, kReasonDisplayMissing}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Replan r = PlanSelection(c.displays, {}, true, c.request, false);
        EXPECT_EQ(r.selection, c.expected);
        EXPECT_EQ(r.plan.placements.size(), c.placements);
    }
}

TEST(PixelPointTest, MapsGlobalPointsOntoTheCanvas) {
    // Canvas 2560 x 978 over (-1280, 0) .. (1920, 1224): 0.8 pixels per point across, 978 / 1224 down.
    const Plan plan = MakePlan(std::vector<Display>{{1, {0, 0, 1920, 1080}, 1.0}, {2, {-1280, 200, 1280, 1024}, 1.0}},
                               false);
    ASSERT_EQ(plan.width, 2560u);
    ASSERT_EQ(plan.height, 978u);
    // Differs slightly from the 0.8 used across, because the height 1224 * 0.8 = 979.2 was cut to
    // the even 978. Each axis therefore has its own ratio.
    const double down = 978.0 / 1224.0;
    struct Case {
        Point global;
        Point pixel;
    };
    // Subtract the union's origin, then scale: (-640 + 1280) * 0.8 = 512. Results are neither
    // rounded nor clamped, so points outside the union map outside the canvas: (-2000 + 1280) *
    // 0.8 = -576.
    const Case cases[] = {
        {{-1280, 0}, {0, 0}},                      // union origin, a gap corner
        {{0, 0}, {1024, 0}},                       // main display's origin
        {{960, 540}, {1792, 540 * down}},          // middle of the main display
        {{-640, 712}, {512, 712 * down}},          // middle of the secondary display
        {{1920, 1224}, {2560, 978}},               // far corner of the union: one past the last pixel
        {{1, 1}, {1024.8, down}},                  // not rounded
        {{-2000, -10}, {-576, -10 * down}},        // outside, left and above
        {{2500, 1300}, {3024, 1300 * down}},       // outside, right and below
    };
    for (const Case& c : cases) {
        const Point got = PixelPoint(c.global, plan);
        EXPECT_NEAR(got.x, c.pixel.x, 1e-9) << c.global.x << "," << c.global.y;
        EXPECT_NEAR(got.y, c.pixel.y, 1e-9) << c.global.x << "," << c.global.y;
    }
}

TEST(PixelPointTest, EmptyPlanGivesOrigin) {
    EXPECT_EQ(PixelPoint({500, 300}, Plan{}), (Point{0, 0}));
    // Has a canvas size but bounds without height, so looking at the pixel size alone would not
    // prevent a division by zero.
    Plan flat;
    flat.bounds = {0, 0, 1440, 0};
    flat.width = 2880;
    flat.height = 2;
    EXPECT_EQ(PixelPoint({500, 300}, flat), (Point{0, 0}));
    Snapshot snapshot;
    snapshot.bounds = {0, 0, kNaN, 900};
    EXPECT_EQ(PixelPoint({500, 300}, snapshot), (Point{0, 0}));
}

TEST(ContainsTest, OnlyPointsOnPlacementsOfAReadySnapshot) {
    // Two displays of different height leave a gap under the smaller one.
    Snapshot s;
    // Assigns only the plan part of the snapshot; ready keeps its default, which the first
    // Contains check relies on.
    static_cast<Plan&>(s) =
        MakePlan(std::vector<Display>{{1, {0, 0, 1440, 900}, 1.0}, {2, {1440, 0, 1280, 1024}, 1.0}}, false);
    ASSERT_EQ(s.placements.size(), 2u);
    EXPECT_FALSE(Contains({10, 10}, s));

    s.ready = true;
    struct Case {
        Point p;
        bool inside;
    };
    // Points are global, not canvas pixels. The first display covers 0..1440 by 0..900 and the
    // second 1440..2720 by 0..1024. Minimum edges belong to a display and maximum edges do not, so
    // x = 1440 lies on the second one alone.
    const Case cases[] = {
        {{0, 0}, true},        // minimum corner belongs to the display
        {{1439.9, 899.9}, true},
        {{1440, 0}, true},     // first column of the second display
        {{1440, 1023.5}, true},
        {{2719.99, 10}, true},
        {{2720, 10}, false},   // maximum edges are outside
        {{100, 900}, false},   // gap under the first display
        {{100, 950}, false},
        {{-0.01, 10}, false},
        {{10, -0.01}, false},
        {{1500, 1024}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Contains(c.p, s), c.inside) << c.p.x << "," << c.p.y;
    }
}

// The process-wide snapshot is shared by every test in this executable, so each test publishes its own state
// first and only compares generations and revisions relative to what it saw.
class SnapshotTest : public testing::Test {
protected:
    // Two displays side by side cover 0..3840 points across, which is why x = 3000 counts as
    // inside and 3840 as outside below.
    static Plan TwoDisplays() {
        return MakePlan(std::vector<Display>{{1, {0, 0, 1920, 1080}, 1.0}, {2, {1920, 0, 1920, 1080}, 1.0}}, false);
    }
};

TEST_F(SnapshotTest, PublishedSnapshotBecomesReadyOnlyForItsGeneration) {
    const Plan plan = TwoDisplays();
    const uint64_t generation = Publish(plan, {kSelectAll, 0, kReasonPlanned}, 2);
    Snapshot s = Current();
    EXPECT_EQ(static_cast<const Plan&>(s), plan);
    EXPECT_EQ(s.generation, generation);
    EXPECT_EQ(s.selection, kSelectAll);
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.reason, kReasonPlanned);
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(Contains({100, 100}, s));

    // The generation must match exactly. An older one stands for a frame of a replaced plan, and a
    // newer one for a plan not published yet; both calls are ignored.
    MarkReady(generation - 1);
    EXPECT_FALSE(Current().ready);
    MarkReady(generation + 1);
    EXPECT_FALSE(Current().ready);
    MarkReady(generation);
    s = Current();
    EXPECT_TRUE(s.ready);
    EXPECT_TRUE(Contains({100, 100}, s));
    EXPECT_TRUE(Contains({3000, 100}, s));
    EXPECT_FALSE(Contains({3840, 100}, s));
}

TEST_F(SnapshotTest, NothingSelectedNeverBecomesReady) {
    const uint64_t generation = Publish(Plan{}, {kSelectNone, 0, kReasonDisplayMissing}, 1);
    // The generation is the right one, so the refusal comes from the empty plan: with no
    // placements there is nothing a frame could show.
    MarkReady(generation);
    EXPECT_FALSE(Current().ready);
}

TEST_F(SnapshotTest, InvalidateAndSelectMakeTheSnapshotStaleButKeepThePlan) {
    const Plan plan = TwoDisplays();
    struct Case {
        std::string name;
        void (*action)();
    };
    // Lambdas without captures convert to plain function pointers, so the table can hold them
    // directly.
    const Case cases[] = {
        {"Invalidate", [] { Invalidate(); }},
        {"SelectAll", [] { Select(kSelectAll); }},
        {"SelectDisplay", [] { Select(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Published and made ready again for each case, because the previous action left the
        // snapshot stale.
        const uint64_t generation = Publish(plan, {kSelectAll, 0, kReasonPlanned}, 2);
        MarkReady(generation);
        ASSERT_TRUE(Current().ready);
        c.action();
        const Snapshot s = Current();
        EXPECT_FALSE(s.ready);
        EXPECT_GT(s.generation, generation);
        EXPECT_EQ(static_cast<const Plan&>(s), plan);
        // Still the old value even after Select(1): a selection is only a pending request until
        // the next plan is published.
        EXPECT_EQ(s.selection, kSelectAll);
        EXPECT_FALSE(Contains({100, 100}, s));
        // A frame of the old plan arriving late must not revive it.
        MarkReady(generation);
        EXPECT_FALSE(Current().ready);
    }
}

TEST_F(SnapshotTest, GenerationsGrowWithEveryPublishedPlan) {
    const Plan plan = TwoDisplays();
    // Read from the shared snapshot, since earlier tests in the process have already moved the
    // counter.
    uint64_t previous = Current().generation;
    for (int i = 0; i < 5; ++i) {
        const uint64_t generation = Publish(plan, {kSelectAll, 0, kReasonPlanned}, 2);
        EXPECT_GT(generation, previous);
        EXPECT_EQ(Current().generation, generation);
        previous = generation;
        // Invalidating also takes a new generation, so the number after it must exceed the one
        // Publish returned, and the next Publish must exceed that in turn.
        Invalidate();
        EXPECT_GT(Current().generation, previous);
        previous = Current().generation;
    }
}

TEST_F(SnapshotTest, SelectRecordsOnlyAcceptedRequests) {
    Publish(TwoDisplays(), {kSelectAll, 0, kReasonPlanned}, 2);
    struct Case {
        int index;
        bool accepted;
    };
    // Accepted are the value for all displays and the indexes 0 to 254. The number of attached
    // displays plays no part here: 254 is recorded although only two are published, and resolving
    // it is left to the next plan.
    const Case cases[] = {{kSelectAll, true}, {0, true}, {254, true}, {255, false}, {kSelectNone, false},
                          {-100, false},      {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const SelectionRequest before = PendingRequest();
        const uint64_t generation = Current().generation;
        Select(c.index);
        const SelectionRequest after = PendingRequest();
        if (c.accepted) {
            EXPECT_EQ(after.requested, c.index);
            EXPECT_EQ(after.revision, before.revision + 1);
            EXPECT_GT(Current().generation, generation);
        } else {
            // A rejected index must leave no trace at all: a higher revision would look like a new
            // request, and a higher generation would make a good snapshot stale.
            EXPECT_EQ(after.requested, before.requested);
            EXPECT_EQ(after.revision, before.revision);
            EXPECT_EQ(Current().generation, generation);
        }
    }
}

TEST_F(SnapshotTest, CaptureStartRequestsTheMainDisplayWithoutStalingTheSnapshot) {
    // Makes the pending request something other than 0, so the check below cannot pass on a
    // leftover value.
    Select(kSelectAll);
    const SelectionRequest before = PendingRequest();
    const uint64_t generation = Current().generation;
    RequestMainDisplay();
    const SelectionRequest after = PendingRequest();
    EXPECT_EQ(after.requested, 0);
    EXPECT_EQ(after.revision, before.revision + 1);
    // Unlike Select, this leaves the generation alone, so a snapshot that is ready stays usable.
    EXPECT_EQ(Current().generation, generation);
}

TEST_F(SnapshotTest, PackedStatus) {
    struct Case {
        std::string name;
        Selection selection;
        uint32_t count;
        uint32_t expected;
    };
    // The low byte holds 0 for none, 1 for all and otherwise the index plus 2, so index 2 reads as
    // 4. The next byte is the reason, and the count sits above it, capped at 255: 300 becomes
    // 0xFF. Selection and count alone decide the value, as the published plan is empty each time.
    const Case cases[] = {
        {"AllOfTwo", {kSelectAll, 0, kReasonPlanned}, 2, 0x00020001},
        {"SelectedDisplayGone", {kSelectNone, 0, kReasonDisplayMissing}, 1, 0x00010100},
        {"ThirdDisplay", {2, 7, kReasonPlanned}, 3, 0x00030004},
        {"NoDisplay", {kSelectNone, 0, kReasonNoDisplay}, 0, 0x00000300},
        {"CountCapped", {5, 7, kReasonPlanned}, 300, 0x00FF0007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(Plan{}, c.selection, c.count);
        EXPECT_EQ(PackedStatus(), c.expected);
    }
}

// Solid BGRA picture with padded rows.
struct Picture {
    // Padding bytes stay 0xEE while visible bytes count up from the given value, 16 per row. The 4
    // x 4 picture starting at 0x10 uses 0x10 to 0x4F and the 3 x 2 one at 0x80 stays within 0x80
    // to 0x9B, so a misplaced byte shows which picture and position it came from.
    Picture(uint32_t w, uint32_t h, uint8_t value, std::size_t padding)
        : width(w), height(h), bytesPerRow(w * 4 + padding), bytes(bytesPerRow * h, 0xEE) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w * 4; ++x) {
                bytes[y * bytesPerRow + x] = static_cast<uint8_t>(value + y * 16 + x);
            }
        }
    }
    // Points into this picture's own bytes, so the picture must outlive the view.
    BgraView View() const { return {bytes.data(), width, height, bytesPerRow}; }

    uint32_t width;
    uint32_t height;
    // Must stay declared before bytes: members are initialised in declaration order, and the size
    // of bytes is computed from it.
    std::size_t bytesPerRow;
    std::vector<uint8_t> bytes;
};

// The first placement fills the left half. The second is 3 x 2 at (4, 1), leaving the last column
// and the right half's top and bottom rows uncovered, so the background can be checked as well.
Plan SmallPlan() {
    Plan plan;
    plan.width = 8;
    plan.height = 4;
    plan.placements = {{1, {}, 0, 0, 4, 4}, {2, {}, 4, 1, 3, 2}};
    return plan;
}

TEST(ComposeTest, CopiesEachPlacementOntoBlack) {
    const Plan plan = SmallPlan();
    const Picture a(4, 4, 0x10, 0);
    const Picture b(3, 2, 0x80, 12);
    // Views pair with placements by position, so their order has to follow the plan's.
    const BgraView views[] = {a.View(), b.View()};
    const auto canvas = Compose(plan, views);
    ASSERT_TRUE(canvas.has_value());
    ASSERT_EQ(canvas->width, 8u);
    ASSERT_EQ(canvas->height, 4u);
    // The canvas has no row padding: 8 * 4 bytes a row over 4 rows, even though the second picture
    // has 12 spare bytes per row.
    ASSERT_EQ(canvas->pixels.size(), 8u * 4 * 4);

    // Covered pixels are copied with their alpha, skipping source padding by way of bytesPerRow.
    // Everything else is opaque black: zero colour and alpha 0xFF.
    auto expectedByte = [&](uint32_t x, uint32_t y, uint32_t channel) -> uint8_t {
        if (x < 4) {
            return a.bytes[y * a.bytesPerRow + x * 4 + channel];
        }
        if (x < 7 && y >= 1 && y < 3) {
            return b.bytes[(y - 1) * b.bytesPerRow + (x - 4) * 4 + channel];
        }
        return channel == 3 ? 0xFF : 0x00;
    };
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            for (uint32_t channel = 0; channel < 4; ++channel) {
                EXPECT_EQ(canvas->pixels[(y * 8 + x) * 4 + channel], expectedByte(x, y, channel))
                    << x << "," << y << " channel " << channel;
            }
        }
    }
}

TEST(ComposeTest, RefusesMismatches) {
    const Picture a(4, 4, 0x10, 0);
    const Picture b(3, 2, 0x80, 0);
    struct Case {
        std::string name;
        void (*mutate)(Plan&, std::vector<BgraView>&);
    };
    // Each entry changes a matching plan and its views just enough to break one rule. Rows of 15
    // bytes cannot hold 4 pixels, x = 6 plus width 3 passes the canvas width of 8, and y = 3 plus
    // height 2 passes its height of 4.
    const Case cases[] = {
        {"MissingBuffer", [](Plan&, std::vector<BgraView>& v) { v.pop_back(); }},
        {"ExtraBuffer", [](Plan&, std::vector<BgraView>& v) { v.push_back(v[0]); }},
        {"NullPixels", [](Plan&, std::vector<BgraView>& v) { v[1].pixels = nullptr; }},
        {"WrongWidth", [](Plan&, std::vector<BgraView>& v) { v[1].width = 2; }},
        {"WrongHeight", [](Plan&, std::vector<BgraView>& v) { v[0].height = 3; }},
        {"RowsTooShort", [](Plan&, std::vector<BgraView>& v) { v[0].bytesPerRow = 15; }},
        {"PlacementOffRight", [](Plan& p, std::vector<BgraView>&) { p.placements[1].x = 6; }},
        {"PlacementOffBottom", [](Plan& p, std::vector<BgraView>&) { p.placements[1].y = 3; }},
        {"NoCanvas", [](Plan& p, std::vector<BgraView>&) { p.width = 0; }},
        {"CanvasTooWide", [](Plan& p, std::vector<BgraView>&) { p.width = kNativeMaxWidth + 2; }},
        {"CanvasTooTall", [](Plan& p, std::vector<BgraView>&) { p.height = kNativeMaxHeight + 2; }},
        {"CanvasOverPixelBudget",
         [](Plan& p, std::vector<BgraView>&) {
             // Both sides sit exactly at their own limits, so only their product can be the cause
             // of the refusal.
             p.width = kNativeMaxWidth;
             p.height = kNativeMaxHeight;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so one mutation does not carry over into the next.
        Plan plan = SmallPlan();
        std::vector<BgraView> views = {a.View(), b.View()};
        c.mutate(plan, views);
        EXPECT_FALSE(Compose(plan, views).has_value());
    }
}

TEST(PresentationTimeTest, SteadyMicroseconds) {
    // Readings of the same steady clock on either side bracket the value. Division drops the
    // fraction of a microsecond, so the upper bound allows one more in case the function rounds
    // up.
    const int64_t before = platform::SteadyNanoseconds();
    const uint64_t now = PresentationTimeUs();
    const int64_t after = platform::SteadyNanoseconds();
    EXPECT_GE(now, static_cast<uint64_t>(before) / 1000);
    EXPECT_LE(now, static_cast<uint64_t>(after) / 1000 + 1);
}

}  // namespace
}  // namespace vorlyn::macdisplay
