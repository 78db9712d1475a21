// The restart question in the built application: a vorlyn-lan-peer host that offers restart in one network
// namespace, the application as the viewer in the other on its own X server. A user dials the host from the
// dashboard, chooses "Restart remote PC…" from the session menu with the keyboard, and the restart alert comes
// up as a window of its own: Escape answers Cancel and nothing is asked of the host; a restart button sends the
// request. Needs root, setpriv and Xvfb; skipped with the reason where one is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/tab_strip_layout.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_pair.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.213.97.1";
constexpr const char* kViewerAddress = "10.213.97.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kHostScreenWidth = 320;
constexpr int kHostScreenHeight = 240;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// Under a loaded machine a sanitised start of the executable alone can take several seconds.
constexpr auto kStartLimit = 40s;
constexpr auto kAcceptLimit = 40s;
constexpr auto kQuitLimit = 15s;

bool WaitForLog(const test::AppHome& home, const std::string& text, std::chrono::milliseconds limit) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        if (home.Log().find(text) != std::string::npos) return true;
    }
    return false;
}

class RestartAlertTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        std::string why;
        hostScreen_ = test::X11TestScreen::Start(
            test::X11TestScreen::ScreenArguments(kHostScreenWidth, kHostScreenHeight), 740, why);
        if (!hostScreen_) GTEST_SKIP() << why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight), 760,
                                             why);
        if (!screen_) GTEST_SKIP() << why;
        if (const auto reason = namespaces_.Make("ra", kHostAddress, kViewerAddress)) GTEST_SKIP() << *reason;
        ASSERT_TRUE(home_.GiveToAppUser());
    }

    void TearDown() override {
        app_.reset();
        host_.reset();
        namespaces_.Remove();
    }

    std::string Outputs() {
        std::string all;
        if (host_) all += "host:\n" + host_->Output() + "\n";
        if (app_) all += "application:\n" + app_->Output() + "\n";
        return all;
    }

    test::LinkedNamespaces namespaces_;
    std::unique_ptr<test::X11TestScreen> hostScreen_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::Installation hostHome_;
    test::AppHome home_;
    test::MachineRoot machine_;
    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<ChildProcess> app_;
};

TEST_F(RestartAlertTest, RestartFromTheSessionMenuShowsTheAlertWhoseAnswerDecides) {
    std::vector<std::string> hostEnvironment = hostHome_.Environment(kPassword);
    hostEnvironment.push_back("DISPLAY=" + hostScreen_->name());
    host_ = namespaces_.RunInHost(VORLYN_LAN_PEER, {"host", "--seconds", "240", "--offer-restart"}, hostEnvironment);
    ASSERT_TRUE(host_->Started());
    ASSERT_TRUE(host_->WaitForOutput("PEER ready", kStartLimit)) << Outputs();
    const std::string hostOutput = host_->Output();
    const std::size_t idAt = hostOutput.find("PEER id ");
    ASSERT_NE(idAt, std::string::npos) << Outputs();
    const std::string hostId = test::IdDigits(hostOutput.substr(idAt + 8, hostOutput.find('\n', idAt) - idAt - 8));
    ASSERT_EQ(hostId.size(), 9u) << Outputs();

    app_ = test::StartApp(namespaces_, namespaces_.viewerNs(), home_, *screen_, machine_);
    ASSERT_TRUE(app_->Started());
    ASSERT_TRUE(app_->WaitForOutput("[UI] Dashboard up (build ", kStartLimit)) << Outputs();

    // The dashboard window and its controls where the layout puts them for its size.
    _XDisplay* const x11 = screen_->connection();
    const auto dashboard = test::WaitForDashboard(*screen_);
    ASSERT_TRUE(dashboard.has_value()) << dashboard.error() << "\n" << Outputs();
    const test::WindowPlace& window = dashboard->window;
    const ui::DashboardLayout& layout = dashboard->layout;
    const auto click = [&](const ui::Rect& rect) { dashboard->Click(x11, rect); };

    // The user dials the host with its password; the host offers restart once the session is up.
    click(layout.dialFieldFrame);
    ASSERT_TRUE(test::TypeText(x11, hostId));
    click(layout.pinFieldFrame);
    ASSERT_TRUE(test::TypeText(x11, kPassword));
    click(layout.connectButton);
    ASSERT_TRUE(app_->WaitForOutput(" accepted (", kAcceptLimit)) << Outputs();
    ASSERT_TRUE(host_->WaitForOutput("PEER restart-offered", 10s)) << Outputs();
    ASSERT_TRUE(WaitForLog(home_, "[RESTART] The remote PC offers restart and reconnect (v1, Safe Mode available).", 10s))
        << Outputs();
    EXPECT_FALSE(test::DialogBeside(x11, window).has_value()) << "a dialog before the restart was chosen";

    // The session menu's last submenu is "Actions"; from its first item, Up wraps to its last ("Mute Remote
    // Sound") and seven more reach "Restart remote PC…" past Elevation, Privacy Mode, Direct Type, Paste, Quick
    // Link and Task Manager.
    const ui::Rect menuButton = ui::SessionButtonsForLoginButton(window.width, layout.loginButton).menu;
    const auto chooseRestart = [&]() -> std::optional<test::WindowPlace> {
        test::MovePointer(x11, kScreenWidth - 5, kScreenHeight - 5);
        bool popup = false;
        for (const auto deadline = Clock::now() + 15s; !popup && Clock::now() < deadline;) {
            click(menuButton);
            for (const auto clickDeadline = Clock::now() + 2s; !popup && Clock::now() < clickDeadline;
                 std::this_thread::sleep_for(100ms)) {
                popup = test::PopupShown(x11);
            }
        }
        if (!popup) return std::nullopt;
        test::MovePointer(x11, kScreenWidth - 5, kScreenHeight - 5);
        if (!test::PressKey(x11, test::Key::kUp) || !test::PressKey(x11, test::Key::kRight) ||
            !test::PressKey(x11, test::Key::kUp, 8) || !test::PressKey(x11, test::Key::kReturn)) {
            return std::nullopt;
        }
        // The alert is ready for keys once it holds the keyboard focus; a key before that goes to the main window.
        for (const auto deadline = Clock::now() + kAcceptLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            const std::optional<test::WindowPlace> alert = test::DialogBeside(x11, window);
            const std::optional<test::WindowPlace> focused = test::FocusedTopLevel(x11);
            if (alert && focused && focused->x == alert->x && focused->y == alert->y) return alert;
        }
        return std::nullopt;
    };
    const auto alertCloses = [&] {
        for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            if (!test::DialogBeside(x11, window)) return true;
        }
        return false;
    };

    std::optional<test::WindowPlace> alert = chooseRestart();
    ASSERT_TRUE(alert.has_value()) << "no restart alert\n" << Outputs();
    EXPECT_GT(alert->width, 100);
    EXPECT_GT(alert->height, 60);
    // Escape is the alert's Cancel: it closes and the host is asked nothing.
    ASSERT_TRUE(test::PressKey(x11, test::Key::kEscape));
    EXPECT_TRUE(alertCloses()) << "the alert stayed open\n" << Outputs();
    EXPECT_EQ(home_.Log().find("Asked the remote PC to restart"), std::string::npos) << home_.Log();

    // Asked again, the focus leaves Cancel (the default) for a restart button, which sends the request.
    alert = chooseRestart();
    ASSERT_TRUE(alert.has_value()) << "no restart alert the second time\n" << Outputs();
    ASSERT_TRUE(test::PressKey(x11, test::Key::kTab));
    ASSERT_TRUE(test::PressKey(x11, test::Key::kSpace));
    EXPECT_TRUE(alertCloses()) << "the alert stayed open\n" << Outputs();
    EXPECT_TRUE(WaitForLog(home_, "[APP-LOG] [*] Asked the remote PC to restart", 10s)) << home_.Log();

    EXPECT_EQ(app_->Terminate(kQuitLimit), 0) << Outputs();
}

}  // namespace
}  // namespace vorlyn
