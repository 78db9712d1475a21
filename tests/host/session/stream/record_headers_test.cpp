/*
 * Checks the fixed headers of video, keep-alive, feedback and plane digest records against literal
 * wire bytes, and then against the record reader that has to find their payloads. Each golden case
 * passes through the encoder, the header's own parser and ReadRecordHead, so the three must agree
 * on size and length field. A separate test feeds the parsers headers that are too short, carry
 * another tag or announce too much, and then shows that a length exactly at its cap still parses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/session/stream/keep_alive.h"
#include "host/session/stream/plane_digest_header.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"
#include "host/session/stream/video_stream_headers.h"

namespace vorlyn::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the order of its parts, which lets each golden header show its field boundaries as brace
// groups.
Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The encoders return arrays of different sizes; as vectors they fit into one table and compare
// with the golden bytes.
template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Neighbouring fields hold different values so that a swap is visible: 1920 is written 80 07 and
// 1080 is written 38 04. The golden bytes also hold 3C 00, or 60, right after the height, which is
// not set here and so comes from a default or from the encoder.
const VideoConfigHeader kConfig{
    .epoch = 0x01020304, .codec = kVideoCodecHevc, .width = 1920, .height = 1080, .parameterSetBytes = 3,
    .rangeFlag = 1};
// The negative timestamp checks all eight bytes of the signed field: -2 is FE followed by seven FF
// bytes.
const VideoFrameHeader kFrame{.epoch = 7,
                              .sequence = 0x10,
                              .accessUnitBytes = 5,
                              .timestamp = -2,
                              .keyframe = true,
                              .planeGeneration = 0xAABBCCDD};
// keyframeRequest and flags are single bytes side by side, written 01 80. Two zero bytes after
// them fill the header up to 16.
const VideoFeedbackHeader kFeedback{.epoch = 0x04030201, .lastDecodedSeq = 16, .keyframeRequest = 1, .flags = 0x80};
const PlaneDigestWatermarkedHeader kDigest{.cols = 60,
                                           .rows = 34,
                                           .presentedGeneration = 0x0102030405060708,
                                           .digestHash = 0xcbf29ce484222325,
                                           .watermark = 77,
                                           .rowCount = 2,
                                           .traceMarker = kPlaneDigestTraceMarker};

// A header as its writer encodes it, the bytes the wire must carry, whether it reads back as what was written,
// and the direction whose reader takes it.
struct GoldenCase {
    std::string name;
    Bytes encoded;
    Bytes golden;
    // Hides the header type behind one signature, so parsers with different results can share the
    // table. A keep-alive is nothing but its tag, so its entry has no field to compare and just
    // returns true.
    std::function<bool(std::span<const std::uint8_t>)> readsBack;
    std::span<const RecordKind> kinds;
    // The payload length the reader must work out from the header alone: parameterSetBytes for the
    // configuration, accessUnitBytes for the access unit, and one byte per row for the digest.
    std::uint64_t payloadLength;
};

TEST(RecordHeaders, WriteTheirGoldenBytesAndReadBack) {
    const std::vector<GoldenCase> cases{
        {"video configuration",
         ToBytes(EncodeVideoConfigHeader(kConfig)),
         Joined({{'G', 'F', 'C', 'V'}, {0x04, 0x03, 0x02, 0x01}, {0x04, 0x00}, {0x80, 0x07}, {0x38, 0x04},
                 {0x3C, 0x00}, {0x01, 0x00}, {0x03, 0x00}, {0x01, 0x00}}),
         [](auto bytes) { return ParseVideoConfigHeader(bytes) == kConfig; },
         HostToViewerKinds(),
         3},
        {"access unit",
         ToBytes(EncodeVideoFrameHeader(kFrame)),
         Joined({{'M', 'R', 'F', 'V'}, {0x07, 0, 0, 0}, {0x10, 0, 0, 0}, {0x05, 0, 0, 0},
                 {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x00, 0x00, 0x00}, {0xDD, 0xCC, 0xBB, 0xAA}}),
         [](auto bytes) { return ParseVideoFrameHeader(bytes) == kFrame; },
         HostToViewerKinds(),
         5},
        {"keep-alive", ToBytes(KeepAliveRecord()), {'K', 'E', 'E', 'P'}, [](auto) { return true; },
         HostToViewerKinds(), 0},
        {"video feedback",
         ToBytes(EncodeVideoFeedbackHeader(kFeedback)),
         Joined({{'K', 'B', 'F', 'V'}, {0x01, 0x02, 0x03, 0x04}, {0x10, 0, 0, 0}, {0x01, 0x80}, {0, 0}}),
         [](auto bytes) { return ParseVideoFeedbackHeader(bytes) == kFeedback; },
         ViewerToHostKinds(),
         0},
        {"plane digest",
         ToBytes(SerializePlaneDigestHeader(kDigest)),
         Joined({{'P', 'D', 'G', '2'}, {60, 0}, {34, 0}, {8, 7, 6, 5, 4, 3, 2, 1},
                 {0x25, 0x23, 0x22, 0x84, 0xe4, 0x9c, 0xf2, 0xcb}, {77, 0, 0, 0, 0, 0, 0, 0}, {2, 0}, {0xA6, 0xD1}}),
         [](auto bytes) { return ParsePlaneDigestHeader(bytes) == kDigest; },
         ViewerToHostKinds(),
         2},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, c.golden);
        // Parses the literal bytes, not the encoder's output, so the parser is checked on its own.
        EXPECT_TRUE(c.readsBack(c.golden));

        // The session-stream reader takes the header as its kind and stops where the payload starts.
        const Bytes record = Joined({c.golden, Bytes(c.payloadLength, 0x5A)});
        BufferRecordSource source(record);
        // ReadTag has already taken the first four bytes, and ReadRecordHead reads the rest of the
        // header. If no tag could be read, the 0 passed instead leads to a failed lookup and the
        // assertion below.
        const auto head = ReadRecordHead(c.kinds, ReadTag(source).value_or(0), source);
        ASSERT_TRUE(head);
        // Header() gives back the whole header with the tag in front, which is what the parsers
        // expect.
        EXPECT_EQ(Bytes(head->Header().begin(), head->Header().end()), c.golden);
        EXPECT_EQ(head->payloadLength, c.payloadLength);
        // The payload must still be unread, because the caller decides whether to read or skip it.
        EXPECT_EQ(source.Remaining(), c.payloadLength);
    }
}

// The viewer writes its feedback with the integer spelling the host's reader dispatches on.
TEST(RecordHeaders, FeedbackWrittenByTheViewerIsReadByTheHost) {
    const VideoFeedbackBytes written = EncodeVideoFeedbackHeader(kFeedback);
    BufferRecordSource source(written);
    const auto tag = ReadTag(source);
    // Has to stop the test on failure, since the tag is dereferenced in the next step.
    ASSERT_EQ(tag, kTagVideoFeedback);
    const auto head = ReadRecordHead(ViewerToHostKinds(), *tag, source);
    ASSERT_TRUE(head);
    EXPECT_EQ(ParseVideoFeedbackHeader(head->Header()), kFeedback);
}

struct RefusedCase {
    std::string name;
    std::function<bool(std::span<const std::uint8_t>)> parses;
    Bytes bytes;
};

TEST(RecordHeaders, ParsersRefuseShortForeignAndOverCapHeaders) {
    // Each lambda reduces a parse result to accepted or refused, so four different header types
    // fit one table.
    const auto config = [](auto bytes) { return ParseVideoConfigHeader(bytes).has_value(); };
    const auto frame = [](auto bytes) { return ParseVideoFrameHeader(bytes).has_value(); };
    const auto feedback = [](auto bytes) { return ParseVideoFeedbackHeader(bytes).has_value(); };
    const auto digest = [](auto bytes) { return ParsePlaneDigestHeader(bytes).has_value(); };

    Bytes configShort = ToBytes(EncodeVideoConfigHeader(kConfig));
    configShort.pop_back();
    // Only the length differs from a header that parses, so nothing but the cap can be the reason
    // for refusal. The digest with too many rows is built the same way.
    VideoFrameHeader overCap = kFrame;
    overCap.accessUnitBytes = kMaxAccessUnitBytes + 1;
    Bytes feedbackShort = ToBytes(EncodeVideoFeedbackHeader(kFeedback));
    // One byte less than the 16 of a complete feedback header.
    feedbackShort.resize(15);
    PlaneDigestWatermarkedHeader tooManyRows = kDigest;
    tooManyRows.rowCount = kMaxPlaneDigestRows + 1;
    Bytes legacyDigest = ToBytes(SerializePlaneDigestHeader(kDigest));
    legacyDigest[3] = 'G';

    // The feedback in the byte spelling has its full 16 bytes, so it fails because of the tag's
    // byte order and not because of its size. The configuration read as an access unit is a valid
    // header given to the wrong parser.
    const std::vector<RefusedCase> cases{
        {"configuration one byte short", config, configShort},
        {"configuration read as an access unit", frame, ToBytes(EncodeVideoConfigHeader(kConfig))},
        {"access unit over its cap", frame, ToBytes(EncodeVideoFrameHeader(overCap))},
        {"feedback one byte short", feedback, feedbackShort},
        {"feedback in the byte spelling", feedback,
         Joined({{'V', 'F', 'B', 'K'}, Bytes(12, 0)})},
        {"digest over the row cap", digest, ToBytes(SerializePlaneDigestHeader(tooManyRows))},
        {"legacy digest tag", digest, legacyDigest},
        {"nothing", digest, {}},
    };
    for (const RefusedCase& c : cases) EXPECT_FALSE(c.parses(c.bytes)) << c.name;

    // The caps are inclusive: the same headers with exactly the largest length or row count parse
    // to what was written.
    VideoFrameHeader atCap = kFrame;
    atCap.accessUnitBytes = kMaxAccessUnitBytes;
    EXPECT_EQ(ParseVideoFrameHeader(EncodeVideoFrameHeader(atCap)), atCap);
    PlaneDigestWatermarkedHeader digestAtCap = kDigest;
    digestAtCap.rowCount = kMaxPlaneDigestRows;
    EXPECT_EQ(ParsePlaneDigestHeader(SerializePlaneDigestHeader(digestAtCap)), digestAtCap);
}

}  // namespace
}  // namespace vorlyn::stream
