// The camera call's decisions on the main queue: invitations both ways, answers, refusals, time-outs, the end, and
// the floods a peer may send.

#include <gtest/gtest.h>

#include "calls/cameracall/call_card.h"
#include "calls/cameracall/camera_call.h"
#include "calls/registry/media_gate.h"
#include "platform/camera/cameras.h"
#include "tests/calls/cameracall/camera_call_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn::remotecamera::test {
namespace {

// Stands for the session the peer picks when it invites. In calls this end starts, the session
// comes from the sent Invite or from CurrentCall instead.
constexpr std::uint64_t kPeerSession = 0xABCDEF;

Header Control(Kind kind, std::uint64_t session = kPeerSession, std::uint32_t flags = 0) {
    return ControlHeader(kind, session, flags);
}

using ConversationTest = CameraCallTest;

TEST_F(ConversationTest, ALocalInvitationCallsAndTheAcceptStartsTheCall) {
    SentRecords& sent = Records();
    const auto endpoint = OpenEnd(sent);
    Invite(endpoint);
    // Invite only queues an event; the call, the card and the outgoing record come about when the
    // main queue runs.
    Pump();
    const auto call = CurrentCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->state, ConsentState::Calling);
    EXPECT_FALSE(call->active);
    EXPECT_EQ(call->connectionId, 9u);
    EXPECT_TRUE(Busy());
    EXPECT_EQ(g_card.shows, 1);
    EXPECT_EQ(g_card.volumeResets, 1);
    // Sending happens on the outbox's own thread, so the test asks for at least one header and
    // waits for it.
    const std::vector<Header> invite = sent.Headers(1);
    ASSERT_FALSE(invite.empty());
    EXPECT_TRUE(invite.front().Is(Kind::Invite));
    const std::uint64_t session = invite.front().session;
    EXPECT_EQ(session, call->session);

    Deliver(endpoint, Control(Kind::Accept, session));
    ASSERT_TRUE(CurrentCall());
    EXPECT_TRUE(CurrentCall()->active);
    EXPECT_EQ(CurrentCall()->state, ConsentState::Accepted);
    const std::vector<Kind> kinds = sent.ControlKinds(2);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[1], Kind::MediaState) << "the local media state follows the accept";

    EndCall();
    EXPECT_FALSE(CurrentCall());
    EXPECT_FALSE(Busy());
    EXPECT_EQ(sent.ControlKinds().back(), Kind::End);
}

TEST_F(ConversationTest, AReceivedInvitationRingsUntilTheUserAnswers) {
    SentRecords& sent = Records();
    const auto endpoint = OpenEnd(sent);
    Deliver(endpoint, Control(Kind::Invite));
    ASSERT_TRUE(CurrentCall());
    EXPECT_EQ(CurrentCall()->state, ConsentState::Ringing);
    EXPECT_EQ(CurrentCall()->session, kPeerSession);
    EXPECT_FALSE(CurrentCall()->cameraOn) << "the invited end's camera waits for the answer";

    // A repeat is ignored; another session on the same connection is refused while this one goes on.
    Deliver(endpoint, Control(Kind::Invite));
    Deliver(endpoint, Control(Kind::Invite, kPeerSession + 1));
    // Exactly one record for two further invitations: the repeat was answered with nothing, the
    // other session with a refusal under its own number.
    std::vector<Header> headers = sent.Headers(1);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_TRUE(headers[0].Is(Kind::AlreadyInCall));
    EXPECT_EQ(headers[0].session, kPeerSession + 1);
    EXPECT_EQ(CurrentCall()->session, kPeerSession);

    // A media state before the answer means nothing.
    Deliver(endpoint, Control(Kind::MediaState, kPeerSession, kCameraOnFlag));
    EXPECT_FALSE(CurrentCall()->peerCameraOn);

    AcceptCall();
    EXPECT_TRUE(CurrentCall()->active);
    EXPECT_TRUE(CurrentCall()->cameraOn || CurrentCall()->cameraFailed);
    // Index 0 is the AlreadyInCall sent earlier, so the answer's own records start at 1.
    const std::vector<Kind> kinds = sent.ControlKinds(3);
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[1], Kind::Accept);
    EXPECT_EQ(kinds[2], Kind::MediaState);

    Deliver(endpoint, Control(Kind::MediaState, kPeerSession, kCameraOnFlag | kMicrophoneOnFlag));
    EXPECT_TRUE(CurrentCall()->peerCameraOn);
}

TEST_F(ConversationTest, ACameraMissingAtTheAcceptIsTurnedOffWithTheReason) {
    // The outcome below exists only without a camera, so a machine that has one skips the test
    // rather than failing it.
    if (!platform::camera::ListCameras().cameras.empty()) GTEST_SKIP() << "this machine has a camera";
    SentRecords& sent = Records();
    const auto endpoint = OpenEnd(sent);
    Deliver(endpoint, Control(Kind::Invite));
    vorlyn::test::LogCapture log;
    AcceptCall();
    const std::optional<CallSnapshot> call = CurrentCall();
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->active);
    EXPECT_FALSE(call->cameraOn);
    EXPECT_FALSE(media::MediaGate::Instance().cameraOn.load()) << "what lights the session's Camera button";
    EXPECT_TRUE(call->cameraFailed);
    EXPECT_EQ(call->cameraProblem, "no camera is connected") << "the card's status line says it";
    EXPECT_TRUE(log.Contains("[CAMERA] Camera not available: no camera is connected"));
    // The peer hears the camera is off.
    const std::vector<Header> headers = sent.Headers(3);
    ASSERT_GE(headers.size(), 3u);
    EXPECT_TRUE(headers.back().Is(Kind::MediaState));
    // Only the camera bit is tested; the same flags may also carry the microphone's state.
    EXPECT_EQ(headers.back().flags & kCameraOnFlag, 0u);
}

TEST_F(ConversationTest, UnansweredInvitationsTimeOutAfterThirtySeconds) {
    const struct {
        const char* name;
        bool local;
        Kind told;
    } cases[] = {{"invited end declines", false, Kind::Decline}, {"inviting end ends", true, Kind::End}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SentRecords& sent = Records();
        const auto endpoint = OpenEnd(sent);
        if (c.local) {
            Invite(endpoint);
            Pump();
        } else {
            Deliver(endpoint, Control(Kind::Invite));
        }
        vorlyn::test::LogCapture log;
        // At exactly 30000 ms the call still stands and TickCall returns true; at 30001 ms it is
        // over. The clock moves only through Advance, so the test hits the boundary to the
        // millisecond.
        Advance(30000);
        EXPECT_TRUE(TickCall());
        // No minimum is asked for, so this looks at once and does not wait for a record that
        // should not come.
        EXPECT_TRUE(sent.ControlKinds().empty() || sent.ControlKinds().back() != c.told);
        Advance(1);
        EXPECT_FALSE(TickCall());
        EXPECT_FALSE(CurrentCall());
        // The inviting end has sent Invite and then End, two records; the invited end sends only
        // its Decline.
        EXPECT_EQ(sent.ControlKinds(c.local ? 2 : 1).back(), c.told);
        EXPECT_TRUE(log.Contains("[CAMERA] Camera invitation timed out."));
    }
}

TEST_F(ConversationTest, ThePeersEndingRecordsEndTheCallWithTheirText) {
    const struct {
        Kind kind;
        const char* text;
        bool alert;
    } cases[] = {
        {Kind::Decline, "The camera invitation was declined.", true},
        {Kind::End, "Camera call ended.", false},
        {Kind::AlreadyInCall, "The other person is already in a call.", true},
        {Kind::Unavailable, "Camera calls are unavailable on the remote PC.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // SetUp clears the card log once per test, not per row, so an earlier row's alert has to
        // go here.
        g_card.alerts.clear();
        SentRecords& sent = Records();
        const auto endpoint = OpenEnd(sent);
        Invite(endpoint);
        Pump();
        const std::uint64_t session = CurrentCall()->session;
        vorlyn::test::LogCapture log;
        // One session number off must leave the call alone; the matching record afterwards proves
        // that the kind itself does end it.
        Deliver(endpoint, Control(c.kind, session + 1));
        EXPECT_TRUE(CurrentCall()) << "another session's answer is not this call's";
        Deliver(endpoint, Control(c.kind, session));
        EXPECT_FALSE(CurrentCall());
        EXPECT_TRUE(log.Contains(std::string("[CAMERA] ") + c.text));
        EXPECT_EQ(g_card.alerts, c.alert ? std::vector<std::string>{c.text} : std::vector<std::string>{});
        // The list holds the Invite alone, so this end does not answer a peer's ending with an End
        // of its own.
        EXPECT_EQ(sent.ControlKinds(1), std::vector<Kind>{Kind::Invite}) << "nothing told back";
    }
}

TEST_F(ConversationTest, OnlyOneCallInTheProcess) {
    SentRecords& first = Records();
    SentRecords& second = Records();
    const auto busy = OpenEnd(first);
    const auto other = OpenEnd(second, false, 10);
    Deliver(busy, Control(Kind::Invite));
    // The call is on connection 9, this invitation on connection 10. The refusal goes out through
    // the second endpoint and carries session 55, so that peer can match it to its invitation.
    Deliver(other, Control(Kind::Invite, 55));
    const std::vector<Header> refused = second.Headers(1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].Is(Kind::AlreadyInCall));
    EXPECT_EQ(refused[0].session, 55u);

    Invite(other);
    Pump();
    EXPECT_EQ(g_card.alerts, std::vector<std::string>{"Finish the current camera call or meeting first."});
    const int shows = g_card.shows;
    Invite(busy);
    Pump();
    EXPECT_EQ(g_card.shows, shows + 1) << "a local invitation on the call's connection brings the card forward";
    EXPECT_EQ(CurrentCall()->session, kPeerSession);
}

TEST_F(ConversationTest, DevicesInUseElsewhereRefuseTheCall) {
    media::MediaGate::Instance().microphoneOn.store(true);
    SentRecords& sent = Records();
    const auto endpoint = OpenEnd(sent);
    Deliver(endpoint, Control(Kind::Invite));
    // Deliver has already run the queue, so the decision was made with the microphone in use. The
    // gate is shared by the whole process, and clearing the flag before the checks keeps it from
    // leaking into later tests.
    media::MediaGate::Instance().microphoneOn.store(false);
    EXPECT_FALSE(CurrentCall());
    EXPECT_EQ(sent.ControlKinds(1), std::vector<Kind>{Kind::AlreadyInCall});
}

TEST_F(ConversationTest, ClosingTheConnectionEndsTheCallQuietlyOnce) {
    SentRecords& sent = Records();
    const auto endpoint = OpenEnd(sent);
    Deliver(endpoint, Control(Kind::Invite));
    AcceptCall();
    vorlyn::test::LogCapture log;
    Close(endpoint);
    // A second Close has to be tolerated, and the fixture's TearDown closes the endpoint once more
    // after that.
    Close(endpoint);
    Pump();
    EXPECT_FALSE(CurrentCall());
    EXPECT_TRUE(log.Contains("[CAMERA] Remote connection ended."));
    const std::size_t sentBefore = sent.Headers().size();
    Invite(endpoint);
    Deliver(endpoint, Control(Kind::Invite, 99));
    EXPECT_FALSE(CurrentCall()) << "a closed endpoint takes nothing";
    EXPECT_EQ(sent.Headers().size(), sentBefore);
}

TEST_F(ConversationTest, TwentyControlRecordsASecondAreTaken) {
    SentRecords& sent = Records();
    const auto endpoint = OpenEnd(sent);
    Deliver(endpoint, Control(Kind::Invite));  // the first of the window
    AcceptCall();
    // Read after AcceptCall, so that ticks from the invitation and the answer are not counted.
    const int ticks = g_card.ticks;
    // The clock stands still, so all of these share the window the Invite opened. That Invite is
    // record 1 and these are records 2 to 21; with 20 allowed, 19 of them reach the card as ticks.
    for (int i = 0; i < 20; ++i) Receive(endpoint, Control(Kind::MediaState), {});
    Pump();
    EXPECT_EQ(g_card.ticks, ticks + 19) << "the 21st record of the window is dropped";
    Advance(1000);
    Deliver(endpoint, Control(Kind::MediaState));
    EXPECT_EQ(g_card.ticks, ticks + 20) << "a new window starts 1000 ms after the last began";
}

TEST_F(ConversationTest, AtMostSixtyFourEventsWaitForTheMainQueue) {
    SentRecords& sent = Records();
    const auto endpoint = OpenEnd(sent);
    // Without a Pump in between, the events pile up: 64 are kept and six dropped. The first makes
    // the call and shows the card, the other 63 only show it again.
    for (int i = 0; i < 70; ++i) Invite(endpoint);
    Pump();
    EXPECT_EQ(g_card.shows, 64) << "one call made and brought forward 63 times";
}

TEST_F(ConversationTest, AHostWithoutAPointerWatchAnswersUnavailable) {
    const char* display = std::getenv("DISPLAY");
    // Kept as a copy, because the pointer from getenv may stop being valid once the environment
    // changes.
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    SentRecords& sent = Records();
    const auto host = OpenEnd(sent, true, 0);
    vorlyn::test::LogCapture log;
    Invite(host);
    Pump();
    EXPECT_FALSE(CurrentCall());
    Deliver(host, Control(Kind::Invite));
    EXPECT_FALSE(CurrentCall());
    EXPECT_FALSE(Busy());
    // Restored before the last checks, and with only EXPECT checks above, a failed one cannot
    // return early and skip it. A DISPLAY that was unset or empty stays unset.
    if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(sent.ControlKinds(1), std::vector<Kind>{Kind::Unavailable}) << "the local invitation sends nothing";
    // The answer carries the session of the invitation it refuses, although no call was made for
    // it.
    EXPECT_EQ(sent.Headers(1).front().session, kPeerSession);
    EXPECT_TRUE(log.Contains("[CAMERA] Cannot ignore remote mouse input; Accessibility permission is required."));
}

}  // namespace
}  // namespace vorlyn::remotecamera::test
