#include "managed/managed_host_secret.h"

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/managed/managed_host_fixture.h"

namespace vorlyn::managedhost {
namespace {

using namespace std::chrono_literals;
using testing::ClosedPipe;
using testing::StdinFrom;

TEST(ManagedHostSecret, PipedTextIsBoundedAndLosesOneTrailingLineFeed) {
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        std::string text;
    };
    const std::string code(64, 'c');
    const Case cases[] = {
        {"the limit and a line feed", code + "\n", true, code},
        {"the limit", code, true, code},
        {"one byte over", code + "c", false, ""},
        {"one byte and a line feed over", code + "c\n", false, ""},
        {"several reads over", std::string(1000, 'c'), false, ""},
        {"only one line feed goes", "ab\n\n", true, "ab\n"},
        {"empty", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClosedPipe pipe(c.input);
        const StdinFrom redirect(pipe.fd);
        std::string text = "left over";
        EXPECT_EQ(ReadSecret(text, 64), c.ok);
        EXPECT_EQ(text, c.text);
    }
}

TEST(ManagedHostSecret, SettingsLongerThanOneReadArriveWhole) {
    const std::string settings(8192, '{');
    const ClosedPipe pipe(settings + "\n");
    const StdinFrom redirect(pipe.fd);
    std::string text;
    EXPECT_TRUE(ReadSecret(text, 8192));
    EXPECT_EQ(text, settings);
}

TEST(ManagedHostSecret, ATerminalIsRefused) {
    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::write(controller, "code\n", 5), 5);
    std::string text;
    {
        const StdinFrom redirect(terminal);
        EXPECT_FALSE(ReadSecret(text, 64));
    }
    EXPECT_EQ(text, "");
    ::close(terminal);
    ::close(controller);
}

TEST(ManagedHostSecret, AWriterThatNeverClosesRunsIntoTheDeadline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "partial", 7), 7);
    std::string text;
    {
        const StdinFrom redirect(fds[0]);
        EXPECT_FALSE(ReadSecret(text, 64, 300ms));
    }
    EXPECT_EQ(text, "");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace vorlyn::managedhost
