// The direct calls against scripted services: a call is refused while anything else runs or is being dialled and
// otherwise hands the dial over, the reconciliation clears a failed dial, stops sharing under remote access, closes
// remote access when a call becomes a meeting and asks the host's share question once per request, presenting and
// remote access follow the conversation, and the meeting bridge's work sets up, releases and finishes calls.

#include "app/call_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "tests/app/fake_meeting_services.h"
#include "viewer/viewer_session.h"

namespace vorlyn::app {
namespace {

using call::ConversationKind;

// Writes into the meeting services' journal, so that the order across both shows.
class FakeCallServices final : public CallServices {
public:
    // Holds a reference, so the journal must outlive this object. Tests that assign a new
    // FakeMeetingServices to the fixture's member replace the journal's content but not the
    // object, and the reference stays good.
    explicit FakeCallServices(std::vector<std::string>& journal) : journal_(journal) {}

    std::uint64_t token = 0;
    // Meeting is what the registry reports when it holds no direct call; a test sets DirectCall to
    // show that it still does.
    ConversationKind registryKind = ConversationKind::Meeting;
    // False makes ConfigureDirectCall refuse, though the attempt is still written to the journal.
    bool configureAccepts = true;
    std::vector<std::shared_ptr<ViewerSession>> pending;
    bool shareRunning = false;
    ShareSend send;
    ShareReady ready;
    ShareStopped stopped;
    std::vector<std::function<void()>> posted;

    // Booleans are written as 1 or 0, so a busy mark reads "SetOutgoingCallBusy(1)" in the
    // expected lines.
    void SetOutgoingCallBusy(bool busy) override { Note("SetOutgoingCallBusy(" + std::to_string(busy) + ")"); }
    std::uint64_t CurrentDirectCallToken() override { return token; }
    ConversationKind RegistryKind() override { return registryKind; }
    bool ConfigureDirectCall(std::uint64_t t, std::string name, bool mic, bool camera) override {
        Note("ConfigureDirectCall(" + std::to_string(t) + "," + name + "," + std::to_string(mic) + "," +
             std::to_string(camera) + ")");
        return configureAccepts;
    }
    void SetDirectCallHostPresenting(std::uint64_t t, bool on) override {
        Note("SetDirectCallHostPresenting(" + std::to_string(t) + "," + std::to_string(on) + ")");
    }
    void SetDirectCallShareAllowed(std::uint64_t t, std::uint16_t id, bool allow, std::uint16_t seq) override {
        Note("SetDirectCallShareAllowed(" + std::to_string(t) + "," + std::to_string(id) + "," +
             std::to_string(allow) + "," + std::to_string(seq) + ")");
    }
    std::vector<std::shared_ptr<ViewerSession>> PendingCallSessions() override { return pending; }
    void QueueShareRequest(ViewerSession& session, bool present) override {
        Note("QueueShareRequest(" + std::to_string(session.id) + "," + std::to_string(present) + ")");
    }
    // Nothing is captured. The three callbacks are kept so that a test can play the sender: ask
    // whether it may go on, send bytes, or report that it stopped.
    void StartScreenShare(ShareSend s, ShareReady r, ShareStopped st) override {
        Note("StartScreenShare");
        shareRunning = true;
        send = std::move(s);
        ready = std::move(r);
        stopped = std::move(st);
    }
    bool ScreenShareRunning() override { return shareRunning; }
    void DialOnThread(const std::string& target) override { Note("DialOnThread(" + target + ")"); }
    // The block is stored and not run, so a test can look at the state before and after the main
    // thread's turn.
    void PostToMainThread(std::function<void()> block) override { posted.push_back(std::move(block)); }
    // A fixed time, which lets a test recognise a start time taken from this clock.
    std::uint64_t SteadyNowMs() override { return 777; }

private:
    void Note(std::string line) { journal_.push_back(std::move(line)); }
    std::vector<std::string>& journal_;
};

class CallControlTest : public testing::Test {
protected:
    CallControlTest() { Make(); }

    // Binds the control to the fixture's own members, so a test arranges a situation by changing a
    // member and reads the outcome from the same place. The window's part is played by small
    // lambdas that either store a value or write a journal line.
    void Make() {
        control_ = std::make_unique<CallControl>(
            meeting_, calls_,
            CallModels{
                .meeting = {.callState = callState_,
                            .gate = gate_,
                            .hostMeetingActive = hostFlag_,
                            .localParticipantId = localId_},
                .dial = {.nextDialCall = nextDialCall_,
                         .nextDialIsMeeting = nextDialIsMeeting_,
                         .callDialCancelled = callDialCancelled_,
                         .nextLinkedCall = nextLinkedCall_,
                         .mediaConversationViewer = mediaViewer_},
                .conversation = conversation_,
                .card = card_,
            },
            CallWindow{
                .surface = {.relayout = [this] { ++relayouts_; },
                            .showSessionNotice = [this](std::string_view text) { notice_ = text; }},
                .showMeetingActive = [this](bool active) { rootMeetingActive_ = active; },
                .setChatText = [this](std::string_view text) { chatField_ = text; },
                .activeTabId = [this] { return activeTab_; },
                .showTab = [this](std::uint64_t tab) { meeting_.journal.push_back("ShowTab(" + std::to_string(tab) + ")"); },
                .pane = [this] { return pane_; },
                .showPane = [this](ui::Pane pane) { pane_ = pane; },
                .selectPane =
                    [this](ui::Pane pane) {
                        // Only written down: unlike showPane above, this does not change pane_, so
                        // a test that needs a certain pane has to set it by hand.
                        meeting_.journal.push_back("SelectPane(" + std::to_string(static_cast<int>(pane)) + ")");
                    },
                .bringToFront = [this] { meeting_.journal.push_back("BringToFront"); },
                .setCallsConversationActive = [this](bool active) { callsConversationActive_ = active; },
                .setRoomStartedMs = [this](std::uint64_t ms) { roomStartedMs_ = ms; },
                .redrawMeetingRoom = {},
                .clearPendingDialPassword = [this] { pendingPassword_.clear(); },
                .callsPreview = [this] { return callsPreview_; },
            });
    }

    // A session of the viewer as the connect path made it; `open` gives it a socket.
    std::shared_ptr<ViewerSession> AddSession(std::uint64_t id, bool call, bool open) {
        // Adds the session to the fake's list and also returns it, so the test and the services
        // share one object.
        auto session = std::make_shared<ViewerSession>();
        session->id = id;
        session->isCall = call;
        session->joinsConversation = call;
        session->dialTarget = "314159265";
        session->running.store(open);
        // The number only has to look like an open socket: session 7 gets 107. Without `open` the
        // session keeps its initial socket and is not running, as after a call that ended.
        if (open) session->socket.store(static_cast<int>(100 + id));
        meeting_.sessions.push_back(session);
        return session;
    }

    // A remote access session that belongs to a call. It is open but does not join the
    // conversation, and `callId` need not name an existing session, which lets a test add one that
    // belongs to some other call.
    std::shared_ptr<ViewerSession> AddLinkedRemote(std::uint64_t id, std::uint64_t callId) {
        auto session = AddSession(id, false, true);
        session->isCallRemote = true;
        session->linkedSessionId = callId;
        return session;
    }

    // This machine hosts an answered call with one guest.
    void HostDirectCall() {
        // The registry's token is set before the call is prepared, and its kind only afterwards,
        // in the order of a real answer: the call is configured first and then held.
        calls_.token = 41;
        ASSERT_TRUE(control_->PrepareIncomingDirectCall(41, false));
        calls_.registryKind = ConversationKind::DirectCall;
        callState_.UpsertParticipant(0, L"Ada", true);
        callState_.UpsertParticipant(3, L"Bé", false);
        // Preparing the call leaves traces of its own. They are cleared so that a test sees only
        // what its own steps cause.
        meeting_.journal.clear();
        meeting_.alerts.clear();
        notice_.clear();
    }

    // `button` counts from zero in the order of the sheet's buttons: for Decline and Allow, 0
    // declines and 1 allows.
    void AnswerSheet(int button) {
        ASSERT_TRUE(meeting_.pendingSheet);
        // The slot is emptied before the answer runs. A sheet opened by the answer itself is then
        // kept, and answering the same sheet twice fails the assertion above.
        auto answered = std::exchange(meeting_.pendingSheet, {});
        answered(platform::ui::kAlertFirstButtonReturn + button);
    }

    // Looks for the whole line, wherever it stands. Tests that care about order or about extra
    // calls compare the complete journal instead.
    bool Journaled(const std::string& line) const {
        return std::find(meeting_.journal.begin(), meeting_.journal.end(), line) != meeting_.journal.end();
    }

    // The order of these members matters: calls_ takes a reference to the journal inside meeting_,
    // so meeting_ has to be built first. The control comes after all it refers to and is therefore
    // destroyed before them.
    FakeMeetingServices meeting_;
    FakeCallServices calls_{meeting_.journal};
    call::CallState callState_;
    media::MediaGate gate_;
    std::atomic<bool> hostFlag_{false};
    std::atomic<std::uint16_t> localId_{0};
    std::atomic<std::uint32_t> nextDialCall_{0};
    std::atomic<bool> nextDialIsMeeting_{false};
    // Starts as cancelled, so that a test can see a new dial clear it. The pending password below
    // starts filled for the same reason.
    std::atomic<bool> callDialCancelled_{true};
    std::atomic<std::uint64_t> nextLinkedCall_{0};
    std::atomic<std::uint64_t> mediaViewer_{0};
    ConversationState conversation_;
    viewer::ConnectCardState card_;
    std::unique_ptr<CallControl> control_;

    std::string notice_;
    int relayouts_ = 0;
    bool rootMeetingActive_ = false;
    std::string chatField_;
    std::uint64_t activeTab_ = 0;
    ui::Pane pane_ = ui::Pane::Remote;
    bool callsPreview_ = false;
    bool callsConversationActive_ = false;
    std::uint64_t roomStartedMs_ = 0;
    std::string pendingPassword_ = "typed earlier";
};

// The defaults describe a call that goes through. Each case changes one condition, so a failure
// points at the condition that caused it.
struct StartCase {
    const char* name;
    std::string target = "314159265";
    bool registryActive = false;
    bool runningConversation = false;
    bool runningRemoteSession = false;
    std::uint32_t untakenDial = 0;
    // Three states: none adds no session, false adds one that is not yet accepted, and true adds
    // one that is.
    std::optional<bool> pendingEstablished = std::nullopt;  // a call session the connect path made
    int phase = 0;
    bool cameraCall = false;
    std::optional<std::string_view> notice = std::nullopt;  // none: the call is dialled
};

// The cases share one control but no conversation, so the state that a dialled call leaves behind
// must be reset before the next case.
TEST_F(CallControlTest, ACallIsRefusedForABadTargetOrWhileAnythingElseRunsOrIsBeingDialled) {
    const StartCase cases[] = {
        {.name = "own ID", .target = "620481950", .notice = kCallTargetNotice},
        {.name = "eight digits", .target = "31415926", .notice = kCallTargetNotice},
        {.name = "registry busy", .registryActive = true, .notice = kCallBusyNotice},
        {.name = "another conversation", .runningConversation = true, .notice = kCallBusyNotice},
        {.name = "hand-over not taken", .untakenDial = kDialVideoCall, .notice = kCallBusyNotice},
        {.name = "call not yet established", .pendingEstablished = false, .notice = kCallBusyNotice},
        {.name = "connect card in progress", .phase = 3, .notice = kCallBusyNotice},
        {.name = "camera call", .cameraCall = true, .notice = kCallBusyNotice},
        {.name = "last attempt failed", .phase = 6},
        {.name = "established call session gone quiet", .pendingEstablished = true},
        {.name = "plain remote session", .runningRemoteSession = true},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        meeting_ = FakeMeetingServices();
        // Off at the start, so that a refused call can be shown not to have turned the features
        // on.
        meeting_.callFeatures = false;
        meeting_.registryCallActive = c.registryActive;
        meeting_.cameraCall = c.cameraCall;
        calls_.pending.clear();
        if (c.runningConversation) AddSession(5, true, true);
        if (c.runningRemoteSession) AddSession(6, false, true);
        // Tests whether a value is there, not what it is: false still adds a session, and the
        // value then goes into its accepted flag.
        if (c.pendingEstablished) {
            auto session = std::make_shared<ViewerSession>();
            session->accepted.store(*c.pendingEstablished);
            calls_.pending.push_back(session);
        }
        // Needed in each round. A case that dials leaves kDialVideoCall here, and the next one
        // would be refused as a hand-over not taken.
        nextDialCall_.store(c.untakenDial);
        card_ = viewer::ConnectCardState();
        card_.phase = c.phase;
        notice_.clear();

        control_->StartCallTo(c.target, true);

        // The notice decides both ways: a case with one must not dial, and a case without one
        // must.
        EXPECT_EQ(Journaled("DialOnThread(" + c.target + ")"), !c.notice);
        if (c.notice) {
            EXPECT_EQ(notice_, *c.notice);
            // A refusal leaves a dial in progress alone. In the hand-over case kDialVideoCall has
            // to be still there for the connect path to take.
            EXPECT_EQ(nextDialCall_.load(), c.untakenDial);
            EXPECT_EQ(card_.phase, c.phase);
            EXPECT_FALSE(meeting_.callFeatures);
        } else {
            EXPECT_EQ(notice_, "");
            EXPECT_EQ(nextDialCall_.load(), kDialVideoCall);
        }
    }
}

TEST_F(CallControlTest, ACallHandsTheDialOverWithDevicesOffAndTheCardShowingTheTarget) {
    // These four values are leftovers of an earlier conversation. A voice call has to clear each
    // of them before it begins.
    gate_.cameraOn.store(true);
    gate_.microphoneOn.store(true);
    conversation_.callStartedMs = 99;
    chatField_ = "half a message";

    control_->StartCallTo("314159265", false);

    // Comparing the whole journal fixes the order and rules out extra calls: features, busy mark,
    // camera and broadcast come first, and the dial is last.
    EXPECT_EQ(meeting_.journal,
              (std::vector<std::string>{"SetCallFeaturesEnabled(1)", "SetOutgoingCallBusy(1)", "StopCameraPreview",
                                        "BroadcastCallState", "DialOnThread(314159265)"}));
    EXPECT_EQ(nextDialCall_.load(), kDialVoiceCall);
    EXPECT_FALSE(callDialCancelled_.load());
    EXPECT_EQ(pendingPassword_, "");
    EXPECT_EQ(chatField_, "");
    EXPECT_EQ(conversation_.callStartedMs, 0u);
    EXPECT_FALSE(gate_.cameraOn.load());
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_EQ(card_.phase, 1);
    EXPECT_EQ(card_.target, "314159265");
}

TEST_F(CallControlTest, TheReconciliationAfterAFailedAttemptClearsTheHandOverSoTheNextCallMayStart) {
    control_->StartCallTo("314159265", true);
    // Phase 6 is a failed attempt. The dial kind that StartCallTo stored is still in place, and a
    // linked call is added so that both can be seen to go.
    card_.phase = 6;
    nextLinkedCall_.store(12);
    meeting_.journal.clear();

    control_->SyncConversation();
    EXPECT_EQ(nextDialCall_.load(), 0u);
    EXPECT_EQ(nextLinkedCall_.load(), 0u);
    // The busy mark is lifted as the first recorded step of the reconciliation.
    EXPECT_EQ(meeting_.journal.front(), "SetOutgoingCallBusy(0)");

    // The second call is the real proof: with the old hand-over still stored it would be refused
    // as busy.
    control_->StartCallTo("271828182", true);
    EXPECT_TRUE(Journaled("DialOnThread(271828182)"));
}

TEST_F(CallControlTest, TheReconciliationCopiesTheCallsStartAndStartsTheCameraOrSaysItDidNotOpen) {
    const auto call = AddSession(7, true, true);
    call->connectedAtMs.store(1234);
    gate_.cameraOn.store(true);
    // The camera is wanted but will not open, which leads the reconciliation into its fallback.
    meeting_.cameraOpens = false;

    control_->SyncConversation();
    EXPECT_TRUE(callsConversationActive_);
    EXPECT_EQ(conversation_.callStartedMs, 1234u);
    // The one connection time reaches both the conversation and the meeting room, so the two show
    // the same start.
    EXPECT_EQ(roomStartedMs_, 1234u);
    EXPECT_TRUE(Journaled("StartCameraPreview(settings,cam-2)"));
    // After the failed start the gate is closed again and the state is broadcast, so the others
    // are not told of a camera that sends nothing.
    EXPECT_FALSE(gate_.cameraOn.load());
    EXPECT_TRUE(Journaled("BroadcastCallState"));
    EXPECT_EQ(notice_, kCallCameraNotice);
}

TEST_F(CallControlTest, AGrantedShareRunsUntilRemoteAccessBeginsWhichClearsTheWish) {
    callState_.SetKind(ConversationKind::DirectCall);
    const auto call = AddSession(7, true, true);
    // Presenting is the host's grant and presentRequested the guest's wish. With both set on an
    // open call, the reconciliation starts the share.
    call->presenting.store(true);
    call->presentRequested.store(true);

    control_->SyncConversation();
    ASSERT_TRUE(Journaled("StartScreenShare"));
    EXPECT_TRUE(calls_.ready());

    callState_.SetRemoteActive(true);
    // The callback looks at the call state each time it is asked, so it turns false before any
    // reconciliation. The next SyncConversation then withdraws the wish and stops the share.
    EXPECT_FALSE(calls_.ready()) << "the sender stops producing at once";
    control_->SyncConversation();
    EXPECT_FALSE(call->presentRequested.load());
    EXPECT_TRUE(Journaled("StopScreenShare"));
}

TEST_F(CallControlTest, AShareThatFailsWithdrawsTheWishAndTellsTheUserOnTheMainThread) {
    auto call = AddSession(7, true, true);
    call->presenting.store(true);
    call->presentRequested.store(true);
    control_->SyncConversation();
    meeting_.journal.clear();

    // Plays the sender reporting its end. The wish is an atomic and is withdrawn at once, while
    // the request to the host and the notice wait in the posted block.
    calls_.stopped();
    EXPECT_FALSE(call->presentRequested.load());
    EXPECT_EQ(notice_, "") << "nothing touches the window off the main thread";
    ASSERT_EQ(calls_.posted.size(), 1u);
    calls_.posted.front()();
    EXPECT_EQ(meeting_.journal, std::vector<std::string>{"QueueShareRequest(7,0)"});
    EXPECT_EQ(notice_, kShareFailedNotice);

    // The share never keeps a closed session alive: once it is gone, sends fail.
    meeting_.sessions.clear();
    // The list and this pointer are the test's two owners. With both gone the session is
    // destroyed, unless a callback kept it, in which case the checks below would not see false.
    call.reset();
    EXPECT_FALSE(calls_.send(reinterpret_cast<const std::uint8_t*>("x"), 1));
    EXPECT_FALSE(calls_.ready());
}

TEST_F(CallControlTest, TheHostIsAskedAboutEachShareRequestOnce) {
    HostDirectCall();
    // Participant 3 is not presenting but asks to, with request number 5. The same two numbers
    // come back in the answer to the registry.
    callState_.SetShareState(3, false, true, 5);

    control_->SyncConversation();
    ASSERT_EQ(meeting_.alerts.size(), 1u);
    EXPECT_EQ(meeting_.alerts[0].message, "Allow screen sharing?");
    EXPECT_EQ(meeting_.alerts[0].informativeText, "Bé wants to show you their screen for this presentation.");
    EXPECT_EQ(meeting_.alerts[0].buttons, (std::vector<std::string>{"Decline", "Allow"}));
    // The participant stands above the lower 16 bits and the request number in them: 3 times 65536
    // plus 5 is 196613. Request 6 gives 196614, which differs, so the host is asked again.
    EXPECT_EQ(control_->LastSharePrompt(), (3u << 16) | 5u);
    AnswerSheet(1);
    EXPECT_TRUE(Journaled("SetDirectCallShareAllowed(41,3,1,5)"));

    control_->SyncConversation();  // the same roster again
    EXPECT_EQ(meeting_.alerts.size(), 1u);

    callState_.SetShareState(3, false, true, 6);
    control_->SyncConversation();
    EXPECT_EQ(meeting_.alerts.size(), 2u);
    // Declining is also sent to the registry, with allow as 0 and the new request number.
    AnswerSheet(0);
    EXPECT_TRUE(Journaled("SetDirectCallShareAllowed(41,3,0,6)"));
}

TEST_F(CallControlTest, WhenTheHostedCallBecomesAMeetingThePaneFollowsAndTheShareQuestionIsForgotten) {
    HostDirectCall();
    // Set by hand, because hosting the call only recorded the pane selection. The change to
    // Meetings is then visible.
    pane_ = ui::Pane::Calls;
    callState_.SetShareState(3, false, true, 5);
    control_->SyncConversation();
    // Makes sure a question was remembered, as the final check for zero would otherwise prove
    // nothing.
    ASSERT_NE(control_->LastSharePrompt(), 0u);

    callState_.SetKind(ConversationKind::Meeting);
    control_->SyncConversation();
    EXPECT_EQ(pane_, ui::Pane::Meetings);
    EXPECT_EQ(control_->ShownConversationKind(), ConversationKind::Meeting);
    EXPECT_EQ(control_->LastSharePrompt(), 0u);
}

TEST_F(CallControlTest, ARemoteAccessSessionOfTheCallIsClosedWhenTheCallBecomesAMeeting) {
    AddSession(7, true, true);
    const auto linked = AddLinkedRemote(8, 7);
    // Belongs to call 70, not to call 7. It shows that only remote access linked to the changed
    // call is closed.
    const auto other = AddLinkedRemote(9, 70);
    callState_.SetKind(ConversationKind::DirectCall);
    // The first reconciliation takes note of the direct call and must close nothing. The closing
    // below then comes from the change of kind alone.
    control_->SyncConversation();
    EXPECT_FALSE(linked->closing.load());

    callState_.SetKind(ConversationKind::Meeting);
    control_->SyncConversation();
    EXPECT_TRUE(linked->closing.load());
    EXPECT_TRUE(Journaled("CloseSession(8)"));
    EXPECT_FALSE(Journaled("CloseSession(9)"));
}

TEST_F(CallControlTest, AGuestPresentsInAMeetingWithoutASheetAndStopsAtOnceWhileGranted) {
    const auto guest = AddSession(7, true, true);
    activeTab_ = 7;

    // In a meeting the request goes straight to the host, and presenting has to wait for the grant
    // that the test sets next.
    control_->TogglePresent();
    EXPECT_TRUE(meeting_.alerts.empty());
    EXPECT_TRUE(guest->presentRequested.load());
    EXPECT_EQ(meeting_.journal, std::vector<std::string>{"QueueShareRequest(7,1)"});

    guest->presenting.store(true);
    meeting_.journal.clear();
    control_->TogglePresent();
    EXPECT_FALSE(guest->presentRequested.load());
    // The stop does not wait for the host: the withdrawal is queued and the own share ends in the
    // same press.
    EXPECT_EQ(meeting_.journal, (std::vector<std::string>{"QueueShareRequest(7,0)", "StopScreenShare"}));
}

TEST_F(CallControlTest, TheHostOfAMeetingTakesOverPresentingAndStopsOnTheSecondPress) {
    conversation_.hostMeetingActive = true;
    // Somebody else is presenting, so the first press takes over. Presenter 0 below is the host,
    // and the same button then stops.
    meeting_.presenter = 4;
    control_->TogglePresent();
    meeting_.presenter = 0;
    control_->TogglePresent();
    EXPECT_EQ(meeting_.journal, (std::vector<std::string>{"SetHostPresenting(1)", "SetHostPresenting(0)"}));
    EXPECT_EQ(meeting_.activity, (std::vector<std::wstring>{L"[SHARE] You are presenting your screen.",
                                                            L"[SHARE] You stopped presenting."}));
}

// The two middle flags are changes made while the sheet is open; `asks` tells whether the host
// should still receive the request.
struct ShowScreenCase {
    const char* name;
    bool becomesMeeting;
    bool remoteBegins;
    bool asks;
};

TEST_F(CallControlTest, ShowScreenAsksTheHostOnlyWhileTheConversationIsStillADirectCallWithoutRemoteAccess) {
    const ShowScreenCase cases[] = {
        {"still a call", false, false, true},
        {"became a meeting", true, false, false},
        {"remote access began", false, true, false},
    };
    for (const ShowScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Also drops the session of the round before, so that only one session 7 exists.
        meeting_ = FakeMeetingServices();
        const auto guest = AddSession(7, true, true);
        activeTab_ = 7;
        callState_.SetKind(ConversationKind::DirectCall);
        callState_.SetRemoteActive(false);
        notice_.clear();

        control_->TogglePresent();
        ASSERT_EQ(meeting_.alerts.size(), 1u);
        EXPECT_EQ(meeting_.alerts[0].message, "Show your screen?");
        EXPECT_EQ(meeting_.alerts[0].buttons, (std::vector<std::string>{"Cancel", "Show screen"}));
        // The change falls between opening the sheet and answering it. A check made only on
        // opening would pass in all three cases, so this shows that the conversation is looked at
        // again when the answer arrives.
        if (c.becomesMeeting) callState_.SetKind(ConversationKind::Meeting);
        if (c.remoteBegins) callState_.SetRemoteActive(true);
        // Button 1 is "Show screen", so the user agrees in each case and only the conversation
        // makes the difference.
        AnswerSheet(1);

        EXPECT_EQ(guest->presentRequested.load(), c.asks);
        EXPECT_EQ(Journaled("QueueShareRequest(7,1)"), c.asks);
        // The waiting notice appears only with a real request; in the other cases the window stays
        // silent.
        EXPECT_EQ(notice_, c.asks ? std::string(kShareWaitingNotice) : std::string());
    }
}

// Neither a sheet nor a request may appear, since a share would end at once under remote access.
TEST_F(CallControlTest, PresentDoesNothingInADirectCallUnderRemoteAccess) {
    AddSession(7, true, true);
    activeTab_ = 7;
    callState_.SetKind(ConversationKind::DirectCall);
    callState_.SetRemoteActive(true);
    control_->TogglePresent();
    EXPECT_TRUE(meeting_.alerts.empty());
    EXPECT_TRUE(meeting_.journal.empty());
}

TEST_F(CallControlTest, RemoteAccessFromACallDialsALinkedSessionAndTheSameButtonClosesIt) {
    AddSession(7, true, true);
    activeTab_ = 7;
    callState_.SetKind(ConversationKind::DirectCall);
    nextDialCall_.store(0);

    // The remote access session dials the same target as the call. The stored link to session 7
    // lets the new session be tied to its call later.
    control_->Remote();
    EXPECT_TRUE(control_->RequestingCallRemote());
    EXPECT_EQ(nextDialCall_.load(), kDialCallRemote);
    EXPECT_EQ(nextLinkedCall_.load(), 7u);
    EXPECT_FALSE(callDialCancelled_.load());
    EXPECT_EQ(card_.phase, 1);
    EXPECT_TRUE(Journaled("DialOnThread(314159265)"));

    // Declined by the host: the call goes on.
    control_->OnConnectPhase(6);
    EXPECT_FALSE(control_->RequestingCallRemote());
    EXPECT_EQ(notice_, kRemoteDeclinedNotice);

    // The dial left the card in phase 1, so it is put back to idle by hand before the button is
    // pressed again.
    card_.phase = 0;
    const auto linked = AddLinkedRemote(8, 7);
    meeting_.journal.clear();
    control_->Remote();
    EXPECT_TRUE(linked->closing.load());
    // The second press closes the linked session first and then returns to the tab of the call,
    // which itself stays open.
    EXPECT_EQ(meeting_.journal, (std::vector<std::string>{"CloseSession(8)", "ShowTab(7)"}));

    // The session has lost its socket while the call still reports remote access as active. The
    // button can neither close nor dial now, so it only says that the access is ending.
    linked->socket.store(-1);
    callState_.SetRemoteActive(true);
    control_->Remote();
    EXPECT_EQ(notice_, kRemoteEndingNotice);
}

TEST_F(CallControlTest, AnEndedCallClosesItsRemoteAccessAndKeepsTheDevicesWhileAnotherConversationRuns) {
    AddSession(7, true, false);  // the call that ended
    const auto linked = AddLinkedRemote(8, 7);
    // A second open conversation, which still needs the camera, the microphone and the start time.
    // Only the remote access of call 7 may end with it.
    AddSession(9, true, true);
    gate_.cameraOn.store(true);
    gate_.microphoneOn.store(true);
    conversation_.callStartedMs = 50;

    control_->FinishOutgoingCall(7);
    EXPECT_TRUE(linked->closing.load());
    EXPECT_TRUE(Journaled("CloseSession(8)"));
    EXPECT_TRUE(gate_.microphoneOn.load());
    EXPECT_EQ(conversation_.callStartedMs, 50u);

    // Session 9 was added last, so it is the one removed. The remote access session stays in the
    // list but does not count as a conversation, and the devices are released.
    meeting_.sessions.pop_back();  // the other conversation ends too
    control_->FinishOutgoingCall(9);
    EXPECT_FALSE(gate_.cameraOn.load());
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_TRUE(Journaled("StopScreenShare"));
    EXPECT_EQ(conversation_.callStartedMs, 0u);
}

TEST_F(CallControlTest, AnAnsweredVideoCallHostsTheCallOnTheCallsPaneAndFallsBackToAudio) {
    meeting_.cameraOpens = false;
    calls_.token = 41;
    chatField_ = "old";

    ASSERT_TRUE(control_->PrepareIncomingDirectCall(41, true));
    // The registry is configured before anything else, with the camera as the caller asked for it.
    // The later device state of 1 and 0 corrects that after the camera fails to open.
    EXPECT_EQ(meeting_.journal.front(), "ConfigureDirectCall(41,Ada,1,1)");
    EXPECT_EQ(callState_.Kind(), ConversationKind::DirectCall);
    EXPECT_TRUE(conversation_.hostMeetingActive);
    EXPECT_EQ(conversation_.incomingCallToken, 41u);
    EXPECT_TRUE(hostFlag_.load());
    EXPECT_TRUE(rootMeetingActive_);
    // Comes from the fake clock, so the call's time starts with the answer.
    EXPECT_EQ(conversation_.callStartedMs, 777u);
    EXPECT_EQ(chatField_, "");
    EXPECT_TRUE(gate_.microphoneOn.load());
    EXPECT_FALSE(gate_.cameraOn.load());
    EXPECT_TRUE(Journaled("SetHostDeviceState(1,0)"));
    EXPECT_EQ(notice_, kAnsweredCallCameraNotice);
    EXPECT_TRUE(Journaled("SelectPane(7)"));
    EXPECT_TRUE(Journaled("BringToFront"));
}

TEST_F(CallControlTest, AnAnsweredVoiceCallLeavesTheCameraOff) {
    calls_.token = 41;
    ASSERT_TRUE(control_->PrepareIncomingDirectCall(41, false));
    EXPECT_TRUE(gate_.microphoneOn.load());
    EXPECT_FALSE(gate_.cameraOn.load());
    // This absence check needs the exact text that a started preview writes, as in the failed
    // camera test further up. If that text changes, change it here too, or the check can no longer
    // fail.
    EXPECT_FALSE(Journaled("StartCameraPreview(settings,cam-2)"));
}

// The offscreen calls self-test answers a video call: the call is hosted on the Calls pane as usual, but no device
// starts, call features stay as they were and the window is not raised.
TEST_F(CallControlTest, DuringTheCallsPreviewAnAnsweredCallTurnsTheDevicesOffAndLeavesTheWindowAlone) {
    callsPreview_ = true;
    calls_.token = 41;
    // Both devices are on beforehand, so the checks below see the answer turn them off and not
    // just leave them off.
    gate_.microphoneOn.store(true);
    gate_.cameraOn.store(true);

    ASSERT_TRUE(control_->PrepareIncomingDirectCall(41, true));
    EXPECT_TRUE(conversation_.hostMeetingActive);
    EXPECT_TRUE(hostFlag_.load());
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_FALSE(gate_.cameraOn.load());
    EXPECT_TRUE(Journaled("SelectPane(7)"));
    EXPECT_FALSE(Journaled("SetCallFeaturesEnabled(1)"));
    EXPECT_FALSE(Journaled("StartCameraPreview(settings,cam-2)"));
    EXPECT_FALSE(Journaled("BringToFront"));
}

TEST_F(CallControlTest, AnIncomingCallIsNotSetUpForTokenZeroOrWhenTheRegistryRefuses) {
    // Token zero stands for no call and is refused even though the fake registry would accept it.
    EXPECT_FALSE(control_->PrepareIncomingDirectCall(0, false));
    calls_.configureAccepts = false;
    EXPECT_FALSE(control_->PrepareIncomingDirectCall(41, false));
    // A refusal leaves no half-hosted call: neither the conversation nor the shared flag says that
    // this machine is hosting.
    EXPECT_FALSE(conversation_.hostMeetingActive);
    EXPECT_FALSE(hostFlag_.load());
}

TEST_F(CallControlTest, AReleaseClearsOnlyTheAnsweredCallAndOnlyOnceTheRegistryLetItGo) {
    HostDirectCall();
    gate_.microphoneOn.store(true);

    // Another call's token and the zero token are ignored. The right token is ignored too, as long
    // as the registry still reports a direct call.
    control_->CancelIncomingDirectCall(42);
    control_->CancelIncomingDirectCall(0);
    control_->CancelIncomingDirectCall(41);  // the registry still holds the call
    EXPECT_TRUE(conversation_.hostMeetingActive);
    EXPECT_EQ(conversation_.incomingCallToken, 41u);
    EXPECT_TRUE(gate_.microphoneOn.load());
    // The journal was emptied by HostDirectCall, so this proves that the three ignored releases
    // called no service.
    EXPECT_TRUE(meeting_.journal.empty());

    // The registry has let the call go, so the same release now clears the hosting state, the
    // token, the start time and the participants, and turns off the microphone.
    calls_.registryKind = ConversationKind::Meeting;
    control_->CancelIncomingDirectCall(41);
    EXPECT_FALSE(conversation_.hostMeetingActive);
    EXPECT_FALSE(hostFlag_.load());
    EXPECT_FALSE(rootMeetingActive_);
    EXPECT_EQ(conversation_.incomingCallToken, 0u);
    EXPECT_EQ(conversation_.callStartedMs, 0u);
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_TRUE(callState_.Participants().empty());
    EXPECT_TRUE(Journaled("ForgetHostedVoices"));
    EXPECT_TRUE(Journaled("StopScreenShare"));
}

TEST_F(CallControlTest, AFailedAttemptReleasesTheDevicesOnlyWhenNothingUsesThem) {
    gate_.cameraOn.store(true);
    gate_.microphoneOn.store(true);
    // An open call is still using the devices, so the first failed attempt must leave them on.
    AddSession(7, true, true);
    control_->OnConnectPhase(6);
    EXPECT_TRUE(gate_.microphoneOn.load());

    // With no session left and nothing hosted, the same phase now releases both devices and
    // reports them as off.
    meeting_.sessions.clear();
    control_->OnConnectPhase(6);
    EXPECT_FALSE(gate_.cameraOn.load());
    EXPECT_FALSE(gate_.microphoneOn.load());
    EXPECT_TRUE(Journaled("SetHostDeviceState(0,0)"));
    EXPECT_EQ(meeting_.logs.back(), "[CONNECT] No meeting is using them - camera and microphone released.");
}

TEST_F(CallControlTest, ResumeShowsTheHostsRoomOrTheGuestsConversationTab) {
    // A plain remote session comes first in the list, so resuming has to look for the conversation
    // and cannot just take the first session.
    AddSession(6, false, true);
    AddSession(7, true, true);
    control_->ResumeConversation();
    EXPECT_EQ(meeting_.journal, std::vector<std::string>{"ShowTab(7)"});

    // The guest session is still open, yet the hosted call wins: its pane is shown, with tab 0 in
    // place of a session's tab.
    HostDirectCall();
    control_->ResumeConversation();
    EXPECT_EQ(pane_, ui::Pane::Calls);
    EXPECT_EQ(meeting_.journal, std::vector<std::string>{"ShowTab(0)"});
}

}  // namespace
}  // namespace vorlyn::app
