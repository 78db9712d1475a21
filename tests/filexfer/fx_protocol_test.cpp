/*
 * Builds records with the request and reply builders and takes them apart again. A request goes
 * through ParseFxHeader and then DecodeRequest, which picks the payload's layout by the header's
 * op; a reply's payload goes straight to the reader for its kind. The header fields a and b have
 * no fixed meaning of their own: the op decides what they carry, and the tests pin that down for
 * each builder they call. Paths that do not fit are refused while building, and payloads that do
 * not parse are refused with an error chosen by op.
 */
#include "filexfer/fx_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_wire_strings.h"

namespace vorlyn::fx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Also checks that the header's length equals the bytes behind it, so the tests that go through
// here cover that rule too. The checks are EXPECT because a fatal ASSERT returns without a value
// and cannot stand in a function that returns one; value_or keeps a missing header from being
// dereferenced.
FxHeader HeaderOf(const Record& record) {
    const std::optional<FxHeader> header = ParseFxHeader(record);
    EXPECT_TRUE(header.has_value());
    EXPECT_EQ(header.value_or(FxHeader{}).length, record.size() - kFxHeaderBytes);
    return header.value_or(FxHeader{});
}

// A view into the record, not a copy: it ends with the record and must not be used after a builder
// has refilled it.
std::span<const std::uint8_t> PayloadOf(const Record& record) { return std::span(record).subspan(kFxHeaderBytes); }

FxRequest Decode(const Record& record) {
    auto request = DecodeRequest(HeaderOf(record), PayloadOf(record));
    EXPECT_TRUE(request.has_value());
    return request.value_or(FxRequest{});
}

const UploadPrefix kUpload{0x89ABCDEF, L"C:\\Users\\x\\\u00E9t\u00E9.bin"};

TEST(FxProtocolTest, HeaderIsTheByteTagThenLittleEndianFields) {
    Record record{9, 9, 9};  // a reused record loses what it held
    ASSERT_TRUE(BuildReadChunk(record, 0x01020304, L"C:\\a", 0x1122, 65536).has_value());
    // The 32 header bytes are the tag (4), op and flags (4 together), id (4), payload length (4),
    // a (8) and b (8). Here a is the offset 0x1122 and b the length 65536, whose only nonzero byte
    // is the third; the four path bytes follow.
    const Bytes expected{'F', 'X', 'F', 'R', 3, 0, 0, 0, 4, 3, 2, 1, 4, 0, 0, 0,
                         0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 'C', ':', '\\', 'a'};
    EXPECT_EQ(record, expected);
    Record wrongTag = record;
    wrongTag[0] = 'R';
    EXPECT_FALSE(ParseFxHeader(wrongTag).has_value());
    // One byte short of a full header.
    EXPECT_FALSE(ParseFxHeader(std::span(record).first(31)).has_value());
}

TEST(FxProtocolTest, PathRequestsCarryTheRawUtf8Path) {
    for (const FxOp op : {FxOp::kListDir, FxOp::kMakeDir, FxOp::kDelete, FxOp::kStat}) {
        Record record;
        ASSERT_TRUE(BuildPathRequest(record, op, 7, L"D:\\\u00E9").has_value());
        // A lone path has no length in front of it, since the header's length already says where
        // it ends.
        EXPECT_TRUE(std::ranges::equal(PayloadOf(record), Bytes{'D', ':', '\\', 0xC3, 0xA9}));
        const FxRequest request = Decode(record);
        EXPECT_EQ(request.header.op, static_cast<std::uint16_t>(op));
        EXPECT_EQ(request.header.id, 7u);
        EXPECT_EQ(request.path, L"D:\\\u00E9");
    }
    Record record;
    BuildListRoots(record, 1);
    EXPECT_EQ(record.size(), kFxHeaderBytes);
    EXPECT_EQ(Decode(record).header.op, static_cast<std::uint16_t>(FxOp::kListRoots));
}

TEST(FxProtocolTest, UploadRequestsCarryThePrefixAndTheirArguments) {
    Record record;
    // The size travels in b here, but in a for a commit, where b is taken by the time.
    ASSERT_TRUE(BuildQueryPartial(record, 2, kUpload, 5000).has_value());
    FxRequest request = Decode(record);
    EXPECT_EQ(request.upload, kUpload);
    EXPECT_EQ(request.header.b, 5000u);

    ASSERT_TRUE(BuildCommit(record, 3, kUpload, 5000, 133'000'000'000'000'000, true).has_value());
    request = Decode(record);
    EXPECT_EQ(request.upload, kUpload);
    EXPECT_EQ(request.header.a, 5000u);
    EXPECT_EQ(request.header.b, 133'000'000'000'000'000u);
    EXPECT_EQ(request.header.flags, kFlagReplace);
    // The record still holds the commit with the replace flag, so this also shows that flags do
    // not carry over from the previous build.
    ASSERT_TRUE(BuildCommit(record, 3, kUpload, 0, 0, false).has_value());
    EXPECT_EQ(HeaderOf(record).flags, 0);

    ASSERT_TRUE(BuildAbort(record, 4, kUpload).has_value());
    EXPECT_EQ(Decode(record).upload, kUpload);
}

TEST(FxProtocolTest, ChunksTravelCompressedOnlyWhenThatPays) {
    // Three inputs for the choice: 65536 equal bytes shrink, while 600 bytes of noise and an empty
    // chunk gain nothing and go raw. The noise comes from a fixed seed, so the outcome is the same
    // on every run; the top byte of the state is taken because the low bits of such a generator
    // repeat after few steps.
    Bytes compressible(65536, 'z');
    Bytes noise(600);
    std::uint32_t state = 7;
    for (std::uint8_t& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    for (const Bytes& raw : {compressible, noise, Bytes{}}) {
        Record record;
        Bytes frame;
        Bytes scratch;
        ASSERT_TRUE(BuildWriteChunk(record, 9, kUpload, 131072, raw, frame).has_value());
        const FxRequest request = Decode(record);
        EXPECT_EQ(request.upload, kUpload);
        EXPECT_EQ(request.header.a, 131072u);
        // The hash covers the raw bytes, not the compressed ones, so it is the same whichever way
        // the chunk travels.
        EXPECT_EQ(request.header.b, ChunkHash(raw.data(), raw.size()));
        const bool compressed = (request.header.flags & kFlagCompressed) != 0;
        // The sizes 65536, 600 and 0 all differ, so the size alone tells which input this is.
        EXPECT_EQ(compressed, raw.size() == compressible.size());
        const auto opened = OpenChunk(request.chunk, compressed, request.header.b, scratch);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(std::ranges::equal(*opened, raw));

        // The reply to a read carries no upload prefix, so its payload is the chunk itself and
        // ReadChunkPayload can start at the first byte. The checks on the request are finished by
        // now, because this call overwrites the record.
        BuildChunkData(record, 10, 65536, raw, frame);
        const FxHeader header = HeaderOf(record);
        EXPECT_EQ(header.op, static_cast<std::uint16_t>(FxOp::kChunkData));
        EXPECT_EQ(header.a, 65536u);
        EXPECT_EQ(header.flags, compressed ? kFlagCompressed : 0);
        const std::optional<ChunkPayload> chunk = ReadChunkPayload(PayloadOf(record));
        ASSERT_TRUE(chunk.has_value());
        const auto data = OpenChunk(*chunk, compressed, header.b, scratch);
        ASSERT_TRUE(data.has_value());
        EXPECT_TRUE(std::ranges::equal(*data, raw));
    }
}

TEST(FxProtocolTest, RenameCarriesTwoWireStrings) {
    Record record;
    ASSERT_TRUE(BuildRename(record, 5, L"C:\\a", L"C:\\\u00E9", true).has_value());
    // Two paths share the payload, so both need a length in front, 4 and 5 bytes here; the é
    // counts as two.
    const Bytes expected{4, 0, 'C', ':', '\\', 'a', 5, 0, 'C', ':', '\\', 0xC3, 0xA9};
    EXPECT_TRUE(std::ranges::equal(PayloadOf(record), expected));
    const FxRequest request = Decode(record);
    EXPECT_EQ(request.path, L"C:\\a");
    EXPECT_EQ(request.to, L"C:\\\u00E9");
    EXPECT_EQ(request.header.flags, kFlagReplace);
}

TEST(FxProtocolTest, APathTooLongToTravelIsRefusedNeverCut) {
    const std::wstring tooLong = L"C:\\" + std::wstring(21845, L'\u20AC');  // 65538 bytes of UTF-8
    const UploadPrefix longUpload{1, tooLong};
    Bytes frame;
    // ListDir and ReadChunk send their path without a 16-bit length, yet the same limit holds for
    // them. Rename appears twice because either path can be the one that is too long. The lambdas
    // hold references to the locals above, which outlive the loop.
    const std::vector<std::pair<const char*, std::function<Built(Record&)>>> builders{
        {"ListDir", [&](Record& r) { return BuildPathRequest(r, FxOp::kListDir, 1, tooLong); }},
        {"ReadChunk", [&](Record& r) { return BuildReadChunk(r, 1, tooLong, 0, 1); }},
        {"WriteChunk", [&](Record& r) { return BuildWriteChunk(r, 1, longUpload, 0, Bytes(10), frame); }},
        {"QueryPartial", [&](Record& r) { return BuildQueryPartial(r, 1, longUpload, 1); }},
        {"Commit", [&](Record& r) { return BuildCommit(r, 1, longUpload, 1, 1, false); }},
        {"Abort", [&](Record& r) { return BuildAbort(r, 1, longUpload); }},
        {"Rename from", [&](Record& r) { return BuildRename(r, 1, tooLong, L"C:\\b", false); }},
        {"Rename to", [&](Record& r) { return BuildRename(r, 1, L"C:\\a", tooLong, false); }},
    };
    for (const auto& [what, build] : builders) {
        Record record;
        const Built built = build(record);
        ASSERT_FALSE(built.has_value()) << what;
        EXPECT_EQ(built.error(), (FxError{kErrorBadPathName, L"Invalid path."})) << what;
    }
}

TEST(FxProtocolTest, RepliesCarryTheirResults) {
    Record record;
    BuildOk(record, 11, 4096);
    FxHeader header = HeaderOf(record);
    EXPECT_EQ(header.op, static_cast<std::uint16_t>(FxOp::kOk));
    EXPECT_EQ(header.id, 11u);
    EXPECT_EQ(header.b, 4096u);
    EXPECT_EQ(record.size(), kFxHeaderBytes);

    BuildPartialSize(record, 12, 777);
    header = HeaderOf(record);
    EXPECT_EQ(header.op, static_cast<std::uint16_t>(FxOp::kPartialSize));
    EXPECT_EQ(header.a, 777u);

    const FxError busy{kErrorAccessDenied, L"The remote PC is busy - too many file requests at once."};
    BuildError(record, 13, busy);
    EXPECT_EQ(HeaderOf(record).op, static_cast<std::uint16_t>(FxOp::kError));
    EXPECT_EQ(UnpackError(PayloadOf(record)), busy);
    // ErrorReply takes the text as UTF-8 and returns the record, and has to match BuildError byte
    // for byte.
    EXPECT_EQ(ErrorReply(13, busy.code, ToUtf8(busy.text)), record);

    Bytes page;
    ASSERT_TRUE(PackEntry(page, {.kind = EntryKind::kFolder, .name = L"Documents", .label = L""}));
    // The page arrives already packed and becomes the payload as it is. The flag tells the
    // receiver that more pages follow; the last page comes without it and may be empty.
    BuildEntries(record, 14, page, true);
    EXPECT_EQ(HeaderOf(record).flags, kFlagMorePages);
    EXPECT_EQ(UnpackEntries(PayloadOf(record))->at(0).name, L"Documents");
    BuildEntries(record, 14, {}, false);
    EXPECT_EQ(HeaderOf(record).flags, 0);
    EXPECT_EQ(record.size(), kFxHeaderBytes);
}

TEST(FxProtocolTest, UnreadableRequestsGetTheirRefusal) {
    Bytes prefix;
    ASSERT_TRUE(PackUploadPrefix(prefix, kUpload));
    Bytes renameOne;
    ASSERT_TRUE(PackPath(renameOne, L"C:\\a"));
    struct Case {
        const char* what;
        std::uint16_t op;
        Bytes payload;
        FxError error;
    };
    // The op decides the refusal: an op that is no request is unsupported, a broken upload prefix
    // or chunk is an invalid upload, and a rename without both paths is an invalid path. The
    // WriteChunk case has a whole prefix and stops where the chunk's raw length should begin, and
    // the rename case has a readable first path and nothing behind it.
    const std::vector<Case> cases{
        {"unknown op", 12, {}, UnsupportedRequest()},
        {"op 0", 0, {}, UnsupportedRequest()},
        {"a reply sent as a request", static_cast<std::uint16_t>(FxOp::kOk), {}, UnsupportedRequest()},
        {"QueryPartial without prefix", static_cast<std::uint16_t>(FxOp::kQueryPartial), {1, 2, 3}, InvalidUpload()},
        {"Commit with a cut path",
         static_cast<std::uint16_t>(FxOp::kCommit),
         Bytes(prefix.begin(), prefix.end() - 1),
         InvalidUpload()},
        {"WriteChunk without raw length", static_cast<std::uint16_t>(FxOp::kWriteChunk), prefix, InvalidUpload()},
        {"Abort without prefix", static_cast<std::uint16_t>(FxOp::kAbort), {}, InvalidUpload()},
        {"Rename with one path", static_cast<std::uint16_t>(FxOp::kRename), renameOne, InvalidPath()},
        {"Rename empty", static_cast<std::uint16_t>(FxOp::kRename), {}, InvalidPath()},
    };
    for (const Case& c : cases) {
        // The length matches the payload, so the refusal comes from the op or the content and not
        // from a length that disagrees.
        const FxHeader header{.op = c.op, .id = 1, .length = static_cast<std::uint32_t>(c.payload.size())};
        const auto request = DecodeRequest(header, c.payload);
        ASSERT_FALSE(request.has_value()) << c.what;
        EXPECT_EQ(request.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace vorlyn::fx
