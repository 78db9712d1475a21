// A meeting run through the application's own dashboard end to end: installations of the built executable, each in
// a network namespace of its own with its own X server, the test-pattern camera and a tone as its microphone, meet
// through the rendezvous server. The first starts a meeting from the Meetings pane's lobby, the others type its code
// and join through theirs, and the host admits each; the host's room shows three tiles with the moving pattern. The
// host stops one member's chat from the room's member menu and that member is told; another member turns its camera
// off and the host's tile of it stops; the host ends the meeting and both members' sessions end. With the host's
// camera and microphone off nothing of them is opened or reaches the member; switched on in the room, the member's
// tile of the host moves and the host's tone plays at the member. Needs root, setpriv, Xvfb and PulseAudio; skipped
// with the reason where one is missing.

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/connect_card_layout.h"
#include "calls/meetingroom/room_layout.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_trio.h"
#include "tests/e2e/shown_room.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/eventually.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::TrioInstallation;

constexpr test::BedAddresses kAddresses{"am", "10.213.161.1", "10.213.162.2", "10.213.160.1"};
constexpr const char* kThirdAddress = "10.213.163.3";
constexpr int kFirstDisplay = 1970;
constexpr auto kStepLimit = test::kTrioStepLimit;
constexpr auto kSeeLimit = test::kTrioSeeLimit;

using test::ScreenRect;
using test::ShownRoom;

// The share of a tile's inner part (a sixth in from each side, clear of its name and its speaking frame) whose
// pixels change within `span`: the test pattern's blocks and stamp move from picture to picture, while a tile
// without a picture shows still initials.
double ChangingShare(test::X11TestScreen& screen, const ScreenRect& tile, std::chrono::milliseconds span) {
    const ScreenRect inner{tile.x + tile.width / 6, tile.y + tile.height / 6, tile.width * 2 / 3, tile.height * 2 / 3};
    const std::vector<std::uint8_t> before = screen.ReadBgra(inner.x, inner.y, inner.width, inner.height);
    std::this_thread::sleep_for(span);
    const std::vector<std::uint8_t> after = screen.ReadBgra(inner.x, inner.y, inner.width, inner.height);
    if (before.empty() || before.size() != after.size()) return 0;
    std::size_t changed = 0;
    for (std::size_t at = 0; at + 3 < before.size(); at += 4) {
        bool differs = false;
        for (int channel = 0; channel < 3; ++channel) {
            differs = differs || std::abs(before[at + channel] - after[at + channel]) > 24;
        }
        changed += differs ? 1 : 0;
    }
    return static_cast<double>(changed) / static_cast<double>(before.size() / 4);
}

bool Moving(test::X11TestScreen& screen, const ScreenRect& tile) {
    return ChangingShare(screen, tile, 400ms) >= 0.02;
}
// Over a span in which even a camera slowed down by a loaded machine shows a new picture.
bool Still(test::X11TestScreen& screen, const ScreenRect& tile) { return ChangingShare(screen, tile, 1500ms) < 0.002; }

ShownRoom RoomIn(const test::DashboardWindow& dashboard, const ui::Rect& frame, bool hostSide, std::size_t count,
                 std::uint16_t self, bool peopleOpen = false) {
    meetingroom::RoomInputs inputs;
    inputs.hostSide = hostSide;
    inputs.peopleOpen = peopleOpen;
    inputs.participants = test::Participants(count, self);
    return test::RoomIn(dashboard, frame, inputs);
}

// The host's own room, in the Meetings pane.
ShownRoom HostRoom(const test::DashboardWindow& dashboard, std::size_t count, bool peopleOpen = false) {
    return RoomIn(dashboard, dashboard.layout.meetingRoomFrame, true, count, 0, peopleOpen);
}

// A member's room, in its session's tab.
ShownRoom MemberRoom(const test::DashboardWindow& dashboard, std::size_t count, std::uint16_t self) {
    return RoomIn(dashboard, test::MemberRoomFrame(dashboard), false, count, self);
}

void SaveScreen(test::X11TestScreen& screen, const char* path) {
    const std::vector<std::uint8_t> bgra = screen.ReadBgra(0, 0, test::kTrioScreenWidth, test::kTrioScreenHeight);
    ASSERT_FALSE(bgra.empty());
    QImage image(bgra.data(), test::kTrioScreenWidth, test::kTrioScreenHeight, test::kTrioScreenWidth * 4,
                 QImage::Format_RGB32);
    ASSERT_TRUE(image.save(QString::fromUtf8(path), "PNG"));
}

class AppMeetingEndToEndTest : public test::InstallationTrioTest {
protected:
    void SetUp() override {
        SetUpTrio(kAddresses, kThirdAddress, kFirstDisplay);
        if (IsSkipped() || HasFatalFailure()) return;
        test::EnsureGuiApplication();  // the room's bar measures its captions as the application does
    }

    // The host opens a new meeting from its Meetings pane and commits its lobby.
    void StartMeeting(bool camera, bool microphone) {
        ShowPane(0, ui::Pane::Meetings);
        Click(0, Dashboard(0).layout.newMeetingButton);
        ASSERT_TRUE(Host().Says("[CONNECT] 'New meeting' pressed.", kStepLimit)) << Outputs();
        ASSERT_NO_FATAL_FAILURE(SetLobbyDevices(0, camera, microphone));
        Click(0, ui::ComputeLobbyLayout(Dashboard(0).layout).commitButton);
        ASSERT_TRUE(Host().Says("[CONNECT] Meeting started; nobody is presenting yet.", kStepLimit)) << Outputs();
    }
};

TEST_F(AppMeetingEndToEndTest, ThreeInstallationsMeetThroughTheDashboardAndTheHostModeratesAndEnds) {
    ASSERT_NO_FATAL_FAILURE(StartInstallations());
    ASSERT_NO_FATAL_FAILURE(StartMeeting(true, true));
    ASSERT_NO_FATAL_FAILURE(Join(1, 1, true, true));
    ASSERT_NO_FATAL_FAILURE(Join(2, 2, true, true));
    TrioInstallation& second = installations_[1];
    TrioInstallation& third = installations_[2];

    // The host's room: its own camera and both members' in three tiles, each showing the moving pattern.
    test::X11TestScreen& hostScreen = *Host().screen;
    const ShownRoom room = HostRoom(Dashboard(0), 3);
    ASSERT_EQ(room.layout.tiles.size(), 3u);
    std::vector<bool> moving(3, false);
    const bool allMoving = test::Eventually(
        [&] {
            for (std::size_t tile = 0; tile < 3; ++tile) {
                moving[tile] = moving[tile] || Moving(hostScreen, room.OnScreen(room.layout.tiles[tile]));
            }
            return std::ranges::all_of(moving, std::identity());
        },
        kSeeLimit);
    if (const char* path = std::getenv("VORLYN_APP_MEETING_SCREENSHOT"); path != nullptr && *path != '\0') {
        SaveScreen(hostScreen, path);
    }
    ASSERT_TRUE(allMoving) << "tiles with a moving picture in the host's room: " << moving[0] << moving[1] << moving[2]
                           << "\n" << Outputs();

    // The host stops the third's chat from the member menu of the room's people panel: the second item.
    _XDisplay* const hostX11 = hostScreen.connection();
    room.Click(hostX11, room.layout.peopleButton);
    const ShownRoom people = HostRoom(Dashboard(0), 3, true);
    ASSERT_EQ(people.layout.personControls.size(), 3u);
    people.Click(hostX11, people.layout.personControls[2].menuButton);
    ASSERT_TRUE(test::Eventually([&] { return test::PopupShown(hostX11); }, kStepLimit))
        << "no member menu\n" << Outputs();
    ASSERT_TRUE(test::PressKey(hostX11, test::Key::kDown, 2));
    ASSERT_TRUE(test::PressKey(hostX11, test::Key::kReturn));
    EXPECT_TRUE(Host().Says("[MEETING] Host moderation 6 for participant 2 (", kStepLimit)) << Outputs();
    EXPECT_TRUE(third.Says("[CALL] The host has blocked our meeting chat (we are participant 2).", kSeeLimit))
        << Outputs();
    EXPECT_EQ(second.Lines().find("our meeting chat"), std::string::npos) << Outputs();

    // The second turns its camera off in its room: the host's tile of it stops, the others go on.
    const ShownRoom secondRoom = MemberRoom(Dashboard(1), 3, 1);
    secondRoom.Click(second.screen->connection(), secondRoom.layout.cameraButton);
    ASSERT_TRUE(second.Says("[CONNECT] Camera OFF.", kStepLimit)) << Outputs();
    EXPECT_TRUE(test::Eventually([&] { return Still(hostScreen, people.OnScreen(people.layout.tiles[1])); },
                                 kSeeLimit))
        << "the host still shows the second's camera\n" << Outputs();
    for (const std::size_t tile : {0, 2}) {
        EXPECT_TRUE(test::Eventually([&] { return Moving(hostScreen, people.OnScreen(people.layout.tiles[tile])); },
                                     kSeeLimit))
            << "tile " << tile << " of the host's room stopped\n" << Outputs();
    }

    // The host ends the meeting from its room and confirms: both members are told and their sessions end.
    people.Click(hostX11, people.layout.endButton);
    ASSERT_NO_FATAL_FAILURE(ChooseSecondButton(0));  // End meeting
    EXPECT_TRUE(Host().Says("[APP-LOG] Meeting ended - every guest was disconnected.", kStepLimit)) << Outputs();
    for (TrioInstallation* member : {&second, &third}) {
        EXPECT_TRUE(member->Says("[SESSION-END] Deliberate close by the remote side (reason 3)", kSeeLimit))
            << member->name << "\n" << Outputs();
        EXPECT_TRUE(test::Eventually([&] { return test::SessionLogged(member->Lines(), 1, " ended."); }, kStepLimit))
            << member->name << "\n" << Outputs();
    }
}

TEST_F(AppMeetingEndToEndTest, TheHostsCameraAndMicrophoneReachAMemberOnlyOnceSwitchedOn) {
    ASSERT_NO_FATAL_FAILURE(StartInstallations(2));
    ASSERT_NO_FATAL_FAILURE(StartMeeting(false, false));
    ASSERT_NO_FATAL_FAILURE(Join(1, 1, false, false));
    TrioInstallation& member = installations_[1];
    test::X11TestScreen& memberScreen = *member.screen;
    const ShownRoom memberRoom = MemberRoom(Dashboard(1), 2, 1);
    const ScreenRect hostTile = memberRoom.OnScreen(memberRoom.layout.tiles[0]);
    ASSERT_TRUE(member.Says("[CALL] Announced mic=false cam=false seat=true.", kSeeLimit)) << Outputs();

    // Switched off, the host's camera was never opened and nothing of it or of the microphone went out: the
    // member's tile of the host comes to stand still once its room is shown, and the host's tone does not play.
    EXPECT_TRUE(test::Eventually([&] { return Still(memberScreen, hostTile); }, kSeeLimit)) << Outputs();
    EXPECT_FALSE(test::ToneOverQuietDb(member.Sink(), Host().toneHz) >= 20) << Outputs();
    const std::string before = Host().Lines();
    for (const char* line : {"[MEDIA] Camera test started", "[CALL] Camera capture started", "[CALL] Sent ",
                             "[CALL] Microphone capture started."}) {
        EXPECT_EQ(before.find(line), std::string::npos) << line << "\n" << Outputs();
    }

    // The host switches both on in its room: its camera opens, and the member sees it move and hears its tone.
    const ShownRoom hostRoom = HostRoom(Dashboard(0), 2);
    _XDisplay* const hostX11 = Host().screen->connection();
    hostRoom.Click(hostX11, hostRoom.layout.cameraButton);
    ASSERT_TRUE(Host().Says("[CONNECT] Camera ON.", kStepLimit)) << Outputs();
    EXPECT_TRUE(Host().Says("[MEDIA] Camera test started on 'Test Pattern Camera'.", kStepLimit)) << Outputs();
    hostRoom.Click(hostX11, hostRoom.layout.micButton);
    ASSERT_TRUE(Host().Says("[CONNECT] Mic ON.", kStepLimit)) << Outputs();
    EXPECT_TRUE(test::Eventually([&] { return Moving(memberScreen, hostTile); }, kSeeLimit))
        << "the member's tile of the host shows no moving picture\n" << Outputs();
    double over = 0;
    EXPECT_TRUE(test::Eventually([&] { return (over = test::ToneOverQuietDb(member.Sink(), Host().toneHz)) >= 20; },
                                 kSeeLimit))
        << "the host's tone is " << over << " dB over a quiet frequency at the member\n" << Outputs();
}

}  // namespace
}  // namespace vorlyn
