// Floods of control requests from an authorised viewer: the host's log keeps one line per flood with its count,
// and the requests' effects stay within a few a second while a well-behaved peer beside it is served.

#include <gtest/gtest.h>

#include <string>

#include "calls/registry/call_registry.h"
#include "calls/state/call_state.h"
#include "host/session/stream/control_packets.h"
#include "tests/host/session/receiver_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace test;

// Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Reserves the full size first, so appending 200,000 packets does not reallocate. The count must
// not be negative, since the cast would turn it into a huge size.
Bytes Repeated(const Bytes& unit, int times) {
    Bytes all;
    all.reserve(unit.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) all.insert(all.end(), unit.begin(), unit.end());
    return all;
}

// The number of packets in either flood. The first test's closing log line must name it as 200000;
// the share test sends half as many pairs.
constexpr int kFlood = 200'000;

TEST(UpstreamFloodTest, NoReferenceFrameReportsAreLoggedOnceWithTheirCount) {
    LogCapture log;
    ReceiverRun receiver;
    receiver.Start();
    ASSERT_TRUE(receiver.Send(Repeated(Packet(stream::NoReferenceFrame()), kFlood)));
    // The audio request is a marker behind the flood: its flag can be set only once the receiver
    // has read past the reports.
    ASSERT_TRUE(receiver.Send(Concat({Packet(stream::AudioChannel(true)), kSessionEnd})));
    ASSERT_TRUE(receiver.Finish(60s));

    EXPECT_TRUE(receiver.State().audioWanted.load()) << "the request after the flood was served";
    const std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, "TEST: viewer reported no reference frame - forcing a keyframe."), 1u);
    EXPECT_EQ(Occurrences(text, "TEST: viewer's reports of no reference frame ended after 200000 occurrences"), 1u)
        << text.substr(0, 2000);
    // Logged one by one, the reports would take over 12 million bytes, as the line alone has 62
    // characters.
    EXPECT_LT(text.size(), 64u * 1024) << "the flood did not fill the log";
}

// The call registry is a singleton. Resetting it before and after each test gives a known
// participant count and numbering, and leaves no members behind.
class ShareFloodTest : public testing::Test {
protected:
    ShareFloodTest() { hostcall::CallRegistry::Instance().ResetForTesting(); }
    ~ShareFloodTest() override { hostcall::CallRegistry::Instance().ResetForTesting(); }

    static Bytes JoinMeeting() {
        return Concat({Packet(stream::MeetingSession()),
                       Packet(stream::CallDeviceStatePacket({.canPresent = true, .seatWanted = true}))});
    }

    // Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
    // null when the id is absent.
    static const call::ParticipantInfo* Find(const std::vector<call::ParticipantInfo>& parties, std::uint16_t id) {
        for (const call::ParticipantInfo& party : parties) {
            if (party.id == id) return &party;
        }
        return nullptr;
    }
};

TEST_F(ShareFloodTest, AMembersShareRequestFloodIsLimitedAndLoggedOnce) {
    LogCapture log;
    auto& calls = hostcall::CallRegistry::Instance();
    ReceiverRun good;
    good.Start();
    ASSERT_TRUE(good.Send(JoinMeeting()));
    // The count holds the host: the well-behaved member has joined, and is participant 1, before the flooder comes.
    ASSERT_TRUE(PollUntil([&] { return calls.ParticipantCount() == 2; }, 30s));

    ReceiverRun flooder;
    flooder.Start();
    ASSERT_TRUE(flooder.Send(JoinMeeting()));
    // Waiting for a count of 3 makes sure that the flooder is in the call, as participant 2,
    // before its requests start.
    ASSERT_TRUE(PollUntil([&] { return calls.ParticipantCount() == 3; }, 30s));
    const Bytes askThenWithdraw =
        Concat({Packet(stream::ScreenShareRequest(true)), Packet(stream::ScreenShareRequest(false))});
    // 100,000 pairs make 200,000 packets. The last one is a withdrawal, so the flooder must end
    // with no request standing even though the limit held back earlier ones.
    ASSERT_TRUE(flooder.Send(Repeated(askThenWithdraw, kFlood / 2)));
    ASSERT_TRUE(flooder.Send(Packet(stream::AudioChannel(true))));

    ASSERT_TRUE(good.Send(Packet(stream::ScreenShareRequest(true))));
    ASSERT_TRUE(PollUntil([&] { return log.Contains("TEST: participant 1 asked to share (waiting for the host)."); }))
        << "the well-behaved member's request was served during the flood";
    // The marker sent behind the flood has been served, so the last withdrawal was read before the
    // participants are looked at below.
    ASSERT_TRUE(PollUntil([&] { return flooder.State().audioWanted.load(); }, 60s)) << "the flood was read";

    const auto parties = hostcall::HostCallState().Participants();
    ASSERT_NE(Find(parties, 1), nullptr);
    ASSERT_NE(Find(parties, 2), nullptr);
    EXPECT_TRUE(Find(parties, 1)->shareRequested);
    EXPECT_FALSE(Find(parties, 2)->shareRequested) << "the flood's last word, a withdrawal, applied";

    ASSERT_TRUE(flooder.Send(kSessionEnd));
    ASSERT_TRUE(flooder.Finish(60s));
    // Taken after the flooder has finished, so that the line closing its flood is in the text.
    const std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, "TEST: participant 2 sends share requests faster than 2/s"), 1u);
    EXPECT_EQ(Occurrences(text, "TEST: share requests over the limit ended after "), 1u);
    EXPECT_LT(Occurrences(text, "Participant 2 asked the host for permission"), 20u)
        << "requests to present reached the registry at most a few times a second";
    // The search is case-sensitive, so this does not count the "Participant 2" lines checked
    // above.
    EXPECT_LT(Occurrences(text, "participant 2 "), 20u) << "the flood was not logged request by request";
}

}  // namespace
}  // namespace vorlyn
