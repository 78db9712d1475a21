#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/x11/x11_connection.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform {
namespace {

X11Connection* lateConnection = nullptr;

void CloseLateConnection() { delete lateConnection; }

// A capture thread left to finish on its own may close its connection while the process exits, after exit has
// destroyed what was made after the thread's exit handler was registered.
TEST(X11ConnectionTest, AConnectionClosedLateInExitStillFindsTheRegistry) {
    std::string skipReason;
    const auto screen = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(64, 64), 460, skipReason);
    if (!screen) GTEST_SKIP() << skipReason;
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            // Registered before the first connection makes the registry, so it runs after exit destroys statics.
            std::atexit(&CloseLateConnection);
            lateConnection = X11Connection::Open(screen->name()).release();
            std::exit(lateConnection != nullptr ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlyn::platform
