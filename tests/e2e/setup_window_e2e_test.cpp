// The setup window end to end: the built application's `--setup` runs as an unprivileged user on an X server of
// its own against the built service on the fake system bus, polkit approving. A user whose earlier per-user
// installation left a device key and an autostart entry walks the five steps with clicks and typing; the save on
// the Access step moves that identity into the machine record before storing the choices, and the autostart
// entry goes. A second `--setup` then opens the same pages as the machine's settings. Needs root, Xvfb and
// dbus-daemon; skipped with the reason where one is missing.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "managed/machine/record.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/window_driver.h"
#include "tests/service/installed_service.h"
#include "tests/support/child_process.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* kPassword = "a long enough secret";
constexpr auto kStepLimit = 30s;

// Where the window's controls lie, in window pixels: the frames the window is built with (the pages start at
// (352, 166) below the header, the button row and the rail's last button sit at the bottom).
struct Spot {
    int x;
    int y;
};
constexpr Spot kTermsBox{360, 166 + 284 + 17};
constexpr Spot kContinue{776 + 96, 677 + 16};
constexpr Spot kPasswordField{352 + 149, 166 + 150 + 15};
constexpr Spot kConfirmationField{352 + 318 + 149, 166 + 150 + 15};
constexpr Spot kBackgroundBox{360, 166 + 228 + 14};
constexpr Spot kRailClose{20 + 90, 676 + 16};

// The earlier per-user installation's device key.
std::string DeviceKey() {
    std::string key;
    for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(0x21 + 5 * i));
    return key;
}

class SetupWindowE2eTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const auto why = test::AppUserUnavailable()) {
            whyNot_ = *why;
            return;
        }
        installed_ = test::InstalledService::Start(VORLYN_SERVICE, VORLYN_APP, VORLYN_FAKE_SYSTEM_BUS,
                                                   {"--no-session"}, whyNot_);
    }
    static void TearDownTestSuite() { installed_.reset(); }

    void SetUp() override {
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;
        ASSERT_TRUE(installed_->Running()) << "the service is not running";
        installed_->bus().SetPolkitAnswer("approve");
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(1280, 1024), 1100, why);
        if (!screen_) GTEST_SKIP() << why;
    }

    // The user's home with what an earlier per-user installation leaves: the device key in device.key and the
    // autostart entry that started it at login.
    void PrepareEarlierInstallation() {
        const fs::path data = home_.path() / "data" / "VorlYN";
        fs::create_directories(data);
        ::chmod(data.c_str(), 0700);
        const fs::path key = data / "device.key";
        std::ofstream(key, std::ios::binary) << DeviceKey();
        ::chmod(key.c_str(), 0600);
        fs::create_directories(AutostartEntry().parent_path());
        std::ofstream(AutostartEntry()) << "[Desktop Entry]\nType=Application\nName=VorlYn-Remote\nExec="
                                        << installed_->install().Application().string() << "\n";
    }

    fs::path AutostartEntry() const { return home_.path() / "config" / "autostart" / "vorlyn-remote.desktop"; }

    // `--setup` of the installed application as the application's user with the home handed to that user.
    std::unique_ptr<ChildProcess> StartSetup() {
        EXPECT_TRUE(home_.GiveToAppUser());
        std::vector<std::string> env = home_.Environment(screen_->name(), installed_->install().root());
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + installed_->bus().address());
        return std::make_unique<ChildProcess>(
            test::AsAppUser({installed_->install().Application().string(), "--setup"}), env);
    }

    // The window named `title`, once it is mapped; none after the bound.
    std::optional<test::WindowPlace> WaitForWindow(const std::string& title) const {
        for (const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            if (auto place = test::FindTopLevelWindow(screen_->connection(), title)) return place;
        }
        return std::nullopt;
    }

    void Click(const test::WindowPlace& window, Spot spot) const {
        test::Click(screen_->connection(), window.x + spot.x, window.y + spot.y);
    }

    std::optional<machine::Record> StoredRecord() const {
        std::ifstream file(installed_->install().StateFile(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        return machine::Decode(text);
    }

    static inline std::string whyNot_;
    static inline std::unique_ptr<test::InstalledService> installed_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::AppHome home_;
};

TEST_F(SetupWindowE2eTest, FiveStepsMigrateTheUserIdentityAndTheWindowReopensAsSettings) {
    PrepareEarlierInstallation();
    auto setup = StartSetup();
    const auto window = WaitForWindow("VorlYn-Remote Setup");
    ASSERT_TRUE(window) << setup->Output();
    ASSERT_TRUE(setup->WaitForOutput("[SETUP] Opened in setup mode on step 1", kStepLimit)) << setup->Output();

    // Welcome: the terms ticked, Continue.
    Click(*window, kTermsBox);
    Click(*window, kContinue);
    ASSERT_TRUE(setup->WaitForOutput("[SETUP] Step 2 of 5 shown", kStepLimit)) << setup->Output();

    // Access: the password twice, background access on, saved with the administrator's approval.
    Click(*window, kPasswordField);
    ASSERT_TRUE(test::TypeText(screen_->connection(), kPassword));
    Click(*window, kConfirmationField);
    ASSERT_TRUE(test::TypeText(screen_->connection(), kPassword));
    Click(*window, kBackgroundBox);
    Click(*window, kContinue);
    // Only a save the service took moves on to Company.
    ASSERT_TRUE(setup->WaitForOutput("[SETUP] Step 3 of 5 shown", kStepLimit)) << setup->Output();

    // Company without a code, Permissions as this desktop grants them, then Review finishes.
    Click(*window, kContinue);
    ASSERT_TRUE(setup->WaitForOutput("[SETUP] Step 4 of 5 shown", kStepLimit)) << setup->Output();
    Click(*window, kContinue);
    ASSERT_TRUE(setup->WaitForOutput("[SETUP] Step 5 of 5 shown", kStepLimit)) << setup->Output();
    const std::string checkOfSetup = "check pid=" + std::to_string(setup->Pid()) + " uid=" +
                                     std::to_string(test::kAppUser) + " action=com.vorlyn.remote.administer flags=0 ";
    Click(*window, kContinue);
    const std::optional<int> code = setup->WaitForExit(kStepLimit);
    ASSERT_TRUE(code) << "setup still runs\n" << setup->Output();
    EXPECT_EQ(*code, 0) << setup->FinalOutput();

    // The machine record carries the earlier identity and the saved choices; the per-user start is gone.
    const std::optional<machine::Record> record = StoredRecord();
    ASSERT_TRUE(record) << installed_->StatusBody();
    EXPECT_EQ(record->key, machine::Hex(DeviceKey())) << "the per-user identity is kept, not replaced";
    EXPECT_EQ(record->terms, machine::kTerms);
    EXPECT_TRUE(record->background);
    EXPECT_EQ(record->verifier.size(), 64u);
    EXPECT_FALSE(fs::exists(AutostartEntry())) << setup->FinalOutput();
    EXPECT_NE(installed_->StatusBody().find(R"("unattended_configured":true)"), std::string::npos)
        << installed_->StatusBody();
    // The service had polkit approve both requests of the window's process: the migration and the save.
    const std::vector<std::string> checks = installed_->bus().LogLines();
    EXPECT_EQ(std::ranges::count_if(checks, [&](const std::string& line) { return line.starts_with(checkOfSetup); }), 2)
        << testing::PrintToString(checks);

    // A second start finds the machine configured: the same pages open as its settings, and Close ends the run.
    auto settings = StartSetup();
    const auto reopened = WaitForWindow("VorlYn-Remote Settings");
    ASSERT_TRUE(reopened) << settings->Output();
    EXPECT_TRUE(settings->WaitForOutput("[SETUP] Opened in settings mode on step 2", kStepLimit)) << settings->Output();
    Click(*reopened, kRailClose);
    const std::optional<int> closed = settings->WaitForExit(kStepLimit);
    ASSERT_TRUE(closed) << "the settings window still runs\n" << settings->Output();
    EXPECT_EQ(*closed, 0) << settings->FinalOutput();
}

}  // namespace
}  // namespace vorlyn
