// Displays set up and closed on many threads at once. libXext shares one record list per extension between all
// displays of the process; without the extension lock, a display closing on one thread frees records that another
// thread's extension set-up is reading (AddressSanitizer reports the use after free).

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/x11_cursor_source.h"
#include "platform/x11/xtest_input_injector.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

TEST(X11ExtensionLockTest, DisplaysSetUpAndClosedOnManyThreadsAtOnce) {
    std::string skipReason;
    const auto screen = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(320, 240), 170, skipReason);
    if (!screen) GTEST_SKIP() << skipReason;
    const std::string name = screen->name();

    std::atomic<int> injectors{0};
    std::atomic<int> cursors{0};
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            while (std::chrono::steady_clock::now() < until) {
                if (i % 2 == 0) {
                    // XInput and XGE records on a new display, then gone again.
                    if (OpenXTestInputInjector(name)->Trusted()) injectors.fetch_add(1);
                } else if (auto source = X11CursorSource::Open(name)) {
                    // XFixes records, and an XFixes event read through them.
                    source->TakeChanged();
                    cursors.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(injectors.load(), 0);
    EXPECT_GT(cursors.load(), 0);
}

}  // namespace
}  // namespace vorlyn::platform
