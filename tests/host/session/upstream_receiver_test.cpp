/*
 * Sends the host's receiver hand-built records and checks which ones end the connection and which
 * are read past. Nearly every stream closes with kSessionEnd, and the log line for that end,
 * kEndLine, is the probe: it appears only if the receiver was still reading at the right byte. The
 * table test covers size limits and unknown tags, and the tests after it cover late passwords, the
 * records sent at the start and a connection that is already stopped. Settings go in through
 * Setup() or State() before the receiver starts.
 */
#include "host/session/upstream_receiver.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/session/stream/notice_record.h"
#include "host/session/stream/video_feedback_header.h"
#include "net/opening_records.h"
#include "tests/host/session/receiver_fixture.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace test;

// What the receiver does with the record: closes the connection, or reads past it and takes the
// next one.
enum class Outcome { kEnds, kGoesOn };

struct LimitCase {
    const char* name;
    Bytes record;  // followed by the viewer's deliberate end
    Outcome outcome;
    // Null does not demand silence; it leaves the log unchecked for the row.
    const char* line;  // logged for the record; null: none asserted
};

// Lets GoogleTest name the row in a failure instead of dumping the record's bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// The letter X is 0x58, so the tag reads 0x58585858 in either byte order, as the expected log line
// has it.
constexpr std::uint32_t kTagUnknown = stream::ByteTag("XXXX");

// A record is given as its tag, header length, fields as {offset, value, width in bytes}, and the
// number of bytes that follow. Oversized rows sit one past the limit: 256 KiB is 262144, so 262145
// must fail. Rows that go on carry the full payload they claim, such as 193 + 5 = 198 bytes of
// identity text, because the next tag is looked for right behind it. The oversized file and
// clipboard rows send no payload, as the header alone must end the session.
const LimitCase kLimits[] = {
    // Limits that end the connection.
    {"plane digest over its row cap", Record(stream::kTagPlaneDigest, 36, {{32, 257, 2}}, 257), Outcome::kEnds,
     "TEST: plane digest claims 257 rows (cap 256) - closing."},
    {"legacy plane digest over its row cap", Record(stream::kTagLegacyPlaneDigest, 28, {{24, 257, 2}}, 257),
     Outcome::kEnds, "TEST: legacy plane digest claims 257 rows (cap 256) - closing."},
    {"file request over 256 KiB", Record(stream::kTagFileTransfer, 32, {{12, 262145, 4}}), Outcome::kEnds,
     "TEST: [FILES] oversized request (262145 bytes) - closing."},
    {"clipboard record of no bytes", Record(stream::kTagClipboard, 20, {{8, 0, 4}}), Outcome::kEnds, nullptr},
    {"clipboard record over 64 MiB", Record(stream::kTagClipboard, 20, {{8, 64u * 1024 * 1024 + 1, 4}}),
     Outcome::kEnds, nullptr},
    {"camera-call record without an endpoint", Record(stream::kTagCameraCall, 40, {{16, 4, 4}}, 4), Outcome::kEnds,
     nullptr},
    {"unknown tag", Record(kTagUnknown, 4, {}), Outcome::kEnds, "TEST: unknown upstream magic 0x58585858 - closing."},
    {"keep-alive is no upstream record", Record(stream::kTagKeepAlive, 4, {}), Outcome::kEnds,
     "TEST: unknown upstream magic 0x5045454b - closing."},
    // Limits that drain the record and go on.
    {"camera frame over 512 KiB", Record(stream::kTagCameraFrame, 28, {{16, 524289, 4}}, 524289), Outcome::kGoesOn,
     nullptr},
    {"share frame over 2 MiB", Record(stream::kTagShareFrame, 28, {{16, 2097153, 4}}, 2097153), Outcome::kGoesOn,
     nullptr},
    {"microphone packet over 8 KiB", Record(stream::kTagMicrophone, 28, {{16, 8193, 4}}, 8193), Outcome::kGoesOn,
     nullptr},
    {"chat line over 2 KiB", Record(stream::kTagChat, 20, {{8, 2049, 4}}, 2049), Outcome::kGoesOn, nullptr},
    {"identity text over 192 bytes", Record(stream::kTagIdentity, 12, {{4, 193, 2}, {6, 5, 2}}, 198),
     Outcome::kGoesOn, "TEST: identity claims 193+5 bytes - ignoring it."},
    {"clipboard chunk packet of no bytes", Input(1229, 0x1234, 0), Outcome::kGoesOn,
     "[CLIPBOARD] TEST declared a 0-byte clipboard - draining and ignoring."},
    // Records within their limits are read past exactly.
    {"records within their limits",
     Concat({Record(stream::kTagVideoFeedback, 16, {}), Record(stream::kTagPlaneDigest, 36, {{32, 2, 2}}, 2),
             Record(stream::kTagLegacyPlaneDigest, 28, {{24, 3, 2}}, 3),
             Record(stream::kTagCameraFrame, 28, {{16, 6, 4}}, 6), Record(stream::kTagShareFrame, 28, {{16, 6, 4}}, 6),
             Record(stream::kTagMicrophone, 28, {{16, 6, 4}}, 6), Record(stream::kTagChat, 20, {{8, 5, 4}}, 5),
             Packet({.message = 1240}, 1), Input(1235, 1)}),
     Outcome::kGoesOn, nullptr},
    {"video feedback as the viewer writes it",
     [] {
         // Written by the real encoder rather than from hand-placed fields, so the length it
         // produces must match the length the receiver reads.
         const auto bytes = EncodeVideoFeedbackHeader({.epoch = 3, .lastDecodedSeq = 9, .keyframeRequest = 1});
         return Bytes(bytes.begin(), bytes.end());
     }(),
     Outcome::kGoesOn, nullptr},
};

class UpstreamLimitsTest : public testing::TestWithParam<LimitCase> {};

// Both outcomes make the receiver return and stop the connection, so Run() succeeding cannot tell
// them apart. The log can: kEndLine shows that the record behind the tested one was reached.
TEST_P(UpstreamLimitsTest, EndsOrDrainsAsTheRecordTableSays) {
    const LimitCase& c = GetParam();
    LogCapture log;
    ReceiverRun receiver;
    ASSERT_TRUE(receiver.Run(Concat({c.record, kSessionEnd}))) << "the receiver ended on its own";
    EXPECT_FALSE(receiver.State().running.load()) << "the receiver's end ends the connection";

    const std::string text = log.Text();
    if (c.line != nullptr) {
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
    }
    if (c.outcome == Outcome::kGoesOn) {
        // A drain that is one byte short or long would start the next tag at the wrong place, and
        // the session's end would not be recognised.
        EXPECT_NE(text.find(kEndLine), std::string::npos) << "the record after a drained one is read";
    } else {
        EXPECT_EQ(text.find(kEndLine), std::string::npos) << "nothing is read after a record that ends the session";
    }
}

// Numbered because the row names hold spaces, which GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(RecordTable, UpstreamLimitsTest, testing::ValuesIn(kLimits),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::to_string(info.index); });

// With drainLatePassword set, a password record at the head of the stream is read and discarded,
// and the session's end behind it is still handled. The next test sends the same kind of record
// without the setting.
TEST(UpstreamReceiverTest, LatePasswordIsDrainedOnceAfterApproval) {
    LogCapture log;
    ReceiverRun receiver;
    receiver.Setup().drainLatePassword = true;
    ASSERT_TRUE(receiver.Run(Concat({EncodePasswordRecord("typed late"), kSessionEnd})));
    EXPECT_TRUE(log.Contains("[AUTH] Drained an in-flight password"));
    EXPECT_TRUE(log.Contains(kEndLine));
}

// Without drainLatePassword a password record ends the session, so the deliberate end queued
// behind it is never read.
TEST(UpstreamReceiverTest, PasswordInsideAnAuthorisedSessionEndsIt) {
    LogCapture log;
    ReceiverRun receiver;
    ASSERT_TRUE(receiver.Run(Concat({EncodePasswordRecord("again"), kSessionEnd})));
    EXPECT_FALSE(log.Contains(kEndLine));
}

TEST(UpstreamReceiverTest, DeliberateEndWritesTheActivityLine) {
    LogCapture log;
    ReceiverRun receiver;
    // The byte 0xFF cannot occur in UTF-8. The activity line must show U+FFFD in its place, which
    // is encoded as EF BF BD.
    receiver.Setup().peerName = "Ann \xFF";  // a byte that starts no character
    ASSERT_TRUE(receiver.Run(kSessionEnd));
    EXPECT_TRUE(log.Contains("[APP-LOG] [-] Ann \xEF\xBF\xBD closed the session."));
}

// Reads the host's opening records in the order they are sent: identity, support chat notice,
// display status notice. Reading exact lengths matters, because a wrong count would shift the
// records after it.
TEST(UpstreamReceiverTest, StartsByOfferingSupportChatAndACameraCallAndAnswersIdentityOnce) {
    ReceiverRun receiver;
    receiver.Setup().announceIdentity = true;
    receiver.Start();
    const Bytes identity = receiver.Link().ViewerReceive(12);
    ASSERT_EQ(identity.size(), 12u);
    EXPECT_EQ(ByteReader(identity).U32(), stream::kTagIdentity);
    // Skips the four tag bytes already checked, leaving the two 16-bit text lengths next.
    ByteReader lengths{std::span<const std::uint8_t>(identity).subspan(4)};
    // The two reads may be evaluated in either order, which does not matter because only their sum
    // is used.
    const std::size_t texts = std::size_t{lengths.U16()} + lengths.U16();
    EXPECT_EQ(receiver.Link().ViewerReceive(texts).size(), texts);
    EXPECT_EQ(stream::ParseNoticeRecord(receiver.Link().ViewerReceive(12)),
              (stream::NoticeRecord{.code = stream::kNoticeSupportChat, .value = 1}));
    EXPECT_EQ(stream::ParseNoticeRecord(receiver.Link().ViewerReceive(12)),
              (stream::NoticeRecord{.code = stream::kNoticeDisplayStatus, .value = 1}))
        << "a camera call is offered";

    // The viewer's own identity is answered with nothing more: this host's record went out already.
    ASSERT_TRUE(receiver.Send(Record(stream::kTagIdentity, 12, {{4, 3, 2}}, 3)));
    ASSERT_TRUE(receiver.Send(kSessionEnd));
    ASSERT_TRUE(receiver.Finish());
    // The receiver has finished by now, so an empty read means that nothing more was sent, not
    // that an answer is still on its way.
    EXPECT_TRUE(receiver.Link().ViewerReceive(1).empty()) << "no second identity record";
}

// Clearing the running flag before the start must keep the receiver from reading even the waiting
// session end.
TEST(UpstreamReceiverTest, ReturnsAtOnceWhenNotRunning) {
    ReceiverRun receiver;
    receiver.State().running.store(false);
    // Zero serves as a mark: a receive time stored during the run would replace it.
    receiver.State().lastUpstreamMs.store(0);
    ASSERT_TRUE(receiver.Run(kSessionEnd));
    EXPECT_EQ(receiver.State().lastUpstreamMs.load(), 0) << "nothing was read";
}

}  // namespace
}  // namespace vorlyn
