/*
 * Tests how the reader finds the boundaries of records in a session stream, from the tag through
 * the header to the payload. ReadTag takes four bytes, the tag is looked up among the kinds of one
 * direction, and the announced length is checked before any payload is touched. Hand-written
 * streams cover good and damaged records, and a table of rows then checks each record kind at its
 * limits through a source that only counts payload bytes. The last tests cover reading a payload
 * into memory, where the buffer may not trust the announced size.
 */
#include "host/session/stream/record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "host/session/stream/input_packet.h"
#include "host/session/stream/stream_tags.h"
#include "tests/net/stream_record.h"

namespace vorlyn::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Filler for header fields that play no part in finding the record's end.
Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

Bytes Packet(const InputPacket& packet) {
    const InputPacketBytes bytes = EncodeInputPacket(packet);
    return {bytes.begin(), bytes.end()};
}

// The tags are little-endian integers, so the first character on the wire is the lowest byte:
// "NLRV" is 0x56524C4E, with 4E for N. Some wire strings begin with a space, which is part of the
// tag.
TEST(StreamTags, SpellTheirWireBytes) {
    const struct {
        std::uint32_t tag;
        const char* wire;
    } cases[] = {
        {kTagTileFrame, "NLRV"},  {kTagVideoConfig, "GFCV"}, {kTagVideoFrame, "MRFV"}, {kTagVideoFeedback, "KBFV"},
        {kTagKeepAlive, "KEEP"},  {kTagNotice, "NOTC"},      {kTagAudio, "AUDO"},      {kTagMicrophone, " CIM"},
        {kTagCursor, "CURS"},     {kTagClipboard, "CLIP"},   {kTagIdentity, "IDNT"},   {kTagFileTransfer, "FXFR"},
        {kTagInput, "TPNI"},      {kTagPlaneDigest, "PDG2"}, {kTagChat, "!THC"},       {kTagCameraFrame, " MAC"},
        {kTagShareFrame, " RHS"}, {kTagLegacyPlaneDigest, "PDIG"}, {kTagCallRoster, "LLAC"}, {kTagCameraCall, "RVC1"},
    };
    for (const auto& c : cases) {
        const Bytes wire(c.wire, c.wire + 4);
        EXPECT_EQ(ByteReader(wire).U32(), c.tag) << c.wire;
    }
    // Plain numbers as a second check that doesn't depend on ByteReader's byte order.
    EXPECT_EQ(kTagTileFrame, 0x56524C4Eu);
    EXPECT_EQ(kTagVideoConfig, 0x56434647u);
    EXPECT_EQ(kTagVideoFrame, 0x5646524Du);
    EXPECT_EQ(kTagVideoFeedback, 0x5646424Bu);
    EXPECT_EQ(kTagInput, 0x494E5054u);
    EXPECT_EQ(kTagCallRoster, 0x43414C4Cu);
    EXPECT_EQ(kTagKeepAlive, 0x5045454Bu);
}

// A stream of one record followed by "NEXT"; the reader must stop exactly at the next record.
struct GoodCase {
    std::string name;
    // The kinds of the direction the stream is read in. The same bytes can be a record in one
    // direction and unknown in the other.
    std::span<const RecordKind> kinds;
    Bytes record;
    // In bytes, even where the header counts something else.
    std::uint64_t payloadLength;
};

TEST(RecordReader, ReadsEachRecordToItsBoundary) {
    const Bytes next{'N', 'E', 'X', 'T'};
    // The zeros before a length field place it at its offset: a tag of 4 bytes and 16 zeros put
    // the tile frame's size at 20. Some payloads are computed. The identity adds two text lengths,
    // 2 + 1 = 3, and the roster multiplies its count, 2 * 56 = 112. The cursor and the legacy
    // digest sit exactly at their caps, which are still allowed.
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
        {"roster: 56 bytes per entry", HostToViewerKinds(),
         Concat({{'L', 'L', 'A', 'C'}, {2, 0}, {1, 0}, Zeros(4), Bytes(112, 0x31)}), 112},
        {"camera call upstream", ViewerToHostKinds(),
         Concat({{'R', 'V', 'C', '1'}, Zeros(12), {2, 0, 0, 0}, Zeros(20), {0x41, 0x42}}), 2},
    };
    for (const GoodCase& c : cases) {
        const Bytes stream = Concat({c.record, next});
        BufferRecordSource source(stream);
        const auto tag = ReadTag(source);
        ASSERT_TRUE(tag) << c.name;
        // Reads the rest of the header, checks the length and passes over the payload, leaving the
        // source at the next record.
        const auto head = SkipRecord(c.kinds, *tag, source);
        ASSERT_TRUE(head) << c.name;
        EXPECT_EQ(head->payloadLength, c.payloadLength) << c.name;
        EXPECT_EQ(head->kind->tag, *tag) << c.name;
        EXPECT_EQ(source.Remaining(), next.size()) << c.name;
        // Four remaining bytes alone would not prove the position; reading the next tag does.
        EXPECT_EQ(ReadTag(source), LittleEndianTag("NEXT")) << c.name;
    }
}

struct DamagedCase {
    std::string name;
    std::span<const RecordKind> kinds;
    Bytes stream;
    RecordFault fault;
    // The refused length as the header gave it, in the record's own unit: 17 for a roster of 17
    // entries, not their bytes. It stays 0 for an unknown tag or a failed read.
    std::uint64_t length = 0;
    std::size_t consumed;  // bytes read before the reader gave up (not known after a failed read)
};

TEST(RecordReader, RefusesDamagedRecordsBeforeTheirPayload) {
    // An unknown tag costs 4 bytes, because without a kind the header's size is unknown. A bad
    // length costs the whole header and no more. The tile frame announces 0x04000001, one byte
    // over 64 MiB. The file request over its cap has no payload behind it and still reports the
    // length, so that check comes before the payload is looked for. The truncated access unit has
    // 31 of its 32 header bytes.
    const std::vector<DamagedCase> cases{
        {"unknown tag", HostToViewerKinds(), Concat({{'A', 'B', 'C', 'D'}, Zeros(60)}), RecordFault::UnknownTag, 0, 4},
        {"upstream tag read downstream", HostToViewerKinds(), Concat({{'P', 'D', 'G', '2'}, Zeros(32)}),
         RecordFault::UnknownTag, 0, 4},
        {"downstream tag read upstream", ViewerToHostKinds(), {'K', 'E', 'E', 'P'}, RecordFault::UnknownTag, 0, 4},
        {"tile frame one byte over the cap", HostToViewerKinds(),
         Concat({{'N', 'L', 'R', 'V'}, Zeros(16), {0x01, 0x00, 0x00, 0x04}, Zeros(32), Zeros(100)}),
         RecordFault::LengthOutOfBounds, kMaxTileFramePayloadBytes + 1, 56},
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
        {"integer tag written big-endian", HostToViewerKinds(), Concat({{'V', 'C', 'F', 'G'}, Zeros(18)}),
         RecordFault::UnknownTag, 0, 4},
        {"old byte spelling of the video feedback tag", ViewerToHostKinds(),
         Concat({{'V', 'F', 'B', 'K'}, Zeros(12)}), RecordFault::UnknownTag, 0, 4},
        {"roster of 17 entries", HostToViewerKinds(), Concat({{'L', 'L', 'A', 'C'}, {17, 0}, Zeros(6), Zeros(56)}),
         RecordFault::LengthOutOfBounds, 17, 12},
        {"empty roster", HostToViewerKinds(), Concat({{'L', 'L', 'A', 'C'}, Zeros(8)}), RecordFault::LengthOutOfBounds,
         0, 12},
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
        // After a failed read the position is not part of the contract, so only refusals by tag or
        // length are checked for it.
        if (c.fault != RecordFault::ReadFailed) {
            EXPECT_EQ(c.stream.size() - source.Remaining(), c.consumed) << c.name << ": no payload byte was read";
        }
    }
}

// Serves a record's fixed header from memory and then `payload` further bytes that exist only as a count, so a
// reader of a 64 MiB record neither needs nor gets that memory. Counts what the reader took.
class CountingRecordSource final : public RecordSource {
public:
    CountingRecordSource(Bytes header, std::uint64_t payload) : header_(std::move(header)), payload_(payload) {}

    // All or nothing, as a short read would hide a truncated record: if too few bytes are left,
    // nothing is consumed or counted. Bytes beyond the header come out as zeros.
    bool Read(std::span<std::uint8_t> out) override {
        if (out.size() > Available()) return false;
        for (std::uint8_t& byte : out) {
            byte = consumed_ < header_.size() ? header_[consumed_] : 0;
            ++consumed_;
        }
        read_ += out.size();
        return true;
    }
    // Moves the position without producing bytes, and is counted apart from reads so a test can
    // tell whether a payload was read or passed over.
    bool Skip(std::uint64_t count) override {
        if (count > Available()) return false;
        consumed_ += count;
        skipped_ += count;
        return true;
    }

    std::uint64_t BytesRead() const { return read_; }
    std::uint64_t BytesSkipped() const { return skipped_; }

private:
    // Cannot wrap below zero, because Read and Skip refuse to move consumed_ past the header and
    // payload together.
    std::uint64_t Available() const { return header_.size() + payload_ - consumed_; }

    Bytes header_;
    std::uint64_t payload_;
    // The position in header and payload taken as one stream, moved by reads and skips alike.
    std::uint64_t consumed_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t skipped_ = 0;
};

enum class Direction { HostToViewer, ViewerToHost };

// One row of the record table as the wire defines it.
struct Row {
    Direction direction;
    const char* wire;  // the tag's four bytes in wire order
    std::size_t headerBytes;
    // The middle value is the field's content. It stays 0 in the table, and HeaderAnnouncing puts
    // the length to be tested there.
    test::RecordField length = {0, 0, 0};  // offset and width; width 0: no payload
    std::uint64_t minLength = 0;
    std::uint64_t maxLength = 0;  // in units
    // Bytes per counted unit: 56 for roster entries, 1 where the length already counts bytes.
    std::uint64_t unitBytes = 1;
    bool twoTexts = false;  // a second 16-bit length right behind the first
};

// A row whose maximum is the full range of its length field has no lower cap, so no header can
// announce too much for it.
constexpr std::uint64_t kU16 = 0xFFFF;
constexpr std::uint64_t kU32 = 0xFFFFFFFF;
constexpr std::uint64_t k64MiB = 67108864;

constexpr auto H = Direction::HostToViewer;
constexpr auto V = Direction::ViewerToHost;

// A tag can appear once for each direction with different bounds. " MAC", for example, allows 1 to
// 524288 bytes downstream but anything its 32-bit field can hold upstream, including 0. Rows
// without a length field are complete after their header. A record kind added to either direction
// needs a row here, or the size comparison in the first RecordTable test fails.
const Row kRows[] = {
    {H, "NLRV", 56, {20, 0, 4}, 0, k64MiB},
    {H, "GFCV", 22, {18, 0, 2}, 0, kU16},
    {H, "MRFV", 32, {12, 0, 4}, 0, k64MiB},
    {H, "KBFV", 16},
    {H, "KEEP", 4},
    {H, "NOTC", 12},
    {H, "AUDO", 28, {16, 0, 4}, 1, 8192},
    {H, " CIM", 28, {16, 0, 4}, 1, 8192},
    {H, "CURS", 8, {4, 0, 4}, 0, 524288},
    {H, "CLIP", 20, {8, 0, 4}, 1, k64MiB},
    {H, "IDNT", 12, {4, 0, 2}, 0, 2 * kU16, 1, true},
    {H, "FXFR", 32, {12, 0, 4}, 0, 262144},
    {H, "LLAC", 12, {4, 0, 2}, 1, 16, 56},
    {H, " MAC", 28, {16, 0, 4}, 1, 524288},
    {H, " RHS", 28, {16, 0, 4}, 1, 2097152},
    {H, "!THC", 20, {8, 0, 4}, 0, kU32},
    {H, "RVC1", 40, {16, 0, 4}, 0, 16384},
    {V, "TPNI", 36},
    {V, "KBFV", 16},
    {V, "PDG2", 36, {32, 0, 2}, 0, 256},
    {V, "PDIG", 28, {24, 0, 2}, 0, 256},
    {V, "IDNT", 12, {4, 0, 2}, 0, 2 * kU16, 1, true},
    {V, "CLIP", 20, {8, 0, 4}, 1, k64MiB},
    {V, "!THC", 20, {8, 0, 4}, 0, kU32},
    {V, " MAC", 28, {16, 0, 4}, 0, kU32},
    {V, " RHS", 28, {16, 0, 4}, 0, kU32},
    {V, " CIM", 28, {16, 0, 4}, 0, kU32},
    {V, "RVC1", 40, {16, 0, 4}, 0, 16384},
    {V, "FXFR", 32, {12, 0, 4}, 0, 262144},
};

std::span<const RecordKind> KindsOf(Direction direction) {
    return direction == Direction::HostToViewer ? HostToViewerKinds() : ViewerToHostKinds();
}

std::uint32_t TagOf(const Row& row) { return LittleEndianTag(row.wire); }

// The largest length the header can spell, whatever the cap. Two 16-bit texts together reach
// 131070; a row without a length field gives 0.
std::uint64_t FieldMax(const Row& row) {
    if (row.length.width == 0) return 0;
    const std::uint64_t one = row.length.width == 2 ? kU16 : kU32;
    return row.twoTexts ? 2 * one : one;
}

// The row's fixed header announcing `length` units.
Bytes HeaderAnnouncing(const Row& row, std::uint64_t length) {
    std::vector<test::RecordField> fields;
    if (row.twoTexts) {
        // Fills the first text length up to 65535 and puts the rest in the second, so 131070
        // becomes 65535 twice. A larger sum would not fit, and the callers stay within FieldMax.
        // For rows without a length field the argument has no effect.
        fields = {{row.length.offset, std::min(length, kU16), 2},
                  {row.length.offset + 2, length - std::min(length, kU16), 2}};
    } else if (row.length.width != 0) {
        fields = {{row.length.offset, length, row.length.width}};
    }
    return test::StreamRecord(TagOf(row), row.headerBytes, fields);
}

// The reader's result together with how many bytes it read and how many it skipped on the way
// there.
struct Outcome {
    std::expected<RecordHead, RecordError> head;
    std::uint64_t read;
    std::uint64_t skipped;
};

Outcome ReadThrough(const Row& row, const Bytes& header, std::uint64_t payload) {
    CountingRecordSource source(header, payload);
    // A source too short for a tag yields 0, which is no known kind, so the failure reaches the
    // caller as an unknown tag.
    const std::uint32_t tag = ReadTag(source).value_or(0);
    auto head = SkipRecord(KindsOf(row.direction), tag, source);
    return {std::move(head), source.BytesRead(), source.BytesSkipped()};
}

// Finding each row and then comparing the table sizes works in both directions: a missing kind
// fails the lookup, and an extra kind makes a table larger than its rows.
TEST(RecordTable, HoldsEveryRecordOfBothDirectionsAndNoOther) {
    std::size_t hostToViewer = 0;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.wire);
        const RecordKind* kind = FindRecordKind(KindsOf(row.direction), TagOf(row));
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->headerBytes, row.headerBytes);
        hostToViewer += row.direction == Direction::HostToViewer ? 1 : 0;
    }
    EXPECT_EQ(HostToViewerKinds().size(), hostToViewer);
    // The rows that are not downstream must account for the whole upstream table.
    EXPECT_EQ(ViewerToHostKinds().size(), std::size(kRows) - hostToViewer);
}

TEST(RecordTable, EachRowReadsItsLargestPayloadAndRefusesOneMoreBeforeReadingIt) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.wire) + (row.direction == Direction::HostToViewer ? " downstream" : " upstream"));
        const std::uint64_t largest = std::min(row.maxLength, FieldMax(row));
        // The bounds count units while the source counts bytes: 16 roster entries are 16 * 56 =
        // 896 bytes.
        const std::uint64_t largestBytes = largest * row.unitBytes;

        // The payload exists only as a count, so even the rows that allow almost 4 GiB run without
        // that memory.
        const Outcome accepted = ReadThrough(row, HeaderAnnouncing(row, largest), largestBytes);
        ASSERT_TRUE(accepted.head);
        EXPECT_EQ(accepted.head->payloadLength, largestBytes);
        // Reading stops at the header's end; the payload is passed over by Skip alone.
        EXPECT_EQ(accepted.read, row.headerBytes);
        EXPECT_EQ(accepted.skipped, largestBytes);

        // Tested only where the length field can hold a number above the cap. A 16-bit field whose
        // maximum is 65535 has no larger value to announce.
        if (row.maxLength < FieldMax(row)) {
            // More payload is supplied than the refused length needs, so the refusal cannot come
            // from running out of data: 17 roster entries need 952 bytes and 1920 are there.
            const Outcome over = ReadThrough(row, HeaderAnnouncing(row, row.maxLength + 1), largestBytes + 1024);
            ASSERT_FALSE(over.head);
            EXPECT_EQ(over.head.error().fault, RecordFault::LengthOutOfBounds);
            EXPECT_EQ(over.head.error().length, row.maxLength + 1);
            EXPECT_EQ(over.read, row.headerBytes) << "not a payload byte was read";
            EXPECT_EQ(over.skipped, 0u);
        }
        // Rows with a minimum refuse an empty record. The 1024 bytes behind the header must stay
        // untouched.
        if (row.minLength > 0) {
            const Outcome under = ReadThrough(row, HeaderAnnouncing(row, row.minLength - 1), 1024);
            ASSERT_FALSE(under.head);
            EXPECT_EQ(under.head.error().fault, RecordFault::LengthOutOfBounds);
            EXPECT_EQ(under.read, row.headerBytes);
            EXPECT_EQ(under.skipped, 0u);
        }

        // A header missing its last byte fails while being read. The keep-alive is the exception:
        // its header is only the tag, so three bytes are left, no tag can be read, and the fault
        // is an unknown tag.
        Bytes truncatedHeader = HeaderAnnouncing(row, 0);
        truncatedHeader.pop_back();
        const Outcome cut = ReadThrough(row, truncatedHeader, 0);
        ASSERT_FALSE(cut.head);
        EXPECT_EQ(cut.head.error().fault, row.headerBytes == kTagBytes ? RecordFault::UnknownTag
                                                                       : RecordFault::ReadFailed);
        EXPECT_EQ(cut.skipped, 0u);

        // The header is valid here and the payload ends one byte early. That must be a failed
        // read, since the length itself is within bounds.
        if (largestBytes > 0) {
            const Outcome shortPayload = ReadThrough(row, HeaderAnnouncing(row, largest), largestBytes - 1);
            ASSERT_FALSE(shortPayload.head);
            EXPECT_EQ(shortPayload.head.error().fault, RecordFault::ReadFailed);
        }
    }
}

// A peer that announces `announced` payload bytes and sends only `arrived` of them: the buffer grows with what
// arrived (at most twice that, or one piece), and a payload read whole leaves it no larger than the payload.
TEST(RecordPayload, GrowsWithWhatArrivesNotWithWhatIsAnnounced) {
    constexpr std::uint64_t kAnnounced = 64u * 1024 * 1024;
    const struct {
        const char* name;
        // The announced number is passed to AppendPayload, while arrived sets how long the stream
        // really is.
        std::uint64_t announced;
        std::size_t arrived;
    } cases[] = {
        {"a few bytes of 64 MiB", kAnnounced, 100},
        {"a piece and a byte of 64 MiB", kAnnounced, kPayloadPieceBytes + 1},
        {"five pieces and a few bytes, whole", 5 * kPayloadPieceBytes + 7, 5 * kPayloadPieceBytes + 7},
        {"nothing announced", 0, 0},
    };
    // Bytes already in the buffer, which AppendPayload has to keep in front of the payload.
    const Bytes prefix{0xEE, 0xEF};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream(c.arrived);
        // Because 13 is odd, the pattern runs through all 256 byte values before it repeats, so
        // lost or shifted bytes are noticed.
        for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 13);
        BufferRecordSource source(stream);
        Bytes out = prefix;
        const bool whole = AppendPayload(source, c.announced, out);
        EXPECT_EQ(whole, c.arrived == c.announced);
        // With 100 bytes arrived the bound is the prefix plus one piece, far below the 64 MiB
        // announced. Once more than a piece has arrived, doubling what is there becomes the larger
        // limit.
        EXPECT_LE(out.capacity(), std::max(2 * (prefix.size() + c.arrived), prefix.size() + kPayloadPieceBytes));
        // The contents are checked only for a complete payload. With nothing announced the call
        // succeeds and the buffer is still just the prefix.
        if (whole) {
            EXPECT_EQ(out, Concat({prefix, stream}));
            EXPECT_EQ(out.capacity(), out.size()) << "never reserved past the announced end";
        }
    }
}

TEST(RecordPayload, ReadsThePayloadAloneOrNothing) {
    const Bytes stream{1, 2, 3, 4, 5};
    // The three calls share one source, so each begins where the last one stopped.
    BufferRecordSource source(stream);
    EXPECT_EQ(ReadPayload(source, 3), (Bytes{1, 2, 3}));
    // A length of 0 is a success with an empty payload, distinct from the nullopt that reports
    // missing bytes.
    EXPECT_EQ(ReadPayload(source, 0), Bytes{});
    EXPECT_EQ(ReadPayload(source, 3), std::nullopt) << "two bytes left";
}

}  // namespace
}  // namespace vorlyn::stream
