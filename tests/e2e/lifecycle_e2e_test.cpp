// The single-instance rule with the built executable on a private X server: later starts of the same build
// hand themselves over to the running copy (activation, and the application's URL), and a newer build
// retires the running copy, which then quits in order. Needs root (to run the application as another user).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app_process.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kStartLimit = 30s;
constexpr auto kQuitLimit = 15s;
constexpr const char* kDashboardUp = "[UI] Dashboard up (build 558).";

class LifecycleE2eTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        if (const auto why = lab_.Prepare()) GTEST_SKIP() << *why;
        if (const auto why = lab_.AddNamespace(Namespace())) GTEST_SKIP() << *why;
        ASSERT_TRUE(lab_.Ip({"-n", Namespace(), "link", "set", "lo", "up"}));
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1024, 768), 558, why);
        if (!screen_) GTEST_SKIP() << why;
        std::filesystem::create_directories(home_.path() / "state" / "probe");
        ASSERT_TRUE(home_.GiveToAppUser());
    }
    void TearDown() override { lab_.RemoveAll(); }

    static std::string Namespace() { return "vorlyn-once-" + std::to_string(::getpid()); }

    // The application as the test user in this test's home, inside the namespace.
    std::unique_ptr<ChildProcess> StartApp(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), VORLYN_APP);
        const std::vector<std::string> line = test::AsAppUser(arguments);
        return std::make_unique<ChildProcess>(
            lab_.Exec(Namespace(), line.front(), std::vector<std::string>(line.begin() + 1, line.end())),
            home_.Environment(screen_->name(), machine_.path()));
    }

    // Waits until the home's log holds `text`.
    bool LogSays(const std::string& text) {
        for (const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            if (home_.Log().find(text) != std::string::npos) return true;
        }
        return false;
    }

    test::AppHome home_;
    test::MachineRoot machine_;
    test::NamespaceLab lab_;
    std::unique_ptr<test::X11TestScreen> screen_;
};

TEST_F(LifecycleE2eTest, LaterStartsHandOverToTheRunningCopy) {
    auto first = StartApp();
    ASSERT_TRUE(first->WaitForOutput(kDashboardUp, kStartLimit)) << first->Output();

    auto second = StartApp();
    EXPECT_EQ(second->WaitForExit(kStartLimit), 0) << second->Output();
    EXPECT_EQ(second->FinalOutput().find("[UI] Dashboard up"), std::string::npos) << second->FinalOutput();
    EXPECT_TRUE(LogSays("[LIFECYCLE] Another start asked this copy to come forward.")) << home_.Log();

    auto opener = StartApp({"vorlyn-remote-app://open"});
    EXPECT_EQ(opener->WaitForExit(kStartLimit), 0) << opener->Output();
    EXPECT_TRUE(LogSays("[LIFECYCLE] Opening the dashboard for vorlyn-remote-app://open.")) << home_.Log();
    EXPECT_TRUE(test::FindTopLevelWindow(screen_->connection(), "VorlYn-Remote"));

    EXPECT_EQ(first->Terminate(kQuitLimit), 0) << first->FinalOutput();
}

TEST_F(LifecycleE2eTest, ANewerBuildRetiresTheRunningCopy) {
    auto app = StartApp();
    ASSERT_TRUE(app->WaitForOutput(kDashboardUp, kStartLimit)) << app->Output();

    const test::CommandResult probe = test::RunCommand(
        test::AsAppUser({VORLYN_LIFECYCLE_PROBE, (home_.path() / "state" / "probe").string(), "559"}),
        home_.Environment(screen_->name(), machine_.path()), kStartLimit);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("[LIFECYCLE] Replacing Vorlyn pid=" + std::to_string(app->Pid()) +
                                " build=558 with build=559."),
              std::string::npos)
        << probe.output;
    // Asked with SIGTERM, it quit in order, with the lease's exit code.
    EXPECT_EQ(app->WaitForExit(kQuitLimit), 0) << app->FinalOutput();
    EXPECT_TRUE(LogSays("VorlYn-Remote Application Terminating.")) << home_.Log();
}

}  // namespace
}  // namespace vorlyn
