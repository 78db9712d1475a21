// The dashboard's controllers over a real root view on Qt's offscreen platform: what the actions keep reaches the
// state the root view paints (the connect card through its phases, the copied mark of the ID and its reset), and
// clicks on the dashboard reach the right controller.

#include "app/dashboard_controllers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/meeting_control.h"
#include "app/rootview/vorlyn_root_view.h"
#include "calls/registry/media_gate.h"
#include "foundation/settings.h"
#include "foundation/process/local_device_id.h"
#include "net/connect/dial_intent.h"
#include "platform/clipboard.h"
#include "platform/main_queue.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;

// A clipboard that keeps the text written to it.
class TextClipboard final : public platform::Clipboard {
public:
    std::string text;

    std::int64_t ChangeCount() override { return 0; }
    std::vector<std::filesystem::path> FilePaths() override { return {}; }
    std::optional<platform::ClipboardImage> Image(std::uint64_t) override { return std::nullopt; }
    std::optional<std::string> Text() override { return text; }
    bool WriteText(std::string_view utf8) override {
        text = utf8;
        return true;
    }
    bool WriteImage(const platform::ClipboardImage&) override { return false; }
    bool WriteFiles(std::span<const std::filesystem::path>) override { return false; }
};

// The environment, the offscreen platform and the clipboard are set up once for the suite, while
// each test gets its own window, root view and controllers. The members are destroyed in reverse
// order of declaration, so the controllers go before the view and the window they were built on;
// keep that order when adding one.
class DashboardControllersTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::TempDir();
        // This has to come before anything reads or writes preferences. The last argument makes
        // setenv replace a value that is already there, so the run uses the temporary directory
        // instead of the real home.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            ::setenv(name, home_->path().c_str(), 1);
        }
        platform::ui::test::StartOffscreenUi();
        platform::InstallSystemClipboard(clipboard_);
    }

    void SetUp() override {
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 1080, 720},
                                                         platform::ui::kWindowTitled);
        root_ = std::make_unique<VorlYNRootView>(window_.get());
        root_->SetFrame({0, 0, 1080, 720});
        window_->SetContentView(*root_);
        controllers_ = std::make_unique<DashboardControllers>(*window_, *root_);
    }

    // Runs the main queue and Qt's events for a while.
    static void Pump(std::chrono::milliseconds time) {
        // The end time is fixed once, on the steady clock, so a change of the system time cannot
        // stretch the wait. Each round serves both Qt's events and the main queue, because the
        // awaited work may arrive through either one.
        for (const auto end = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < end;) {
            QCoreApplication::processEvents();
            platform::MainQueue::Instance().RunPending();
            std::this_thread::sleep_for(5ms);
        }
    }

    static inline test::TempDir* home_ = nullptr;  // the preferences' home, for the whole run
    // Nothing here deletes it, so the installed pointer stays valid until the process ends. Its
    // text also carries over from one test to the next.
    static inline TextClipboard* const clipboard_ = new TextClipboard();  // the process's clipboard from now on
    std::unique_ptr<platform::ui::Window> window_;
    std::unique_ptr<VorlYNRootView> root_;
    std::unique_ptr<DashboardControllers> controllers_;
};

TEST_F(DashboardControllersTest, ConnectCardFollowsThePhasesAndKeepsTheStepAFailureCameIn) {
    const RootViewState& state = root_->State();
    controllers_->OnConnectPhase(ConnectPhase::kVerifying, "Checking the route");
    EXPECT_EQ(state.connectPhase, 3);
    EXPECT_EQ(state.connectDetail, "Checking the route");

    controllers_->OnConnectPhase(ConnectPhase::kFailed, "The remote PC refused the password.");
    EXPECT_EQ(state.connectPhase, 6);
    // The failure itself shows as phase 6, while the failed step keeps the 3 that kVerifying had
    // set just before it.
    EXPECT_EQ(state.failedStep, 3);
    EXPECT_EQ(state.connectDetail, "The remote PC refused the password.");

    // The card's button dismisses it.
    controllers_->Activate(ui::DismissConnectCard);
    EXPECT_EQ(state.connectPhase, 0);
    EXPECT_EQ(state.connectDetail, "");

    controllers_->OnConnectPhase(ConnectPhase::kSigningIn, "Signing in");
    // A connection that succeeds leaves the same 0 as a dismissed card, so there is nothing for
    // the user to close.
    controllers_->OnConnectPhase(ConnectPhase::kConnected, "");
    EXPECT_EQ(state.connectPhase, 0);
}

TEST_F(DashboardControllersTest, CopyingTheIdMarksItsButtonUntilTheMarkRunsOut) {
    g_my_device_id_str = "620481950";
    controllers_->Activate(ui::CopyId);
    EXPECT_EQ(root_->State().statusLine, "Device ID copied to the clipboard.");
    // This is checked before any pumping, since the mark is cleared by work that runs only while
    // events are served.
    EXPECT_TRUE(root_->State().copiedIdRecently);
    EXPECT_EQ(clipboard_->text, "620481950");

    // The wait has to be longer than the time the mark stays on; a longer mark in the controllers
    // needs a longer pump here.
    Pump(2s);
    EXPECT_FALSE(root_->State().copiedIdRecently);
}

TEST_F(DashboardControllersTest, MeetingsPaneButtonsAndTheMeetingRoomReachTheMeetingControl) {
    g_my_device_id_str = "620481950";
    // The addresses are compared, so the room must act on the very control the controllers own and
    // not on a second instance.
    EXPECT_EQ(root_->MeetingRoom().Actions(), &controllers_->Meeting());

    controllers_->Activate(ui::NewMeeting);
    // A lobby for a new meeting is mode 1 and carries this device's ID as its code; joining gives
    // mode 2, and 0 means no lobby.
    EXPECT_EQ(root_->State().lobbyMode, 1);
    EXPECT_EQ(root_->State().lobbyCode, "620481950");

    controllers_->Activate(ui::LobbyCancel);
    EXPECT_EQ(root_->State().lobbyMode, 0);
    EXPECT_EQ(root_->State().lobbyCode, "");
    EXPECT_EQ(root_->State().statusLine, "Cancelled before joining.");

    // The field is emptied explicitly so that the join request is turned down for the missing
    // code, whatever the view started with.
    root_->MeetingCodeField().SetText("");
    controllers_->Activate(ui::JoinMeeting);
    EXPECT_EQ(root_->State().statusLine, "Enter the meeting code first.");
}

TEST_F(DashboardControllersTest, TheSettingsMicrophoneSwitchTurnsTheMediaGateOnAndOff) {
    media::MediaGate& gate = media::MediaGate::Instance();
    // The gate is one object for the whole process, so the test sets its starting value instead of
    // relying on what ran before.
    gate.microphoneOn.store(false);
    settings::SetCallFeaturesEnabled(false);
    controllers_->Activate(ui::MicrophoneToggle);
    EXPECT_FALSE(gate.microphoneOn.load()) << "call features are off";
    EXPECT_EQ(root_->State().statusLine, kCallFeaturesOffStatus);

    settings::SetCallFeaturesEnabled(true);
    // With call features on, the same action flips the gate both ways: off to on here, then back
    // to off, which is also how the gate is left for later tests.
    controllers_->Activate(ui::MicrophoneToggle);
    EXPECT_TRUE(gate.microphoneOn.load());
    controllers_->Activate(ui::MicrophoneToggle);
    EXPECT_FALSE(gate.microphoneOn.load());
}

TEST_F(DashboardControllersTest, CommittingAJoinLobbyDialsTheCodeAsAMeeting) {
    // The flag is global, so it is cleared first; a true value at the end can then come only from
    // this join.
    g_nextDialIsMeeting.store(false);
    root_->MeetingCodeField().SetText("123 456 789");
    controllers_->Activate(ui::JoinMeeting);
    ASSERT_EQ(root_->State().lobbyMode, 2);
    controllers_->Activate(ui::LobbyCommit);
    EXPECT_EQ(root_->State().lobbyMode, 0);
    // The exchange reads the flag and clears it in one step, so a later dial in this process does
    // not inherit the meeting mark.
    EXPECT_TRUE(g_nextDialIsMeeting.exchange(false)) << "the dial would open a remote-control session";
}

TEST_F(DashboardControllersTest, SettingsAndPermissionsKeepTheirScrollAndOtherPanesResetIt) {
    controllers_->SelectPane(ui::Pane::Settings);
    // The offset is written straight into the state in place of a real scroll. It has to differ
    // from 0, or keeping it and resetting it would look the same.
    root_->State().settingsScrollY = 180;
    // A line is put there first so that the empty one after the switch proves that changing panes
    // clears it.
    root_->SetStatusLine("something");
    controllers_->Activate(ui::PermissionsTab);
    EXPECT_EQ(root_->State().pane, ui::Pane::Permissions);
    EXPECT_EQ(root_->State().statusLine, "");
    controllers_->Activate(ui::SettingsTab);
    EXPECT_EQ(root_->State().pane, ui::Pane::Settings);
    EXPECT_EQ(root_->State().settingsScrollY, 180);

    controllers_->SelectPane(ui::Pane::History);
    EXPECT_EQ(root_->State().pane, ui::Pane::History);
    EXPECT_EQ(root_->State().settingsScrollY, 0);
}

TEST_F(DashboardControllersTest, SelectedRowTargetGoesIntoTheDialField) {
    root_->DialField().SetText("typed");
    // An empty target must not wipe what the user has typed.
    controllers_->SelectTarget("");
    EXPECT_EQ(root_->DialField().Text(), "typed");
    controllers_->SelectTarget("483 920 117");
    EXPECT_EQ(root_->DialField().Text(), "483 920 117");
    EXPECT_EQ(root_->State().connectPhase, 0);  // nothing dialled
}

}  // namespace
}  // namespace vorlyn::app
