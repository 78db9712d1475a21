// The notice that an incoming connection was refused because the screen cannot be captured: the dashboard comes
// forward every time, the alert shows once at a time, and its first button opens the privacy settings.

#include "app/prompts/screen_capture_notice.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prompt/screen_permission.h"
#include "net/opening_records.h"
#include "net/session_auth_steps.h"
#include "platform/ui/testing/scripted_alert_responder.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::macpermissions {
namespace {

// An exact copy of the status text the notice must write. The tests compare the whole string, so
// rewording it in the notice means changing it here too.
constexpr const char* kStatus =
    "Screen capture needs the X display. Check that DISPLAY is set and access is allowed, then reopen this app.";

// The notice acts only through the hooks here, which record into the members below, while alerts_
// presses the buttons in place of a user.
class ScreenCaptureNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget, and fixture members are
        // constructed before SetUp runs. That is why window_ is a pointer filled in here and not a
        // plain member.
        platform::ui::test::StartOffscreenUi();
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 600, 400},
                                                         platform::ui::kWindowTitled);
    }

    void TearDown() override {
        // The hooks capture this fixture, so they must not stay installed after it is destroyed.
        SetScreenCaptureRequiredNotice({});
        SetScreenCaptureAvailability({});
    }

    // Each call makes a new set of hooks over the same members. canShow_ is read when the notice
    // asks, not when the hooks are made, and the text and URL views are copied into strings so
    // that they can be checked later.
    ScreenCaptureNoticeHooks Hooks() {
        return {.canShow = [this] { return canShow_; },
                .showPermissionsPane = [this] { ++panes_; },
                .setStatusLine = [this](std::string_view text) { status_.emplace_back(text); },
                .window = window_.get(),
                .openPrivacyPane = [this](std::string_view url) { opened_.emplace_back(url); }};
    }

    // Lets the answered alerts' endings run.
    static void Settle() { QTest::qWait(20); }

    std::unique_ptr<platform::ui::Window> window_;
    platform::ui::testing::ScriptedAlertResponder alerts_;
    bool canShow_ = true;
    int panes_ = 0;
    std::vector<std::string> status_;
    std::vector<std::string> opened_;
};

TEST_F(ScreenCaptureNoticeTest, RepeatedRefusalsWhileTheAlertIsUpShowOneAlert) {
    ScreenCaptureNotice notice(Hooks());
    alerts_.Press(1);  // "Later"
    // The event loop does not run between these calls, so the first alert is still up for the
    // second and third.
    for (int i = 0; i < 3; ++i) notice.Show();
    EXPECT_TRUE(notice.AlertShowing());
    EXPECT_EQ(panes_, 3);
    // Three copies of the text: the status line is written on every refusal, also when no new
    // alert is shown.
    EXPECT_EQ(status_, std::vector<std::string>(3, kStatus));
    EXPECT_TRUE(window_->IsVisible());
    Settle();
    // The alert's ending needed the event loop, so the answers are counted after Settle. Stopping
    // here on a wrong count also keeps the index below within range.
    ASSERT_EQ(alerts_.Answered().size(), 1u);
    const platform::ui::AlertSpec& alert = alerts_.Answered()[0];
    EXPECT_EQ(alert.message, "Screen Recording permission required");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Open Settings", "Later"}));
    EXPECT_NE(alert.informativeText.find("Ask the other person to reconnect."), std::string::npos);
    EXPECT_FALSE(notice.AlertShowing());
    EXPECT_TRUE(opened_.empty());  // "Later" only closes it

    // Answered: the next refusal shows the alert again; its first button opens the privacy pane.
    alerts_.Press(0);
    notice.Show();
    Settle();
    // The responder's list keeps growing: one alert from the first part and one from this refusal
    // make two.
    EXPECT_EQ(alerts_.Answered().size(), 2u);
    EXPECT_EQ(opened_, (std::vector<std::string>{std::string(kScreenCapturePrivacyUrl)}));
}

TEST_F(ScreenCaptureNoticeTest, NothingShowsWhileItHasNowhereToGo) {
    canShow_ = false;
    ScreenCaptureNotice notice(Hooks());
    notice.Show();
    Settle();
    EXPECT_EQ(panes_, 0);
    EXPECT_TRUE(status_.empty());
    EXPECT_TRUE(alerts_.Answered().empty());
    EXPECT_FALSE(window_->IsVisible());
}

TEST_F(ScreenCaptureNoticeTest, AViewerRefusedForCaptureBringsTheNoticeForward) {
    struct Case {
        bool available;
        bool accepted;
        // The total answered since the test began, not the number for this case: 0 after the first
        // case, 1 after the second. Swapping the cases would make the accepted one see 1.
        std::size_t alerts;
    };
    for (const Case c : {Case{true, true, 0}, Case{false, false, 1}}) {
        SCOPED_TRACE(c.available);
        // Status lines are counted per case, unlike the alerts.
        status_.clear();
        InstallScreenCaptureNotice(Hooks(), [&c] { return c.available; });
        EXPECT_EQ(ScreenCaptureAvailable(), c.available);
        sessionauth::Decision decision;
        // Starts as accepted, so a refusal below can only come from the capture requirement.
        decision.accepted = true;
        sessionauth::ApplyHostCaptureRequirement(decision, "TEST");
        EXPECT_EQ(decision.accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(decision.reason, kReasonNoScreenRecording);
        }
        // The notice comes through the main queue.
        (void)QTest::qWaitFor([this] { return !status_.empty(); }, c.accepted ? 100 : 5000);
        // An empty status_ never ends the wait above, so the accepted case has spent its full 100
        // ms giving a stray notice time to arrive. The refused case goes on as soon as its one
        // line is there.
        EXPECT_EQ(status_, std::vector<std::string>(c.accepted ? 0 : 1, kStatus));
        Settle();
        EXPECT_EQ(alerts_.Answered().size(), c.alerts);
    }
    // Calls and meetings need no screen.
    sessionauth::Decision call;
    call.accepted = true;
    call.call = true;
    sessionauth::ApplyHostCaptureRequirement(call, "TEST");
    EXPECT_TRUE(call.accepted);

    // Without an installed decision capture counts as available; a forced answer still wins.
    SetScreenCaptureAvailability({});
    EXPECT_TRUE(ScreenCaptureAvailable());
    SetScreenCaptureAvailability([] { return true; });
    // The forced answer contradicts the installed one, so the false below can only come from the
    // forcing.
    SetScreenCaptureAvailableForTesting(false);
    EXPECT_FALSE(ScreenCaptureAvailable());
    // TearDown does not undo the forced answer; left in place, it would reach later tests in the
    // same process.
    SetScreenCaptureAvailableForTesting(std::nullopt);
}

}  // namespace
}  // namespace vorlyn::macpermissions
