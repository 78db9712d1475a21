#include "platform/systemd/console_user.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_system_bus.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

struct ConsoleCase {
    const char* label;
    std::vector<std::string> options;
    uid_t expected;
};

TEST(ConsoleUserTest, OnlyTheActiveUserSessionOnSeat0Counts) {
    const ConsoleCase cases[] = {
        {"user session", {"--console-uid", "1234", "--console-class", "user"}, 1234},
        {"greeter", {"--console-uid", "1234", "--console-class", "greeter"}, 0},
        {"other class", {"--console-uid", "1234", "--console-class", "background"}, 0},
        {"no active session", {"--console-uid", "1234", "--no-session"}, 0},
        {"no seat", {"--console-uid", "1234", "--no-seat"}, 0},
    };
    for (const ConsoleCase& c : cases) {
        std::string whyNot;
        const auto bus = test::FakeSystemBus::Start(VORLYN_FAKE_SYSTEM_BUS, c.options, whyNot);
        if (!bus) GTEST_SKIP() << whyNot;
        EXPECT_EQ(ConsoleUser(), c.expected) << c.label;
    }
}

TEST(ConsoleUserTest, NobodyWithoutABus) {
    const test::TempDir dir;
    const test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
    EXPECT_EQ(ConsoleUser(), 0u);
}

}  // namespace
}  // namespace vorlyn::platform
