#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlyn::platform {
namespace {

TEST(MainThreadTest, OnlyTheInitialThreadIsMain) {
    // gtest_main runs the tests on the process's initial thread.
    EXPECT_TRUE(IsMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = IsMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

}  // namespace
}  // namespace vorlyn::platform
