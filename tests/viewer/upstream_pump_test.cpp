// The upstream pump: bursts of posts become one message of each kind, in a fixed order, carrying
// the newest or largest value; the host reads them back as whole records.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/byte_reader.h"
#include "host/session/stream/plane_digest_header.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"
#include "tests/viewer/session_link.h"

namespace vorlyn {
namespace {

using test::UpstreamRecord;

// What a record says, in one comparable line.
std::string Describe(const UpstreamRecord& record) {
    // The tag alone picks how the record is read. A tag outside the three known kinds falls
    // through to a line with its number, so a stray record shows up in a failed comparison.
    if (record.tag == stream::kTagInput) {
        const stream::InputPacket packet = record.Packet();
        return "INPT " + std::to_string(packet.message) + " w=" + std::to_string(packet.wParam) +
               " l=" + std::to_string(packet.lParam);
    }
    if (record.tag == stream::kTagVideoFeedback) {
        // Flags print in decimal, so a posted 0x80 reads as flags=128.
        const VideoFeedbackHeader feedback = *ParseVideoFeedbackHeader(record.header);
        return "VFBK epoch=" + std::to_string(feedback.epoch) + " seq=" + std::to_string(feedback.lastDecodedSeq) +
               " key=" + std::to_string(feedback.keyframeRequest) + " flags=" + std::to_string(feedback.flags);
    }
    if (record.tag == stream::kTagPlaneDigest) {
        const PlaneDigestWatermarkedHeader header = *ParsePlaneDigestHeader(record.header);
        // Only the first payload byte is printed, enough to tell which digest's rows travelled:
        // {2, 2, 2} gives first=2, and an empty payload gives first=-1.
        return "PDG2 gen=" + std::to_string(header.presentedGeneration) + " rows=" + std::to_string(header.rowCount) +
               " first=" + std::to_string(record.payload.empty() ? -1 : record.payload.front());
    }
    return "tag " + std::to_string(record.tag);
}

// Keeps the order of the records, so comparing two lists checks the sending order as well as the
// contents.
std::vector<std::string> Describe(const std::vector<UpstreamRecord>& records) {
    std::vector<std::string> lines;
    for (const UpstreamRecord& record : records) lines.push_back(Describe(record));
    return lines;
}

// Sets rows and rowCount to the same number, so the header agrees with a payload of that many
// bytes until a case changes one of them. The hash and the watermark are fixed because Describe
// does not print them.
PlaneDigestWatermarkedHeader DigestHeader(std::uint64_t generation, std::uint16_t rows) {
    return {.cols = 4, .rows = rows, .presentedGeneration = generation, .digestHash = 9, .watermark = 1,
            .rowCount = rows};
}

// One row of the table: posts runs against a session whose pump has not started, and sent is the
// complete list of records expected afterwards. An empty list means that nothing may be sent.
struct CoalescingCase {
    const char* name;
    std::function<void(ViewerSession&)> posts;
    std::vector<std::string> sent;
};

class UpstreamPumpCoalescing : public testing::TestWithParam<CoalescingCase> {};

// The posts all land before the pump's first round, so each case is one round.
TEST_P(UpstreamPumpCoalescing, OneRoundSendsOneMessageOfEachKind) {
    test::SessionLink link;
    GetParam().posts(link.session());
    ASSERT_TRUE(link.session().StartUpstreamPump());
    std::vector<UpstreamRecord> records;
    // Waits for each expected record before the link is closed. With an empty list the loop does
    // not run, and only the drain below can reveal a record.
    for (std::size_t i = 0; i < GetParam().sent.size(); ++i) {
        std::optional<UpstreamRecord> record = link.Next();
        ASSERT_TRUE(record) << "record " << i << " of " << GetParam().name;
        records.push_back(std::move(*record));
    }
    // Anything beyond the expected count is appended, so a surplus message fails the comparison
    // instead of going unnoticed.
    for (UpstreamRecord& extra : link.CloseAndDrain()) records.push_back(std::move(extra));
    EXPECT_EQ(Describe(records), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Posts, UpstreamPumpCoalescing,
    testing::Values(
        CoalescingCase{"TenKeyframeRequests",
                       [](ViewerSession& s) {
                           for (int i = 0; i < 10; ++i) s.PostKeyframeRequest();
                       },
                       {"INPT 1230 w=0 l=0"}},
        CoalescingCase{"AckKeepsTheLargest",
                       [](ViewerSession& s) {
                           // The larger value comes first, so keeping merely the latest would send
                           // 5 and fail.
                           s.PostFrameAck(7);
                           s.PostFrameAck(5);
                       },
                       {"INPT 1225 w=0 l=7"}},
        CoalescingCase{"AckTakesANewerOne",
                       [](ViewerSession& s) {
                           s.PostFrameAck(7);
                           s.PostFrameAck(9);
                       },
                       {"INPT 1225 w=0 l=9"}},
        CoalescingCase{"ZstdOnce",
                       [](ViewerSession& s) {
                           for (int i = 0; i < 3; ++i) s.PostZstdCapable();
                       },
                       {"INPT 1247 w=0 l=0"}},
        CoalescingCase{"FeedbackKeepsLargestSequenceStickyKeyframeAndLastFlags",
                       [](ViewerSession& s) {
                           // Each field merges by its own rule: the sequence stays at 100 because
                           // 90 is lower, the keyframe request survives the later 0, and the flags
                           // take the later 0x80.
                           s.PostVideoFeedback(3, 100, 1, 0);
                           s.PostVideoFeedback(3, 90, 0, 0x80);
                       },
                       {"VFBK epoch=3 seq=100 key=1 flags=128"}},
        CoalescingCase{"FeedbackTakesTheNewEpoch",
                       [](ViewerSession& s) {
                           // The epoch moves to 4, but the sequence is still the largest across
                           // both posts, 100 rather than 1. The flags stay at 3, so a later zero
                           // does not erase an earlier nonzero value.
                           s.PostVideoFeedback(3, 100, 0, 3);
                           s.PostVideoFeedback(4, 1, 0, 0);
                       },
                       {"VFBK epoch=4 seq=100 key=0 flags=3"}},
        CoalescingCase{"OnlyTheNewestDigest",
                       [](ViewerSession& s) {
                           // Header and rows are replaced together: generation 2 must arrive with
                           // its own three rows, not with those of generation 1.
                           s.PostPlaneDigest(DigestHeader(1, 2), {1, 1});
                           s.PostPlaneDigest(DigestHeader(2, 3), {2, 2, 2});
                       },
                       {"PDG2 gen=2 rows=3 first=2"}},
        CoalescingCase{"DigestShorterThanItsHeaderIsDropped",
                       [](ViewerSession& s) {
                           PlaneDigestWatermarkedHeader header = DigestHeader(1, 12);
                           // The header now announces 13 rows while the payload holds 12 bytes,
                           // one short.
                           header.rowCount = 13;
                           s.PostPlaneDigest(header, std::vector<std::uint8_t>(12, 5));
                       },
                       {}},
        CoalescingCase{"DigestOverTheHostsRowCapIsDropped",
                       [](ViewerSession& s) {
                           // Header and payload agree on 300 rows here, so the size is the only
                           // reason left for dropping it.
                           s.PostPlaneDigest(DigestHeader(1, 300), std::vector<std::uint8_t>(300, 5));
                       },
                       {}},
        CoalescingCase{"EveryKindInItsFixedOrder",
                       [](ViewerSession& s) {
                           // Posted in an order unlike the expected one: the ack is posted first
                           // and sent last, the feedback is posted last and sent first.
                           s.PostFrameAck(11);
                           s.PostZstdCapable();
                           s.PostKeyframeRequest();
                           s.PostPlaneDigest(DigestHeader(5, 1), {7});
                           s.PostVideoFeedback(2, 8, 0, 0);
                       },
                       {"VFBK epoch=2 seq=8 key=0 flags=0", "PDG2 gen=5 rows=1 first=7", "INPT 1230 w=0 l=0",
                        "INPT 1247 w=0 l=0", "INPT 1225 w=0 l=11"}}),
    [](const testing::TestParamInfo<CoalescingCase>& info) { return std::string(info.param.name); });

// Progress is paced, yet the newest posted always goes out: a burst's last frame is reported though nothing
// follows it.
TEST(UpstreamPump, DecodeProgressIsPacedAndItsNewestIsAlwaysSent) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    ASSERT_TRUE(session.StartUpstreamPump());
    // Taken before the first post, so the time measured at the end covers the whole gap between
    // the two records.
    const auto start = std::chrono::steady_clock::now();
    session.PostDecodeProgress(3, 1);
    // The first record is read before the burst begins; otherwise sequence 1 could merge with the
    // later posts.
    const std::optional<UpstreamRecord> first = link.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(Describe(*first), "VFBK epoch=3 seq=1 key=0 flags=0");

    // Four posts follow quickly, and the next record must already carry 5, which shows that 2, 3
    // and 4 were merged into it.
    for (std::uint32_t sequence = 2; sequence <= 5; ++sequence) session.PostDecodeProgress(3, sequence);
    const std::optional<UpstreamRecord> last = link.Next();
    ASSERT_TRUE(last) << "the burst's last frame was never reported";
    EXPECT_EQ(Describe(*last), "VFBK epoch=3 seq=5 key=0 flags=0");
    EXPECT_GE(std::chrono::steady_clock::now() - start, kDecodeProgressInterval);
    EXPECT_TRUE(link.CloseAndDrain().empty());
}

TEST(UpstreamPump, LaterRoundsSkipTheSameAckAndASecondZstdPost) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    session.PostFrameAck(7);
    session.PostZstdCapable();
    ASSERT_TRUE(session.StartUpstreamPump());
    std::vector<UpstreamRecord> first;
    // Both records must have arrived before the next posts, so that those belong to a later round.
    for (int i = 0; i < 2; ++i) {
        std::optional<UpstreamRecord> record = link.Next();
        ASSERT_TRUE(record);
        first.push_back(std::move(*record));
    }
    EXPECT_EQ(Describe(first), (std::vector<std::string>{"INPT 1247 w=0 l=0", "INPT 1225 w=0 l=7"}));

    // The repeated ack and the second zstd post bring nothing new. The keyframe request is the one
    // record due: a repeat sent before it would fail the next comparison, and one sent after it
    // would turn up in the drain.
    session.PostFrameAck(7);
    session.PostZstdCapable();
    session.PostKeyframeRequest();
    const std::optional<UpstreamRecord> next = link.Next();
    ASSERT_TRUE(next);
    EXPECT_EQ(Describe(*next), "INPT 1230 w=0 l=0");
    EXPECT_TRUE(link.CloseAndDrain().empty());
}

TEST(UpstreamPump, PostsBeforeAcceptanceWaitInTheSession) {
    test::SessionLink link(/*accepted=*/false);
    ViewerSession& session = link.session();
    session.PostKeyframeRequest();
    // Not started: nothing is sent, and a stop of a pump that never ran does not block.
    session.StopUpstreamPump();
    // The link was built unaccepted, so the test raises the flag itself before starting the pump.
    session.ready.store(true);
    ASSERT_TRUE(session.StartUpstreamPump());
    EXPECT_TRUE(session.StartUpstreamPump()) << "a second start is harmless";
    const std::optional<UpstreamRecord> record = link.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(Describe(*record), "INPT 1230 w=0 l=0");
    session.Close();
    // An empty drain also shows that the second start did not send the request twice.
    EXPECT_TRUE(link.CloseAndDrain().empty());
}

TEST(UpstreamPump, StopsAndStartsAgainWithWhatIsPending) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    ASSERT_TRUE(session.StartUpstreamPump());
    session.StopUpstreamPump();
    // Posted while no pump runs: the ack stays in the session and goes out once the pump is
    // started again.
    session.PostFrameAck(3);
    ASSERT_TRUE(session.StartUpstreamPump());
    const std::optional<UpstreamRecord> record = link.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(Describe(*record), "INPT 1225 w=0 l=3");
}

}  // namespace
}  // namespace vorlyn
