/*
 * Runs viewer commands against a fixture session and checks their effects: records sent over the
 * link, notices on the host, log lines, and changed state in the session, the canvas or the
 * neighbouring services. A table covers commands whose whole effect shows in a single run, each
 * row on a new fixture. The separate tests cover what needs a sequence or a special state:
 * toggling twice, a closed socket, a view-only session, no active tab, and opening, closing or
 * selecting tabs.
 */
#include "viewer/commands/session_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/session/stream/input_messages.h"
#include "tests/viewer/commands/command_fixture.h"
#include "tests/viewer/scripted_recovery_ui.h"
#include "viewer/commands/viewer_command_tags.h"
#include "viewer/session_recording.h"
#include "viewer/viewer_recovery.h"

namespace vorlyn::viewer {
namespace {

using cmdtest::ActiveSession;
using Sent = std::vector<std::pair<std::uint32_t, std::uint64_t>>;  // message and wParam of each record

// Keeps just the message and wParam of each record, in order of arrival, so a row can compare the
// whole traffic at once. No records give an empty list, which equals a row's empty braces.
Sent Messages(const std::vector<test::UpstreamRecord>& records) {
    Sent sent;
    for (const auto& record : records) sent.emplace_back(record.Packet().message, record.Packet().wParam);
    return sent;
}

// One run of one command. Empty sent, notices or log fields are still compared and mean that
// nothing of that kind may appear, while an empty prepare or check is skipped.
struct CommandCase {
    int command;
    std::function<void(ActiveSession&)> prepare;
    Sent sent;
    std::vector<std::string> notices;
    std::vector<std::string> log;
    std::function<void(ActiveSession&)> check;
};

// The trace shows the command number alone, so two rows for one command, such as the two sound
// rows, are told apart by the values in the failure.
std::string Describe(const CommandCase& c) { return "command " + std::to_string(c.command); }

const std::vector<CommandCase>& Cases() {
    // Built once and shared, which works because the lambdas capture nothing and receive the
    // session as an argument. In the screen rows wParam and stored index do not run in step:
    // Screen 2 sends 11 and stores 1, all screens sends 12 and stores -1, Screen 3 sends 13 and
    // stores 2.
    static const std::vector<CommandCase> cases = {
        {kCommandTaskManager, {}, {{stream::kMessageActionCommand, 1}}, {"Opened Task Manager on the remote PC"},
         {"[*] Sent action: Open Remote Task Manager."}, {}},
        {kCommandQuickLinkMenu, {}, {{stream::kMessageActionCommand, 3}}, {"Opened the quick menu (Win+X)"},
         {"[*] Sent action: Quick Link Menu (Win+X)."}, {}},
        {kCommandPasteClipboard, {}, {}, {"Clipboard is empty"}, {"[!] Clipboard is empty or holds non-text data."}, {}},
        {kCommandPasteClipboard, [](ActiveSession& a) { a.neighbours().clipboardBytes = 12; },
         {{stream::kMessageActionCommand, 5}}, {"Pasted the clipboard on the remote PC"},
         {"[+] Synced & pasted the clipboard to the remote machine."}, {}},
        {kCommandTypeClipboard, [](ActiveSession& a) { a.neighbours().clipboardBytes = 12; },
         {{stream::kMessageActionCommand, 6}}, {"Typing 12 characters on the remote PC"},
         {"[+] Typing the local clipboard text to the remote machine."}, {}},
        {kCommandTypeClipboard, {}, {}, {"Clipboard is empty"}, {"[!] Clipboard is empty or holds non-text data."}, {}},
        {kCommandHostDiagnostics, {}, {{stream::kMessageActionCommand, 7}}, {},
         {"[*] Sent action: host input/desktop diagnostics."}, {}},
        {kCommandElevation, {}, {{stream::kMessageElevationRequest, 0}}, {"Setting up admin prompts on the remote PC"},
         {"[*] Sent action: request elevation on the host."}, {}},
        {kCommandSound, {}, {}, {"Sound off"}, {"[*] Remote sound muted."},
         [](ActiveSession& a) { EXPECT_TRUE(a.neighbours().muted); }},
        {kCommandSound, [](ActiveSession& a) { a.neighbours().muted = true; }, {}, {"Sound on"},
         {"[*] Remote sound unmuted."}, [](ActiveSession& a) { EXPECT_FALSE(a.neighbours().muted); }},
        {kCommandRestart, {}, {}, {}, {},
         [](ActiveSession& a) { EXPECT_EQ(a.neighbours().restarts, std::vector<std::uint64_t>{a.session().id}); }},
        {kCommandReconnect, {}, {}, {}, {},
         [](ActiveSession& a) {
             EXPECT_TRUE(a.session().reconnectRequested.load());
             // The socket reads -1 here just as it does after a tab is closed; the closing flag is
             // what tells the two apart.
             EXPECT_EQ(a.session().socket.load(), -1);
             EXPECT_FALSE(a.session().closing.load());  // only the transport ends; recovery reconnects
         }},
        {kCommandRefresh, {}, {{stream::kMessagePictureRefresh, 0}}, {"Refreshing the remote picture"},
         {"[*] Sent stream refresh / keyframe resync request."}, {}},
        {kCommandCamera, [](ActiveSession& a) { a.neighbours().conversation = true; }, {},
         {"End the current call or meeting before starting a separate camera session"}, {},
         [](ActiveSession& a) { EXPECT_TRUE(a.neighbours().cameraInvites.empty()); }},
        {kCommandCamera, [](ActiveSession& a) { a.session().remoteCameraAvailable.store(true); }, {}, {}, {},
         [](ActiveSession& a) {
             // Comparing the whole list proves exactly one invite, for this session. The next row
             // leaves remoteCameraAvailable alone and expects no invite and no notice.
             EXPECT_EQ(a.neighbours().cameraInvites, std::vector<std::uint64_t>{a.session().id});
         }},
        {kCommandCamera, {}, {}, {}, {}, [](ActiveSession& a) { EXPECT_TRUE(a.neighbours().cameraInvites.empty()); }},
        {kCommandAskRecording, {}, {}, {}, {},
         [](ActiveSession& a) { EXPECT_EQ(a.preferences().GetBool(kAskRecordingKey), true); }},
        {kCommandScreen1, [](ActiveSession& a) { a.session().selectedScreen.store(2); },
         {{stream::kMessageActionCommand, 10}}, {"Switching to Screen 1\xE2\x80\xA6"}, {"[*] Switching to Screen 1..."},
         [](ActiveSession& a) { EXPECT_EQ(a.session().selectedScreen.load(), 0); }},
        {kCommandScreen2, {}, {{stream::kMessageActionCommand, 11}}, {"Switching to Screen 2\xE2\x80\xA6"},
         {"[*] Switching to Screen 2..."}, [](ActiveSession& a) { EXPECT_EQ(a.session().selectedScreen.load(), 1); }},
        {kCommandAllScreens, {}, {{stream::kMessageActionCommand, 12}}, {"Switching to all screens\xE2\x80\xA6"},
         {"[*] Switching to All Screens (Virtual Desktop)..."},
         [](ActiveSession& a) { EXPECT_EQ(a.session().selectedScreen.load(), -1); }},
        {kCommandScreen3, {}, {{stream::kMessageActionCommand, 13}}, {"Switching to Screen 3\xE2\x80\xA6"}, {},
         [](ActiveSession& a) { EXPECT_EQ(a.session().selectedScreen.load(), 2); }},
        {kCommandScreen4, {}, {{stream::kMessageActionCommand, 14}}, {"Switching to Screen 4\xE2\x80\xA6"}, {},
         [](ActiveSession& a) { EXPECT_EQ(a.session().selectedScreen.load(), 3); }},
        {kCommandPixelToPixel, {}, {}, {}, {"[*] View: 1:1 pixel for pixel."},
         [](ActiveSession& a) { EXPECT_EQ(a.canvas().Mode(), ScalingMode::PixelToPixel); }},
        {kCommandFitToWindow, [](ActiveSession& a) { a.canvas().SetScalingMode(ScalingMode::Stretch); }, {}, {},
         {"[*] View: fit to window."}, [](ActiveSession& a) { EXPECT_EQ(a.canvas().Mode(), ScalingMode::Fit); }},
        {kCommandStretch, {}, {}, {}, {"[*] View: stretch to fill."},
         [](ActiveSession& a) { EXPECT_EQ(a.canvas().Mode(), ScalingMode::Stretch); }},
        {2002, {}, {}, {}, {}, {}},
        {2013, {}, {}, {}, {}, {}},
        {4104, {}, {}, {}, {}, {}},
    };
    // The last three rows expect no record, notice or log line, so Run has to ignore those numbers
    // silently.
    return cases;
}

TEST(SessionCommandsTest, EachCommandSendsAndChangesWhatItShould) {
    for (const CommandCase& c : Cases()) {
        SCOPED_TRACE(Describe(c));
        // A new fixture for each row keeps a mute, a scaling mode or a notice from one command out
        // of the next row's expectations.
        ActiveSession active;
        // Calling an empty std::function throws, so rows without a prepare or check step must be
        // tested for it first.
        if (c.prepare) c.prepare(active);
        active.commands().Run(c.command);
        if (c.check) c.check(active);
        EXPECT_EQ(active.host().notices, c.notices);
        EXPECT_EQ(active.neighbours().log, c.log);
        // Drained last, after check has looked at the session. The full list is compared, so a
        // surplus record fails the row just as a missing one does.
        EXPECT_EQ(Messages(active.link().CloseAndDrain()), c.sent);
    }
}

// Each run asks for the opposite of the current state, and the flag changes only when the request
// went out: off to on sends 1, on to off sends 0, and with the socket closed the flag stays off.
TEST(SessionCommandsTest, PrivacyModeFollowsTheHostOnlyWhenItWasTold) {
    ActiveSession active;
    active.commands().Run(kCommandPrivacyMode);
    EXPECT_TRUE(active.session().privacyOn);
    EXPECT_EQ(active.host().notices,
              std::vector<std::string>{"Privacy screen on: the remote screen is dark at that PC"});
    const auto record = active.link().Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Packet().message, stream::kMessagePrivacyMode);
    // The wanted state travels as a single byte behind the record, so the record has to be taken
    // off the link before this byte can be read.
    EXPECT_EQ(active.link().NextByte(), std::uint8_t{1});

    active.commands().Run(kCommandPrivacyMode);
    EXPECT_FALSE(active.session().privacyOn);
    ASSERT_TRUE(active.link().Next());
    EXPECT_EQ(active.link().NextByte(), std::uint8_t{0});

    // The link is gone: the request cannot reach the host, so the state stays as the host has it.
    active.session().CloseSocket();
    active.commands().Run(kCommandPrivacyMode);
    EXPECT_FALSE(active.session().privacyOn);
    // Notices pile up over the three runs, so only the newest one is compared.
    EXPECT_EQ(active.host().notices.back(), "Privacy screen unchanged: the remote PC could not be reached");
}

TEST(SessionCommandsTest, ViewOnlySessionsRefuseControlButKeepViewingCommands) {
    ActiveSession active;
    active.session().viewOnly = true;
    active.commands().Run(kCommandPrivacyMode);
    EXPECT_FALSE(active.session().privacyOn);
    EXPECT_EQ(active.host().notices, std::vector<std::string>{kViewOnlyNotice});
    EXPECT_EQ(active.neighbours().log, std::vector<std::string>{kViewOnlyLog});
    // Muting and scaling act on the viewer's own side, so they still work in a view-only session.
    active.commands().Run(kCommandSound);
    EXPECT_TRUE(active.neighbours().muted);
    active.commands().Run(kCommandStretch);
    EXPECT_EQ(active.canvas().Mode(), ScalingMode::Stretch);
    // Covers all three commands: the refused one sent nothing, and neither did the two that were
    // allowed.
    EXPECT_TRUE(active.link().CloseAndDrain().empty());
}

TEST(SessionCommandsTest, CommandsThatLookAtTheSocketFirstDoNothingOnAClosedOne) {
    ActiveSession active;
    active.session().CloseSocket();
    active.commands().Run(kCommandReconnect);
    EXPECT_FALSE(active.session().reconnectRequested.load());
    // Unlike reconnect, a screen command still stores the choice and shows its notice when the
    // socket is closed.
    active.commands().Run(kCommandScreen3);
    EXPECT_EQ(active.session().selectedScreen.load(), 2);
    EXPECT_EQ(active.host().notices, std::vector<std::string>{"Switching to Screen 3\xE2\x80\xA6"});
    EXPECT_TRUE(active.neighbours().log.empty());
}

TEST(SessionCommandsTest, WithoutAnActiveSessionNothingHappens) {
    ActiveSession active;
    // The session still exists, but with tab 0 in front the commands find no session to act on.
    active.host().ShowTab(0);
    active.commands().Run(kCommandTaskManager);
    active.commands().Run(kCommandSound);
    EXPECT_TRUE(active.host().notices.empty());
    EXPECT_FALSE(active.neighbours().muted);
    EXPECT_TRUE(active.link().CloseAndDrain().empty());
}

TEST(SessionCommandsTest, FilesAndChatToggleTheirPanelsOnlyWhenOffered) {
    ActiveSession active;
    const std::uint64_t id = active.session().id;
    active.commands().Run(kCommandFiles);
    active.commands().Run(kCommandChat);
    EXPECT_TRUE(active.neighbours().fileToggles.empty());
    // Zero means that no session has its chat open.
    EXPECT_EQ(active.host().ChatOpenFor(), 0u);

    active.neighbours().chatAvailable = true;
    active.commands().Run(kCommandChat);
    EXPECT_EQ(active.host().ChatOpenFor(), id);
    // Opening the files closes the chat of the same session first.
    active.neighbours().filesAvailable = true;
    // Run while the chat is open: the open-chat id must fall back to 0 and one file toggle must be
    // recorded. The earlier run, before files were available, must have left none.
    active.commands().Run(kCommandFiles);
    EXPECT_EQ(active.host().ChatOpenFor(), 0u);
    EXPECT_EQ(active.neighbours().fileToggles, std::vector<std::uint64_t>{id});
}

TEST(SessionCommandsTest, ClosingATabEndsItsRecoveryInsteadOfTheSession) {
    ActiveSession active;
    test::ScriptedRecoveryUi ui;
    // The hook is given the address of a local object, so it is set back to null before that
    // object goes out of scope.
    SetRecoveryUi(&ui);
    const std::uint64_t id = active.session().id;
    BeginViewerRecovery(id, 1);
    ASSERT_TRUE(ViewerRecoveryActive(id));
    // Passing true asks to close the tab; passing false, as in the last test, selects it.
    active.commands().DashboardTab(id, true);
    EXPECT_FALSE(ViewerRecoveryActive(id));
    SetRecoveryUi(nullptr);
}

TEST(SessionCommandsTest, ClosingATabClosesItsSessionWithoutAGoodbye) {
    ActiveSession active;
    active.commands().DashboardTab(active.session().id, true);
    // Closing a tab sets this flag, whereas reconnect ends the transport and leaves it unset.
    EXPECT_TRUE(active.session().closing.load());
    EXPECT_EQ(active.session().socket.load(), -1);
    EXPECT_TRUE(active.link().CloseAndDrain().empty());
}

TEST(SessionCommandsTest, TheDashboardTabShowsTheRemotePaneWithTheDialFieldFocused) {
    ActiveSession active;
    int panes = 0;
    int dialFocus = 0;
    // A second command object on the same host, preferences and services, with callbacks that
    // count their calls. The callbacks refer to the counters above, which therefore have to
    // outlive it.
    SessionCommands commands(active.host(), active.preferences(), active.neighbours().Services(),
                             {.selectRemotePane = [&] { ++panes; }, .focusDialField = [&] { ++dialFocus; }});
    // Both 0 and kDashboardTabId name the dashboard, and for either one the host ends up on tab 0.
    for (const std::uint64_t dashboard : {std::uint64_t{0}, kDashboardTabId}) {
        // Brings the session back to the front each round; otherwise the second id would find tab
        // 0 already active and prove nothing.
        active.host().ShowTab(active.session().id);
        commands.DashboardTab(dashboard, true);
        EXPECT_EQ(active.host().ActiveTabId(), 0u);
    }
    EXPECT_EQ(panes, 2);
    EXPECT_EQ(dialFocus, 2);
    // The close request was passed with a dashboard id, so it must not end the session that was in
    // front.
    EXPECT_FALSE(active.session().closing.load());
    commands.DashboardTab(active.session().id, false);
    EXPECT_EQ(active.host().ActiveTabId(), active.session().id);
}

}  // namespace
}  // namespace vorlyn::viewer
