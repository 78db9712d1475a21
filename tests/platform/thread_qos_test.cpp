#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/power.h"

namespace vorlyn::platform {
namespace {

int CurrentThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// Runs in a fresh thread so the test's own thread keeps its priority.
TEST(ThreadQosTest, SetsTheCallingThreadsNiceValue) {
    const int mainNice = CurrentThreadNice();
    std::thread([] {
        LinuxPowerPlatform platform;
        // Raising the nice value is always allowed.
        ASSERT_TRUE(platform.SetCurrentThreadQos(QosClass::Utility));
        EXPECT_EQ(CurrentThreadNice(), NiceValueFor(QosClass::Utility));

        // Lowering it needs privilege; a refusal must be reported and leave the value alone.
        const bool accepted = platform.SetCurrentThreadQos(QosClass::UserInteractive);
        EXPECT_EQ(CurrentThreadNice(), accepted ? NiceValueFor(QosClass::UserInteractive)
                                                : NiceValueFor(QosClass::Utility));
    }).join();
    EXPECT_EQ(CurrentThreadNice(), mainNice);
}

}  // namespace
}  // namespace vorlyn::platform
