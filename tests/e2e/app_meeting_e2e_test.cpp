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
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/connect_card_layout.h"
#include "app/ui/menu_rows.h"
#include "app/ui/tab_strip_layout.h"
#include "calls/meetingroom/room_layout.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_trio.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/eventually.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/sink_recording.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::TrioInstallation;

constexpr test::BedAddresses kAddresses{"am", "10.213.161.1", "10.213.162.2", "10.213.160.1"};
constexpr const char* kThirdAddress = "10.213.163.3";
constexpr int kFirstDisplay = 1970;
// A sanitised installation under a loaded machine: a step of the dashboard, a join with its admission, the first
// pictures of three cameras.
constexpr auto kStepLimit = 30s;
constexpr auto kSeeLimit = 60s;
constexpr double kQuietHz = 1460;  // nobody's tone
// The consent prompt's width, and where its right-most button, Allow, lies for sure: its buttons are at least 96
// points wide, 34 high, 24 from the right and bottom edges.
constexpr int kPromptWidth = 480;
constexpr int kAllowFromRight = 24 + 40;
constexpr int kAllowFromBottom = 24 + 17;

// Pixels of an X screen.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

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

// The participants as a room lists them: the host first, then the members in the order they joined.
std::vector<call::ParticipantInfo> Participants(std::size_t count, std::uint16_t self) {
    std::vector<call::ParticipantInfo> people;
    for (std::uint16_t id = 0; id < count; ++id) {
        call::ParticipantInfo person;
        person.id = id;
        person.isSelf = id == self;
        people.push_back(person);
    }
    return people;
}

// A meeting room on an installation's screen: where the root view puts it and its layout for the participants.
struct ShownRoom {
    const test::DashboardWindow* dashboard = nullptr;
    ui::Rect frame;  // root-view points
    meetingroom::RoomLayout layout;

    ScreenRect OnScreen(const ui::Rect& rect) const {
        return {dashboard->window.x + static_cast<int>(frame.left + rect.left),
                dashboard->window.y + dashboard->top + static_cast<int>(frame.top + rect.top),
                static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
    }
    void Click(_XDisplay* x11, const ui::Rect& rect) const {
        const ScreenRect place = OnScreen(rect);
        test::Click(x11, place.x + place.width / 2, place.y + place.height / 2);
    }
};

ShownRoom RoomIn(const test::DashboardWindow& dashboard, const ui::Rect& frame, bool hostSide, std::size_t count,
                 std::uint16_t self, bool peopleOpen = false) {
    meetingroom::RoomInputs inputs;
    inputs.hostSide = hostSide;
    inputs.peopleOpen = peopleOpen;
    inputs.participants = Participants(count, self);
    return {&dashboard, frame, meetingroom::ComputeRoomLayout({0, 0, frame.Width(), frame.Height()}, inputs)};
}

// The host's own room, in the Meetings pane.
ShownRoom HostRoom(const test::DashboardWindow& dashboard, std::size_t count, bool peopleOpen = false) {
    return RoomIn(dashboard, dashboard.layout.meetingRoomFrame, true, count, 0, peopleOpen);
}

// A member's room: its session's tab right of the navigation column, below the tab strip.
ShownRoom MemberRoom(const test::DashboardWindow& dashboard, std::size_t count, std::uint16_t self) {
    const ui::Rect frame{dashboard.layout.content.left, ui::TabStripHeight(),
                         static_cast<double>(dashboard.window.width),
                         static_cast<double>(dashboard.window.height - dashboard.top)};
    return RoomIn(dashboard, frame, false, count, self);
}

// Whether the output tells that the installation's first session ended.
bool SessionEnded(const std::string& lines) {
    for (std::size_t at = lines.find("[VIEWER] Session 1 with "); at != std::string::npos;
         at = lines.find("[VIEWER] Session 1 with ", at + 1)) {
        const std::string line = lines.substr(at, lines.find('\n', at) - at);
        if (line.ends_with(" ended.")) return true;
    }
    return false;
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

    TrioInstallation& Host() { return installations_[0]; }

    // The installation's dashboard window as it lies on its screen; fails the test fatally when it is missing.
    const test::DashboardWindow& Dashboard(std::size_t index) {
        std::optional<test::DashboardWindow>& found = dashboards_[index];
        if (!found) {
            const auto dashboard = test::WaitForDashboard(*installations_[index].screen);
            if (!dashboard) ADD_FAILURE() << dashboard.error();
            found = dashboard.value_or(test::DashboardWindow{});
        }
        return *found;
    }

    void Click(std::size_t index, const ui::Rect& rect) {
        Dashboard(index).Click(installations_[index].screen->connection(), rect);
    }

    void ShowMeetingsPane(std::size_t index) {
        for (const ui::MenuRow& row : ui::ComputeMenuRows(Dashboard(index).layout)) {
            if (row.pane == ui::Pane::Meetings) Click(index, row.rect);
        }
    }

    // Switches the lobby's microphone and camera on as asked and waits until the installation said so.
    void SetLobbyDevices(std::size_t index, bool camera, bool microphone) {
        const ui::LobbyLayout lobby = ui::ComputeLobbyLayout(Dashboard(index).layout);
        if (camera) {
            Click(index, lobby.cameraButton);
            ASSERT_TRUE(installations_[index].Says("[CONNECT] Camera ON.", kStepLimit)) << Outputs();
        }
        if (microphone) {
            Click(index, lobby.micButton);
            ASSERT_TRUE(installations_[index].Says("[CONNECT] Mic ON.", kStepLimit)) << Outputs();
        }
    }

    // The host opens a new meeting from its Meetings pane and commits its lobby.
    void StartMeeting(bool camera, bool microphone) {
        ShowMeetingsPane(0);
        Click(0, Dashboard(0).layout.newMeetingButton);
        ASSERT_TRUE(Host().Says("[CONNECT] 'New meeting' pressed.", kStepLimit)) << Outputs();
        ASSERT_NO_FATAL_FAILURE(SetLobbyDevices(0, camera, microphone));
        Click(0, ui::ComputeLobbyLayout(Dashboard(0).layout).commitButton);
        ASSERT_TRUE(Host().Says("[CONNECT] Meeting started; nobody is presenting yet.", kStepLimit)) << Outputs();
    }

    // A member types the host's code into its Meetings pane, joins through its lobby and is admitted by the host as
    // member `memberId`.
    void Join(std::size_t index, std::uint16_t memberId, bool camera, bool microphone) {
        TrioInstallation& member = installations_[index];
        _XDisplay* const x11 = member.screen->connection();
        const std::string code = test::IdDigits(Host().id);
        ShowMeetingsPane(index);
        Click(index, Dashboard(index).layout.meetingCodeFrame);
        ASSERT_TRUE(test::TypeText(x11, code));
        Click(index, Dashboard(index).layout.joinMeetingButton);
        ASSERT_NO_FATAL_FAILURE(SetLobbyDevices(index, camera, microphone));
        Click(index, ui::ComputeLobbyLayout(Dashboard(index).layout).commitButton);
        ASSERT_TRUE(member.Says("[CONNECT] Joining meeting '" + code + "'.", kStepLimit)) << Outputs();
        ASSERT_TRUE(member.Says("[APP-LOG] [*] Waiting for the meeting host to let you in...", kSeeLimit))
            << Outputs();
        ASSERT_NO_FATAL_FAILURE(AdmitOnHost());
        ASSERT_TRUE(member.Says("[CONNECT] Declared this session as a meeting.", kSeeLimit)) << Outputs();
        ASSERT_TRUE(Host().Says("[CALL] Participant " + std::to_string(memberId) + " joined.", kSeeLimit))
            << Outputs();
    }

    // The person at the host answers the join request's prompt with its Allow button.
    void AdmitOnHost() {
        _XDisplay* const x11 = Host().screen->connection();
        const auto prompt = [x11]() -> std::optional<test::WindowPlace> {
            for (const test::TopLevel& window : test::TopLevelWindows(x11)) {
                if (window.place.width == kPromptWidth) return window.place;
            }
            return std::nullopt;
        };
        std::optional<test::WindowPlace> shown;
        ASSERT_TRUE(test::Eventually([&] { return (shown = prompt()).has_value(); }, kSeeLimit))
            << "no join request on the host's screen\n" << Outputs();
        test::Click(x11, shown->x + shown->width - kAllowFromRight, shown->y + shown->height - kAllowFromBottom);
        ASSERT_TRUE(test::Eventually([&] { return !prompt(); }, kStepLimit))
            << "the join request stayed\n" << Outputs();
    }

    std::array<std::optional<test::DashboardWindow>, 3> dashboards_;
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
    // The question's keyboard focus starts on Cancel; the tab key moves it to End meeting.
    people.Click(hostX11, people.layout.endButton);
    std::optional<test::WindowPlace> question;
    ASSERT_TRUE(test::Eventually(
        [&] {
            question = test::DialogBeside(hostX11, Dashboard(0).window);
            const std::optional<test::WindowPlace> focused = test::FocusedTopLevel(hostX11);
            return question && focused && focused->x == question->x && focused->y == question->y;
        },
        kStepLimit))
        << "no question with the keyboard before the meeting ends\n" << Outputs();
    ASSERT_TRUE(test::PressKey(hostX11, test::Key::kTab));
    ASSERT_TRUE(test::PressKey(hostX11, test::Key::kSpace));
    EXPECT_TRUE(Host().Says("[APP-LOG] Meeting ended - every guest was disconnected.", kStepLimit)) << Outputs();
    for (TrioInstallation* member : {&second, &third}) {
        EXPECT_TRUE(member->Says("[SESSION-END] Deliberate close by the remote side (reason 3)", kSeeLimit))
            << member->name << "\n" << Outputs();
        EXPECT_TRUE(test::Eventually([&] { return SessionEnded(member->Lines()); }, kStepLimit))
            << member->name << "\n" << Outputs();
    }
}

// The level of the tone `hz` over a frequency nobody plays, in about a second of what plays on output `sink`; NaN
// while nothing can be recorded or nothing plays.
double ToneOverQuietDb(const std::string& sink, double hz) {
    const std::vector<double> played = test::RecordSinkOutput(sink);
    if (played.empty()) return std::nan("");
    return test::ToneLevelDb(played, hz, 48000) - test::ToneLevelDb(played, kQuietHz, 48000);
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
    EXPECT_FALSE(ToneOverQuietDb(member.Sink(), Host().toneHz) >= 20) << Outputs();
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
    EXPECT_TRUE(test::Eventually([&] { return (over = ToneOverQuietDb(member.Sink(), Host().toneHz)) >= 20; },
                                 kSeeLimit))
        << "the host's tone is " << over << " dB over a quiet frequency at the member\n" << Outputs();
}

}  // namespace
}  // namespace vorlyn
