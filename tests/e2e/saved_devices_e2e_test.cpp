// Saved devices in the built application on its own X server: a user opens the Devices pane, adds a device through
// the naming sheet, gives it another name from its row, finds it again after a restart and removes it after the
// question; the row comes, changes, stays and goes, and the log tells what was saved, loaded and removed. A corrupted
// file is kept aside unchanged when the first device is added. Needs root, setpriv and Xvfb; skipped with the reason
// where one is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/menu_rows.h"
#include "directory/devices_file.h"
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
namespace fs = std::filesystem;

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

    // Starts the application with the test's home and opens its Devices pane; callers return on a fatal failure.
    void StartAndOpenDevices() {
        app_ = test::StartApp(namespaces_, namespaces_.viewerNs(), home_, *screen_, machine_);
        ASSERT_TRUE(app_->Started());
        ASSERT_TRUE(app_->WaitForOutput("[UI] Dashboard up (build ", kStartLimit)) << app_->Output();
        auto dashboard = test::WaitForDashboard(*screen_);
        ASSERT_TRUE(dashboard.has_value()) << dashboard.error() << "\n" << app_->Output();
        dashboard_ = std::move(*dashboard);

        const std::vector<ui::MenuRow> rows = ui::ComputeMenuRows(dashboard_->layout);
        const auto devicesRow = std::find_if(rows.begin(), rows.end(),
                                             [](const ui::MenuRow& row) { return row.pane == ui::Pane::Devices; });
        ASSERT_NE(devicesRow, rows.end());
        const std::vector<std::uint8_t> beforeDevices = Pixels(dashboard_->layout.addDeviceButton);
        Click(devicesRow->rect);
        ASSERT_TRUE(WaitForPixels(dashboard_->layout.addDeviceButton, beforeDevices, false)) << "no Devices pane";
        std::this_thread::sleep_for(500ms);  // the pane's first paint
    }

    // "Add device" with nothing selected: an empty sheet; the ID, Tab, the name and Return save it.
    void AddThroughSheet(const std::string& id, const std::string& name) {
        _XDisplay* const x11 = screen_->connection();
        Click(dashboard_->layout.addDeviceButton);
        ASSERT_TRUE(WaitForDialog()) << app_->Output();
        ASSERT_TRUE(test::TypeText(x11, id));
        ASSERT_TRUE(test::PressKey(x11, test::Key::kTab));
        ASSERT_TRUE(test::TypeText(x11, name));
        ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));
        ASSERT_TRUE(app_->WaitForOutput("[DEVICES] Saved '" + id + "' as '" + name + "'.", kStepLimit))
            << app_->Output();
        ASSERT_TRUE(WaitForNoDialog());
    }

    ui::Rect FirstRow() const {
        const ui::Rect& list = dashboard_->layout.listArea;
        return {list.left, list.top, list.right - 20, list.top + kRowHeight};
    }

    void Click(const ui::Rect& rect) const { dashboard_->Click(screen_->connection(), rect); }

    // The screen's pixels of a rectangle of the root view.
    std::vector<std::uint8_t> Pixels(const ui::Rect& rect) {
        return screen_->ReadBgra(dashboard_->window.x + static_cast<int>(rect.left),
                                 dashboard_->window.y + dashboard_->top + static_cast<int>(rect.top),
                                 static_cast<int>(rect.Width()), static_cast<int>(rect.Height()));
    }

    // Whether the rectangle comes to look like `reference` (`same`) or unlike it within the step limit.
    bool WaitForPixels(const ui::Rect& rect, const std::vector<std::uint8_t>& reference, bool same) {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            if ((Pixels(rect) == reference) == same) return true;
        }
        return false;
    }

    // Waits for a dialog beside the main window, the naming sheet or a question, to hold the keyboard focus, so
    // that no typed key goes elsewhere.
    bool WaitForDialog() {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            const auto dialog = test::DialogBeside(screen_->connection(), dashboard_->window);
            const auto focused = test::FocusedTopLevel(screen_->connection());
            if (dialog && focused && focused->x == dialog->x && focused->y == dialog->y) {
                std::this_thread::sleep_for(300ms);  // the focus reaches the dialog's first field
                return true;
            }
        }
        return false;
    }

    bool WaitForNoDialog() {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            if (!test::DialogBeside(screen_->connection(), dashboard_->window)) return true;
        }
        return false;
    }

    static std::uint64_t UnixSeconds() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }

    test::LinkedNamespaces namespaces_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::AppHome home_;
    test::MachineRoot machine_;
    std::unique_ptr<test::ChildProcess> app_;
    std::optional<test::DashboardWindow> dashboard_;
};

TEST_F(SavedDevicesEndToEndTest, AddRenameRestartAndRemoveADeviceThroughTheSheetAndTheQuestion) {
    StartAndOpenDevices();
    if (HasFatalFailure()) return;
    _XDisplay* const x11 = screen_->connection();
    const ui::DashboardLayout& layout = dashboard_->layout;
    const std::vector<std::uint8_t> emptyList = Pixels(FirstRow());

    AddThroughSheet("111222333", "Front desk");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForPixels(FirstRow(), emptyList, false)) << "no row for the saved device";
    const std::vector<std::uint8_t> frontDesk = Pixels(FirstRow());

    // The row's edit box opens the sheet filled in; Tab selects the name, which the typing replaces.
    const ui::Rect editBox{layout.listArea.right - 43, layout.listArea.top + 7, layout.listArea.right - 11,
                           layout.listArea.top + 31};
    Click(editBox);
    ASSERT_TRUE(WaitForDialog()) << app_->Output();
    ASSERT_TRUE(test::PressKey(x11, test::Key::kTab));
    ASSERT_TRUE(test::TypeText(x11, "Reception"));
    ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));
    ASSERT_TRUE(app_->WaitForOutput("[DEVICES] Saved '111222333' as 'Reception'.", kStepLimit)) << app_->Output();
    ASSERT_TRUE(WaitForNoDialog());
    ASSERT_TRUE(WaitForPixels(FirstRow(), frontDesk, false)) << "the row still shows the first name";

    // Quit and start again with the same home: the renamed device is read back and drawn.
    EXPECT_EQ(app_->Terminate(test::kQuitLimit), 0) << app_->FinalOutput();
    app_.reset();
    StartAndOpenDevices();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(app_->WaitForOutput("[DEVICES] Loaded 1 saved device(s).", kStepLimit)) << app_->Output();
    // The selection and the pointer's border of the first run are gone; the row is drawn where the list was empty and
    // is the one that the removal below finds.
    ASSERT_TRUE(WaitForPixels(FirstRow(), emptyList, false)) << "the saved device's row is not shown after a restart";

    // Selecting the row and "Remove" ask first; Return answers "Remove" and the row goes.
    const ui::Rect firstRow = FirstRow();
    Click({firstRow.left + 10, firstRow.top, firstRow.left + 60, firstRow.bottom});
    Click(layout.removeDeviceButton);
    ASSERT_TRUE(WaitForDialog()) << app_->Output();
    ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));
    ASSERT_TRUE(app_->WaitForOutput("[DEVICES] Removed '111222333'.", kStepLimit)) << app_->Output();
    EXPECT_TRUE(WaitForPixels(firstRow, emptyList, true)) << "the removed device's row is still shown";

    // Nothing is selected now: a second "Remove" asks nothing.
    ASSERT_TRUE(WaitForNoDialog());
    Click(layout.removeDeviceButton);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(test::DialogBeside(x11, dashboard_->window).has_value()) << "a question without a selection";
}

TEST_F(SavedDevicesEndToEndTest, ACorruptedFileIsKeptAsideUnchangedWhenADeviceIsAdded) {
    std::vector<std::uint8_t> corrupted = addressbook::EncodeDevicesFile({});
    corrupted[9] = 3;  // three entries announced, none there
    const fs::path folder = home_.path() / "data/VorlYN";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(folder / "devices.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(corrupted.data()), static_cast<std::streamsize>(corrupted.size()));
    ASSERT_TRUE(home_.GiveToAppUser());
    const std::uint64_t startedAt = UnixSeconds();

    StartAndOpenDevices();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(app_->WaitForOutput("Corrupted address book payload) - starting with an empty list.", kStepLimit))
        << app_->Output();
    AddThroughSheet("444555666", "Warehouse");
    if (HasFatalFailure()) return;

    std::vector<fs::path> kept;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().starts_with("devices.dat.unreadable-")) kept.push_back(item.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    const std::string keptName = kept[0].filename().string();
    const std::string seconds = keptName.substr(std::string_view("devices.dat.unreadable-").size());
    ASSERT_TRUE(!seconds.empty() && std::ranges::all_of(seconds, [](char c) { return c >= '0' && c <= '9'; }))
        << keptName;
    EXPECT_GE(std::stoull(seconds), startedAt) << keptName;
    EXPECT_LE(std::stoull(seconds), UnixSeconds()) << keptName;
    const std::string keptBytes = test::ReadFile(kept[0]);
    EXPECT_EQ(std::vector<std::uint8_t>(keptBytes.begin(), keptBytes.end()), corrupted);

    const std::string written = test::ReadFile(folder / "devices.dat");
    const auto entries = addressbook::DecodeDevicesFile(
        {reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
    ASSERT_TRUE(entries) << entries.error().message;
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].deviceId, "444555666");
    EXPECT_EQ((*entries)[0].displayName, "Warehouse");
}

}  // namespace
}  // namespace vorlyn
