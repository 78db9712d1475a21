// The first start of the built application as an unprivileged user on its own X server: the terms window comes
// up before the dashboard; Return answers "I agree" with start at login on, the dashboard follows and the user's
// autostart entry starts the built executable. Needs root, setpriv, ip and Xvfb; skipped with the reason where
// one is missing.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/login_item.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/netns.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 40s;
constexpr auto kQuitLimit = 15s;

class FirstUseE2eTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1280, 800), 1800, why);
        if (!screen_) GTEST_SKIP() << why;
        if (const auto reason = lab_.Prepare()) GTEST_SKIP() << *reason;
        if (const auto reason = lab_.AddNamespace(Namespace())) GTEST_SKIP() << *reason;
        ASSERT_TRUE(lab_.Ip({"-n", Namespace(), "link", "set", "lo", "up"}));
        ASSERT_TRUE(home_.GiveToAppUser());
    }
    void TearDown() override { lab_.RemoveAll(); }

    static std::string Namespace() { return "vorlyn-first-" + std::to_string(::getpid()); }

    test::NamespaceLab lab_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::AppHome home_{true};
    test::MachineRoot machine_;
};

TEST_F(FirstUseE2eTest, AgreeingOnTheFirstStartWritesTheAutostartEntry) {
    const std::vector<std::string> argv = test::AsAppUser({VORLYN_APP});
    test::ChildProcess app(lab_.Exec(Namespace(), argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end())),
                           home_.Environment(screen_->name(), machine_.path()));
    ASSERT_TRUE(app.Started());

    std::optional<test::WindowPlace> terms;
    for (const auto deadline = Clock::now() + kStartLimit; !terms && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        terms = test::FindTopLevelWindow(screen_->connection(), "Welcome to VorlYn-Remote");
    }
    ASSERT_TRUE(terms.has_value()) << app.Output();
    EXPECT_EQ(app.Output().find("[UI] Dashboard up"), std::string::npos) << "the terms come before the dashboard";

    // Focus the window, then Return presses its default button, "I agree".
    test::Click(screen_->connection(), terms->x + terms->width / 2, terms->y + 10);
    ASSERT_TRUE(test::PressKey(screen_->connection(), test::Key::kReturn));
    ASSERT_TRUE(app.WaitForOutput("[UI] Dashboard up (build 558).", kStartLimit)) << app.Output();

    const std::filesystem::path entry = home_.path() / "config" / "autostart" / "vorlyn-remote.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry)) << app.Output();
    EXPECT_EQ(platform::ExecutableOfLoginItem(test::ReadFile(entry)), std::filesystem::path(VORLYN_APP));
    const std::string preferences = test::ReadFile(home_.path() / "config" / "VorlYN" / "preferences");
    EXPECT_NE(preferences.find("AcceptedTermsVersion=2026-10-08.1"), std::string::npos) << preferences;
    EXPECT_EQ(app.Terminate(kQuitLimit), 0) << app.FinalOutput();
}

}  // namespace
}  // namespace vorlyn
