#include "platform/systemd/sleep_inhibitor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fake_system_bus.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

constexpr std::chrono::seconds kLimit(10);

TEST(SleepInhibitorTest, LockIsHeldUntilTheDescriptorCloses) {
    std::string whyNot;
    const auto bus = test::FakeSystemBus::Start(VORLYN_FAKE_SYSTEM_BUS, {}, whyNot);
    if (!bus) GTEST_SKIP() << whyNot;

    std::optional<UniqueFd> lock(InhibitSleep("background access is on"));
    ASSERT_GE(lock->get(), 0);
    EXPECT_TRUE(bus->WaitForLogLine(
        "inhibit taken what=sleep:idle who=VorlYn-Remote why=background access is on mode=block", kLimit));
    // The caller holds its own open copy of the lock's pipe, not the reply's, which is gone by now.
    struct stat lockFile {};
    ASSERT_EQ(::fstat(lock->get(), &lockFile), 0);
    EXPECT_TRUE(S_ISFIFO(lockFile.st_mode));
    EXPECT_EQ(::fcntl(lock->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    lock.reset();
    EXPECT_TRUE(bus->WaitForLogLine("inhibit released why=background access is on", kLimit));
}

TEST(SleepInhibitorTest, NoLockWithoutABus) {
    const test::TempDir dir;
    const test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
    EXPECT_EQ(InhibitSleep("x").get(), -1);
}

}  // namespace
}  // namespace vorlyn::platform
