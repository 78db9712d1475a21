// Meeting control against scripted services: New meeting and Join refuse in a fixed order, the lobby's device
// switches tell the host's entry or the guest's own, each commit starts, dials or does nothing, ending a hosted
// conversation runs its steps in order, chat and moderation follow the selected tab, and the room timer never runs
// twice.

#include "app/meeting_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "calls/registry/media_gate.h"
#include "tests/app/fake_meeting_services.h"
#include "calls/state/call_state.h"
#include "viewer/viewer_session.h"

namespace vorlyn::app {
namespace {

// Each test runs a real MeetingControl against FakeMeetingServices, whose journal records calls as
// text in the order they arrive. The window and conversation hooks write into the fixture's own
// fields or into that same journal, so one comparison can check the order across services, redraws
// and dials. The lambdas capture this, so the control must not be used outside its fixture.
class MeetingControlTest : public testing::Test {
protected:
    MeetingControlTest() { Make(); }

    // Gives the test a control with fresh state: no lobby, not hosting. Only the control is new.
    // The fixture's other members, such as gate_, callState_, localId_ and activeTab_, keep their
    // values, so a loop that calls this per case must reset whatever it depends on.
    void Make() {
        // The right-hand side is built first, so the new control exists for a moment before the
        // old one is destroyed.
        control_ = std::make_unique<MeetingControl>(
            services_,
            MeetingModels{.callState = callState_,
                          .gate = gate_,
                          .hostMeetingActive = hostFlag_,
                          .localParticipantId = localId_},
            MeetingWindow{
                .surface = {.setStatusLine = [this](std::string_view text) { status_ = text; },
                            .redraw = [this] { ++redraws_; },
                            .relayout = [this] { ++relayouts_; },
                            .showSessionNotice = [this](std::string_view text) { notice_ = text; }},
                .showLobby =
                    [this](int mode, const std::string& code) {
                        rootLobbyMode_ = mode;
                        rootLobbyCode_ = code;
                    },
                .showMeetingActive = [this](bool active) { rootMeetingActive_ = active; },
                .meetingCodeText = [this] { return codeField_; },
                .chatText = [this] { return chatField_; },
                .setChatText = [this](std::string_view text) { chatField_ = text; },
                .activeTabId = [this] { return activeTab_; },
                .meetingRoomShown = [this] { return roomShown_; },
                .redrawMeetingRoom = [this] { services_.journal.push_back("RedrawRoom"); },
                .focusChatField = {},
            },
            ConversationHooks{
                .dial = [this](const std::string& target) { services_.journal.push_back("Dial(" + target + ")"); },
                .markNextDialAsMeeting = [this] { services_.journal.push_back("NextDialIsMeeting"); },
                .syncConversation = [this] { services_.journal.push_back("SyncConversation"); },
                .togglePresent = {},
                .remote = {},
            });
    }

    // Hosting a meeting through the lobby of a new meeting; the journal starts empty afterwards.
    void StartHosting() {
        // Goes through the same two presses a user makes, so it works only when nothing counts as
        // busy. A running conversation session in services_ makes OnNewMeeting refuse, which
        // leaves no lobby to commit.
        control_->OnNewMeeting();
        control_->OnLobbyCommit();
        // A failed ASSERT returns from this helper only, not from the test that called it. The
        // three clears below are then skipped and the test carries on without a hosted meeting.
        ASSERT_TRUE(control_->State().hostMeetingActive);
        services_.journal.clear();
        services_.logs.clear();
        services_.activity.clear();
    }

    // The control looks sessions up in services_ as it needs them, so one can be added after Make.
    // The returned pointer shares the object in the list, which lets a test set the socket or the
    // dial target afterwards.
    std::shared_ptr<ViewerSession> AddSession(std::uint64_t id, bool conversation, bool running) {
        auto session = std::make_shared<ViewerSession>();
        session->id = id;
        session->joinsConversation = conversation;
        session->running.store(running);
        services_.sessions.push_back(session);
        return session;
    }

    FakeMeetingServices services_;
    call::CallState callState_;
    media::MediaGate gate_;
    std::atomic<bool> hostFlag_{false};
    std::atomic<std::uint16_t> localId_{0};
    // Stays below the services, models and atomics it is given. Members are destroyed in reverse
    // order, so the control goes before any of those five.
    std::unique_ptr<MeetingControl> control_;

    std::string status_;
    std::string notice_;
    int redraws_ = 0;
    int relayouts_ = 0;
    int rootLobbyMode_ = -1;
    std::string rootLobbyCode_;
    bool rootMeetingActive_ = false;
    std::string codeField_;
    std::string chatField_;
    // Zero selects the dashboard, which is the host's own room while hosting; any other value is
    // matched against a session's id.
    std::uint64_t activeTab_ = 0;
    bool roomShown_ = false;
};

// One row of the busy table: the states that hold at the moment of the press and the notice
// expected from them. Several states can hold at once, and the row then shows which of them gives
// the reason.
struct BusyCase {
    const char* name;
    bool conversationSession;  // a running session dialled as a call or meeting
    bool plainSession;         // a running remote-control session
    bool registryActive;
    bool cameraCall;
    std::optional<std::string_view> notice;  // none: the lobby opens
};

// Five rows through both entry points make ten runs. The second and third rows set a camera call
// beside another reason and still expect the conversation notice, which pins the order: the
// conversation check comes before the camera check. A plain remote-control session is no reason to
// refuse.
TEST_F(MeetingControlTest, NewMeetingAndJoinRefuseWithTheFirstBusyReasonAndChangeNothing) {
    const BusyCase cases[] = {
        {"guest in another meeting", true, false, false, false, kConversationBusyNotice},
        {"guest and camera call", true, false, false, true, kConversationBusyNotice},
        {"registry busy and camera call", false, false, true, true, kConversationBusyNotice},
        {"camera call only", false, false, false, true, kCameraCallBusyNotice},
        {"remote-control session only", false, true, false, false, std::nullopt},
    };
    for (const BusyCase& c : cases) {
        for (const bool join : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (join ? " / Join" : " / New meeting"));
            // Replacing the services comes first because it wipes sessions and flags; everything
            // set before it would be lost.
            services_ = FakeMeetingServices();
            // Starts off so that it can act as a witness. A press that gets through turns the call
            // features on, while a refused one must leave them off.
            services_.callFeatures = false;
            services_.registryCallActive = c.registryActive;
            services_.cameraCall = c.cameraCall;
            if (c.conversationSession) AddSession(4, true, true);
            if (c.plainSession) AddSession(5, false, true);
            notice_.clear();
            // Join stops at an empty code field. Filling it makes sure that a refusal in this test
            // comes from the busy check.
            codeField_ = "620 481 950";
            Make();

            join ? control_->OnJoinMeeting() : control_->OnNewMeeting();

            if (c.notice) {
                EXPECT_EQ(notice_, *c.notice);
                EXPECT_EQ(control_->State().lobbyMode, kNoLobby);
                EXPECT_FALSE(services_.callFeatures);
            } else {
                EXPECT_EQ(notice_, "");
                EXPECT_EQ(control_->State().lobbyMode, join ? kLobbyJoinMeeting : kLobbyNewMeeting);
                EXPECT_TRUE(services_.callFeatures);
            }
        }
    }
}

TEST_F(MeetingControlTest, NewMeetingOpensTheLobbyWithThisMachinesIdAndMirrorsItIntoTheWindow) {
    control_->OnNewMeeting();
    EXPECT_EQ(control_->State().lobbyMode, kLobbyNewMeeting);
    EXPECT_EQ(control_->State().lobbyCode, "620481950");
    EXPECT_EQ(rootLobbyMode_, kLobbyNewMeeting);
    EXPECT_EQ(rootLobbyCode_, "620481950");
    EXPECT_EQ(services_.logs, std::vector<std::string>{"[CONNECT] 'New meeting' pressed."});
    // Only that a relayout happened is checked; the number of them is left open.
    EXPECT_GT(relayouts_, 0);

    // Cancelling must clear the window's copy of the lobby as well as the control's own state, or
    // the window would go on showing a lobby that no longer exists.
    control_->OnLobbyCancel();
    EXPECT_EQ(rootLobbyMode_, kNoLobby);
    EXPECT_EQ(rootLobbyCode_, "");
    EXPECT_EQ(status_, "Cancelled before joining.");
}

TEST_F(MeetingControlTest, JoinNeedsACodeAndDialsItExactlyAsTypedAsAMeeting) {
    control_->OnJoinMeeting();
    // A missing code is reported on the status line, not as a session notice, and no lobby opens.
    EXPECT_EQ(status_, "Enter the meeting code first.");
    EXPECT_EQ(control_->State().lobbyMode, kNoLobby);

    codeField_ = "620 481 950";
    control_->OnJoinMeeting();
    EXPECT_EQ(control_->State().lobbyCode, "620 481 950");

    control_->OnLobbyCommit();
    EXPECT_EQ(control_->State().lobbyMode, kNoLobby);
    // The first entry comes from the Join press, the other two from the commit. The mark has to
    // precede the dial, because it applies to the next dial made. The target keeps its spaces:
    // what was typed as 620 481 950 is not reduced to 620481950.
    EXPECT_EQ(services_.journal, (std::vector<std::string>{"SetCallFeaturesEnabled(1)", "NextDialIsMeeting",
                                                           "Dial(620 481 950)"}));
    EXPECT_EQ(services_.activity, std::vector<std::wstring>{L"[*] Joining meeting..."});
    EXPECT_EQ(services_.logs.back(), "[CONNECT] Joining meeting '620 481 950'.");
    EXPECT_FALSE(control_->State().hostMeetingActive);
}

TEST_F(MeetingControlTest, CommittingAJoinLobbyWithoutACodeClosesItAndDialsNothing) {
    // Opened directly because OnJoinMeeting would refuse an empty code, and this state could not
    // be reached through it.
    control_->OpenLobby(kLobbyJoinMeeting, "");
    control_->OnLobbyCommit();
    EXPECT_EQ(control_->State().lobbyMode, kNoLobby);
    EXPECT_TRUE(services_.journal.empty());
}

// The camera call begins after the lobby has opened, so the check made at the New meeting press is
// not enough and the commit has to make it again. The lobby stays open, so the commit can be
// pressed again later.
TEST_F(MeetingControlTest, ACommitDuringACameraCallLeavesTheLobbyOpen) {
    control_->OpenLobby(kLobbyNewMeeting, "620481950");
    services_.cameraCall = true;
    control_->OnLobbyCommit();
    EXPECT_EQ(notice_, kCameraCallBusyNotice);
    EXPECT_EQ(control_->State().lobbyMode, kLobbyNewMeeting);
    EXPECT_FALSE(control_->State().hostMeetingActive);
}

TEST_F(MeetingControlTest, CommittingANewMeetingStartsHostingInOrderWithTheLobbysDevices) {
    // A participant left over from an earlier conversation. Starting a meeting must empty the
    // list, or this entry would show up in the new room.
    callState_.UpsertParticipant(3, L"Old guest", false);
    control_->OnNewMeeting();
    // Set on the gate itself instead of through the toggle, so the value that reaches the registry
    // below must have been read from the gate at the commit.
    gate_.microphoneOn = true;
    services_.journal.clear();

    control_->OnLobbyCommit();

    // The two numbers of SetHostDeviceState are microphone and camera, here on and off. Hosting is
    // switched on first, then the name and the devices are set, and the roster goes out only after
    // both.
    EXPECT_EQ(services_.journal, (std::vector<std::string>{"SetHostMeetingActive(1)", "SetHostName(Ada)",
                                                           "SetHostDeviceState(1,0)", "BroadcastRoster",
                                                           "RedrawRoom"}));
    EXPECT_TRUE(callState_.Participants().empty());
    EXPECT_TRUE(control_->State().hostMeetingActive);
    EXPECT_TRUE(hostFlag_.load());
    EXPECT_TRUE(rootMeetingActive_);
    EXPECT_EQ(control_->State().lobbyMode, kNoLobby);
    // The devices stay as the lobby left them.
    EXPECT_TRUE(gate_.microphoneOn.load());
    EXPECT_EQ(services_.activity.back(), L"[*] Meeting started - share your code so people can join.");
    EXPECT_EQ(services_.logs.back(), "[CONNECT] Meeting started; nobody is presenting yet.");
}

// Decides where a switched device is announced. With the lobby of a new meeting open, or while
// hosting, the registry's host entry is told; in the other two rows this machine is a guest and
// its own participant entry in the call state changes. Both paths end with one broadcast.
TEST_F(MeetingControlTest, TheMicrophoneSwitchTellsTheHostsEntryOrTheGuestsOwn) {
    struct Case {
        const char* name;
        int lobby;
        bool hosting;
        bool toRegistry;
    };
    for (const Case& c : {Case{"lobby of a meeting to join", kLobbyJoinMeeting, false, false},
                          Case{"guest in a meeting", kNoLobby, false, false},
                          Case{"lobby of a new meeting", kLobbyNewMeeting, false, true},
                          Case{"hosting", kNoLobby, true, true}}) {
        SCOPED_TRACE(c.name);
        services_ = FakeMeetingServices();
        // Make leaves the call state and the gate alone, so without these resets the microphone of
        // the previous row would still be on and the toggle would switch it off.
        callState_.Clear();
        gate_.microphoneOn = false;
        gate_.cameraOn = false;
        Make();
        if (c.hosting) StartHosting();
        // Added after StartHosting, because starting a meeting empties the participant list. Its
        // id 7 is also stored in localId_, which is what marks the entry as this machine's own.
        callState_.UpsertParticipant(7, L"Me", true);
        localId_ = 7;
        // The rows without a lobby pass kNoLobby here, which keeps the lobby closed.
        control_->OpenLobby(c.lobby, "620481950");
        services_.journal.clear();

        control_->OnLobbyToggleMic();

        EXPECT_TRUE(gate_.microphoneOn.load());
        const std::vector<std::string> registry{"SetHostDeviceState(1,0)", "BroadcastCallState"};
        const std::vector<std::string> guest{"BroadcastCallState"};
        EXPECT_EQ(services_.journal, c.toRegistry ? registry : guest);
        // The own entry follows the switch only for a guest. For a host it stays off, since the
        // registry holds the host's state instead.
        EXPECT_EQ(callState_.Participants().at(0).mic, !c.toRegistry);
        EXPECT_EQ(services_.logs.back(), "[CONNECT] Mic ON.");
    }
}

// Switching on has conditions and switching off has none, so a device that is already live can be
// turned off even after the call features have gone. Three stages follow: features off, off again
// from a live microphone, and features on but a camera call in progress.
TEST_F(MeetingControlTest, DevicesSwitchOnOnlyWithCallFeaturesButAlwaysSwitchOff) {
    services_.callFeatures = false;
    control_->OnLobbyToggleMic();
    control_->OnLobbyToggleCamera();
    EXPECT_EQ(status_, kCallFeaturesOffStatus);
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_FALSE(gate_.cameraOn.load());
    EXPECT_TRUE(services_.journal.empty());

    // Turned on directly, because the toggle would refuse while the features are off.
    gate_.microphoneOn = true;
    control_->OnLobbyToggleMic();
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_EQ(services_.logs.back(), "[CONNECT] Mic OFF.");

    services_.callFeatures = true;
    services_.cameraCall = true;
    control_->OnLobbyToggleMic();
    // The room's own camera switch is held to the same rule as the lobby's.
    control_->MeetingRoomToggleCamera();
    EXPECT_EQ(notice_, kCameraCallBusyNotice);
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_FALSE(gate_.cameraOn.load());
}

TEST_F(MeetingControlTest, ACameraThatDoesNotOpenIsSwitchedBackOffAndTheRequestIsLoggedAsOn) {
    control_->OpenLobby(kLobbyNewMeeting, "620481950");
    services_.cameraOpens = false;
    control_->OnLobbyToggleCamera();
    EXPECT_FALSE(gate_.cameraOn.load());
    // The host entry is set to camera on before the preview is tried and is taken back when that
    // fails. The broadcast comes only after the correction, so it goes out once for both changes.
    EXPECT_EQ(services_.journal,
              (std::vector<std::string>{"SetHostDeviceState(0,1)", "StartCameraPreview(lobby,cam-2)",
                                        "SetHostDeviceState(0,0)", "BroadcastCallState"}));
    EXPECT_EQ(status_, kCameraFailedStatus);
    // The log records what was asked for. It says ON although the gate is already off again by
    // now.
    EXPECT_EQ(services_.logs.back(), "[CONNECT] Camera ON.");

    // Outside a lobby the Settings pane's preview shows it; off again drops this machine's picture.
    control_->CloseLobby();
    services_.cameraOpens = true;
    localId_ = 4;
    callState_.UpsertParticipant(4, L"Me", true);
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    control_->OnLobbyToggleCamera();
    // Index 4 is the first entry after the four checked above, since closing the lobby adds none.
    // It is the preview and not SetHostDeviceState because without a lobby or a hosted meeting
    // this machine counts as a guest.
    EXPECT_EQ(services_.journal.at(4), "StartCameraPreview(settings,cam-2)");
    // One pixel of four bytes makes a complete 1 by 1 frame. The ASSERT matters: without an
    // accepted frame, the check that the picture is gone would pass for nothing.
    ASSERT_TRUE(callState_.SubmitFrame(4, 1, 1, pixel, sizeof pixel));
    control_->OnLobbyToggleCamera();
    EXPECT_FALSE(callState_.Participants().at(0).hasFrame);
    EXPECT_EQ(services_.logs.back(), "[CONNECT] Camera OFF.");
}

// The expected value of both gate flags is cameraCall itself: false once the lobby releases the
// devices, true when a camera call is using them. In the second case not one service is called,
// though the lobby closes all the same.
TEST_F(MeetingControlTest, CancelReleasesTheDevicesUnlessACameraCallOwnsThem) {
    for (const bool cameraCall : {false, true}) {
        SCOPED_TRACE(cameraCall ? "camera call" : "no camera call");
        services_ = FakeMeetingServices();
        services_.cameraCall = cameraCall;
        gate_.cameraOn = true;
        gate_.microphoneOn = true;
        Make();
        control_->OpenLobby(kLobbyNewMeeting, "620481950");
        control_->OnLobbyCancel();
        EXPECT_EQ(control_->State().lobbyMode, kNoLobby);
        EXPECT_EQ(gate_.cameraOn.load(), cameraCall);
        EXPECT_EQ(gate_.microphoneOn.load(), cameraCall);
        const std::vector<std::string> released{"StopCameraPreview", "SetHostDeviceState(0,0)"};
        EXPECT_EQ(services_.journal, cameraCall ? std::vector<std::string>{} : released);
    }
}

TEST_F(MeetingControlTest, EndingRunsItsStepsInOrderAndReleasesThePresenterOnlyWhenTheHostPresents) {
    // Presenter 0 is the host and 3 is a guest. Only the first run expects SetHostPresenting(0),
    // between stopping the screen share and ending the connections.
    for (const std::uint16_t presenter : {std::uint16_t{0}, std::uint16_t{3}}) {
        SCOPED_TRACE(presenter);
        services_ = FakeMeetingServices();
        services_.presenter = presenter;
        Make();
        StartHosting();
        gate_.cameraOn = true;
        chatField_ = "half a line";
        // Both values are made non-zero so that the zeros checked after the end show a reset.
        control_->State().incomingCallToken = 9;
        control_->State().callStartedMs = 1234;

        control_->OnEndMeeting();

        std::vector<std::string> steps{"StopScreenShare"};
        if (presenter == 0) steps.push_back("SetHostPresenting(0)");
        // These five steps are the same in both runs, so the 3 in EndMeetingConnections(3) is not
        // the presenter's id. Connections end before hosting is switched off, and the devices are
        // released last.
        for (const char* step : {"EndMeetingConnections(3)", "SetHostMeetingActive(0)", "ForgetHostedVoices",
                                 "StopCameraPreview", "SetHostDeviceState(0,0)"}) {
            steps.push_back(step);
        }
        EXPECT_EQ(services_.journal, steps);
        EXPECT_EQ(chatField_, "");
        EXPECT_EQ(control_->State().incomingCallToken, 0u);
        EXPECT_EQ(control_->State().callStartedMs, 0u);
        EXPECT_FALSE(control_->State().hostMeetingActive);
        EXPECT_FALSE(hostFlag_.load());
        EXPECT_FALSE(rootMeetingActive_);
        EXPECT_FALSE(gate_.cameraOn.load());
        EXPECT_EQ(status_, "Meeting ended - every guest was disconnected.");
        EXPECT_EQ(services_.activity.back(), L"Meeting ended - every guest was disconnected.");
    }
}

// A new control is not hosting. Ending directly and ending by way of the question must both return
// early, the second without asking anything.
TEST_F(MeetingControlTest, EndingWhileNotHostingDoesNothingAtAll) {
    control_->OnEndMeeting();
    control_->ConfirmAndEndMeeting();
    EXPECT_TRUE(services_.journal.empty());
    EXPECT_TRUE(services_.alerts.empty());
}

// The alert returns 1000 for its first button and 1001 for its second, as AppKit does. So 1000
// ends the conversation and 1001, Cancel, keeps the meeting running.
TEST_F(MeetingControlTest, TheEndQuestionNamesTheConversationAndOnlyItsFirstButtonEnds) {
    struct Case {
        call::ConversationKind kind;
        int answer;
        const char* message;
        const char* button;
        bool ends;
    };
    for (const Case& c : {Case{call::ConversationKind::Meeting, 1000, "End the meeting?", "End meeting", true},
                          Case{call::ConversationKind::DirectCall, 1000, "End the call?", "End call", true},
                          Case{call::ConversationKind::Meeting, 1001, "End the meeting?", "End meeting", false}}) {
        SCOPED_TRACE(c.message);
        services_ = FakeMeetingServices();
        services_.alertAnswer = c.answer;
        Make();
        StartHosting();
        // The words Meeting and call in the question and on its button come from the call state's
        // kind, so it is set just before the question is asked. The informative text is the same
        // for both kinds.
        callState_.SetKind(c.kind);

        control_->ConfirmAndEndMeeting();

        ASSERT_EQ(services_.alerts.size(), 1u);
        const platform::ui::AlertSpec& alert = services_.alerts[0];
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.informativeText, "Everyone in the meeting will be disconnected.");
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{c.button, "Cancel"}));
        EXPECT_EQ(alert.defaultButton, 1u);
        EXPECT_EQ(control_->State().hostMeetingActive, !c.ends);
    }
}

// The selected tab decides before hosting does: with tab 8 selected, a host's text goes to that
// session and not to the own room. Tab 0 reaches a room only while hosting.
TEST_F(MeetingControlTest, ChatGoesToTheHostsRoomOrToTheSelectedTabsSession) {
    struct Case {
        const char* name;
        bool hosting;
        std::uint64_t tab;
        const char* sent;  // null: nothing is sent and the text stays
    };
    for (const Case& c : {Case{"host's own room", true, 0, "SendHostMeetingChat(hi)"},
                          Case{"guest tab while hosting", true, 8, "SendMeetingChat(8,hi)"},
                          Case{"guest tab", false, 8, "SendMeetingChat(8,hi)"},
                          Case{"tab whose session is gone", false, 9, nullptr},
                          Case{"dashboard while not hosting", false, 0, nullptr}}) {
        SCOPED_TRACE(c.name);
        services_ = FakeMeetingServices();
        Make();
        if (c.hosting) StartHosting();
        // Added after StartHosting on purpose. A running conversation session would make New
        // meeting refuse, and the hosting rows could not start.
        AddSession(8, true, true);
        activeTab_ = c.tab;
        chatField_ = "hi";

        control_->MeetingRoomSendChat();

        if (c.sent != nullptr) {
            // The field is emptied only when the text has gone somewhere. If there is no target,
            // the typed text survives and the room is not redrawn.
            EXPECT_EQ(services_.journal, (std::vector<std::string>{c.sent, "RedrawRoom"}));
            EXPECT_EQ(chatField_, "");
        } else {
            EXPECT_TRUE(services_.journal.empty());
            EXPECT_EQ(chatField_, "hi");
        }
    }

    chatField_ = "";
    control_->OnSendChat();
    EXPECT_TRUE(services_.journal.empty());
}

TEST_F(MeetingControlTest, ChatTextIsReadAsUtf8AndInvalidTextBecomesEmpty) {
    // The bytes C3 BC decode to U+00FC: the low five bits of C3 give 0xC0, and the low six of BC
    // add 0x3C. The last character takes four bytes, which covers code points above U+FFFF as
    // well.
    EXPECT_EQ(ChatTextFromField("gr\xC3\xBC\xC3\x9F \xF0\x9F\x91\x8B"), std::wstring(L"gr\u00FC\u00DF \U0001F44B"));
    EXPECT_EQ(ChatTextFromField(""), L"");
    // C3 announces a second byte that never comes. The whole text is dropped, including the valid
    // part in front of it.
    EXPECT_EQ(ChatTextFromField("bad \xC3"), L"");
}

TEST_F(MeetingControlTest, ModerationIsTheHostsOwnRoomsOnly) {
    services_.names[5] = "Bea";
    // Tab 0 is already selected here, so what stops this call is that no meeting is hosted. The
    // second attempt turns this round: hosting, but with a guest tab selected.
    control_->MeetingRoomModerate(MeetingModeration::kRemove, 5);
    EXPECT_TRUE(services_.journal.empty());

    StartHosting();
    activeTab_ = 8;
    control_->MeetingRoomModerate(MeetingModeration::kRemove, 5);
    EXPECT_TRUE(services_.journal.empty());

    activeTab_ = 0;
    control_->MeetingRoomModerate(MeetingModeration::kRemoveAndBan, 5);
    // The first number is the moderation's value and the second the participant. The log line
    // repeats both and adds the name found in the services.
    EXPECT_EQ(services_.journal, (std::vector<std::string>{"Moderate(4,5)", "RedrawRoom"}));
    EXPECT_EQ(services_.logs.back(), "[MEETING] Host moderation 4 for participant 5 (Bea).");
}

TEST_F(MeetingControlTest, LeavingATabEndsItsSessionAndLeavingTheHostsRoomAsksFirst) {
    // Session 8 gets a socket and so can still be told goodbye, which has to happen before the
    // close. Session 9 is closed without a message, and for tab 10 there is no session and nothing
    // happens.
    AddSession(8, true, true)->socket.store(42);
    AddSession(9, true, true);  // its socket is closed
    for (const auto& [tab, expected] : std::vector<std::pair<std::uint64_t, std::vector<std::string>>>{
             {8, {"SendSessionEnd(8)", "CloseSession(8)"}}, {9, {"CloseSession(9)"}}, {10, {}}}) {
        SCOPED_TRACE(tab);
        services_.journal.clear();
        activeTab_ = tab;
        control_->MeetingRoomLeave();
        EXPECT_EQ(services_.journal, expected);
    }
    // Sessions that no longer run keep nobody from hosting.
    for (const auto& session : services_.sessions) session->running.store(false);

    // Tab 0 is the host's room only while hosting, so the first press asks nothing and the second,
    // after StartHosting, brings up the question once.
    activeTab_ = 0;
    control_->MeetingRoomLeave();
    EXPECT_TRUE(services_.alerts.empty());
    StartHosting();
    control_->MeetingRoomLeave();
    EXPECT_EQ(services_.alerts.size(), 1u);
}

TEST_F(MeetingControlTest, AddPeopleCopiesThisMachinesIdWhileHostingAndTheHostsIdAsAGuest) {
    // The session is marked as not running, so that it does not block StartHosting further down.
    // Its dial target is still copied, with the spaces as typed.
    AddSession(8, true, false)->dialTarget = "111 222 333";
    activeTab_ = 8;
    control_->MeetingRoomAddPeople();
    EXPECT_EQ(services_.journal.back(), "CopyText(111 222 333)");
    EXPECT_EQ(notice_, "Host ID copied. Ask them to open Meetings and join; person three moves this call to Meetings.");

    StartHosting();
    // Tab 8 is still selected, yet this machine's own id is copied: for adding people, hosting
    // comes before the selected tab.
    control_->MeetingRoomAddPeople();
    EXPECT_EQ(services_.journal.back(), "CopyText(620481950)");

    control_->OnCopyMeetingCode();
    EXPECT_EQ(services_.journal.back(), "CopyText(620481950)");
    EXPECT_EQ(status_, "Meeting code copied.");
}

TEST_F(MeetingControlTest, TheMicrophoneMenuListsTheInputsAndSwitchesToThePickedOne) {
    control_->MeetingRoomAudio();
    EXPECT_EQ(services_.menuItems, (std::vector<MicrophoneMenuItem>{{"No microphones found", "", false}}));

    // The list is read again each time the menu opens, so inputs that appear later replace the
    // placeholder without a new control.
    services_.microphones = {{"usb-1", "Desk mic"}, {"builtin", "Built-in"}};
    control_->MeetingRoomAudio();
    EXPECT_EQ(services_.menuItems, (std::vector<MicrophoneMenuItem>{{"Desk mic", "usb-1", true},
                                                                     {"Built-in", "builtin", true}}));
    // Plays the user's pick through the callback that the menu handed over. The endpoint is
    // switched first, then the choice is saved with its display name.
    services_.menuChosen(services_.menuItems[0]);
    EXPECT_EQ(services_.journal, (std::vector<std::string>{"SetMicEndpoint(usb-1)", "SaveMicChoice(usb-1,Desk mic)"}));
}

TEST_F(MeetingControlTest, TheRoomTimerRunsOnceWhileTheRoomIsShown) {
    control_->SyncMeetingRoomTimer();
    EXPECT_EQ(services_.timersStarted, 0);

    roomShown_ = true;
    // Syncing may be repeated freely, since it starts a timer only if none is running. A second
    // timer would double the ticks.
    for (int i = 0; i < 3; ++i) control_->SyncMeetingRoomTimer();
    EXPECT_EQ(services_.timersStarted, 1);
    EXPECT_TRUE(control_->RoomTimerRunning());
    EXPECT_DOUBLE_EQ(services_.timerInterval.count(), 1.0 / 15.0);
    // Runs one tick by hand, so the test waits for no real time. The conversation is synced before
    // the redraw, which lets the room show the state just fetched.
    services_.timerTick();
    EXPECT_EQ(services_.journal, (std::vector<std::string>{"SyncConversation", "RedrawRoom"}));

    roomShown_ = false;
    control_->SyncMeetingRoomTimer();
    control_->SyncMeetingRoomTimer();
    EXPECT_EQ(services_.timersStopped, 1);
    EXPECT_FALSE(control_->RoomTimerRunning());

    // Stopping must leave the control able to start again when the room comes back, hence a second
    // start.
    roomShown_ = true;
    control_->SyncMeetingRoomTimer();
    EXPECT_EQ(services_.timersStarted, 2);
}

// The button order is the reverse of the end question: here the first button refuses, so 1001
// means allowed and 1000 declined. Participant 5 has no name in the services and is called "A
// remote user".
TEST_F(MeetingControlTest, TheHostIsAskedAboutACameraAndTheAnswerReachesTheRegistry) {
    services_.names[6] = "Bea";
    for (const auto& [participant, answer, who, word] :
         std::vector<std::tuple<std::uint16_t, int, std::string, std::string>>{
             {5, 1001, "A remote user", "allowed"}, {6, 1000, "Bea", "declined"}}) {
        SCOPED_TRACE(who);
        services_.alerts.clear();
        control_->AskCameraPermissionFor(participant);
        ASSERT_EQ(services_.alerts.size(), 1u);
        EXPECT_EQ(services_.alerts[0].message, "Camera request");
        EXPECT_EQ(services_.alerts[0].informativeText,
                  who + " wants to show you their camera. It appears in a small window, is not recorded, and is "
                        "hidden from anything you share.");
        EXPECT_EQ(services_.alerts[0].buttons, (std::vector<std::string>{"Don't allow", "Allow"}));

        // The question returns before it is answered; the fake keeps the callback, and calling it
        // is the answer. Until then the registry has been told nothing about this participant.
        services_.pendingSheet(answer);
        EXPECT_EQ(services_.journal.back(),
                  "SetCameraAllowed(" + std::to_string(participant) + "," + (answer == 1001 ? "1" : "0") + ")");
        EXPECT_EQ(services_.logs.back(), "[CALL] Camera request from " + std::to_string(participant) + " " + word + ".");
    }

    // An answer that arrives after the control is gone is dropped.
    control_->AskCameraPermissionFor(5);
    const std::size_t before = services_.journal.size();
    // The callback is held by the services, which outlive the control, so it can still be called.
    // It must notice that the control is gone and not touch it.
    control_.reset();
    services_.pendingSheet(1001);
    EXPECT_EQ(services_.journal.size(), before);
}

}  // namespace
}  // namespace vorlyn::app
