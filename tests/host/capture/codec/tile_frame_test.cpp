/*
 * Exercises the tile frame format from both ends: frames are built with the writer or by hand, and
 * a reader reports an outcome for each and hands its contents to a visitor. A recording visitor
 * stores what arrives, so modes, bodies, generations and order can be checked. The reader keeps
 * state between frames: it waits for a keyframe before applying records, and a zstd stream can run
 * over several frames, so the order of frames matters. Tables of malformed frames, memory
 * reservations and record bodies cover the limits, and a seeded mutation loop covers damaged
 * input.
 */
#include "host/capture/codec/tile_frame.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lz4_block.h"

namespace {

using namespace vorlyn;

using Bytes = std::vector<std::uint8_t>;

// The canvas is three tiles wide and two high at 32 pixels a tile, so a record at x = 80 with
// width 32 sticks out on the right.
constexpr std::uint32_t kCanvasW = 96;
constexpr std::uint32_t kCanvasH = 64;

// Steps of 7 wrap at 256 and the pattern repeats every 256 bytes, so longer buffers hold varied
// bytes and still compress well.
Bytes Filled(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// zstd data of `raw` declaring a window of 2^windowLog. The size is not pledged, so the window is not shrunk to fit.
Bytes ZstdFrame(const Bytes& raw, int windowLog) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    Bytes out(ZSTD_compressBound(raw.size()) + 64);
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{raw.data(), raw.size(), 0};
    // The data goes in with ZSTD_e_continue before the frame is ended. Were the first call to use
    // ZSTD_e_end, zstd would know the whole size at once and declare it.
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    ZSTD_inBuffer empty{nullptr, 0, 0};
    // The return value is the number of bytes still to be flushed; the frame is complete when it
    // reaches 0.
    while (ZSTD_compressStream2(context, &output, &empty, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(context);
    out.resize(output.pos);
    return out;
}

FrameHeader BaseHeader(bool keyframe = false) {
    FrameHeader header;
    header.width = kCanvasW;
    header.height = kCanvasH;
    header.keyframe = keyframe ? 1 : 0;
    header.frameNumber = 7;
    // Records that follow no context record carry this generation, and the stale checks further
    // down count on it being 5.
    header.pictureGeneration = 5;
    return header;
}

// Fills the whole canvas at four bytes a pixel, 96 * 64 * 4 = 24576 bytes, which is what a FullRgb
// picture needs. Used to bring a reader out of its waiting state.
TileFrame KeyframePicture() {
    TileFrame frame;
    const Bytes picture(std::size_t{kCanvasW} * kCanvasH * 4, 0x40);
    BuildTileFrame(BaseHeader(true), picture, 0, frame);
    return frame;
}

// Joins header and body without comparing header.length with the body's real size, so tests can
// make records whose length is a lie.
Bytes RecordBytes(const RecordHeader& header, const Bytes& body) {
    const auto head = SerializeRecordHeader(header);
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Delta frame carrying `records` stored (compressedSize = rawSize).
TileFrame StoredDelta(const Bytes& records, std::uint32_t tileCount) {
    TileFrame frame;
    frame.header = BaseHeader();
    // Taken from the caller and not counted from the bytes, so a frame can promise more or fewer
    // records than it holds.
    frame.header.tileCount = tileCount;
    frame.header.rawSize = frame.header.compressedSize = static_cast<std::uint32_t>(records.size());
    frame.payload = records;
    return frame;
}

// Starts from the stored frame, so rawSize stays the size of the unpacked records; the payload,
// its size and the flags are then replaced. Without kFlagZstdReset in the flags the frame claims
// to continue an earlier stream.
TileFrame ZstdDelta(const Bytes& records, std::uint32_t tileCount, int windowLog, std::uint8_t flags) {
    TileFrame frame = StoredDelta(records, tileCount);
    frame.payload = ZstdFrame(records, windowLog);
    frame.header.compressedSize = static_cast<std::uint32_t>(frame.payload.size());
    frame.header.flags = flags;
    return frame;
}

// Holds its own copy of the body, because a record's span merely borrows memory that may be gone
// when the test looks at it.
struct SeenRecord {
    RecordHeader header;
    TileMode mode;
    Bytes body;
    std::uint64_t generation;
};

// Appends each callback's arguments to a list of its own, in order of arrival, and leaves
// judgement to the tests. The lists grow over the visitor's whole life, so a test that sends
// several frames either clears them or expects running totals.
class RecordingVisitor : public TileFrameVisitor {
public:
    void OnNewPicture(std::uint32_t width, std::uint32_t height) override { newPictures.push_back({width, height}); }
    void OnVideoKeyframe(const FrameHeader&, KeyframeMode mode) override { videoKeyframes.push_back(mode); }
    void OnKeyframePicture(const FrameHeader&, KeyframeMode mode, std::span<const std::uint8_t> picture) override {
        pictures.push_back({mode, picture.size()});
    }
    // One number answers for every rectangle. A record with a lower generation is expected to be
    // dropped as stale, so the starting value 0 lets each record through.
    std::uint64_t NewestExactGeneration(const TileRect&) override { return exactGeneration; }
    void OnRecord(const TileRecord& record) override {
        const Bytes body(record.body.begin(), record.body.end());
        records.push_back({record.header, record.mode, body, record.generation});
    }
    void OnVideoHandoff(const TileRect& rect, std::uint64_t generation) override {
        handoffs.push_back({rect, generation});
    }
    void OnCursor(const CursorBody& cursor) override { cursors.push_back(cursor); }
    void OnOwnershipWatermark(std::uint64_t watermark) override { watermarks.push_back(watermark); }

    std::uint64_t exactGeneration = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> newPictures;
    std::vector<KeyframeMode> videoKeyframes;
    std::vector<std::pair<KeyframeMode, std::size_t>> pictures;
    std::vector<SeenRecord> records;
    std::vector<std::pair<TileRect, std::uint64_t>> handoffs;
    std::vector<CursorBody> cursors;
    std::vector<std::uint64_t> watermarks;
};

TEST(TileFrameLayout, HeaderMatchesWireBytes) {
    FrameHeader header;
    header.width = 1920;
    header.height = 1080;
    header.tileCount = 3;
    // Multi-byte fields get a different value in each byte, so a swapped or shifted byte cannot go
    // unnoticed.
    header.rawSize = 0x01020304;
    header.compressedSize = 0x0A0B0C0D;
    header.waitMicros = 0x11223344;
    header.encodeMicros = 5;
    header.frameNumber = 0x0102030405060708;
    header.keyframe = 1;
    header.engine = 1;
    header.keyframeMode = 1;
    header.flags = kFlagExactOnly;
    header.pictureGeneration = 0x1122334455667788;
    // Numbers are little-endian: width 1920 is 0x0780 and appears as 80 07 00 00. The magic and
    // the other fields not set above keep their defaults, so this array pins those values too.
    const FrameHeaderBytes expected = {
        'N',  'L',  'R',  'V',  0x80, 0x07, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00, 0x03, 0x00,
        0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x44, 0x33, 0x22, 0x11,
        0x05, 0x00, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01, 0x01,
        0x58, 0x02, 0x01, 0x40, 0x00, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
    };
    EXPECT_EQ(SerializeFrameHeader(header), expected);
    // Parsing the expected bytes rather than the serialised ones keeps the two directions
    // independent; matching mistakes in both would not cancel out.
    EXPECT_EQ(ParseFrameHeader(expected), header);
}

TEST(TileFrameLayout, RecordHeaderAndBodiesMatchWireBytes) {
    // The fourteen bytes are four 16-bit rectangle fields, one byte each for mode and aux, and a
    // 32-bit length. The length 0x188 appears as 88 01 00 00.
    const RecordHeader header{.rect = {0x0120, 0x0040, 32, 32}, .mode = 7, .aux = 3, .length = 0x188};
    const RecordHeaderBytes expected = {0x20, 0x01, 0x40, 0x00, 0x20, 0x00, 0x20,
                                        0x00, 0x07, 0x03, 0x88, 0x01, 0x00, 0x00};
    EXPECT_EQ(SerializeRecordHeader(header), expected);
    EXPECT_EQ(ParseRecordHeader(expected), header);

    // Negative positions travel as 16-bit two's complement: x = -2 becomes FE FF. The y value 300
    // is 0x012C and becomes 2C 01.
    const CursorBody cursor{.kind = kCursorPacketKind, .visible = 1, .x = -2, .y = 300, .localMove = 1};
    const std::array<std::uint8_t, kCursorBodyBytes> cursorBytes = {0x32, 0x01, 0xFE, 0xFF, 0x2C, 0x01, 0x01};
    EXPECT_EQ(SerializeCursor(cursor), cursorBytes);
    EXPECT_EQ(ParseCursor(cursorBytes), cursor);

    // The fourth field is above 255, so its bytes 4, 1 show the byte order that the small values
    // around it cannot.
    const CopyRectBody copy{1, 2, 3, 0x0104, 5, 6};
    const std::array<std::uint8_t, kCopyRectBodyBytes> copyBytes = {1, 0, 2, 0, 3, 0, 4, 1, 5, 0, 6, 0};
    EXPECT_EQ(SerializeCopyRect(copy), copyBytes);
    EXPECT_EQ(ParseCopyRect(copyBytes), copy);
}

TEST(TileFrameLayout, KeyframePictureSizes) {
    EXPECT_EQ(KeyframePictureBytes(KeyframeMode::FullRgb, 5, 3), 60u);
    // 5x3 halves to 2x1: 2 luma + 2 * 1 * 1 chroma.
    EXPECT_EQ(KeyframePictureBytes(KeyframeMode::LowBandwidthYuv, 5, 3), 4u);
    // A 1x1 canvas still needs a 1x1 picture.
    EXPECT_EQ(KeyframePictureBytes(KeyframeMode::LowBandwidthYuv, 1, 1), 3u);
    // Neither mode byte is turned away. Both read as FullRgb, so a picture sent under them has to
    // hold four bytes a pixel.
    EXPECT_EQ(ReadKeyframeMode(2), KeyframeMode::FullRgb);
    EXPECT_EQ(ReadKeyframeMode(200), KeyframeMode::FullRgb);
}

class TileFrameReaderTest : public ::testing::Test {
protected:
    // Sends the frame through its wire form, as a viewer receives it.
    FrameReport Send(const TileFrame& frame) {
        // Only the header passes through its wire bytes; the payload is handed over as it stands,
        // even when its length disagrees with the header.
        const FrameHeaderBytes wire = SerializeFrameHeader(frame.header);
        return reader.Read(ParseFrameHeader(wire), frame.payload, visitor);
    }

    // A failed ASSERT here leaves just this helper, not the calling test, which then carries on
    // with a reader that may still be waiting.
    void ApplyKeyframe() {
        const FrameReport report = Send(KeyframePicture());
        ASSERT_EQ(report.outcome, FrameOutcome::PictureApplied);
        ASSERT_FALSE(reader.WaitingForKeyframe());
    }

    // One reader serves the whole test, so its picture state and zstd stream carry over from one
    // Send to the next.
    TileFrameReader reader;
    RecordingVisitor visitor;
};

TEST_F(TileFrameReaderTest, WriterRoundTripDeliversEveryRecord) {
    ApplyKeyframe();
    TileFrameWriter writer;
    const Bytes raw = Filled(8 * 2 * 4, 1);
    const std::array<std::uint8_t, 4> solid = {1, 2, 3, 0xFF};
    // Four colours of 4 bytes, then 2 bits for each of 1024 pixels: 16 + 256 = 272 bytes.
    const Bytes palette4 = Filled(4 * 4 + 256, 9);
    Bytes palette256 = Filled(1 + 4 * 3 + 32 * 32, 3);
    // The first byte is the last palette index, not the count: 2 means three colours, which fits
    // the 4 * 3 bytes of colour before the 1024 indices.
    palette256[0] = 2;
    const Bytes yuvDelta = test::Lz4Block(Bytes(1536, 1));
    const Bytes dpcm = Filled(40, 4);
    ASSERT_TRUE(writer.AppendRecord({0, 0, 8, 2}, TileMode::Raw, raw));
    ASSERT_TRUE(writer.AppendRecord({32, 0, 32, 32}, TileMode::Solid, solid));
    // Position matters: the two records before it keep the frame's generation 5, and the records
    // after it are delivered with 9.
    ASSERT_TRUE(writer.AppendGenerationContext(9));
    ASSERT_TRUE(writer.AppendRecord({64, 32, 32, 32}, TileMode::Palette4, palette4));
    ASSERT_TRUE(writer.AppendRecord({0, 32, 32, 32}, TileMode::Palette256, palette256));
    ASSERT_TRUE(writer.AppendRecord({32, 32, 32, 32}, TileMode::YuvDelta, yuvDelta));
    ASSERT_TRUE(writer.AppendRecord({64, 0, 16, 16}, TileMode::Dpcm, dpcm, 2));
    ASSERT_TRUE(writer.AppendCopyRect({0, 0, 0, 10, 32, 20}));
    ASSERT_TRUE(writer.AppendVideoHandoff({0, 0, 64, 32}, 11));
    ASSERT_TRUE(writer.AppendCursor({.visible = 1, .x = -5, .y = 40, .localMove = 1}));
    ASSERT_TRUE(writer.AppendOwnershipWatermark(77));
    ASSERT_EQ(writer.RecordCount(), 11u);

    TileFrame frame;
    writer.Finish(BaseHeader(), frame);
    // Finish leaves the writer empty, so its count has to be read before this call.
    EXPECT_EQ(writer.RecordCount(), 0u);
    EXPECT_EQ(frame.header.tileCount, 11u);
    EXPECT_LT(frame.header.compressedSize, frame.header.rawSize) << "repetitive records compress with LZ4";
    EXPECT_EQ(frame.payload.size(), frame.header.compressedSize);

    const FrameReport report = Send(frame);
    ASSERT_EQ(report.outcome, FrameOutcome::RecordsApplied);
    EXPECT_FALSE(report.keyframeRequested);
    // The generation context and the ownership watermark count as context. The other nine are the
    // seven records given to OnRecord, the handoff and the cursor.
    EXPECT_EQ(report.counts.context, 2u);
    EXPECT_EQ(report.counts.applied, 9u);
    EXPECT_EQ(report.counts.skipped, 0u);

    ASSERT_EQ(visitor.records.size(), 7u);
    const std::array<TileMode, 7> modes = {TileMode::Raw,        TileMode::Solid,    TileMode::Palette4,
                                           TileMode::Palette256, TileMode::YuvDelta, TileMode::Dpcm,
                                           TileMode::CopyRect};
    for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(visitor.records[i].mode, modes[i]) << i;
    EXPECT_EQ(visitor.records[0].body, raw);
    EXPECT_EQ(visitor.records[0].generation, 5u) << "frame's pictureGeneration until a context record";
    EXPECT_EQ(visitor.records[2].generation, 9u);
    EXPECT_EQ(visitor.records[2].body, palette4);
    EXPECT_EQ(visitor.records[5].header.aux, 2u);
    // The record's rectangle is the destination of the copy, built from the last four body values
    // 0, 10, 32, 20.
    EXPECT_EQ(visitor.records[6].header.rect, (TileRect{0, 10, 32, 20}));
    const Bytes copyBody = visitor.records[6].body;
    EXPECT_EQ(ParseCopyRect(std::span<const std::uint8_t, kCopyRectBodyBytes>(copyBody.data(), kCopyRectBodyBytes)),
              (CopyRectBody{0, 0, 0, 10, 32, 20}));
    ASSERT_EQ(visitor.handoffs.size(), 1u);
    // A handoff brings its own generation in its body, so the 9 set by the context record does not
    // replace 11.
    EXPECT_EQ(visitor.handoffs[0].second, 11u);
    ASSERT_EQ(visitor.cursors.size(), 1u);
    EXPECT_EQ(visitor.cursors[0].x, -5);
    EXPECT_EQ(visitor.watermarks, std::vector<std::uint64_t>{77});
}

TEST(TileFrameWriter, RefusesPayloadsPastTheReaderLimit) {
    // With its header this body makes a payload one byte over the limit.
    const Bytes huge(kMaxPayloadBytes - kRecordHeaderBytes + 1);
    TileFrameWriter writer;
    EXPECT_FALSE(writer.AppendRecord({0, 0, 1, 1}, TileMode::Raw, huge));
    EXPECT_EQ(writer.RecordCount(), 0u);
    EXPECT_TRUE(writer.Records().empty());
    ASSERT_TRUE(writer.AppendRecord({0, 0, 1, 1}, TileMode::Solid, Bytes(4)));
    // On its own this record would end 3 bytes under the limit. It is refused because the solid
    // record already takes kRecordHeaderBytes + 4 bytes, and the count must stay at 1 afterwards.
    EXPECT_FALSE(writer.AppendRecord({0, 0, 1, 1}, TileMode::Raw, std::span(huge).first(huge.size() - 4)));
    EXPECT_EQ(writer.RecordCount(), 1u);

    TileFrame frame;
    // A refused build returns false and leaves no payload behind that could be sent by mistake.
    EXPECT_FALSE(BuildTileFrame(BaseHeader(), Bytes(std::size_t{kMaxPayloadBytes} + 1), 0, frame));
    EXPECT_TRUE(frame.payload.empty());
}

TEST_F(TileFrameReaderTest, IncompressiblePayloadIsStoredAndRead) {
    ApplyKeyframe();
    std::mt19937 random(3);
    Bytes noise(32 * 32 * 4);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    TileFrameWriter writer;
    ASSERT_TRUE(writer.AppendRecord({0, 0, 32, 32}, TileMode::Raw, noise));
    TileFrame frame;
    writer.Finish(BaseHeader(), frame);
    // Equal sizes are how a frame says that its payload is stored and must not be unpacked.
    EXPECT_EQ(frame.header.compressedSize, frame.header.rawSize);
    ASSERT_EQ(Send(frame).outcome, FrameOutcome::RecordsApplied);
    ASSERT_EQ(visitor.records.size(), 1u);
    EXPECT_EQ(visitor.records[0].body, noise);
}

TEST_F(TileFrameReaderTest, PictureStateFollowsKeyframes) {
    // One valid record is sent again and again, so each change of outcome below comes from the
    // reader's state or the frame header.
    const Bytes solid = RecordBytes({.rect = {0, 0, 32, 32}, .mode = 2, .aux = 0, .length = 4}, Bytes(4, 9));
    FrameReport report = Send(StoredDelta(solid, 1));
    EXPECT_EQ(report.outcome, FrameOutcome::WaitingForKeyframe);
    EXPECT_TRUE(report.keyframeRequested);
    EXPECT_TRUE(visitor.records.empty());
    // The first frame opens a picture because the canvas size is new to the reader, even though
    // its records are held back.
    ASSERT_EQ(visitor.newPictures.size(), 1u);

    FrameHeader video = BaseHeader(true);
    video.keyframeMode = 4;
    // The payload is empty: a keyframe in mode 4 announces video and carries no picture bytes
    // here.
    EXPECT_EQ(Send({video, {}}).outcome, FrameOutcome::VideoKeyframe);
    ASSERT_EQ(visitor.videoKeyframes.size(), 1u);
    // The video-plane keyframe opened the picture: deltas apply again.
    EXPECT_FALSE(reader.WaitingForKeyframe());
    EXPECT_EQ(Send(StoredDelta(solid, 1)).outcome, FrameOutcome::RecordsApplied);

    // So does a complete keyframe made of records, after a fresh picture.
    TileFrame recordsKeyframe = StoredDelta(solid, 1);
    recordsKeyframe.header.keyframe = 1;
    // The flag starts a new picture, which would close the reader again; being a keyframe itself,
    // the same frame also opens it.
    recordsKeyframe.header.flags = kFlagNewPicture;
    EXPECT_EQ(Send(recordsKeyframe).outcome, FrameOutcome::RecordsApplied);
    EXPECT_FALSE(reader.WaitingForKeyframe());
    visitor.records.clear();

    ApplyKeyframe();
    EXPECT_EQ(Send(StoredDelta(solid, 1)).outcome, FrameOutcome::RecordsApplied);
    EXPECT_EQ(visitor.records.size(), 1u);

    TileFrame fresh = KeyframePicture();
    fresh.header.flags = kFlagNewPicture;
    EXPECT_EQ(Send(fresh).outcome, FrameOutcome::PictureApplied);
    // Three so far: the first frame and the two frames with kFlagNewPicture. Keyframes of
    // unchanged size without the flag add none.
    EXPECT_EQ(visitor.newPictures.size(), 3u);

    // A resized canvas starts a new picture and holds delta frames again.
    TileFrame resized = StoredDelta(solid, 1);
    resized.header.width = 128;
    EXPECT_EQ(Send(resized).outcome, FrameOutcome::WaitingForKeyframe);
    EXPECT_EQ(visitor.newPictures.size(), 4u);
}

TEST_F(TileFrameReaderTest, LowBandwidthKeyframeNeedsHalvedYuvPicture) {
    // Both sides are halved, giving 48 by 32: 1536 luma bytes plus two chroma planes of 24 by 16,
    // 2304 in all. The loop sends 2303 bytes first, then 2304.
    const std::size_t needed = Yuv420MinimumBytes(kCanvasW / 2, kCanvasH / 2);
    for (const std::size_t size : {needed - 1, needed}) {
        TileFrame frame;
        FrameHeader header = BaseHeader(true);
        header.keyframeMode = 1;
        BuildTileFrame(header, Bytes(size, 0x80), 0, frame);
        EXPECT_EQ(Send(frame).outcome, size < needed ? FrameOutcome::PictureTooShort : FrameOutcome::PictureApplied);
    }
    // The short picture never reached the visitor, and its failure did not stop the next keyframe
    // from being accepted.
    ASSERT_EQ(visitor.pictures.size(), 1u);
    EXPECT_EQ(visitor.pictures[0].first, KeyframeMode::LowBandwidthYuv);
}

// One frame and the outcome the reader must report for it. The frame comes from a function, so it
// is built when its test runs.
struct MalformedCase {
    std::string name;
    std::function<TileFrame()> make;
    FrameOutcome outcome;
};

// The smallest useful record, 18 bytes: a 14-byte header and one 4-byte colour for a whole tile.
const Bytes kSolidRecord = RecordBytes({.rect = {0, 0, 32, 32}, .mode = 2, .aux = 0, .length = 4}, Bytes(4, 9));

std::vector<MalformedCase> MalformedCases() {
    // Turns an edit into a frame factory. Each call starts from a frame that would be accepted, so
    // the edit alone is responsible for the outcome.
    const auto withHeader = [](auto edit) {
        return [edit] {
            TileFrame frame = StoredDelta(kSolidRecord, 1);
            edit(frame);
            return frame;
        };
    };
    const Bytes twoSolids = [] {
        Bytes bytes = kSolidRecord;
        bytes.insert(bytes.end(), kSolidRecord.begin(), kSolidRecord.end());
        return bytes;
    }();
    // The equal bytes shrink well, so compressedSize ends up different from rawSize and the
    // payload is read as an LZ4 block, not as stored data.
    const Bytes bigRecords = [] {
        TileFrameWriter writer;
        writer.AppendRecord({0, 0, 32, 32}, TileMode::Raw, Bytes(4096, 7));
        // Copies the bytes out, because the span returned by Records points into a writer that
        // ends with this lambda.
        return Bytes(writer.Records().begin(), writer.Records().end());
    }();
    // The outcomes follow the stages of reading: sizes and magic are judged first, then unpacking,
    // then the records one by one. The last entries are accepted on purpose, so that a reader
    // grown too strict fails here as well.
    return {
        {"WidthZero", withHeader([](TileFrame& f) { f.header.width = 0; }), FrameOutcome::Rejected},
        {"HeightPastLimit", withHeader([](TileFrame& f) { f.header.height = kMaxCanvasSide + 1; }),
         FrameOutcome::Rejected},
        {"TooManyPixels",
         withHeader([](TileFrame& f) { f.header.width = f.header.height = kMaxCanvasSide; }), FrameOutcome::Rejected},
        {"RawSizePastLimit", withHeader([](TileFrame& f) { f.header.rawSize = kMaxPayloadBytes + 1; }),
         FrameOutcome::Rejected},
        {"CompressedSizePastLimit",
         withHeader([](TileFrame& f) { f.header.compressedSize = kMaxPayloadBytes + 1; }), FrameOutcome::Rejected},
        {"WrongMagic", withHeader([](TileFrame& f) { f.header.magic = 0x4E4C5256; }), FrameOutcome::Rejected},
        {"PayloadShorterThanCompressedSize", withHeader([](TileFrame& f) { f.payload.pop_back(); }),
         FrameOutcome::DecodeFailed},
        {"PayloadLongerThanCompressedSize", withHeader([](TileFrame& f) { f.payload.push_back(0); }),
         FrameOutcome::DecodeFailed},
        {"Lz4BlockShortOfRawSize",
         [bigRecords] {
             TileFrame frame = StoredDelta(bigRecords, 1);
             frame.payload = test::Lz4Block(bigRecords);
             frame.header.compressedSize = static_cast<std::uint32_t>(frame.payload.size());
             // The block is intact and unpacks to 14 + 4096 = 4110 bytes, one fewer than the 4111
             // now claimed.
             frame.header.rawSize += 1;
             return frame;
         },
         FrameOutcome::DecodeFailed},
        {"Lz4BlockTruncated",
         [bigRecords] {
             TileFrame frame = StoredDelta(bigRecords, 1);
             frame.payload = test::Lz4Block(bigRecords);
             frame.payload.resize(frame.payload.size() / 2);
             // Matches the shortened payload again, so the plain length check passes and the
             // damage has to be found while unpacking.
             frame.header.compressedSize = static_cast<std::uint32_t>(frame.payload.size());
             return frame;
         },
         FrameOutcome::DecodeFailed},
        {"ZstdWindowPast8MB",
         [twoSolids] { return ZstdDelta(twoSolids, 2, kZstdWindowLogMax + 1, kFlagZstd | kFlagZstdReset); },
         FrameOutcome::DecodeFailed},
        {"ZstdExpandsPastRawSize",
         [twoSolids] {
             TileFrame frame = ZstdDelta(twoSolids, 1, 20, kFlagZstd | kFlagZstdReset);
             // Two records unpack to 36 bytes but just 18 are claimed, so output must stop at the
             // claim and not run past it.
             frame.header.rawSize = static_cast<std::uint32_t>(kSolidRecord.size());
             return frame;
         },
         FrameOutcome::DecodeFailed},
        {"ZstdShortOfRawSize",
         [] {
             TileFrame frame = ZstdDelta(kSolidRecord, 1, 20, kFlagZstd | kFlagZstdReset);
             frame.header.rawSize += 1;
             return frame;
         },
         FrameOutcome::DecodeFailed},
        {"ZstdContinuationWithoutStream", [] { return ZstdDelta(kSolidRecord, 1, 20, kFlagZstd); },
         FrameOutcome::DecodeFailed},
        {"ZstdGarbage",
         [] {
             TileFrame frame = StoredDelta(kSolidRecord, 1);
             // The bytes are a plain record without zstd's opening magic, so the decoder has
             // nothing it can start on.
             frame.header.flags = kFlagZstd | kFlagZstdReset;
             return frame;
         },
         FrameOutcome::DecodeFailed},
        {"RecordOutsideCanvas",
         [] {
             const Bytes record =
                 RecordBytes({.rect = {80, 0, 32, 32}, .mode = 2, .aux = 0, .length = 4}, Bytes(4, 9));
             return StoredDelta(record, 1);
         },
         FrameOutcome::Truncated},
        {"RecordLengthPastPayload",
         [] {
             Bytes record = RecordBytes({.rect = {0, 0, 32, 32}, .mode = 2, .aux = 0, .length = 5}, Bytes(4, 9));
             return StoredDelta(record, 1);
         },
         FrameOutcome::Truncated},
        {"HugeRecordLength",
         [] {
             Bytes record =
                 RecordBytes({.rect = {0, 0, 32, 32}, .mode = 0, .aux = 0, .length = 0xFFFFFFFF}, Bytes(4, 9));
             return StoredDelta(record, 1);
         },
         FrameOutcome::Truncated},
        {"TileCountPastRecords", [] { return StoredDelta(kSolidRecord, 2); }, FrameOutcome::Truncated},
        {"HalfRecordHeader", [] { return StoredDelta(Bytes(kSolidRecord.begin(), kSolidRecord.begin() + 9), 1); },
         FrameOutcome::Truncated},
        {"KeyframePictureTooShort",
         [] {
             TileFrame frame;
             // 24575 bytes, one short of a full picture.
             BuildTileFrame(BaseHeader(true), Bytes(std::size_t{kCanvasW} * kCanvasH * 4 - 1, 0), 0, frame);
             return frame;
         },
         FrameOutcome::PictureTooShort},
        // Accepted shapes next to the refused ones above.
        {"StoredLongerThanRawSize",
         [twoSolids] {
             TileFrame frame = StoredDelta(twoSolids, 1);
             // The 36 stored bytes exceed the claimed 18. Stored data may do that, and with a
             // tileCount of 1 the second record is simply not read.
             frame.header.rawSize = static_cast<std::uint32_t>(kSolidRecord.size());
             return frame;
         },
         FrameOutcome::RecordsApplied},
        {"TrailingBytesIgnored", [twoSolids] { return StoredDelta(twoSolids, 1); }, FrameOutcome::RecordsApplied},
        {"ZstdWholeFrame",
         [twoSolids] { return ZstdDelta(twoSolids, 2, kZstdWindowLogMax, kFlagZstd | kFlagZstdReset); },
         FrameOutcome::RecordsApplied},
        {"KeyframeByteTwoIsDelta",
         [] {
             TileFrame frame = StoredDelta(kSolidRecord, 1);
             // A keyframe byte of 2 does not make a keyframe, so the mode byte 5 has no effect and
             // the records are read as usual.
             frame.header.keyframe = 2;
             frame.header.keyframeMode = 5;
             return frame;
         },
         FrameOutcome::RecordsApplied},
        {"NoPayload", withHeader([](TileFrame& f) { f.header.compressedSize = 0; f.payload.clear(); }),
         FrameOutcome::NothingToDecode},
    };
}

// GoogleTest finds this by argument type; without it a failure would print the struct as raw
// bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Adds a parameter to the existing fixture, which keeps Send and ApplyKeyframe usable in the
// table-driven test.
class MalformedFrameTest : public TileFrameReaderTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedFrameTest, HandledAsTheFormatSays) {
    // The reader must be open beforehand; otherwise the waiting state checked below would not show
    // what this frame did.
    ApplyKeyframe();
    const FrameReport report = Send(GetParam().make());
    EXPECT_EQ(report.outcome, GetParam().outcome);
    // These three outcomes mean that the picture may now be wrong, so the reader asks for a
    // keyframe and waits. A rejected header or an empty frame leaves the picture open.
    const bool failure = report.outcome == FrameOutcome::DecodeFailed || report.outcome == FrameOutcome::Truncated ||
                         report.outcome == FrameOutcome::PictureTooShort;
    EXPECT_EQ(report.keyframeRequested, failure);
    EXPECT_EQ(reader.WaitingForKeyframe(), failure);
    // Truncated is left out because records ahead of the faulty one may already have been
    // delivered.
    if (report.outcome == FrameOutcome::Rejected || report.outcome == FrameOutcome::DecodeFailed) {
        EXPECT_TRUE(visitor.records.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, MalformedFrameTest, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TileFrameReaderTest, ZstdStreamContinuesUntilAFailureClosesIt) {
    ApplyKeyframe();
    // Two payloads of one stream, each flushed at a frame boundary.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // The same context compresses both payloads without ending the frame, so the second one has no
    // frame header and can be read only after the first.
    const auto chunk = [context](const Bytes& raw) {
        Bytes out(ZSTD_compressBound(raw.size()) + 64);
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        ZSTD_inBuffer input{raw.data(), raw.size(), 0};
        // Flushing until 0 is returned puts everything the reader needs for this payload into this
        // payload.
        while (ZSTD_compressStream2(context, &output, &input, ZSTD_e_flush) != 0) {
        }
        out.resize(output.pos);
        return out;
    };
    TileFrame first = StoredDelta(kSolidRecord, 1);
    first.payload = chunk(kSolidRecord);
    first.header.compressedSize = static_cast<std::uint32_t>(first.payload.size());
    first.header.flags = kFlagZstd | kFlagZstdReset;
    TileFrame second = first;
    second.payload = chunk(kSolidRecord);
    second.header.compressedSize = static_cast<std::uint32_t>(second.payload.size());
    // Without the reset flag this payload depends on the stream state left by the first frame.
    second.header.flags = kFlagZstd;
    ZSTD_freeCCtx(context);

    EXPECT_EQ(Send(first).outcome, FrameOutcome::RecordsApplied);
    EXPECT_EQ(Send(second).outcome, FrameOutcome::RecordsApplied);
    EXPECT_EQ(visitor.records.size(), 2u);

    TileFrame damaged = second;
    // compressedSize is left alone, so the payload is now one byte shorter than its header says.
    damaged.payload.pop_back();
    EXPECT_EQ(Send(damaged).outcome, FrameOutcome::DecodeFailed);
    // Opens the picture again, so the next failure comes from the zstd stream and not from waiting
    // for a keyframe. The keyframe carries no reset flag, so it does not restart the stream.
    ApplyKeyframe();
    EXPECT_EQ(Send(second).outcome, FrameOutcome::DecodeFailed) << "the failed stream stays closed";
}

// The payloads are made in the test that uses them, not while the cases are listed.
struct ReservationCase {
    std::string name;
    std::function<Bytes()> raw;               // what the payload holds
    std::function<Bytes(const Bytes&)> pack;  // the payload made of it
    std::uint8_t flags;
    std::uint32_t claimed;  // the header's rawSize; 0 for the size of `raw`
    bool decodes;
    // The upper bound for the memory the decoder may have set aside, checked after success and
    // after failure.
    std::size_t maxReserved;
};

void PrintTo(const ReservationCase& c, std::ostream* os) { *os << c.name; }

// One-shot compression knows the input size and writes it into the frame header, unlike ZstdFrame
// above.
Bytes ZstdWithSize(const Bytes& raw) {
    Bytes out(ZSTD_compressBound(raw.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
    return out;
}

// A single-segment frame: the whole content size is pledged and fits the window, so the header declares the
// content size as the window.
Bytes ZstdSingleSegment(const Bytes& raw) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // One step above the limit, so that content slightly larger than the permitted window still
    // fits into a single segment.
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, kZstdWindowLogMax + 1);
    Bytes out(ZSTD_compressBound(raw.size()));
    out.resize(ZSTD_compress2(context, out.data(), out.size(), raw.data(), raw.size()));
    ZSTD_freeCCtx(context);
    return out;
}

// Random bytes hardly compress, so the first 131 bytes of their zstd frame stand for almost none
// of the content. The fixed seed keeps each run alike.
Bytes Random(std::size_t size) {
    Bytes bytes(size);
    std::mt19937 random(7);
    std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<std::uint8_t>(random()); });
    return bytes;
}

std::vector<ReservationCase> ReservationCases() {
    constexpr std::uint32_t kClaimed = 16 * 1024 * 1024;
    constexpr std::size_t kLarge = 4 * 1024 * 1024;
    constexpr std::size_t kMixed = 200000;
    constexpr std::uint8_t kZstd = kFlagZstd | kFlagZstdReset;
    const auto small = [] { return Filled(100, 3); };
    const auto zeros = [] { return Bytes(kLarge, 0); };
    const auto mixed = [] { return Filled(kMixed, 9); };
    const auto lz4 = [](const Bytes& raw) { return test::Lz4Block(raw); };
    const auto undeclared = [](const Bytes& raw) { return ZstdFrame(raw, 20); };
    // A header declaring megabytes and the start of a block that produces almost nothing.
    const auto headerOnly = [](const Bytes& raw) {
        Bytes frame = ZstdWithSize(raw);
        // The minimum keeps a frame shorter than 131 bytes as it is; resize would otherwise append
        // zeros.
        frame.resize(std::min<std::size_t>(frame.size(), 131));
        return frame;
    };
    // The bounds tie memory to evidence. An LZ4 byte yields at most about 255 output bytes, so a
    // block made from 100 bytes cannot fill 16 MiB and nothing may be reserved. A zstd frame
    // declaring 200000 bytes against a claim of 199999 is refused before any reservation. Where
    // the size is undeclared or doubtful the start is held to 64 KiB, and growth may reach twice
    // the real size.
    return {
        {"Lz4ClaimingPastItsExpansion", small, lz4, 0, kClaimed, false, 0},
        {"Lz4AtItsLargestExpansion", zeros, lz4, 0, 0, true, kLarge},
        {"ZstdDeclaringLessThanClaimed", small, ZstdWithSize, kZstd, kClaimed, false, 101},
        {"ZstdDeclaringMoreThanClaimed", mixed, ZstdWithSize, kZstd, kMixed - 1, false, 0},
        {"ZstdDeclaringExactly", mixed, ZstdWithSize, kZstd, 0, true, 2 * kMixed},
        // A declared size is the peer's claim as well.
        {"ZstdDeclaringFarMoreThanItHolds", [] { return Random(kLarge); }, headerOnly, kZstd, kClaimed, false,
         64 * 1024},
        {"ZstdUndeclaredClaimingMore", small, undeclared, kZstd, kClaimed, false, 64 * 1024},
        // Output arrives in far more than the first buffer holds: the buffer grows to the end.
        {"ZstdUndeclaredGrowing", zeros, undeclared, kZstd, 0, true, 2 * kLarge},
    };
}

class PayloadReservationTest : public ::testing::TestWithParam<ReservationCase> {};

TEST_P(PayloadReservationTest, ReservesNoMoreThanThePayloadCanProduce) {
    const ReservationCase& c = GetParam();
    const Bytes raw = c.raw();
    const Bytes payload = c.pack(raw);
    FrameHeader header = BaseHeader();
    header.flags = c.flags;
    // A claim of 0 in the table stands for the honest size; any other value goes into the header
    // unchanged.
    header.rawSize = c.claimed != 0 ? c.claimed : static_cast<std::uint32_t>(raw.size());
    header.compressedSize = static_cast<std::uint32_t>(payload.size());
    // A new decoder for each case, so the reserved bytes belong to this payload alone.
    PayloadDecoder decoder;
    const auto decoded = decoder.Decode(header, payload);
    if (c.decodes) {
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(std::ranges::equal(*decoded, raw));
    } else {
        EXPECT_FALSE(decoded.has_value());
    }
    EXPECT_LE(decoder.ReservedBytes(), c.maxReserved);
}

// A single-segment frame declares its content size as its window. One 8 KiB past the limit is refused alone, and
// also behind a frame that leaves the output with room for all of it (the case zstd decodes in one pass).
TEST(PayloadDecoderTest, SingleSegmentFramePastTheWindowIsRefused) {
    const Bytes past((std::size_t{1} << kZstdWindowLogMax) + 8192, 0);
    const Bytes leading(std::size_t{16} << 20, 0);
    Bytes behind = ZstdFrame(leading, kZstdWindowLogMax);
    const Bytes single = ZstdSingleSegment(past);
    // Two complete zstd frames now sit back to back in one payload; the second has to be held to
    // the window limit just like the first.
    behind.insert(behind.end(), single.begin(), single.end());
    for (const auto& [payload, rawSize] : {std::pair{single, past.size()}, {behind, leading.size() + past.size()}}) {
        FrameHeader header = BaseHeader();
        header.flags = kFlagZstd | kFlagZstdReset;
        // The true size is claimed in both rounds, so a mismatch of sizes is not what refuses the
        // payload.
        header.rawSize = static_cast<std::uint32_t>(rawSize);
        header.compressedSize = static_cast<std::uint32_t>(payload.size());
        PayloadDecoder decoder;
        EXPECT_FALSE(decoder.Decode(header, payload).has_value()) << "raw size " << rawSize;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadReservationTest, ::testing::ValuesIn(ReservationCases()),
                         [](const auto& info) { return info.param.name; });

// One record and the mode it should be delivered with. That mode can differ from the one in its
// header, since some bodies fall back to Raw.
struct RecordCase {
    std::string name;
    RecordHeader header;
    Bytes body;
    std::optional<TileMode> delivered;  // nullopt: skipped but counted as applied
};

Bytes Palette256Body(std::uint8_t lastIndex, std::size_t pixels) {
    // One byte, then 4 bytes per colour, then one index per pixel: last index 0 with 4 pixels
    // gives 1 + 4 + 4 = 9. The index is widened before adding 1, so 255 gives 256 colours and does
    // not wrap. Zero bytes make each pixel point at entry 0, which exists in any palette.
    Bytes body(1 + 4 * (std::size_t{lastIndex} + 1) + pixels, 0);
    body[0] = lastIndex;
    return body;
}

std::vector<RecordCase> RecordCases() {
    const auto rec = [](TileRect rect, TileMode mode, Bytes body, std::optional<TileMode> delivered,
                        std::string name) {
        // The length is always the body's real size, so a skipped record is skipped for its
        // content. It has to be read here, before the body is moved away below.
        RecordHeader header{.rect = rect, .mode = static_cast<std::uint8_t>(mode), .aux = 0,
                            .length = static_cast<std::uint32_t>(body.size())};
        return RecordCase{std::move(name), header, std::move(body), delivered};
    };
    const TileRect tile{0, 0, 32, 32};
    // A body that does not suit its kind is tried as Raw, which needs w * h * 4 bytes. A 4 by 4
    // Bitmap2 with 64 bytes passes that way, while 136 bytes for 16 by 32 fall short of 2048 and
    // are skipped. Full-tile sizes are colours plus packed indices: 8 + 128 = 136 for Bitmap2, 64
    // + 512 = 576 for Palette16. HalfYuv needs 256 + 64 + 64 = 384.
    return {
        rec(tile, TileMode::Raw, Bytes(4096), TileMode::Raw, "RawWholeTile"),
        rec(tile, TileMode::Raw, Bytes(4095), std::nullopt, "RawShort"),
        rec({0, 0, 2, 2}, static_cast<TileMode>(13), Bytes(16), TileMode::Raw, "UndefinedKindReadsAsRaw"),
        rec({0, 0, 2, 2}, static_cast<TileMode>(255), Bytes(15), std::nullopt, "UndefinedKindShort"),
        rec(tile, TileMode::Solid, Bytes(3), std::nullopt, "SolidShortAndTooShortForRaw"),
        rec({0, 0, 1, 1}, TileMode::Solid, Bytes(4), TileMode::Solid, "SolidSinglePixel"),
        rec(tile, TileMode::Bitmap2, Bytes(136), TileMode::Bitmap2, "Bitmap2"),
        rec({0, 0, 16, 32}, TileMode::Bitmap2, Bytes(136), std::nullopt, "Bitmap2NotWholeTile"),
        rec({0, 0, 4, 4}, TileMode::Bitmap2, Bytes(64), TileMode::Raw, "Bitmap2ShortTriedAsRaw"),
        rec({0, 0, 32, 16}, TileMode::Palette4, Bytes(272), std::nullopt, "Palette4NotWholeTile"),
        rec(tile, TileMode::HalfYuv, Bytes(383), std::nullopt, "HalfYuvShort"),
        rec(tile, TileMode::HalfYuv, Bytes(384), TileMode::HalfYuv, "HalfYuv"),
        rec(tile, TileMode::Palette16, Bytes(576), TileMode::Palette16, "Palette16"),
        rec({0, 0, 2, 1}, TileMode::Palette16, Bytes(8), TileMode::Raw, "Palette16ShortTriedAsRaw"),
        rec({0, 0, 2, 2}, TileMode::Palette256, Palette256Body(0, 4), TileMode::Palette256, "Palette256OneColour"),
        rec({0, 0, 2, 2}, TileMode::Palette256, Bytes(Palette256Body(1, 4).size() - 1, 1), std::nullopt,
            "Palette256ShortOfIndices"),
        rec({0, 0, 1, 1}, TileMode::Palette256, Bytes(1), std::nullopt, "Palette256UnderTwoBytes"),
        rec(tile, TileMode::YuvDelta, Bytes(10), TileMode::YuvDelta, "YuvDeltaAtLimit"),
        rec({0, 0, 33, 32}, TileMode::YuvDelta, Bytes(10), std::nullopt, "YuvDeltaPastLimit"),
        rec({0, 0, 1, 1}, TileMode::YuvDelta, Bytes(0), std::nullopt, "YuvDeltaEmpty"),
        rec(tile, TileMode::Rgb565, Bytes(10), TileMode::Rgb565, "Rgb565"),
        rec({0, 0, 16, 16}, TileMode::Rgb565, Bytes(10), std::nullopt, "Rgb565NotWholeTile"),
        rec(tile, TileMode::CopyRect, Bytes(11), std::nullopt, "CopyRectShort"),
        rec(tile, TileMode::Dpcm, Bytes(3), std::nullopt, "DpcmShort"),
        rec({0, 0, 2, 2}, TileMode::VideoHandoff, Bytes(6), TileMode::VideoHandoff, "HandoffYuvBody"),
        rec({0, 0, 2, 2}, TileMode::VideoHandoff, Bytes(5), std::nullopt, "HandoffYuvShort"),
        rec({5, 5, 0, 0}, TileMode::Cursor, Bytes(6), std::nullopt, "CursorShort"),
    };
}

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordRuleTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRuleTest, BodyIsReadAsTheFormatSays) {
    const RecordCase& c = GetParam();
    RecordingVisitor visitor;
    FrameHeader header = BaseHeader();
    header.tileCount = 1;
    // Calls the walk directly, so no keyframe, compression or reader state is involved.
    const RecordCounts counts = WalkTileRecords(header, RecordBytes(c.header, c.body), visitor);
    // A skipped record counts as applied as well; skipped marks a subset of the applied ones and
    // does not add to the total.
    EXPECT_EQ(counts.applied, 1u);
    EXPECT_EQ(counts.Total(), 1u);
    if (c.delivered) {
        ASSERT_EQ(visitor.records.size(), 1u);
        EXPECT_EQ(visitor.records[0].mode, *c.delivered);
        EXPECT_EQ(visitor.records[0].body.size(), c.body.size());
        EXPECT_EQ(counts.skipped, 0u);
    } else {
        EXPECT_TRUE(visitor.records.empty());
        EXPECT_TRUE(visitor.cursors.empty());
        EXPECT_EQ(counts.skipped, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, RecordRuleTest, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return info.param.name; });

TEST(TileRecordWalk, RectanglesMustLieInsideTheCanvas) {
    // Zero width, zero height, a start just past the right edge, one column too many, and the
    // largest 16-bit values, where y + h reaches 131070.
    const std::array<TileRect, 5> outside = {
        TileRect{0, 0, 0, 32}, TileRect{0, 0, 32, 0}, TileRect{kCanvasW, 0, 1, 1}, TileRect{kCanvasW - 1, 0, 2, 1},
        TileRect{0, 0xFFFF, 1, 0xFFFF}};
    for (const TileRect& rect : outside) {
        RecordingVisitor visitor;
        FrameHeader header = BaseHeader();
        header.tileCount = 1;
        const Bytes record = RecordBytes({.rect = rect, .mode = 1, .aux = 0, .length = 0}, {});
        const RecordCounts counts = WalkTileRecords(header, record, visitor);
        // Such a record goes into a counter of its own and is left out of Total().
        EXPECT_EQ(counts.outOfBounds, 1u);
        EXPECT_EQ(counts.Total(), 0u);
        EXPECT_TRUE(visitor.handoffs.empty());
    }
}

TEST(TileRecordWalk, StaleCheckFollowsTheGenerationContext) {
    TileFrameWriter writer;
    const std::array<std::uint8_t, 4> colour = {1, 2, 3, 4};
    writer.AppendRecord({0, 0, 32, 32}, TileMode::Solid, colour);  // 5 < 10: stale
    writer.AppendVideoHandoff({0, 0, 32, 32}, 6);                  // never stale
    writer.AppendGenerationContext(12);
    writer.AppendRecord({0, 0, 32, 32}, TileMode::Solid, colour);  // applied at 12
    writer.AppendCursor({});                                       // never stale
    RecordingVisitor visitor;
    // Lies between the frame's generation 5 and the context's 12, so the same solid record is
    // stale the first time and applied the second.
    visitor.exactGeneration = 10;
    FrameHeader header = BaseHeader();
    header.tileCount = writer.RecordCount();
    const RecordCounts counts = WalkTileRecords(header, writer.Records(), visitor);
    EXPECT_EQ(counts.stale, 1u);
    EXPECT_EQ(counts.context, 1u);
    // The handoff, the second solid record and the cursor.
    EXPECT_EQ(counts.applied, 3u);
    ASSERT_EQ(visitor.records.size(), 1u);
    EXPECT_EQ(visitor.records[0].generation, 12u);
    EXPECT_EQ(visitor.handoffs.size(), 1u);
    EXPECT_EQ(visitor.cursors.size(), 1u);
}

TEST(TileRecordWalk, GenerationZeroCountsAsOne) {
    // Generation 0 is treated as 1: not older than an exact generation of 1, but older than 2.
    for (const std::uint64_t exact : {1u, 2u}) {
        RecordingVisitor visitor;
        visitor.exactGeneration = exact;
        FrameHeader header = BaseHeader();
        header.pictureGeneration = 0;
        header.tileCount = 1;
        const RecordCounts counts = WalkTileRecords(header, kSolidRecord, visitor);
        EXPECT_EQ(counts.stale, exact > 1 ? 1u : 0u) << exact;
    }
}

TEST(TileRecordWalk, HandoffAndContextBodies) {
    TileFrameWriter writer;
    writer.AppendRecord({0, 0, 32, 32}, TileMode::VideoHandoff, {});  // at the frame's pictureGeneration
    writer.AppendVideoHandoff({0, 0, 32, 32}, 0);                     // generation 0 is ignored
    // One byte short of a 64-bit value.
    const Bytes seven(7, 1);
    writer.AppendRecord({}, TileMode::GenerationContext, seven);   // wrong length: no effect
    writer.AppendRecord({}, TileMode::OwnershipWatermark, seven);  // wrong length: no effect
    writer.AppendRecord({}, TileMode::BarrierContext, seven);
    writer.AppendRecord({0, 0, 32, 32}, TileMode::Solid, Bytes(4));
    RecordingVisitor visitor;
    FrameHeader header = BaseHeader();
    header.tileCount = writer.RecordCount();
    const RecordCounts counts = WalkTileRecords(header, writer.Records(), visitor);
    EXPECT_EQ(counts.context, 3u);
    // Both handoffs and the solid record. The handoff with generation 0 is counted here although
    // the visitor never hears of it.
    EXPECT_EQ(counts.applied, 3u);
    ASSERT_EQ(visitor.handoffs.size(), 1u);
    EXPECT_EQ(visitor.handoffs[0].second, header.pictureGeneration);
    EXPECT_TRUE(visitor.watermarks.empty());
    ASSERT_EQ(visitor.records.size(), 1u);
    // Still the frame's own generation, which shows that the malformed context record changed
    // nothing.
    EXPECT_EQ(visitor.records[0].generation, header.pictureGeneration);
}

// Every span handed out must be readable in full and every pixel record must lie inside the canvas.
class CheckingVisitor : public TileFrameVisitor {
public:
    void OnNewPicture(std::uint32_t width, std::uint32_t height) override {
        // Remembered because later pictures and rectangles are checked against the size announced
        // last.
        width_ = width;
        height_ = height;
    }
    void OnKeyframePicture(const FrameHeader&, KeyframeMode mode, std::span<const std::uint8_t> picture) override {
        EXPECT_GE(picture.size(), KeyframePictureBytes(mode, width_, height_));
        Touch(picture);
    }
    void OnRecord(const TileRecord& record) override {
        const TileRect& rect = record.header.rect;
        EXPECT_TRUE(rect.w > 0 && rect.h > 0 && rect.x + rect.w <= width_ && rect.y + rect.h <= height_);
        // Guards the promise that a delivered body is exactly as long as its header says.
        EXPECT_EQ(record.body.size(), record.header.length);
        Touch(record.body);
    }
    std::uint64_t checksum = 0;

private:
    // Reads every byte, so a span that reaches outside its buffer is caught under
    // AddressSanitizer. The sum gives the reads a visible result, which keeps them from being
    // optimised away.
    void Touch(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) checksum += byte;
    }
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// Damages valid frames at random and feeds them to one reader. The fixed seed makes a failing
// iteration repeatable, and the checks inside the visitor run on whatever still gets through.
TEST(TileFrameFuzz, MutatedFramesNeverCrash) {
    TileFrameWriter writer;
    writer.AppendRecord({0, 0, 32, 32}, TileMode::Raw, Filled(4096, 1));
    writer.AppendRecord({32, 0, 32, 32}, TileMode::Palette4, Filled(272, 2));
    writer.AppendRecord({0, 32, 32, 32}, TileMode::Palette256, Palette256Body(3, 1024));
    writer.AppendCopyRect({0, 0, 10, 10, 20, 20});
    writer.AppendGenerationContext(9);
    writer.AppendCursor({});
    writer.AppendVideoHandoff({64, 0, 32, 64}, 4);
    // Copied, together with the count, before Finish empties the writer; the stored and zstd seeds
    // need the same records.
    const Bytes records(writer.Records().begin(), writer.Records().end());
    const std::uint32_t count = writer.RecordCount();
    TileFrame lz4;
    writer.Finish(BaseHeader(), lz4);

    // One seed for each way a payload travels: a keyframe picture, LZ4 records, stored records and
    // zstd records.
    std::vector<TileFrame> seeds = {KeyframePicture(), lz4, StoredDelta(records, count),
                                    ZstdDelta(records, count, 20, kFlagZstd | kFlagZstdReset)};
    std::mt19937 random(1234);
    // Shared by all iterations, so frames also meet a reader left waiting or with a broken stream
    // by an earlier one. An intact keyframe seed can open it again.
    TileFrameReader reader;
    CheckingVisitor visitor;
    std::map<FrameOutcome, int> outcomes;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        const TileFrame& seed = seeds[random() % seeds.size()];
        const FrameHeaderBytes head = SerializeFrameHeader(seed.header);
        // Header and payload form one buffer, so a mutation can hit either of them.
        Bytes wire(head.begin(), head.end());
        wire.insert(wire.end(), seed.payload.begin(), seed.payload.end());
        const int mutations = 1 + static_cast<int>(random() % 6);
        for (int m = 0; m < mutations; ++m) {
            // Half the mutations hit the frame header and the first record headers, where lengths live.
            const std::size_t at = random() % (random() % 2 ? std::min<std::size_t>(wire.size(), 128) : wire.size());
            switch (random() % 4) {
                case 0: wire[at] = static_cast<std::uint8_t>(random()); break;
                case 1: wire[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: wire[at] = random() % 2 ? 0xFF : 0x00; break;
                default:
                    // Cuts the payload but keeps the whole header, which the fixed-size parse
                    // below needs. With 10 payload bytes present, 0 to 9 remain. The condition
                    // leaves payloads of one byte or none alone.
                    if (wire.size() > kFrameHeaderBytes + 1) {
                        wire.resize(kFrameHeaderBytes + random() % (wire.size() - kFrameHeaderBytes));
                    }
            }
        }
        const FrameHeader header =
            ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes>(wire.data(), kFrameHeaderBytes));
        // A viewer reads compressedSize bytes off the wire; hand over whatever arrived, up to that many.
        const std::size_t present = wire.size() - kFrameHeaderBytes;
        const std::span<const std::uint8_t> payload(wire.data() + kFrameHeaderBytes,
                                                    std::min<std::size_t>(present, header.compressedSize));
        ++outcomes[reader.Read(header, payload, visitor).outcome];
    }
    // The loop must reach the record walk and the failure paths, not only the header check.
    for (const FrameOutcome outcome : {FrameOutcome::Rejected, FrameOutcome::DecodeFailed, FrameOutcome::Truncated,
                                       FrameOutcome::RecordsApplied, FrameOutcome::PictureApplied}) {
        // Indexing the map adds a missing outcome with count 0, so an outcome that was not reached
        // fails the check and does not slip by.
        EXPECT_GT(outcomes[outcome], 0) << static_cast<int>(outcome);
    }
    // Printing the sum uses the result of all the reads made by the visitor.
    SUCCEED() << visitor.checksum;
}

}  // namespace
