/*
 * Checks what the display queries report about a private X server: its monitors, the pointer's
 * place and whether capture is available. A test starts the server through the fixture and changes
 * it over the fixture's own connection, while the queries take no argument and find the server
 * through DISPLAY. The later tests take away one extension at a time, then the display itself, and
 * expect a false or empty answer.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that clash with gtest's names.
#include <X11/Xlib.h>

#include "platform/x11/x11_displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unusable_displays.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

// Holds one test's server. StartServer must have returned true before any other helper is called,
// since they all use screen_ without checking it.
class X11DisplaysTest : public ::testing::Test {
protected:
    // False (with skipReason_ set) when no server could be started.
    bool StartServer(const std::vector<std::string>& extraArguments = {}) {
        std::vector<std::string> arguments = test::X11TestScreen::ScreenArguments(1280, 800);
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        screen_ = test::X11TestScreen::Start(arguments, 160, skipReason_);
        return screen_ != nullptr;
    }

    Display* connection() const { return screen_->connection(); }
    Window root() const { return screen_->root(); }

    // Monitor ids are compared with the atoms of their names, which lets a test look a monitor up
    // by name. With False, XInternAtom makes the atom if the server lacks it. The cast loses
    // nothing: atoms have 32 bits in the protocol, though Xlib keeps them in an unsigned long.
    std::uint32_t Atom(const char* name) const {
        return static_cast<std::uint32_t>(XInternAtom(connection(), name, False));
    }

    void AddMonitor(const char* name, int x, int y, int width, int height, bool primary) {
        screen_->AddMonitor(name, x, y, width, height, primary);
    }

    std::unique_ptr<test::X11TestScreen> screen_;
    std::string skipReason_;
};

// The result points into the list, so it is valid only while the list lives unchanged; null when
// no monitor has the id.
const X11Monitor* FindMonitor(const X11DisplayList& list, std::uint32_t id) {
    const auto found = std::ranges::find(list.monitors, id, &X11Monitor::id);
    return found == list.monitors.end() ? nullptr : &*found;
}

TEST_F(X11DisplaysTest, TheScreenIsOneMainMonitor) {
    if (!StartServer()) GTEST_SKIP() << skipReason_;

    const std::optional<X11DisplayList> list = ListDisplays();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->monitors.size(), 1u);
    const X11Monitor& screen = list->monitors.front();
    // 0 in mirrorOf stands for "mirrors nothing", so no monitor may have it as its id.
    EXPECT_NE(screen.id, 0u);
    EXPECT_EQ(screen.mirrorOf, 0u);
    EXPECT_EQ(screen.x, 0);
    EXPECT_EQ(screen.y, 0);
    EXPECT_EQ(screen.width, 1280u);
    EXPECT_EQ(screen.height, 800u);
    EXPECT_FALSE(screen.primary) << "Xvfb sets no primary output";
    EXPECT_EQ(list->mainDisplay, screen.id) << "without a primary the first monitor is the main display";
}

TEST_F(X11DisplaysTest, PrimaryMonitorIsMainAndEqualGeometryIsAMirror) {
    if (!StartServer()) GTEST_SKIP() << skipReason_;
    // LEFT covers columns 0 to 639 and RIGHT 640 to 1279, while WHOLE repeats the server's own
    // 1280x800. LEFT shares its origin with WHOLE but not its width, so it must not count as a
    // mirror.
    AddMonitor("LEFT", 0, 0, 640, 800, false);
    AddMonitor("RIGHT", 640, 0, 640, 800, true);
    AddMonitor("WHOLE", 0, 0, 1280, 800, false);

    const std::optional<X11DisplayList> list = ListDisplays();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->monitors.size(), 4u);
    EXPECT_EQ(list->mainDisplay, Atom("RIGHT"));

    const X11Monitor* left = FindMonitor(*list, Atom("LEFT"));
    const X11Monitor* right = FindMonitor(*list, Atom("RIGHT"));
    const X11Monitor* whole = FindMonitor(*list, Atom("WHOLE"));
    // The server's own monitor is the one the test did not add.
    const auto own = std::ranges::find_if(list->monitors, [&](const X11Monitor& monitor) {
        return monitor.id != Atom("LEFT") && monitor.id != Atom("RIGHT") && monitor.id != Atom("WHOLE");
    });
    // Has to come before the dereferences below: a lookup that failed gives null, or the end
    // iterator for own.
    ASSERT_TRUE(left && right && whole && own != list->monitors.end());
    const X11Monitor* screen = &*own;
    ASSERT_EQ((std::pair{screen->width, screen->height}), (std::pair{1280u, 800u}));
    // Whole monitors are compared, so a mirrorOf other than the member's default fails here too.
    // The outer parentheses keep the preprocessor from splitting the braces at their commas.
    EXPECT_EQ(*right, (X11Monitor{.id = right->id, .x = 640, .y = 0, .width = 640, .height = 800, .primary = true}));
    EXPECT_EQ(*left, (X11Monitor{.id = left->id, .x = 0, .y = 0, .width = 640, .height = 800, .primary = false}));
    // WHOLE and the screen share one geometry: exactly one of them mirrors the other.
    const bool wholeMirrorsScreen = whole->mirrorOf == screen->id && screen->mirrorOf == 0;
    // Each flag also demands that the other monitor mirrors nothing. Two monitors naming each
    // other make both flags false, as do two that name none, and the check fails.
    const bool screenMirrorsWhole = screen->mirrorOf == whole->id && whole->mirrorOf == 0;
    EXPECT_TRUE(wholeMirrorsScreen != screenMirrorsWhole)
        << "whole.mirrorOf=" << whole->mirrorOf << " screen.mirrorOf=" << screen->mirrorOf;
}

TEST_F(X11DisplaysTest, PointerLocationFollowsAWarp) {
    if (!StartServer()) GTEST_SKIP() << skipReason_;
    // A point inside, then the two extreme corners: on a 1280x800 screen the last pixel is
    // 1279,799.
    const std::pair<int, int> targets[] = {{321, 123}, {0, 0}, {1279, 799}};
    for (const auto& [x, y] : targets) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        // No source window means the warp happens wherever the pointer is; with the root as
        // destination, x and y are screen coordinates.
        XWarpPointer(connection(), 0, root(), 0, 0, 0, 0, x, y);
        // The server must have moved the pointer before PointerLocation asks, as that call does
        // not go through this connection.
        XSync(connection(), False);
        const auto location = PointerLocation();
        ASSERT_TRUE(location.has_value());
        EXPECT_EQ(*location, (std::pair<double, double>{x, y}));
    }
}

// The counterpart of the tests below: the same server with nothing turned off, so a false answer
// there comes from the missing extension.
TEST_F(X11DisplaysTest, CaptureIsAvailableWithEveryExtension) {
    if (!StartServer()) GTEST_SKIP() << skipReason_;
    EXPECT_TRUE(ScreenCaptureAvailable());
}

class X11MissingExtensionTest : public X11DisplaysTest, public ::testing::WithParamInterface<const char*> {};

// Runs once per extension with only that one turned off, so lacking a single one must be enough to
// rule capture out.
TEST_P(X11MissingExtensionTest, CaptureIsUnavailable) {
    if (!StartServer({"-extension", GetParam()})) GTEST_SKIP() << skipReason_;
    EXPECT_FALSE(ScreenCaptureAvailable());
}

INSTANTIATE_TEST_SUITE_P(Extensions, X11MissingExtensionTest,
                         ::testing::Values("RANDR", "MIT-SHM", "DAMAGE"),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so "MIT-SHM" becomes "MIT_SHM".
                             std::string name = info.param;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

// Uses no fixture, as no server is wanted. Each pass sets DISPLAY to one unusable value, or unsets
// it, and all three queries must report failure by their return value.
TEST(X11DisplaysWithoutServerTest, NothingIsReportedWithoutAUsableDisplay) {
    for (const auto& value : test::UnusableDisplayValues()) {
        SCOPED_TRACE(value.value_or("(unset)"));
        test::ScopedEnv display("DISPLAY", value);
        EXPECT_FALSE(ScreenCaptureAvailable());
        EXPECT_FALSE(ListDisplays().has_value());
        EXPECT_FALSE(PointerLocation().has_value());
    }
}

}  // namespace
}  // namespace vorlyn::platform
