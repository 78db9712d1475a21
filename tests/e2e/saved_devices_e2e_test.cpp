// Saved devices in the built application on its own X server: a user opens the Devices pane, adds a device through
// the naming sheet, gives it another name from its row and removes it after the question; the row comes, changes and
// goes, and the log tells what was saved and removed. Needs root, setpriv and Xvfb; skipped with the reason where one is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/menu_rows.h"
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
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.213.71.1";
constexpr const char* kViewerAddress = "10.213.71.2";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr double kRowHeight = 54;
// Under a loaded machine a sanitised start of the executable alone can take several seconds.
constexpr auto kStartLimit = 40s;
constexpr auto kStepLimit = 15s;

class SavedDevicesEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight), 1640,
                                             why);
        if (!screen_) GTEST_SKIP() << why;
        if (const auto reason = namespaces_.Make("dv", kHostAddress, kViewerAddress)) GTEST_SKIP() << *reason;
        ASSERT_TRUE(home_.GiveToAppUser());
    }

    void TearDown() override {
        app_.reset();
        namespaces_.Remove();
    }

    // The screen's pixels of a rectangle of the root view.
    std::vector<std::uint8_t> Pixels(const test::DashboardWindow& dashboard, const ui::Rect& rect) {
        return screen_->ReadBgra(dashboard.window.x + static_cast<int>(rect.left),
                                 dashboard.window.y + dashboard.top + static_cast<int>(rect.top),
                                 static_cast<int>(rect.Width()), static_cast<int>(rect.Height()));
    }

    // Whether the rectangle comes to look like `reference` (`same`) or unlike it within the step limit.
    bool WaitForPixels(const test::DashboardWindow& dashboard, const ui::Rect& rect,
                       const std::vector<std::uint8_t>& reference, bool same) {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            if ((Pixels(dashboard, rect) == reference) == same) return true;
        }
        return false;
    }

    // Waits for a dialog beside the main window, the naming sheet or a question, to hold the keyboard focus, so
    // that no typed key goes elsewhere.
    bool WaitForDialog(const test::WindowPlace& main) {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            const auto dialog = test::DialogBeside(screen_->connection(), main);
            const auto focused = test::FocusedTopLevel(screen_->connection());
            if (dialog && focused && focused->x == dialog->x && focused->y == dialog->y) {
                std::this_thread::sleep_for(300ms);  // the focus reaches the dialog's first field
                return true;
            }
        }
        return false;
    }

    bool WaitForNoDialog(const test::WindowPlace& main) {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            if (!test::DialogBeside(screen_->connection(), main)) return true;
        }
        return false;
    }

    test::LinkedNamespaces namespaces_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::AppHome home_;
    test::MachineRoot machine_;
    std::unique_ptr<test::ChildProcess> app_;
};

TEST_F(SavedDevicesEndToEndTest, AddRenameAndRemoveADeviceThroughTheSheetAndTheQuestion) {
    app_ = test::StartApp(namespaces_, namespaces_.viewerNs(), home_, *screen_, machine_);
    ASSERT_TRUE(app_->Started());
    ASSERT_TRUE(app_->WaitForOutput("[UI] Dashboard up (build ", kStartLimit)) << app_->Output();
    _XDisplay* const x11 = screen_->connection();
    const auto dashboard = test::WaitForDashboard(*screen_);
    ASSERT_TRUE(dashboard.has_value()) << dashboard.error() << "\n" << app_->Output();
    const ui::DashboardLayout& layout = dashboard->layout;
    const auto click = [&](const ui::Rect& rect) { dashboard->Click(x11, rect); };

    const std::vector<ui::MenuRow> rows = ui::ComputeMenuRows(layout);
    const auto devicesRow =
        std::find_if(rows.begin(), rows.end(), [](const ui::MenuRow& row) { return row.pane == ui::Pane::Devices; });
    ASSERT_NE(devicesRow, rows.end());
    const std::vector<std::uint8_t> beforeDevices = Pixels(*dashboard, layout.addDeviceButton);
    click(devicesRow->rect);
    ASSERT_TRUE(WaitForPixels(*dashboard, layout.addDeviceButton, beforeDevices, false)) << "no Devices pane";
    const ui::Rect firstRow{layout.listArea.left, layout.listArea.top, layout.listArea.right - 20,
                            layout.listArea.top + kRowHeight};
    std::this_thread::sleep_for(500ms);  // the pane's first paint
    const std::vector<std::uint8_t> emptyList = Pixels(*dashboard, firstRow);

    // "Add device" with nothing selected: an empty sheet; the ID, Tab, the name and Return save it.
    click(layout.addDeviceButton);
    ASSERT_TRUE(WaitForDialog(dashboard->window)) << app_->Output();
    ASSERT_TRUE(test::TypeText(x11, "111222333"));
    ASSERT_TRUE(test::PressKey(x11, test::Key::kTab));
    ASSERT_TRUE(test::TypeText(x11, "Front desk"));
    ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));
    ASSERT_TRUE(app_->WaitForOutput("[DEVICES] Saved '111222333' as 'Front desk'.", kStepLimit)) << app_->Output();
    ASSERT_TRUE(WaitForNoDialog(dashboard->window));
    ASSERT_TRUE(WaitForPixels(*dashboard, firstRow, emptyList, false)) << "no row for the saved device";
    const std::vector<std::uint8_t> frontDesk = Pixels(*dashboard, firstRow);

    // The row's edit box opens the sheet filled in; Tab selects the name, which the typing replaces.
    const ui::Rect editBox{layout.listArea.right - 43, layout.listArea.top + 7, layout.listArea.right - 11,
                           layout.listArea.top + 31};
    click(editBox);
    ASSERT_TRUE(WaitForDialog(dashboard->window)) << app_->Output();
    ASSERT_TRUE(test::PressKey(x11, test::Key::kTab));
    ASSERT_TRUE(test::TypeText(x11, "Reception"));
    ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));
    ASSERT_TRUE(app_->WaitForOutput("[DEVICES] Saved '111222333' as 'Reception'.", kStepLimit)) << app_->Output();
    ASSERT_TRUE(WaitForNoDialog(dashboard->window));
    EXPECT_TRUE(WaitForPixels(*dashboard, firstRow, frontDesk, false)) << "the row still shows the first name";

    // Selecting the row and "Remove" ask first; Return answers "Remove" and the row goes.
    click({firstRow.left + 10, firstRow.top, firstRow.left + 60, firstRow.bottom});
    click(layout.removeDeviceButton);
    ASSERT_TRUE(WaitForDialog(dashboard->window)) << app_->Output();
    ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));
    ASSERT_TRUE(app_->WaitForOutput("[DEVICES] Removed '111222333'.", kStepLimit)) << app_->Output();
    EXPECT_TRUE(WaitForPixels(*dashboard, firstRow, emptyList, true)) << "the removed device's row is still shown";

    // Nothing is selected now: a second "Remove" asks nothing.
    ASSERT_TRUE(WaitForNoDialog(dashboard->window));
    click(layout.removeDeviceButton);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(test::DialogBeside(x11, dashboard->window).has_value()) << "a question without a selection";
}

}  // namespace
}  // namespace vorlyn
