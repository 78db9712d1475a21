/*
 * Checks display-sleep assertions by their effect: the power platform creates and releases them,
 * and a private X server shows whether its screen saver starts. Tests that need a server start
 * their own first, because the platform is told of it only through DISPLAY, and are skipped when
 * none comes up. The last two tests tell a server without the screen saver extension from an
 * unusable DISPLAY by their separate error codes.
 */
#include <unistd.h>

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
#include <X11/extensions/scrnsaver.h>

#include "platform/power.h"
#include "platform/x11/x11_display_sleep.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unusable_displays.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

// Through the power platform, with the blocker a process with an X display installs.
class X11DisplaySleepTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the blocker is in place before any fixture's
    // platform_ is asked for an assertion.
    static void SetUpTestSuite() { InstallX11DisplaySleep(); }

    // Starts a private X server (DISPLAY points at it) with the given extra arguments; null with skipReason_ set
    // when there is none.
    std::unique_ptr<test::X11TestScreen> StartServer(const std::vector<std::string>& extraArguments = {}) {
        std::vector<std::string> arguments{"-screen", "0", "320x240x24"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        return test::X11TestScreen::Start(arguments, 60, skipReason_);
    }

    // New for each test, since gtest builds a fixture object per test; two tests expect their
    // first identifier to be 1.
    LinuxPowerPlatform platform_;
    std::string skipReason_;
};

// Asks the server for the saver's current state; the value is copied out before XFree gives the
// structure back.
int SaverState(Display* display) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    const int state = info->state;
    XFree(info);
    return state;
}

TEST_F(X11DisplaySleepTest, HeldAssertionKeepsTheIdleSaverFromStarting) {
    const auto server = StartServer();
    if (!server) GTEST_SKIP() << skipReason_;

    const auto id = platform_.CreateDisplaySleepAssertion("test session");
    ASSERT_TRUE(id.has_value()) << "error " << id.error();
    EXPECT_EQ(*id, 1u);

    // A one-second idle timeout: without the assertion the saver would start after a second.
    Display* observer = XOpenDisplay(server->name().c_str());
    ASSERT_NE(observer, nullptr);
    XSetScreenSaver(observer, 1, 0, DefaultBlanking, DefaultExposures);
    // Without the sync the new timeout could sit in Xlib's output buffer during the sleep, and the
    // check after it would prove nothing.
    XSync(observer, False);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(SaverState(observer), ScreenSaverOff);

    ASSERT_TRUE(platform_.ReleaseAssertion(*id));
    int state = SaverState(observer);
    // The saver starts some time after the release, so its state is polled every 50 ms, for at
    // most 200 rounds.
    for (auto waited = 0ms; state != ScreenSaverOn && waited < 10s; waited += 50ms) {
        std::this_thread::sleep_for(50ms);
        state = SaverState(observer);
    }
    EXPECT_EQ(state, ScreenSaverOn) << "the saver never started after the release";
    XCloseDisplay(observer);
}

TEST_F(X11DisplaySleepTest, IdentifiersAreCountedAndReleasedOnce) {
    const auto server = StartServer();
    if (!server) GTEST_SKIP() << skipReason_;

    const auto first = platform_.CreateDisplaySleepAssertion("a");
    const auto second = platform_.CreateDisplaySleepAssertion("b");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(*second, 2u);
    // 3 was never handed out: releasing it fails and leaves 1 and 2 held, as the releases below
    // show.
    EXPECT_FALSE(platform_.ReleaseAssertion(3));
    EXPECT_TRUE(platform_.ReleaseAssertion(*first));
    EXPECT_FALSE(platform_.ReleaseAssertion(*first));
    EXPECT_TRUE(platform_.ReleaseAssertion(*second));
}

TEST_F(X11DisplaySleepTest, ServerWithoutTheScreenSaverExtensionIsAnError) {
    // The server option "-extension" turns the named extension off, so the display opens but the
    // saver cannot be held back.
    const auto server = StartServer({"-extension", "MIT-SCREEN-SAVER"});
    if (!server) GTEST_SKIP() << skipReason_;

    const auto id = platform_.CreateDisplaySleepAssertion("test");
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), kAssertionNoScreenSaverSupport);
}

TEST_F(X11DisplaySleepTest, NoUsableDisplayIsAnError) {
    for (const auto& value : test::UnusableDisplayValues()) {
        SCOPED_TRACE(value.value_or("(unset)"));
        test::ScopedEnv display("DISPLAY", value);
        const auto id = platform_.CreateDisplaySleepAssertion("test");
        ASSERT_FALSE(id.has_value());
        EXPECT_EQ(id.error(), kAssertionNoDisplay);
    }
}

}  // namespace
}  // namespace vorlyn::platform
