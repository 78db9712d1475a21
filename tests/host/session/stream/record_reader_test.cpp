#include "host/session/stream/record_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/session/stream/input_packet.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

Bytes Packet(const InputPacket& packet) {
    const InputPacketBytes bytes = EncodeInputPacket(packet);
    return {bytes.begin(), bytes.end()};
}

TEST(StreamTags, SpellTheirWireBytes) {
    const struct {
        std::uint32_t tag;
        const char* wire;
    } cases[] = {
        {kTagTileFrame, "NLRV"},  {kTagVideoConfig, "GFCV"}, {kTagVideoFrame, "MRFV"}, {kTagVideoFeedback, "KBFV"},
        {kTagKeepAlive, "KEEP"},  {kTagNotice, "NOTC"},      {kTagAudio, "AUDO"},      {kTagMicrophone, " CIM"},
        {kTagCursor, "CURS"},     {kTagClipboard, "CLIP"},   {kTagIdentity, "IDNT"},   {kTagFileTransfer, "FXFR"},
        {kTagInput, "TPNI"},      {kTagPlaneDigest, "PDG2"}, {kTagChat, "!THC"},       {kTagCameraFrame, " MAC"},
        {kTagShareFrame, " RHS"}, {kTagLegacyPlaneDigest, "PDIG"},
    };
    for (const auto& c : cases) {
        const Bytes wire(c.wire, c.wire + 4);
        EXPECT_EQ(ByteReader(wire).U32(), c.tag) << c.wire;
    }
    EXPECT_EQ(kTagTileFrame, 0x56524C4Eu);
    EXPECT_EQ(kTagInput, 0x494E5054u);
}

TEST(InputPacket, GoldenBytes) {
    const Bytes golden = Concat({{'T', 'P', 'N', 'I'},
                                 {0xDC, 0x04, 0x00, 0x00},
                                 {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                                 {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
                                 Zeros(12)});
    const InputPacket packet{.message = kMessageSessionEnd, .wParam = 0x0807060504030201, .lParam = 0x8000000000000010};
    const InputPacketBytes encoded = EncodeInputPacket(packet);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), golden);
    EXPECT_EQ(DecodeInputPacket(std::span(golden).first<kInputPacketBytes>()), packet);
}

// A stream of one record followed by "NEXT"; the reader must stop exactly at the next record.
struct GoodCase {
    std::string name;
    std::span<const RecordKind> kinds;
    Bytes record;
    std::uint64_t payloadLength;
};

TEST(RecordReader, ReadsEachRecordToItsBoundary) {
    const Bytes next{'N', 'E', 'X', 'T'};
    const std::vector<GoodCase> cases{
        {"keep-alive", HostToViewerKinds(), {'K', 'E', 'E', 'P'}, 0},
        {"tile frame: compressed size at 20",
         HostToViewerKinds(),
         Concat({{'N', 'L', 'R', 'V'}, Zeros(16), {3, 0, 0, 0}, Zeros(32), {0xA1, 0xA2, 0xA3}}),
         3},
        {"video configuration: 16-bit length at 18", HostToViewerKinds(),
         Concat({{'G', 'F', 'C', 'V'}, Zeros(14), {2, 0}, Zeros(2), {0xB1, 0xB2}}), 2},
        {"access unit: length at 12", HostToViewerKinds(),
         Concat({{'M', 'R', 'F', 'V'}, Zeros(8), {1, 0, 0, 0}, Zeros(16), {0xC1}}), 1},
        {"identity: both text lengths", HostToViewerKinds(),
         Concat({{'I', 'D', 'N', 'T'}, {2, 0}, {1, 0}, Zeros(4), {'a', 'b', 'c'}}), 3},
        {"cursor at its cap", HostToViewerKinds(),
         Concat({{'C', 'U', 'R', 'S'}, {0x00, 0x00, 0x08, 0x00}, Bytes(kMaxCursorBytes, 0x77)}), kMaxCursorBytes},
        {"input packet carries no payload", ViewerToHostKinds(), Packet({.message = 1229, .lParam = 4}), 0},
        {"plane digest: row count at 32", ViewerToHostKinds(),
         Concat({{'P', 'D', 'G', '2'}, Zeros(28), {2, 0}, Zeros(2), {0xD1, 0xD2}}), 2},
        {"legacy plane digest at its cap", ViewerToHostKinds(),
         Concat({{'P', 'D', 'I', 'G'}, Zeros(20), {0x00, 0x01}, Zeros(2), Bytes(256, 0xE1)}), 256},
        {"file request", ViewerToHostKinds(), Concat({{'F', 'X', 'F', 'R'}, Zeros(8), {1, 0, 0, 0}, Zeros(16), {9}}),
         1},
    };
    for (const GoodCase& c : cases) {
        const Bytes stream = Concat({c.record, next});
        BufferRecordSource source(stream);
        const auto tag = ReadTag(source);
        ASSERT_TRUE(tag) << c.name;
        const auto head = SkipRecord(c.kinds, *tag, source);
        ASSERT_TRUE(head) << c.name;
        EXPECT_EQ(head->payloadLength, c.payloadLength) << c.name;
        EXPECT_EQ(head->kind->tag, *tag) << c.name;
        EXPECT_EQ(source.Remaining(), next.size()) << c.name;
        EXPECT_EQ(ReadTag(source), LittleEndianTag("NEXT")) << c.name;
    }
}

struct DamagedCase {
    std::string name;
    std::span<const RecordKind> kinds;
    Bytes stream;
    RecordFault fault;
    std::uint64_t length = 0;
    std::size_t consumed;  // bytes read before the reader gave up (not known after a failed read)
};

TEST(RecordReader, RefusesDamagedRecordsBeforeTheirPayload) {
    const std::vector<DamagedCase> cases{
        {"unknown tag", HostToViewerKinds(), Concat({{'A', 'B', 'C', 'D'}, Zeros(60)}), RecordFault::UnknownTag, 0, 4},
        {"upstream tag read downstream", HostToViewerKinds(), Concat({{'P', 'D', 'G', '2'}, Zeros(32)}),
         RecordFault::UnknownTag, 0, 4},
        {"downstream tag read upstream", ViewerToHostKinds(), {'K', 'E', 'E', 'P'}, RecordFault::UnknownTag, 0, 4},
        {"tile frame one byte over the cap", HostToViewerKinds(),
         Concat({{'N', 'L', 'R', 'V'}, Zeros(16), {0x01, 0x00, 0x00, 0x04}, Zeros(32), Zeros(100)}),
         RecordFault::LengthOutOfBounds, kMaxPictureBytes + 1, 56},
        {"empty audio packet", HostToViewerKinds(), Concat({{'A', 'U', 'D', 'O'}, Zeros(24), Zeros(8)}),
         RecordFault::LengthOutOfBounds, 0, 28},
        {"empty clipboard chunk upstream", ViewerToHostKinds(), Concat({{'C', 'L', 'I', 'P'}, Zeros(16)}),
         RecordFault::LengthOutOfBounds, 0, 20},
        {"plane digest over the row cap", ViewerToHostKinds(),
         Concat({{'P', 'D', 'G', '2'}, Zeros(28), {0x01, 0x01}, Zeros(2), Zeros(257)}),
         RecordFault::LengthOutOfBounds, 257, 36},
        {"file request one byte over the cap", ViewerToHostKinds(),
         Concat({{'F', 'X', 'F', 'R'}, Zeros(8), {0x01, 0x00, 0x04, 0x00}, Zeros(16)}), RecordFault::LengthOutOfBounds,
         kMaxFileMessageBytes + 1, 32},
        {"truncated header", HostToViewerKinds(), Concat({{'M', 'R', 'F', 'V'}, Zeros(27)}), RecordFault::ReadFailed,
         0, 4},
        {"truncated payload", HostToViewerKinds(), Concat({{'G', 'F', 'C', 'V'}, Zeros(14), {4, 0}, {1, 2, 3}}),
         RecordFault::ReadFailed, 0, 22},
    };
    for (const DamagedCase& c : cases) {
        BufferRecordSource source(c.stream);
        const auto tag = ReadTag(source);
        ASSERT_TRUE(tag) << c.name;
        const auto head = SkipRecord(c.kinds, *tag, source);
        ASSERT_FALSE(head) << c.name;
        EXPECT_EQ(head.error().fault, c.fault) << c.name;
        EXPECT_EQ(head.error().length, c.length) << c.name;
        if (c.fault != RecordFault::ReadFailed) {
            EXPECT_EQ(c.stream.size() - source.Remaining(), c.consumed) << c.name << ": no payload byte was read";
        }
    }
}

}  // namespace
}  // namespace vorlyn::stream
