// A direct call run through the application's own dashboards end to end: installations of the built executable,
// each in a network namespace of its own with its own X server, meet through the rendezvous server. The second calls
// the first from its Calls pane, and the first answers the incoming call's prompt and shows the call's room on its
// Calls pane. The caller presents its screen, the first allows it and its room shows what is on the caller's
// screen. The caller asks for remote access from the call and gets a remote-access session beside the call; once a
// third joins the first by its code the call becomes a meeting, the first's pane turns from Calls to Meetings, and
// the remote-access session ends while the call goes on. Needs root, setpriv, Xvfb and PulseAudio; skipped with the
// reason where one is missing.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/menu_rows.h"
#include "calls/callspane/calls_layout.h"
#include "calls/meetingroom/room_layout.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_trio.h"
#include "tests/e2e/picture_window.h"
#include "tests/e2e/shown_room.h"
#include "tests/e2e/window_driver.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/eventually.h"
#include "tests/support/quadrant_picture.h"

namespace vorlyn {
namespace {

using test::kTrioSeeLimit;
using test::kTrioStepLimit;
using test::ScreenRect;
using test::ShownRoom;
using test::TrioInstallation;

constexpr test::BedAddresses kAddresses{"dc", "10.213.171.1", "10.213.172.2", "10.213.170.1"};
constexpr const char* kThirdAddress = "10.213.173.3";
constexpr int kFirstDisplay = 1990;
// In a call of two the host is participant 0 and the caller participant 1.
constexpr std::uint16_t kCaller = 1;

// The room of a direct call of two as the host or the caller shows it.
ShownRoom CallRoom(const test::DashboardWindow& dashboard, const ui::Rect& frame, bool hostSide,
                   std::uint16_t presenter = meetingroom::kNobody) {
    meetingroom::RoomInputs inputs;
    inputs.hostSide = hostSide;
    inputs.kind = call::ConversationKind::DirectCall;
    inputs.presenter = presenter;
    inputs.participants = test::Participants(2, hostSide ? 0 : kCaller);
    return test::RoomIn(dashboard, frame, inputs);
}

bool Near(const std::uint8_t* bgra, test::Rgb colour) {
    return std::abs(bgra[0] - colour.b) < 60 && std::abs(bgra[1] - colour.g) < 60 && std::abs(bgra[2] - colour.r) < 60;
}

// Whether `area` of the screen shows the quadrant picture, scaled and placed anyhow: sizeable red, green and blue
// parts, the red left of the green and above the blue.
bool ShowsQuadrants(test::X11TestScreen& screen, const ScreenRect& area) {
    const std::vector<std::uint8_t> bgra = screen.ReadBgra(area.x, area.y, area.width, area.height);
    if (bgra.empty()) return false;
    struct Part {
        test::Rgb colour;
        double count = 0, x = 0, y = 0;
    };
    Part parts[] = {{test::kRed}, {test::kGreen}, {test::kBlue}};
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const std::uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * area.width + x) * 4];
            for (Part& part : parts) {
                if (!Near(pixel, part.colour)) continue;
                ++part.count;
                part.x += x;
                part.y += y;
            }
        }
    }
    const double pixels = static_cast<double>(area.width) * area.height;
    for (const Part& part : parts) {
        if (part.count < pixels * 0.05) return false;
    }
    const auto meanX = [](const Part& part) { return part.x / part.count; };
    const auto meanY = [](const Part& part) { return part.y / part.count; };
    const auto& [red, green, blue] = parts;
    return meanX(red) < meanX(green) && meanY(red) < meanY(blue);
}

// Whether the room's End call button is drawn: the left part of its face, clear of the symbol, in the red it has
// alone.
bool EndButtonShown(test::X11TestScreen& screen, const ShownRoom& room) {
    const ScreenRect slot = room.OnScreen(room.layout.endButton);
    const std::vector<std::uint8_t> pixel = screen.ReadBgra(slot.x + slot.width / 2 - 16, slot.y + 24, 1, 1);
    return pixel.size() == 4 && pixel[2] > 150 && pixel[2] > 2 * pixel[1] && pixel[2] > 2 * pixel[0];
}

class AppCallEndToEndTest : public test::InstallationTrioTest {
protected:
    void SetUp() override {
        SetUpTrio(kAddresses, kThirdAddress, kFirstDisplay);
        if (IsSkipped() || HasFatalFailure()) return;
        test::EnsureGuiApplication();  // the room's bar measures its captions as the application does
    }

    TrioInstallation& Caller() { return installations_[1]; }

    // The caller types the host's ID into its Calls pane and presses Call; the host answers the prompt.
    void CallHost() {
        ShowPane(1, ui::Pane::Calls);
        const ui::DashboardLayout& layout = Dashboard(1).layout;
        const callspane::CallsLayout calls = callspane::LayOutCalls(layout.content.Width(), layout.content.Height(), 0);
        const auto inPane = [&layout](const platform::ui::ViewRect& frame) {
            return ui::Rect{layout.content.left + frame.x, layout.content.top + frame.y,
                            layout.content.left + frame.x + frame.width, layout.content.top + frame.y + frame.height};
        };
        Click(1, inPane(calls.idField));
        ASSERT_TRUE(test::TypeText(Caller().screen->connection(), test::IdDigits(Host().id)));
        Click(1, inPane(calls.voice));
        ASSERT_TRUE(Caller().Says("[CALL] Calling " + test::IdDigits(Host().id) + " (voice).", kTrioStepLimit))
            << Outputs();
        ASSERT_NO_FATAL_FAILURE(AllowPrompt(0));
        ASSERT_TRUE(Host().Says("[CALL] Answered a voice call.", kTrioSeeLimit)) << Outputs();
        ASSERT_TRUE(test::Eventually(
            [&] { return test::SessionLogged(Caller().Lines(), 1, " accepted (view only)."); }, kTrioSeeLimit))
            << Outputs();
        ASSERT_TRUE(Host().Says("[CALL] Participant 1 joined.", kTrioSeeLimit)) << Outputs();
    }

    // The colour in the middle of the pane's marker strip at the left of its row in the host's navigation column:
    // the accent while the pane is shown.
    std::vector<std::uint8_t> MarkerOf(ui::Pane pane) {
        const test::DashboardWindow& dashboard = Dashboard(0);
        for (const ui::MenuRow& row : ui::ComputeMenuRows(dashboard.layout)) {
            if (row.pane != pane) continue;
            return Host().screen->ReadBgra(dashboard.window.x + static_cast<int>(row.rect.left + 3),
                                           dashboard.window.y + dashboard.top +
                                               static_cast<int>((row.rect.top + row.rect.bottom) / 2),
                                           1, 1);
        }
        return {};
    }
};

TEST_F(AppCallEndToEndTest, ACallerPresentsAndTakesRemoteAccessUntilAThirdTurnsTheCallIntoAMeeting) {
    ASSERT_NO_FATAL_FAILURE(StartInstallations());
    ASSERT_NO_FATAL_FAILURE(CallHost());
    TrioInstallation& caller = Caller();
    _XDisplay* const callerX11 = caller.screen->connection();

    // The host shows the call on its Calls pane: that row carries the marker Meetings lacks.
    std::vector<std::uint8_t> marker;
    ASSERT_TRUE(test::Eventually(
        [&] {
            marker = MarkerOf(ui::Pane::Calls);
            return !marker.empty() && marker != MarkerOf(ui::Pane::Meetings);
        },
        kTrioStepLimit))
        << "the host does not show its Calls pane\n" << Outputs();

    // The caller presents its screen from its room, once shown, and confirms; the host is asked and allows.
    const ShownRoom callerRoom = CallRoom(Dashboard(1), test::MemberRoomFrame(Dashboard(1)), false);
    ASSERT_TRUE(test::Eventually([&] { return EndButtonShown(*caller.screen, callerRoom); }, kTrioStepLimit))
        << "the caller does not show the call's room\n" << Outputs();
    callerRoom.Click(callerX11, callerRoom.layout.shareButton);
    ASSERT_NO_FATAL_FAILURE(ChooseSecondButton(1));  // Show screen
    std::unique_ptr<test::PictureWindow> picture = test::PictureWindow::Show(
        caller.screen->name(), test::QuadrantPicture(test::kTrioScreenWidth, test::kTrioScreenHeight));
    ASSERT_NE(picture, nullptr);
    ASSERT_NO_FATAL_FAILURE(ChooseSecondButton(0));  // Allow

    // The host's room shows the caller's screen in its presentation.
    const ShownRoom hostRoom = CallRoom(Dashboard(0), Dashboard(0).layout.content, true, kCaller);
    const ScreenRect presentation = hostRoom.OnScreen(hostRoom.layout.presentation);
    EXPECT_TRUE(test::Eventually([&] { return ShowsQuadrants(*Host().screen, presentation); }, kTrioSeeLimit))
        << "the host's room does not show the caller's screen\n" << Outputs();

    // The caller asks for remote access from its room and the host allows it: a session beside the call.
    picture.reset();
    ASSERT_TRUE(test::Eventually([&] { return EndButtonShown(*caller.screen, callerRoom); }, kTrioStepLimit))
        << "the caller's room stayed under the picture\n" << Outputs();
    callerRoom.Click(callerX11, callerRoom.layout.remoteButton);
    ASSERT_TRUE(caller.Says(" for remote access beside the call.", kTrioStepLimit)) << Outputs();
    ASSERT_NO_FATAL_FAILURE(AllowPrompt(0));
    ASSERT_TRUE(test::Eventually(
        [&] { return test::SessionLogged(caller.Lines(), 2, " accepted (full control)."); }, kTrioSeeLimit))
        << Outputs();

    // A third joins the host by its code: the call becomes a meeting, shown on the host's Meetings pane, and the
    // remote access ends while the call goes on.
    ASSERT_NO_FATAL_FAILURE(Join(2, 2, false, false));
    EXPECT_TRUE(test::Eventually(
        [&] { return MarkerOf(ui::Pane::Meetings) == marker && MarkerOf(ui::Pane::Calls) != marker; },
        kTrioStepLimit))
        << "the host did not turn from its Calls pane to its Meetings pane\n" << Outputs();
    EXPECT_TRUE(test::Eventually([&] { return test::SessionLogged(caller.Lines(), 2, " ended."); }, kTrioSeeLimit))
        << "the remote access beside the call stayed\n" << Outputs();

    // The call goes on: the caller still hears the host's microphone, the remote access's sound being gone.
    double over = 0;
    EXPECT_TRUE(test::Eventually(
        [&] { return (over = test::ToneOverQuietDb(caller.Sink(), Host().toneHz)) >= 20; }, kTrioSeeLimit))
        << "the host's tone is " << over << " dB over a quiet frequency at the caller\n" << Outputs();
    EXPECT_FALSE(test::SessionLogged(caller.Lines(), 1, " ended.")) << Outputs();
    EXPECT_EQ(Host().Lines().find("[CALL] Participant 1 left."), std::string::npos) << Outputs();
}

}  // namespace
}  // namespace vorlyn
