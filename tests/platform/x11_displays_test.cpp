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
#include <X11/extensions/Xrandr.h>

#include "platform/x11_displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

using test::FindOnPath;
using test::Xvfb;

// A server for one test: this suite's screen and display numbers, plus the test's extra arguments.
std::optional<Xvfb> StartXvfb(const std::string& binary, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments{"-screen", "0", "1280x800x24", "+extension", "RANDR"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    return Xvfb::Start(binary, arguments, 160);
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Each test gets its own server, with DISPLAY pointing at it, and a connection of its own to arrange the screen.
class X11DisplaysTest : public ::testing::Test {
protected:
    // False (with skipReason_ set) when no server could be started.
    bool StartServer(const std::vector<std::string>& extraArguments = {}) {
        const std::optional<std::string> binary = FindOnPath("Xvfb");
        if (!binary) {
            skipReason_ = "Xvfb is not on PATH";
            return false;
        }
        std::optional<Xvfb> started = StartXvfb(*binary, extraArguments);
        if (!started) {
            skipReason_ = "Xvfb did not start on any free display number";
            return false;
        }
        server_.emplace(std::move(*started));
        displayName_.emplace("DISPLAY", server_->name());
        connection_.reset(XOpenDisplay(server_->name().c_str()));
        return connection_ != nullptr;
    }

    Display* connection() const { return connection_.get(); }
    Window root() const { return DefaultRootWindow(connection_.get()); }

    std::uint32_t Atom(const char* name) const {
        return static_cast<std::uint32_t>(XInternAtom(connection(), name, False));
    }

    // Adds a RandR monitor without outputs; the server has processed it on return.
    void AddMonitor(const char* name, int x, int y, int width, int height, bool primary) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(connection(), 0);
        ASSERT_NE(monitor, nullptr);
        monitor->name = XInternAtom(connection(), name, False);
        monitor->primary = primary;
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(connection(), root(), monitor);
        XFree(monitor);
        XSync(connection(), False);
    }

    std::optional<Xvfb> server_;
    std::optional<test::ScopedEnv> displayName_;
    std::unique_ptr<Display, DisplayCloser> connection_;
    std::string skipReason_;
};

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
    ASSERT_TRUE(left && right && whole && own != list->monitors.end());
    const X11Monitor* screen = &*own;
    ASSERT_EQ((std::pair{screen->width, screen->height}), (std::pair{1280u, 800u}));
    EXPECT_EQ(*right, (X11Monitor{.id = right->id, .x = 640, .y = 0, .width = 640, .height = 800, .primary = true}));
    EXPECT_EQ(*left, (X11Monitor{.id = left->id, .x = 0, .y = 0, .width = 640, .height = 800, .primary = false}));
    // WHOLE and the screen share one geometry: exactly one of them mirrors the other.
    const bool wholeMirrorsScreen = whole->mirrorOf == screen->id && screen->mirrorOf == 0;
    const bool screenMirrorsWhole = screen->mirrorOf == whole->id && whole->mirrorOf == 0;
    EXPECT_TRUE(wholeMirrorsScreen != screenMirrorsWhole)
        << "whole.mirrorOf=" << whole->mirrorOf << " screen.mirrorOf=" << screen->mirrorOf;
}

TEST_F(X11DisplaysTest, PointerLocationFollowsAWarp) {
    if (!StartServer()) GTEST_SKIP() << skipReason_;
    const std::pair<int, int> targets[] = {{321, 123}, {0, 0}, {1279, 799}};
    for (const auto& [x, y] : targets) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        XWarpPointer(connection(), 0, root(), 0, 0, 0, 0, x, y);
        XSync(connection(), False);
        const auto location = PointerLocation();
        ASSERT_TRUE(location.has_value());
        EXPECT_EQ(*location, (std::pair<double, double>{x, y}));
    }
}

TEST_F(X11DisplaysTest, CaptureIsAvailableWithEveryExtension) {
    if (!StartServer()) GTEST_SKIP() << skipReason_;
    EXPECT_TRUE(ScreenCaptureAvailable());
}

class X11MissingExtensionTest : public X11DisplaysTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(X11MissingExtensionTest, CaptureIsUnavailable) {
    if (!StartServer({"-extension", GetParam()})) GTEST_SKIP() << skipReason_;
    EXPECT_FALSE(ScreenCaptureAvailable());
}

INSTANTIATE_TEST_SUITE_P(Extensions, X11MissingExtensionTest,
                         ::testing::Values("RANDR", "MIT-SHM", "DAMAGE"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

TEST(X11DisplaysWithoutServerTest, NothingIsReportedWithoutAUsableDisplay) {
    const std::optional<std::string> cases[] = {
        std::nullopt,
        "",
        std::string(300, ':'),
        ":9999",
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        test::ScopedEnv display("DISPLAY", value);
        EXPECT_FALSE(ScreenCaptureAvailable());
        EXPECT_FALSE(ListDisplays().has_value());
        EXPECT_FALSE(PointerLocation().has_value());
    }
}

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
    ASSERT_EQ(list.monitors.size(), c.expectedMirrorOf.size());
    for (std::size_t i = 0; i < list.monitors.size(); ++i) {
        EXPECT_EQ(list.monitors[i].mirrorOf, c.expectedMirrorOf[i]) << "monitor " << list.monitors[i].id;
    }
    EXPECT_EQ(list.mainDisplay, c.expectedMain);
}

constexpr X11Monitor Monitor(std::uint32_t id, std::int32_t x, bool primary = false) {
    return {.id = id, .x = x, .y = 0, .width = 1920, .height = 1080, .primary = primary};
}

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
