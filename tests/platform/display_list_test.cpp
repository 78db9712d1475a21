/*
 * Runs MakeDisplayList over a table of monitor layouts and compares what it marks. A row gives the
 * monitors in, the mirrorOf value expected at the same position, and the id of the main display; 0
 * stands for no mirror, and for no main display when the list is empty.
 */
#include "platform/display_list.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn::platform {
namespace {

struct MirrorCase {
    const char* name;
    std::vector<X11Monitor> monitors;
    std::vector<std::uint32_t> expectedMirrorOf;
    std::uint32_t expectedMain;
};

class MakeDisplayListTest : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MakeDisplayListTest, MarksMirrorsAndPicksTheMain) {
    const MirrorCase& c = GetParam();
    const X11DisplayList list = MakeDisplayList(c.monitors);
    // A size mismatch has to end the test here, as the loop indexes both vectors with the same i.
    ASSERT_EQ(list.monitors.size(), c.expectedMirrorOf.size());
    for (std::size_t i = 0; i < list.monitors.size(); ++i) {
        EXPECT_EQ(list.monitors[i].mirrorOf, c.expectedMirrorOf[i]) << "monitor " << list.monitors[i].id;
    }
    EXPECT_EQ(list.mainDisplay, c.expectedMain);
}

// Besides the id, only x and the primary flag vary, so two monitors built with the same x cover
// the same rectangle and count as mirrors.
constexpr X11Monitor Monitor(std::uint32_t id, std::int32_t x, bool primary = false) {
    return {.id = id, .x = x, .y = 0, .width = 1920, .height = 1080, .primary = primary};
}

// PrimaryIsTheOriginalWhereverListed, traced: 7 and 3 share x 0 and 3 is primary, so 7 gets
// mirrorOf 3 despite coming first, while 5 at x 1920 stands alone, giving {3, 0, 0}.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeDisplayListTest,
    ::testing::Values(MirrorCase{"Empty", {}, {}, 0},
                      MirrorCase{"SideBySideNoPrimary", {Monitor(7, 0), Monitor(3, 1920)}, {0, 0}, 7},
                      MirrorCase{"PrimaryIsMain", {Monitor(7, 0), Monitor(3, 1920, true)}, {0, 0}, 3},
                      MirrorCase{"FirstOfAGroupIsTheOriginal", {Monitor(7, 0), Monitor(3, 0), Monitor(5, 0)},
                                 {0, 7, 7}, 7},
                      MirrorCase{"PrimaryIsTheOriginalWhereverListed",
                                 {Monitor(7, 0), Monitor(3, 0, true), Monitor(5, 1920)}, {3, 0, 0}, 3},
                      MirrorCase{"StaleMirrorMarksAreReplaced",
                                 {X11Monitor{.id = 4, .mirrorOf = 9, .width = 10, .height = 10}}, {0}, 4},
                      MirrorCase{"SameOriginOtherSizeIsNoMirror",
                                 {Monitor(7, 0), X11Monitor{.id = 3, .width = 1280, .height = 1080}}, {0, 0}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn::platform
