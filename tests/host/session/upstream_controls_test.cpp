/*
 * Plays a scripted viewer against the host's receiver and checks what its input and control
 * requests lead to: queued commands, flags in the connection's state, log lines or a consent
 * prompt. Tests set up a ReceiverRun through Setup() or State(), pass Run() one byte stream ending
 * in kSessionEnd, and read the results after it returns. The prompt test has to act midway, so it
 * uses Start(), Send() and Finish() instead. The command queue, the consent presenter and the
 * recording marks are reached through free functions rather than the fixture, so tests drain or
 * reset them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/prompt/testing/scripted_consent_presenter.h"
#include "foundation/process/host_globals.h"
#include "host/overlays/session_banner.h"
#include "host/session/registry/remote_command_gate.h"
#include "host/session/registry/session_log_pairs.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/notice_record.h"
#include "tests/host/session/receiver_fixture.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace test;

// One mouse move, reused below: two in a row must merge into one queued command, and three refused
// ones must leave a single log line.
const Bytes kMove = Packet(stream::PointerPacket(stream::kMessageMouseMove, {.x = 100, .y = 200}));

// The condition the connection is in when the packets arrive. The switch in the test turns it into
// fields of the setup or the state; kFullControl changes nothing.
enum class Source { kFullControl, kViewOnly, kMeeting, kRevokedGate, kOpenGate, kLoopback };

struct DispatchCase {
    const char* name;
    Source source;
    Bytes stream;
    // An empty list means that nothing may reach the queue.
    std::vector<std::uint32_t> queuedKinds;  // of the commands queued, in order
    // Null is a check too: the log must then hold no ": dropped " text, so silent refusals and
    // accepted packets are both held to it.
    const char* line = nullptr;              // logged exactly once
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of dumping its bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

// Merging applies to the moves alone: the third row sends 1245, 1251 and 1246, none of them moves,
// and expects three input commands with sequences 1, 2 and 3, where two moves give one command
// with sequence 1.
const DispatchCase kDispatch[] = {
    {"input is queued, back-to-back moves as one", Source::kFullControl, Concat({kMove, kMove}),
     {RemoteCommand::kInput}},
    {"an action is queued", Source::kFullControl, Packet(stream::ActionCommand(12)), {RemoteCommand::kAction}},
    {"numbers without a host handler are input", Source::kFullControl,
     Concat({Input(1245), Input(1251), Packet({.message = 1246, .wParam = 4})}),
     {RemoteCommand::kInput, RemoteCommand::kInput, RemoteCommand::kInput}},
    {"a view-only session's input is dropped with one line", Source::kViewOnly, Concat({kMove, kMove, kMove}), {},
     "TEST: dropped remote input - session was accepted as view-only."},
    {"a view-only session's action is dropped", Source::kViewOnly, Packet(stream::ActionCommand(5)), {},
     "TEST: dropped an action command - session was accepted as view-only."},
    {"a meeting connection is watch-only", Source::kMeeting, Concat({kMove, kMove}), {},
     "TEST: dropped remote input - meeting connections are watch-only."},
    {"a revoked connection's input is dropped silently", Source::kRevokedGate, Concat({kMove}), {}},
    {"a remote-control connection in a call queues input", Source::kOpenGate, kMove, {RemoteCommand::kInput}},
    {"a remote-control connection in a call sends no actions", Source::kOpenGate, Packet(stream::ActionCommand(1)),
     {}},
    {"a viewer on this machine queues input marked as such", Source::kLoopback, kMove, {RemoteCommand::kInput}},
};

class InputDispatchTest : public testing::TestWithParam<DispatchCase> {};

// Puts the connection in the row's condition, sends the row's packets followed by the session's
// end, then compares the queue and the log with the row.
TEST_P(InputDispatchTest, QueuesOrRefuses) {
    const DispatchCase& c = GetParam();
    // Declared before the receiver and so destroyed after it, which keeps the capture in place for
    // the receiver's whole life.
    LogCapture log;
    ReceiverRun receiver;
    HostConnectionState& state = receiver.State();
    switch (c.source) {
        case Source::kViewOnly: receiver.Setup().viewOnly = true; break;
        case Source::kMeeting: state.meetingOrCall.store(true); break;
        // Both rows get a gate and differ in its revoked flag alone. An open gate still lets input
        // through but no actions, while a revoked one stops input without a log line.
        case Source::kRevokedGate:
        case Source::kOpenGate:
            state.gate = std::make_shared<RemoteCommandGate>();
            state.gate->revoked.store(c.source == Source::kRevokedGate);
            break;
        case Source::kLoopback: state.loopback.store(true); break;
        case Source::kFullControl: break;
    }
    ASSERT_TRUE(receiver.Run(Concat({c.stream, kSessionEnd})));

    const std::vector<RemoteCommand> queued = DrainQueue();
    // Must be an ASSERT: the loop indexes queuedKinds by the queue's position, so a longer queue
    // would read past its end.
    ASSERT_EQ(queued.size(), c.queuedKinds.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(queued[i].kind, c.queuedKinds[i]);
        EXPECT_EQ(queued[i].sequence, i + 1) << "the connection counts its commands";
        EXPECT_EQ(queued[i].gate, state.gate) << "each command carries the connection's gate";
        EXPECT_EQ(queued[i].source, static_cast<std::uint64_t>(state.fd)) << "and the connection's id";
        EXPECT_EQ(queued[i].loopback, c.source == Source::kLoopback) << "the loopback flag is the connection's";
    }
    const std::string text = log.Text();
    if (c.line != nullptr) {
        // The second search starts one character after the first hit, so a repeat anywhere later
        // in the log fails the row.
        const std::size_t first = text.find(c.line);
        ASSERT_NE(first, std::string::npos) << c.line;
        EXPECT_EQ(text.find(c.line, first + 1), std::string::npos) << "at most one line per 5 s";
    }
    if (c.line == nullptr) {
        EXPECT_EQ(text.find(": dropped "), std::string::npos) << "nothing refused with a line";
    }
}

// Rows are numbered because their names hold spaces and commas, which GoogleTest does not accept
// in a test name. The index counts from 0 in table order.
INSTANTIATE_TEST_SUITE_P(Packets, InputDispatchTest, testing::ValuesIn(kDispatch),
                         [](const testing::TestParamInfo<DispatchCase>& info) { return std::to_string(info.index); });

// Sends the requests in one stream and checks the flag or number each leaves in the state. They
// touch different fields, so one run can cover them together.
TEST(ControlRequestTest, SetTheConnectionsFlags) {
    LogCapture log;
    ReceiverRun receiver;
    HostConnectionState& state = receiver.State();
    ASSERT_TRUE(receiver.Run(Concat({
        Packet(stream::AudioChannel(true)),
        Packet(stream::CursorChannel(true)),
        Packet(stream::VideoWanted(false)),
        Packet(stream::TileFrameAck(41)),
        Packet(stream::ViewerBuild(558, stream::kPlatformMac)),
        Packet(stream::CodecCapabilities(true)),
        Packet(stream::StreamingProfileRequest(2)),
        kSessionEnd,
    })));
    EXPECT_TRUE(state.audioWanted.load());
    EXPECT_TRUE(state.cursorWanted.load());
    // VideoWanted(false) is seen here: it clears tabActive, and the log speaks of a backgrounded
    // tab.
    EXPECT_FALSE(state.tabActive.load());
    EXPECT_EQ(state.lastTileAckFrame.load(), 41u);
    // Follows from the reported build: 558 turns the notices on, while 538 on the same platform
    // leaves them off in the next test.
    EXPECT_TRUE(state.displayNoticesWanted.load());
    EXPECT_TRUE(state.codecReported.load());
    EXPECT_TRUE(state.profileReceived.load());
    EXPECT_TRUE(DrainQueue().empty()) << "control requests are not input";
    EXPECT_TRUE(log.Contains("TEST: viewer turned audio ON."));
    EXPECT_TRUE(log.Contains("TEST: viewer tab backgrounded - trickling at ~1 FPS."));
    // Not the engine's feedback owner: a first profile request leaves the shared profile alone.
    EXPECT_TRUE(log.Contains("TEST: viewer requested streaming profile 2 (shared"));
    // The log line is matched in two pieces, which leaves the text between them open.
    EXPECT_TRUE(log.Contains("retained on join)."));
}

// Three requests with unacceptable values: profile flags of 5, a build too low for display
// notices, and a recording state of 2. Run() must still succeed, so none of them may break the
// stream.
TEST(ControlRequestTest, InvalidRequestsChangeNothing) {
    LogCapture log;
    ReceiverRun receiver;
    HostConnectionState& state = receiver.State();
    ASSERT_TRUE(receiver.Run(Concat({
        Packet({.message = stream::kMessageStreamingProfile, .extra2 = 5}),
        Packet(stream::ViewerBuild(538, stream::kPlatformMac)),
        Packet({.message = stream::kMessageRecordingState, .wParam = 2}),
        kSessionEnd,
    })));
    EXPECT_FALSE(state.profileReceived.load());
    EXPECT_FALSE(state.displayNoticesWanted.load());
    EXPECT_FALSE(sessionbanner::IsRecording(static_cast<std::uint64_t>(state.fd)));
    EXPECT_TRUE(log.Contains("TEST: ignoring invalid streaming profile request flags=5."));
}

// The pair and the recording mark are kept outside the connection's state and looked up by its
// descriptor.
TEST(ControlRequestTest, SessionLogPairAndRecordingState) {
    ReceiverRun receiver;
    const int fd = receiver.State().fd;
    ASSERT_TRUE(receiver.Run(Concat({Packet(stream::SessionLogTag(0xABC, 123456789)),
                                     Packet(stream::RecordingState(true)), kSessionEnd})));
    const std::optional<SessionLogPair> pair = TakeSessionLogPair(fd);
    ASSERT_TRUE(pair.has_value());
    // The number 0xABC becomes 16 lowercase hex digits padded with zeros, while the viewer's id
    // stays decimal.
    EXPECT_EQ(pair->sessionId, "0000000000000abc");
    EXPECT_EQ(pair->viewerId, "123456789");
    EXPECT_TRUE(sessionbanner::IsRecording(static_cast<std::uint64_t>(fd)));
    // The mark is keyed by descriptor number, which a later connection may be given again. Left
    // set, it could make that connection look as if it were recording.
    sessionbanner::SetRecording(static_cast<std::uint64_t>(fd), false);
}

TEST(ControlRequestTest, ViewOnlyCannotSwitchPrivacyModeAndItsByteIsRead) {
    LogCapture log;
    ReceiverRun receiver;
    receiver.Setup().viewOnly = true;
    const auto privacy = stream::PrivacyModeRecord(true);
    ASSERT_TRUE(receiver.Run(Concat({Bytes(privacy.begin(), privacy.end()), kSessionEnd})));
    EXPECT_TRUE(log.Contains("TEST: dropped a privacy mode request - session was accepted as view-only."));
    // The refusal must come before the request is announced, so this line may not appear beside
    // the dropped one.
    EXPECT_FALSE(log.Contains("Privacy Mode requested"));
    EXPECT_TRUE(log.Contains(kEndLine)) << "the byte behind the request was read, not taken for a tag";
}

// The same record as in the view-only test, now past the permission check: the request is logged
// first, and the failure to turn the mode on is a second line. Run() succeeding shows that the
// failure does not break the session.
TEST(ControlRequestTest, FullControlAsksPrivacyModeWhichRefusesWithoutCapture) {
    LogCapture log;
    ReceiverRun receiver;
    const auto privacy = stream::PrivacyModeRecord(true);
    ASSERT_TRUE(receiver.Run(Concat({Bytes(privacy.begin(), privacy.end()), kSessionEnd})));
    EXPECT_TRUE(log.Contains("TEST: Privacy Mode requested (ON)."));
    EXPECT_TRUE(log.Contains("TEST: Privacy Mode could not be enabled - see [PRIVACY] above."));
}

class ElevationTest : public testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so a scripted presenter never stays
    // installed for the next test.
    void TearDown() override { macprompt::SetConsentPresenter(nullptr); }
};

TEST_F(ElevationTest, ReceiverKeepsReadingWhileThePromptIsOpen) {
    using Scripted = macprompt::ScriptedConsentPresenter;
    // The scripted user declines after 1.5 s. The audio request has to be sent and served within
    // that time for the check of the open prompt to hold.
    const auto presenter =
        std::make_shared<Scripted>(std::vector{Scripted::Reply(macprompt::kDeclined, std::chrono::milliseconds(1500))});
    macprompt::SetConsentPresenter(presenter);
    LogCapture log;
    ReceiverRun receiver;
    receiver.Start();
    // Starting makes the host send two 12-byte notices. They are read off here so that the next 12
    // bytes on the link are the answer to the elevation request.
    ASSERT_EQ(stream::ParseNoticeRecord(receiver.Link().ViewerReceive(12))->code, stream::kNoticeSupportChat);
    ASSERT_EQ(stream::ParseNoticeRecord(receiver.Link().ViewerReceive(12))->code, stream::kNoticeDisplayStatus);

    ASSERT_TRUE(receiver.Send(Packet(stream::ElevationRequest())));
    ASSERT_TRUE(presenter->WaitForShown(1, 5s));
    EXPECT_EQ(presenter->Shown()[0].who, "The remote user (TEST) asks to run this session with ADMINISTRATOR rights.");
    // The audio request leaves a flag that can be polled, which proves the receiver is still
    // reading. The move behind it must not reach the queue.
    ASSERT_TRUE(receiver.Send(Concat({Packet(stream::AudioChannel(true)), kMove})));
    ASSERT_TRUE(PollUntil([&] { return receiver.State().audioWanted.load(); }));
    EXPECT_TRUE(g_elevationConsentActive.load()) << "the record was handled while the prompt was open";

    // The refusal arrives later, on the same link.
    EXPECT_EQ(stream::ParseNoticeRecord(receiver.Link().ViewerReceive(12)),
              (stream::NoticeRecord{.code = stream::kNoticeElevationDeclined, .value = 0}));
    // Checked after the refusal has been read from the link, so the flag must be cleared by the
    // time the viewer learns the answer.
    EXPECT_FALSE(g_elevationConsentActive.load());
    ASSERT_TRUE(receiver.Send(kSessionEnd));
    ASSERT_TRUE(receiver.Finish());
    EXPECT_TRUE(log.Contains("TEST: elevation declined by the local user."));
    EXPECT_TRUE(DrainQueue().empty()) << "input that came while the prompt was open is dropped";
}

// The presenter has no replies scripted because it must not be reached: the view-only check comes
// before the prompt.
TEST_F(ElevationTest, ViewOnlyIsNotAsked) {
    const auto presenter = std::make_shared<macprompt::ScriptedConsentPresenter>();
    macprompt::SetConsentPresenter(presenter);
    LogCapture log;
    ReceiverRun receiver;
    receiver.Setup().viewOnly = true;
    ASSERT_TRUE(receiver.Run(Concat({Packet(stream::ElevationRequest()), kSessionEnd})));
    EXPECT_TRUE(presenter->Shown().empty());
    EXPECT_TRUE(log.Contains("TEST: dropped an elevation request - session was accepted as view-only."));
}

}  // namespace
}  // namespace vorlyn
