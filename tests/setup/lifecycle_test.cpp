#include "setup/lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vorlyn::lifecycle {
namespace {

using namespace std::chrono_literals;

// The lock is per open file: a second election over the same file loses while the first holds it,
// also within one process; another file elects its own copy.
TEST(BecomePrimaryTest, OneCopyPerLockFile) {
    test::TempDir dir;
    EXPECT_TRUE(BecomePrimaryAt(dir.path() / "app-instance.lock", 558));
    EXPECT_FALSE(BecomePrimaryAt(dir.path() / "app-instance.lock", 558));
    EXPECT_TRUE(BecomePrimaryAt(dir.path() / "other.lock", 558));
}

TEST(BecomePrimaryTest, ALinkInPlaceOfTheLockIsNotFollowed) {
    test::TempDir dir;
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "app-instance.lock");
    BecomePrimaryAt(dir.path() / "app-instance.lock", 558);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
}

// A clean-up that hangs is ended by the watchdog with the exit code the lease left, not with 0.
TEST(BeginTerminationDeathTest, WatchdogEndsAHungCleanupWithTheLeasesExitCode) {
    EXPECT_EXIT(
        {
            BeginTermination([] { return 75; }, 200ms);
            BeginTermination([] { return 3; }, 10ms);  // later calls do nothing
            std::this_thread::sleep_for(30s);
        },
        testing::ExitedWithCode(75), "Quit cleanup exceeded 8 seconds; exiting.");
}

TEST(BeginTerminationDeathTest, TerminatingOnceBegun) {
    EXPECT_EXIT(
        {
            if (Terminating()) std::_Exit(1);
            BeginTermination([] { return 0; }, 50ms);
            if (!Terminating()) std::_Exit(1);
            std::this_thread::sleep_for(30s);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlyn::lifecycle
