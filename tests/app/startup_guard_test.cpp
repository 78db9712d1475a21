/*
 * Checks both ways out of RunGuardedStartup: a step that throws ends the process with
 * kStartupFailedExit and a critical log line, and steps that succeed hand control back.
 */
#include "app/startup_guard.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorlyn::app {
namespace {

TEST(RunGuardedStartupDeathTest, AnExceptionHalfWayEndsTheProcessWithAFailureCode) {
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the log's console lines, where the death test reads
            bool later = false;
            RunGuardedStartup([&later] {
                // The child would exit with 0 if the guard returned after this.
                throw std::runtime_error("no display");
                later = true;
            });
            std::_Exit(later ? 1 : 0);
        },
        testing::ExitedWithCode(kStartupFailedExit), "critical.*Exception in applicationDidFinishLaunching.*no display");
}

TEST(RunGuardedStartupTest, StepsThatSucceedReturn) {
    int ran = 0;
    RunGuardedStartup([&ran] { ++ran; });
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace vorlyn::app
