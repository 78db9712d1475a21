/*
 * Plays the people at three installations: it clicks and types over each screen's X connection and
 * waits for the lines the installations write. Setup makes the screens and the sound server before
 * the bed, then adds the third namespace; StartInstallations fills in processes and IDs, which the
 * later steps rely on. Clicks are aimed with the dashboard layout found on first use and kept from
 * then on. Join draws on most of this, going from the member's lobby to the host's prompt and back
 * to the lines of both.
 */
#include "tests/e2e/installation_trio.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <span>
#include <vector>

#include "app/ui/connect_card_layout.h"
#include "app/ui/menu_rows.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/support/eventually.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/sink_recording.h"

namespace vorlyn::test {
namespace {

using namespace std::chrono_literals;

// The consent prompt's width, and where its right-most button, Allow, lies for sure: its buttons are at least 96
// points wide, 34 high, 24 from the right and bottom edges.
constexpr int kPromptWidth = 480;
// Counted from the right edge, the narrowest button spans 24 to 120 points and 64 lies inside it;
// a wider one only reaches further left. From the bottom it spans 24 to 58, with 41 as its middle.
constexpr int kAllowFromRight = 24 + 40;
constexpr int kAllowFromBottom = 24 + 17;
// The three microphone tones, 660, 880 and 1100 Hz, are multiples of 220 and this is not, so their
// harmonics do not land on it either.
constexpr double kQuietHz = 1460;  // nobody's tone

}  // namespace

double ToneOverQuietDb(const std::string& sink, double hz) {
    // Both levels come from the same recording, so a change in overall volume cancels out: -20 dB
    // against -60 dB gives 40. NaN compares false with any threshold, so a missing recording
    // passes neither for a tone nor for silence.
    const std::vector<double> played = RecordSinkOutput(sink);
    if (played.empty()) return std::nan("");
    return ToneLevelDb(played, hz, 48000) - ToneLevelDb(played, kQuietHz, 48000);
}

bool SessionLogged(const std::string& lines, int id, const std::string& ending) {
    // The " with " behind the number keeps session 1 from matching the lines of session 12.
    const std::string start = "[VIEWER] Session " + std::to_string(id) + " with ";
    for (std::size_t at = lines.find(start); at != std::string::npos; at = lines.find(start, at + 1)) {
        // On a last line without a newline, find returns npos and the length becomes huge, which
        // substr cuts down to the end of the text.
        if (lines.substr(at, lines.find('\n', at) - at).ends_with(ending)) return true;
    }
    return false;
}

bool TrioInstallation::Says(const std::string& text, std::chrono::milliseconds limit) const {
    // An installation that was not started gives false at once instead of using up the limit.
    return process && WaitForLine(*process, home, text, limit);
}

void InstallationTrioTest::SetUpTrio(const BedAddresses& addresses, const std::string& memberAddress,
                                     int firstDisplay) {
    if (const auto why = AppUserUnavailable()) GTEST_SKIP() << *why;
    std::string why;
    for (TrioInstallation& installation : installations_) {
        // Every search begins at the same display number; the screens already made stay up, so
        // each later one lands on another free display.
        installation.screen = X11TestScreen::Start(X11TestScreen::ScreenArguments(kTrioScreenWidth, kTrioScreenHeight),
                                                   firstDisplay, why);
        if (!installation.screen) GTEST_SKIP() << why;
    }
    // These device names must match the PULSE_SINK and PULSE_SOURCE that StartInstallations sets:
    // installation "a" plays to a_out and hears a_tone at 660 Hz.
    std::string script;
    for (const TrioInstallation& installation : installations_) {
        script += "load-module module-null-sink sink_name=" + installation.Sink() + "\n";
        script += "load-module module-sine-source source_name=" + installation.name +
                  "_tone rate=48000 frequency=" + std::to_string(static_cast<int>(installation.toneHz)) + "\n";
    }
    sound_ = PulseServer::StartWithScript(script, why);
    if (!sound_) GTEST_SKIP() << why;
    // The application runs as another user: it must reach the server's socket.
    const std::filesystem::path socket = sound_->address().substr(std::string("unix:").size());
    // Connecting to a Unix socket takes search permission on its folder and write permission on
    // the socket itself.
    ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);

    SetUpBed(addresses);
    if (IsSkipped() || HasFatalFailure()) return;
    // The member joins around the bed's server, so this has to follow SetUpBed; the namespace
    // names are read once all three exist.
    if (const auto reason = namespaces_.AddMemberAroundServer(memberAddress)) GTEST_SKIP() << *reason;
    installations_[0].ns = namespaces_.hostNs();
    installations_[1].ns = namespaces_.viewerNs();
    installations_[2].ns = namespaces_.memberNs();
    for (const TrioInstallation& installation : installations_) ASSERT_TRUE(installation.home.GiveToAppUser());
}

void InstallationTrioTest::TearDown() {
    for (TrioInstallation& installation : installations_) installation.process.reset();
    RendezvousBedTest::TearDown();
    // The sound server goes last, after the installations that play to it and record from it.
    sound_.reset();
}

void InstallationTrioTest::StartInstallations(std::size_t count) {
    // `count` must not exceed three. Starting all of them before the first wait lets their slow
    // starts overlap.
    const std::span<TrioInstallation> started(installations_.data(), count);
    for (TrioInstallation& installation : started) {
        installation.process =
            test::StartApp(namespaces_, installation.ns, installation.home, *installation.screen, machine_,
                           {"PULSE_SERVER=" + sound_->address(), "PULSE_SINK=" + installation.Sink(),
                            "PULSE_SOURCE=" + installation.name + "_tone", "VORLYN_TEST_CAMERA=1"});
        ASSERT_TRUE(installation.process->Started());
    }
    for (TrioInstallation& installation : started) {
        ASSERT_TRUE(installation.process->WaitForOutput(kIdLine, kIdLimit)) << Outputs();
        installation.id = LoggedId(installation.process->Output());
        ASSERT_EQ(installation.id.size(), 11u) << Outputs();
    }
    for (TrioInstallation& installation : started) {
        ASSERT_TRUE(WaitForRegistration(*installation.process, installation.home, installation.id, kIdLimit))
            << Outputs();
        ASSERT_TRUE(installation.Says(kDashboardUp, kIdLimit)) << Outputs();
    }
}

const DashboardWindow& InstallationTrioTest::Dashboard(std::size_t index) {
    std::optional<DashboardWindow>& found = dashboards_[index];
    if (!found) {
        const auto dashboard = WaitForDashboard(*installations_[index].screen);
        if (!dashboard) ADD_FAILURE() << dashboard.error();
        // A missing dashboard is stored as an empty one, so the failure is reported once and the
        // test goes on with a default layout. A window that moves after the first look is not
        // found again.
        found = dashboard.value_or(DashboardWindow{});
    }
    return *found;
}

void InstallationTrioTest::Click(std::size_t index, const ui::Rect& rect) {
    Dashboard(index).Click(installations_[index].screen->connection(), rect);
}

void InstallationTrioTest::ShowPane(std::size_t index, ui::Pane pane) {
    for (const ui::MenuRow& row : ui::ComputeMenuRows(Dashboard(index).layout)) {
        if (row.pane == pane) Click(index, row.rect);
    }
}

void InstallationTrioTest::SetLobbyDevices(std::size_t index, bool camera, bool microphone) {
    const ui::LobbyLayout lobby = ui::ComputeLobbyLayout(Dashboard(index).layout);
    // False leaves a device as it is rather than switching it off.
    if (camera) {
        Click(index, lobby.cameraButton);
        ASSERT_TRUE(installations_[index].Says("[CONNECT] Camera ON.", kTrioStepLimit)) << Outputs();
    }
    if (microphone) {
        Click(index, lobby.micButton);
        ASSERT_TRUE(installations_[index].Says("[CONNECT] Mic ON.", kTrioStepLimit)) << Outputs();
    }
}

void InstallationTrioTest::Join(std::size_t index, std::uint16_t memberId, bool camera, bool microphone) {
    TrioInstallation& member = installations_[index];
    // The host's ID without its grouping is the meeting code, so StartInstallations must have run.
    // The member's log line is expected to quote the same digits.
    const std::string code = IdDigits(Host().id);
    ShowPane(index, ui::Pane::Meetings);
    Click(index, Dashboard(index).layout.meetingCodeFrame);
    ASSERT_TRUE(TypeText(member.screen->connection(), code));
    Click(index, Dashboard(index).layout.joinMeetingButton);
    // A failed ASSERT leaves just the method it stands in; this wrapper makes Join stop as well.
    ASSERT_NO_FATAL_FAILURE(SetLobbyDevices(index, camera, microphone));
    Click(index, ui::ComputeLobbyLayout(Dashboard(index).layout).commitButton);
    ASSERT_TRUE(member.Says("[CONNECT] Joining meeting '" + code + "'.", kTrioStepLimit)) << Outputs();
    ASSERT_TRUE(member.Says("[APP-LOG] [*] Waiting for the meeting host to let you in...", kTrioSeeLimit))
        << Outputs();
    ASSERT_NO_FATAL_FAILURE(AllowPrompt(0));
    ASSERT_TRUE(member.Says("[CONNECT] Declared this session as a meeting.", kTrioSeeLimit)) << Outputs();
    ASSERT_TRUE(Host().Says("[CALL] Participant " + std::to_string(memberId) + " joined.", kTrioSeeLimit))
        << Outputs();
}

void InstallationTrioTest::AllowPrompt(std::size_t index) {
    _XDisplay* const x11 = installations_[index].screen->connection();
    const auto prompt = [x11]() -> std::optional<WindowPlace> {
        for (const TopLevel& window : TopLevelWindows(x11)) {
            // The prompt is recognised by its width alone, so another top-level window 480 wide
            // would be taken for it.
            if (window.place.width == kPromptWidth) return window.place;
        }
        return std::nullopt;
    };
    std::optional<WindowPlace> shown;
    ASSERT_TRUE(Eventually([&] { return (shown = prompt()).has_value(); }, kTrioSeeLimit))
        << "no prompt on " << installations_[index].name << "'s screen\n" << Outputs();
    // A prompt 480 wide and 200 high at (400, 300) is clicked at (816, 459). The qualified name is
    // needed because the fixture's own Click hides the free function.
    test::Click(x11, shown->x + shown->width - kAllowFromRight, shown->y + shown->height - kAllowFromBottom);
    // Waiting for the prompt to go shows that the click was taken, and keeps a following call from
    // finding the old prompt.
    ASSERT_TRUE(Eventually([&] { return !prompt(); }, kTrioStepLimit))
        << "the prompt stayed on " << installations_[index].name << "'s screen\n" << Outputs();
}

void InstallationTrioTest::ChooseSecondButton(std::size_t index) {
    _XDisplay* const x11 = installations_[index].screen->connection();
    ASSERT_TRUE(Eventually(
        [&] {
            // Keys go to whichever window has the focus, so the tab must wait until the focused
            // window lies at the question's position; sent earlier, it could end up in the
            // dashboard.
            const std::optional<WindowPlace> question = DialogBeside(x11, Dashboard(index).window);
            const std::optional<WindowPlace> focused = FocusedTopLevel(x11);
            return question && focused && focused->x == question->x && focused->y == question->y;
        },
        kTrioStepLimit))
        << "no question with the keyboard on " << installations_[index].name << "'s screen\n" << Outputs();
    ASSERT_TRUE(PressKey(x11, Key::kTab));
    ASSERT_TRUE(PressKey(x11, Key::kSpace));
}

std::string InstallationTrioTest::Outputs() const {
    std::string all;
    // Lists all three, including those not started, which add just their home's log.
    for (const TrioInstallation& installation : installations_) {
        all += installation.name + ":\n" + installation.Lines() + "\n";
    }
    if (server_) all += "server:\n" + server_->Output() + "\n";
    return all;
}

}  // namespace vorlyn::test
