#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/xvfb.h"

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

// In a process that has made no Xlib call yet: lists the displays on one thread while the first connection opens
// on another, then has the server refuse a request of that connection. 0 when the error was counted, 1 (from
// Xlib's default handler) when it was not, 3 when the display could not be opened.
int ListWhileTheFirstConnectionOpens(const std::string& displayName) {
    std::atomic<int> started{0};
    const auto startTogether = [&started] {
        started.fetch_add(1);
        while (started.load() < 2) {
        }
    };
    std::unique_ptr<X11Connection> connection;
    std::thread lister([&] {
        startTogether();
        (void)ListDisplays();
    });
    std::thread opener([&] {
        startTogether();
        connection = X11Connection::Open(displayName);
    });
    lister.join();
    opener.join();
    if (!connection) return 3;
    XFreePixmap(connection->display(), 1);  // never made by this client
    XSync(connection->display(), False);
    return connection->ErrorCount() == 1 ? 0 : 2;
}

// Xlib's XOpenDisplay puts its default handler, which exits, in place when it finds none: a display opened for
// listing must not replace the handler a connection opening at the same time has just installed.
TEST(X11ConnectionTest, ADisplayListedWhileTheFirstConnectionOpensLeavesItsErrorsCounted) {
    constexpr int kChildren = 10;
    const std::optional<std::string> binary = test::FindOnPath("Xvfb");
    if (!binary) GTEST_SKIP() << "Xvfb is not on PATH";
    // Started without a connection of this process: a handler installed here would be every child's already.
    std::optional<test::Xvfb> server = test::Xvfb::Start(*binary, test::X11TestScreen::ScreenArguments(64, 64), 470);
    if (!server) GTEST_SKIP() << "Xvfb did not start on any free display number";
    const test::ScopedEnv display("DISPLAY", server->name());
    for (int child = 0; child < kChildren; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(ListWhileTheFirstConnectionOpens(server->name()));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "1: Xlib's default handler took the error, 2: the error went uncounted, "
                                             "3: the display could not be opened";
    }
}

}  // namespace
}  // namespace vorlyn::platform
