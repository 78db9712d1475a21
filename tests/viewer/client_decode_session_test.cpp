/*
 * Drives a ClientDecodeSession with hand-built tile frames and checks what it leaves in its
 * canvas, in its per-tile states and in the renderer. Helpers build a frame's header and records,
 * the fixture feeds it to the decoder, and a FakeSession owns the renderer and records the
 * callbacks. The expected picture is painted separately in a plain pixel vector and compared with
 * both the decoder's canvas and the renderer's exact plane. Most tests open the stream with a
 * keyframe first, because deltas are held back until one has been decoded. Pictures are random but
 * seeded, so runs repeat.
 */
#include "viewer/client_decode_session.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/capture/codec/tile_pixels.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;

// Tile states are indexed row by row, row * 3 + column, so tile (1,1) is state 4 in the tests
// below.
constexpr std::uint32_t kWidth = 96;
constexpr std::uint32_t kHeight = 64;  // 3 x 2 tiles

// Records what the decoder asks of its session, so that a test can assert on counts and last
// values afterwards. Requests are only counted: no keyframe arrives unless the test feeds one.
class FakeSession : public DecodeSessionLink {
public:
    ClientD3D11Renderer* Renderer() override { return &renderer; }
    bool HasCanvasView() override { return true; }
    bool PostKeyframeRequest() override {
        ++keyframeRequests;
        return true;
    }
    void SetRemoteSize(std::uint32_t width, std::uint32_t height) override { remoteSize = {width, height}; }
    void SetFirstPicture(bool value) override { firstPicture = value; }
    bool FirstPicture() override { return firstPicture; }
    void NotifyPictureReset() override { ++pictureResets; }
    void MarkPictureReady() override { ++pictureReady; }
    std::uint32_t HostBuild() override { return hostBuild; }
    // The rows arrive as a span, so they are copied into an owning vector that can still be read
    // after the call has returned.
    void PostPlaneDigest(const PlaneDigestWatermarkedHeader& header, std::span<const std::uint8_t> rows) override {
        digests.emplace_back(header, Bytes(rows.begin(), rows.end()));
    }

    ClientD3D11Renderer renderer;
    // Tests change this between frames to move the host across the build that takes plane digests.
    std::uint32_t hostBuild = 0;
    std::vector<std::pair<PlaneDigestWatermarkedHeader, Bytes>> digests;
    int keyframeRequests = 0;
    int pictureResets = 0;
    int pictureReady = 0;
    bool firstPicture = false;
    std::pair<std::uint32_t, std::uint32_t> remoteSize{};
};

// The same count and seed give the same pixels, which lets a test rebuild a picture instead of
// keeping it.
Pixels RandomPixels(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels pixels(count);
    for (auto& pixel : pixels) pixel = static_cast<std::uint32_t>(rng());
    return pixels;
}

Bytes AsBytes(const Pixels& pixels) {
    Bytes bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    return bytes;
}

// Frame number and picture generation get the same value, so one argument orders the whole stream.
// Sizes and record count are left for the frame builders to fill in, or for the test when it
// builds a payload by hand.
FrameHeader Header(std::uint64_t generation, bool keyframe = false, std::uint8_t flags = 0,
                   std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
    FrameHeader header;
    header.width = width;
    header.height = height;
    header.keyframe = keyframe ? 1 : 0;
    header.flags = flags;
    header.pictureGeneration = generation;
    header.frameNumber = generation;
    return header;
}

// The picture may disagree with the header: the header always says 96 x 64, and the short-keyframe
// tests pass one pixel fewer on purpose. Building must still succeed then, so that the decoder is
// what refuses the frame.
TileFrame Keyframe(const Pixels& picture, std::uint64_t generation, std::uint8_t flags = 0) {
    TileFrame frame;
    EXPECT_TRUE(BuildTileFrame(Header(generation, true, flags), AsBytes(picture), 0, frame));
    return frame;
}

// Takes grid coordinates and returns pixels: Tile(2, 1) starts at x = 64, y = 32 and ends at the
// picture's right and bottom edges.
TileRect Tile(std::uint16_t column, std::uint16_t row) {
    return {.x = static_cast<std::uint16_t>(column * 32), .y = static_cast<std::uint16_t>(row * 32), .w = 32, .h = 32};
}

// A solid record's body is just one 32-bit pixel, copied in the machine's own byte order like the
// pixels in AsBytes.
Bytes SolidBody(std::uint32_t colour) {
    Bytes body(4);
    std::memcpy(body.data(), &colour, 4);
    return body;
}

// Paints `colour` over `rect` of a kWidth-wide picture.
void Fill(Pixels& picture, const TileRect& rect, std::uint32_t colour) {
    // The end is computed in 32 bits and is exclusive: Tile(2, 1) paints columns 64 to 95 and rows
    // 32 to 63.
    for (std::uint32_t y = rect.y; y < std::uint32_t{rect.y} + rect.h; ++y) {
        for (std::uint32_t x = rect.x; x < std::uint32_t{rect.x} + rect.w; ++x) picture[y * kWidth + x] = colour;
    }
}

// A delta frame painting each rectangle solid.
TileFrame SolidDelta(std::uint64_t generation, const std::vector<std::pair<TileRect, std::uint32_t>>& fills) {
    // Records are written in the order of the list, which matters when rectangles overlap because
    // the later one is painted last.
    TileFrameWriter writer;
    for (const auto& [rect, colour] : fills) EXPECT_TRUE(writer.AppendRecord(rect, TileMode::Solid, SolidBody(colour)));
    TileFrame frame;
    writer.Finish(Header(generation), frame);
    return frame;
}

class DecodeTest : public testing::Test {
protected:
    void Feed(const TileFrame& frame) {
        // An empty vector's data() may or may not be null, so a frame without payload is passed as
        // an explicit null pointer.
        decoder.DecodeAndRenderFrame(frame.header, frame.payload.empty() ? nullptr : frame.payload.data(), true);
    }

    // Starts the stream with a random picture and returns it.
    Pixels StartWithKeyframe(std::uint64_t generation = 5) {
        // The seed is fixed, so each call yields the same picture whatever the generation. The
        // gate check makes a test fail here, at its start, if the stream never opened.
        Pixels picture = RandomPixels(std::size_t{kWidth} * kHeight, 11);
        Feed(Keyframe(picture, generation));
        EXPECT_FALSE(decoder.KeyframeGateSet());
        return picture;
    }

    testing::AssertionResult Shows(const Pixels& expected) {
        const auto canvas = decoder.Canvas();
        // The four-iterator form of equal also compares lengths, so a canvas that is empty or of
        // another size counts as different and is never read past its end.
        if (!std::equal(canvas.begin(), canvas.end(), expected.begin(), expected.end())) {
            return testing::AssertionFailure() << "decoder canvas differs";
        }
        // The canvas and the renderer's copy are checked separately, since a frame could be
        // decoded correctly and still not be handed on.
        if (session.renderer.ExactPixels() != expected) return testing::AssertionFailure() << "exact plane differs";
        return testing::AssertionSuccess();
    }

    // Must stay declared before the decoder, which is constructed from it: members are destroyed
    // in reverse order, so the session outlives the decoder.
    FakeSession session;
    ClientDecodeSession decoder{session};
};

// Follows one stream through a keyframe, a delta of solid tiles and a delta of overlapping
// records. Each step is applied to the expected picture as well, so an error in any step shows up
// at the next comparison.
TEST_F(DecodeTest, KeyframeThenDeltasBuildTheExpectedPicture) {
    Pixels expected = StartWithKeyframe();
    EXPECT_TRUE(Shows(expected));
    EXPECT_TRUE(session.firstPicture);
    EXPECT_EQ(session.pictureReady, 1);
    EXPECT_EQ(session.renderer.Picture().state, PictureState::TilesComplete);
    EXPECT_EQ(session.remoteSize, std::pair(kWidth, kHeight));

    Feed(SolidDelta(6, {{Tile(1, 0), 0xFF112233}, {Tile(2, 1), 0xFF445566}}));
    Fill(expected, Tile(1, 0), 0xFF112233);
    Fill(expected, Tile(2, 1), 0xFF445566);
    EXPECT_TRUE(Shows(expected));

    // A raw record spanning two tiles, then a later record over part of it: the later one wins.
    TileFrameWriter writer;
    // Covers columns 20 to 59, so it crosses the boundary at x = 32 between tiles 0 and 1 and is
    // aligned to neither.
    const TileRect wide{.x = 20, .y = 10, .w = 40, .h = 3};
    const Pixels raw = RandomPixels(40 * 3, 3);
    ASSERT_TRUE(writer.AppendRecord(wide, TileMode::Raw, AsBytes(raw)));
    ASSERT_TRUE(writer.AppendRecord({.x = 20, .y = 10, .w = 2, .h = 1}, TileMode::Solid, SolidBody(0xFF000001)));
    TileFrame frame;
    writer.Finish(Header(7), frame);
    Feed(frame);
    // Source rows are 40 pixels apart and canvas rows 96. Row 0 lands at index 10 * 96 + 20 = 980,
    // row 1 at 1076.
    for (std::uint32_t row = 0; row < 3; ++row) {
        std::copy_n(raw.begin() + row * 40, 40, expected.begin() + (10 + row) * kWidth + 20);
    }
    // Applied after the raw rows, in record order. Swapping the two steps would expect the random
    // pixels at 980 and 981 instead.
    expected[10 * kWidth + 20] = expected[10 * kWidth + 21] = 0xFF000001;
    EXPECT_TRUE(Shows(expected));
    EXPECT_EQ(session.keyframeRequests, 0);
}

// Ways a viewer can lose its reference; in each, deltas must draw nothing until the next keyframe.
struct LostReference {
    std::string name;
    // Gets the decoder as its own argument because the fixture's members are protected and out of
    // reach for the lambdas below. For the same reason they call the decoder directly instead of
    // Feed.
    std::function<void(DecodeTest&, ClientDecodeSession&)> lose;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const LostReference& value, std::ostream* out) { *out << value.name; }

class KeyframeGateTest : public DecodeTest, public testing::WithParamInterface<LostReference> {};

// Runs the same sequence for each way of losing the reference: the gate closes, a delta draws
// nothing, a keyframe reopens the gate, and the same tile is then painted by a newer delta.
TEST_P(KeyframeGateTest, DeltasAreHeldUntilTheNextKeyframe) {
    // The case is recognised by its name. Its own step does nothing, so it relies on no keyframe
    // having been fed; if the name changed on one side only, the gate would be open at the check
    // below.
    if (GetParam().name != "JoinsMidStream") StartWithKeyframe();
    GetParam().lose(*this, decoder);
    EXPECT_TRUE(decoder.KeyframeGateSet());

    // What the canvas holds now (all zero for a viewer that never had a frame) must survive the delta.
    Pixels held(decoder.Canvas().begin(), decoder.Canvas().end());
    // A viewer that never had a frame starts with an empty canvas, yet the held delta still gives
    // it one of 96 x 64 zero pixels. The expectation is widened to match that.
    if (held.empty()) held.assign(std::size_t{kWidth} * kHeight, 0);
    Feed(SolidDelta(20, {{Tile(0, 0), 0xFFABCDEF}}));
    EXPECT_EQ(Pixels(decoder.Canvas().begin(), decoder.Canvas().end()), held);
    // Lower bounds, because the cases reach this point by different routes. What matters is that
    // at least one delta was held and at least one keyframe was requested.
    EXPECT_GE(decoder.HeldDeltas(), 1u);
    EXPECT_GE(session.keyframeRequests, 1);
    EXPECT_TRUE(decoder.KeyframeGateSet());

    // Another seed than the opening picture's, so a canvas that kept its old pixels could not pass
    // for the new keyframe.
    Pixels picture = RandomPixels(std::size_t{kWidth} * kHeight, 99);
    Feed(Keyframe(picture, 30));
    EXPECT_FALSE(decoder.KeyframeGateSet());
    EXPECT_EQ(decoder.HeldDeltas(), 0u);
    Feed(SolidDelta(31, {{Tile(0, 0), 0xFFABCDEF}}));
    Fill(picture, Tile(0, 0), 0xFFABCDEF);
    EXPECT_TRUE(Shows(picture));
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    LostReferences, KeyframeGateTest,
    testing::Values(
        LostReference{"JoinsMidStream", [](DecodeTest&, ClientDecodeSession&) {}},
        LostReference{"ResyncRequested",
                      [](DecodeTest&, ClientDecodeSession& decoder) { decoder.RequestKeyframeResync("test"); }},
        LostReference{"TruncatedRecordList",
                      [](DecodeTest&, ClientDecodeSession& decoder) {
                          // The payload carries a single record while the header is changed to
                          // announce two, so the record walk comes up one short.
                          TileFrame frame = SolidDelta(9, {{Tile(0, 1), 0xFF010203}});
                          frame.header.tileCount = 2;
                          decoder.DecodeAndRenderFrame(frame.header, frame.payload.data(), true);
                      }},
        LostReference{"DamagedPayload",
                      [](DecodeTest&, ClientDecodeSession& decoder) {
                          // A payload counts as stored while compressedSize is not below rawSize.
                          // One extra byte of rawSize tips that comparison, although the payload
                          // itself is unchanged.
                          TileFrame frame = SolidDelta(9, {{Tile(0, 1), 0xFF010203}});
                          frame.header.rawSize += 1;  // stored payload now reads as a short LZ4 block
                          decoder.DecodeAndRenderFrame(frame.header, frame.payload.data(), true);
                      }},
        LostReference{"MissedZstdFrame",
                      [](DecodeTest&, ClientDecodeSession& decoder) {
                          // A stream continuation whose opening frame never arrived.
                          const Bytes raw(64, 0);
                          // The bound is the worst-case size for this input, so the compression
                          // cannot run out of room; the buffer is then cut to the size actually
                          // written.
                          Bytes packed(ZSTD_compressBound(raw.size()));
                          packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
                          // Carries kFlagZstd without kFlagZstdReset, as ToZstdStream marks the
                          // frames after the first. The decoder has seen no reset yet, so there is
                          // no stream to continue.
                          FrameHeader header = Header(9, false, kFlagZstd);
                          header.tileCount = 1;
                          header.rawSize = static_cast<std::uint32_t>(raw.size());
                          header.compressedSize = static_cast<std::uint32_t>(packed.size());
                          decoder.DecodeAndRenderFrame(header, packed.data(), true);
                      }},
        LostReference{"ShortKeyframePicture",
                      [](DecodeTest&, ClientDecodeSession& decoder) {
                          // 6143 pixels against the 6144 the header promises: four bytes short.
                          TileFrame frame = Keyframe(Pixels(std::size_t{kWidth} * kHeight - 1, 7), 8);
                          decoder.DecodeAndRenderFrame(frame.header, frame.payload.data(), true);
                      }}),
    [](const testing::TestParamInfo<LostReference>& info) { return info.param.name; });

// A keyframe need not carry a picture: one whose records cover every tile serves equally well as a
// reference and clears the count of held deltas.
TEST_F(DecodeTest, KeyframeOfRecordsOpensTheGate) {
    decoder.RequestKeyframeResync("test");
    Feed(SolidDelta(4, {{Tile(0, 0), 0xFF000001}}));
    ASSERT_EQ(decoder.HeldDeltas(), 1u);

    // Every tile as a record, no picture.
    TileFrameWriter writer;
    Pixels expected(std::size_t{kWidth} * kHeight);
    for (std::uint16_t row = 0; row < kHeight / 32; ++row) {
        for (std::uint16_t column = 0; column < kWidth / 32; ++column) {
            // Gives every tile its own colour. The multiplication is unsigned and wraps, so the
            // top byte changes too: tile (0,0) gets 0xFF000100 and tile (2,1) gets 0xFF000100 * 6
            // = 0xFA000600.
            const std::uint32_t colour = 0xFF000100u * (row * 3 + column + 1);
            ASSERT_TRUE(writer.AppendRecord(Tile(column, row), TileMode::Solid, SolidBody(colour)));
            Fill(expected, Tile(column, row), colour);
        }
    }
    TileFrame keyframe;
    writer.Finish(Header(5, true), keyframe);
    Feed(keyframe);
    EXPECT_FALSE(decoder.KeyframeGateSet());
    EXPECT_EQ(decoder.HeldDeltas(), 0u);

    // A delta on top proves that the gate is really open, and the comparison covers the tiles
    // painted by the keyframe's records as well.
    Feed(SolidDelta(6, {{Tile(2, 1), 0xFFABCDEF}}));
    Fill(expected, Tile(2, 1), 0xFFABCDEF);
    EXPECT_TRUE(Shows(expected));
    EXPECT_EQ(decoder.HeldDeltas(), 0u);
}

// Checks both sides of the build threshold on one stream, then the limit on how often digests go
// out.
TEST_F(DecodeTest, PlaneDigestGoesToHostsThatTakeIt) {
    session.hostBuild = kPlaneDigestHostBuild - 1;
    StartWithKeyframe();
    EXPECT_TRUE(session.digests.empty());

    // Raised in mid-stream, so the decoder has to ask the session for the build again and not keep
    // the value it saw at the keyframe.
    session.hostBuild = kPlaneDigestHostBuild;
    Feed(SolidDelta(6, {{Tile(1, 0), 0xFF112233}}));
    ASSERT_EQ(session.digests.size(), 1u);
    // These names refer into the vector's first element. They must not be used after the next
    // Feed, since another digest could make the vector reallocate.
    const auto& [header, rows] = session.digests[0];
    EXPECT_EQ(header.cols, 3u);
    EXPECT_EQ(header.rows, 2u);
    EXPECT_EQ(header.rowCount, 2u);
    EXPECT_EQ(header.traceMarker, 0u);
    EXPECT_EQ(rows, (Bytes{3, 3}));  // every tile exact after the keyframe

    // Within 500 ms nothing more goes out, whatever changes.
    Feed(SolidDelta(7, {{Tile(2, 1), 0xFF445566}}));
    // The two deltas are fed back to back, so the second falls inside the interval opened by the
    // first digest.
    EXPECT_EQ(session.digests.size(), 1u);
}

// A short picture has to be refused as a whole: painting the part that is there would leave a mix
// of two pictures. Exactly one new keyframe is requested for it.
TEST_F(DecodeTest, ShortKeyframeKeepsThePreviousPicture) {
    const Pixels picture = StartWithKeyframe();
    Feed(Keyframe(Pixels(std::size_t{kWidth} * kHeight - 1, 7), 8));
    EXPECT_TRUE(Shows(picture));
    EXPECT_EQ(session.keyframeRequests, 1);
}

// No keyframe has been fed, so the gate is closed from the start. Both deltas are counted, but
// they arrive within the same second and share one request; the later keyframe then logs the total
// of two.
TEST_F(DecodeTest, HeldDeltasAskOnceASecondAndAreReportedOnResync) {
    test::LogCapture log;
    Feed(SolidDelta(1, {{Tile(0, 0), 0xFF000000}}));
    Feed(SolidDelta(2, {{Tile(0, 0), 0xFF000000}}));
    EXPECT_EQ(session.keyframeRequests, 1);
    EXPECT_EQ(decoder.HeldDeltas(), 2u);
    StartWithKeyframe();
    EXPECT_TRUE(log.Contains("ClientDecodeSession: resynced - 2 delta(s) held while diverged."));
}

// The flag alone must discard the canvas, since the size stays at 96 x 64 and would not trigger a
// reset by itself.
TEST_F(DecodeTest, NewPictureFlagAtTheSameSizeStartsFromZero) {
    StartWithKeyframe();
    const std::uint64_t pictureId = session.renderer.Picture().id;

    // An empty keyframe that only begins the new picture.
    TileFrame reset;
    reset.header = Header(40, true, kFlagNewPicture);
    Feed(reset);
    EXPECT_TRUE(Shows(Pixels(std::size_t{kWidth} * kHeight, 0)));
    // Although this frame is a keyframe it brought no pixels, so the zeroed canvas is no reference
    // and deltas remain held.
    EXPECT_TRUE(decoder.KeyframeGateSet());
    EXPECT_FALSE(session.firstPicture);
    // One reset comes from the opening keyframe, which created the first canvas, and one from the
    // flag.
    EXPECT_EQ(session.pictureResets, 2);
    EXPECT_EQ(session.renderer.Picture().id, pictureId + 1);
    EXPECT_EQ(session.renderer.Picture().generation, 40u);
    for (const TilePlaneState& state : decoder.PlaneStates()) EXPECT_EQ(state.exactGeneration, 0u);
}

// The frame carries no new-picture flag, so the changed size by itself has to replace the canvas,
// the remote size and the tile states.
TEST_F(DecodeTest, SizeChangeStartsANewCanvas) {
    StartWithKeyframe();
    const Pixels picture = RandomPixels(40 * 40, 5);
    TileFrame frame;
    ASSERT_TRUE(BuildTileFrame(Header(50, true, 0, 40, 40), AsBytes(picture), 0, frame));
    Feed(frame);
    EXPECT_EQ(decoder.Width(), 40u);
    EXPECT_EQ(session.remoteSize, std::pair(40u, 40u));
    EXPECT_TRUE(Shows(picture));
    // Partial tiles count as whole ones: 40 pixels need two 32-pixel tiles each way, giving 2 x 2
    // states.
    EXPECT_EQ(decoder.PlaneStates().size(), 4u);
}

// The same keyframe picture and delta reach the canvas whatever the payload encoding.
struct Encoding {
    std::string name;
    std::function<void(TileFrame&, ZSTD_CCtx*)> encode;  // rewrites a stored or LZ4 frame's payload
};

// Returns a frame's uncompressed payload. It expects a frame that decodes, and copies the result
// into its own vector before the local decoder goes out of scope.
Bytes Raw(const TileFrame& frame) {
    if (frame.header.compressedSize >= frame.header.rawSize) return frame.payload;
    PayloadDecoder decoder;
    const auto raw = decoder.Decode(frame.header, frame.payload);
    return Bytes(raw->begin(), raw->end());
}

void ToStored(TileFrame& frame, ZSTD_CCtx*) {
    frame.payload = Raw(frame);
    // Payload size now equals rawSize, which is what marks the payload as stored.
    frame.header.compressedSize = static_cast<std::uint32_t>(frame.payload.size());
}

// Each frame continues one zstd stream; the first one opens it.
void ToZstdStream(TileFrame& frame, ZSTD_CCtx* context) {
    // Has to come before the header changes below, because Raw reads the sizes and flags to tell
    // how the payload is encoded now.
    const Bytes raw = Raw(frame);
    // The loop below ends only when all output has been written, so the buffer must hold
    // everything; the extra bytes leave room for what flushing adds.
    Bytes out(ZSTD_compressBound(raw.size()) + 64);
    ZSTD_inBuffer input{raw.data(), raw.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    // The call returns how much is still to be flushed, zero when done. Flushing instead of ending
    // keeps the zstd frame open, so the next payload can refer back to this one.
    while (ZSTD_compressStream2(context, &output, &input, ZSTD_e_flush) != 0) {
    }
    out.resize(output.pos);
    const bool first = frame.header.IsKeyframe();
    // The keyframe stands for the first frame of the stream and also gets the reset flag. The
    // caller must therefore encode the keyframe before the deltas.
    frame.header.flags |= first ? kFlagZstd | kFlagZstdReset : kFlagZstd;
    frame.payload = out;
    frame.header.compressedSize = static_cast<std::uint32_t>(out.size());
}

void PrintTo(const Encoding& value, std::ostream* out) { *out << value.name; }

class PayloadEncodingTest : public DecodeTest, public testing::WithParamInterface<Encoding> {};

// Builds a keyframe and a delta once, re-encodes their payloads as the case demands and expects
// the same picture each time, without a keyframe request.
TEST_P(PayloadEncodingTest, DecodesToTheSamePicture) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    Pixels picture(std::size_t{kWidth} * kHeight, 0xFF202020);  // compressible, so LZ4 is really used
    Fill(picture, Tile(1, 1), 0xFF909090);
    TileFrame key = Keyframe(picture, 5);
    TileFrame delta = SolidDelta(6, {{Tile(2, 0), 0xFF00FF00}, {Tile(0, 1), 0xFF0000FF}});
    // Confirms that the keyframe really came out compressed; otherwise the Lz4 case, which leaves
    // the frames as built, would only repeat the stored one.
    ASSERT_LT(key.header.compressedSize, key.header.rawSize);
    // Keyframe first: both calls share one compression context, and the second output is readable
    // only after the first.
    GetParam().encode(key, context);
    GetParam().encode(delta, context);
    ZSTD_freeCCtx(context);

    Feed(key);
    Feed(delta);
    Fill(picture, Tile(2, 0), 0xFF00FF00);
    Fill(picture, Tile(0, 1), 0xFF0000FF);
    EXPECT_TRUE(Shows(picture));
    EXPECT_EQ(session.keyframeRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, PayloadEncodingTest,
                         testing::Values(Encoding{"Lz4", [](TileFrame&, ZSTD_CCtx*) {}}, Encoding{"Stored", ToStored},
                                         Encoding{"ZstdStream", ToZstdStream}),
                         [](const testing::TestParamInfo<Encoding>& info) { return info.param.name; });

// Frames that must be refused without a pixel changing.
struct Malformed {
    std::string name;
    // Gets a valid delta and spoils it in one respect, so the refusal can be traced to that
    // change.
    std::function<void(TileFrame&)> damage;
    // Has to appear in the log, which ties the refusal to the intended check and not to some other
    // failure.
    std::string logged;
};

void PrintTo(const Malformed& value, std::ostream* out) { *out << value.name; }

class MalformedFrameTest : public DecodeTest, public testing::WithParamInterface<Malformed> {};

// The damaged delta would paint tile (0,0), so a frame that slipped through would show in the
// canvas comparison.
TEST_P(MalformedFrameTest, LeavesTheCanvasUntouched) {
    test::LogCapture log;
    const Pixels picture = StartWithKeyframe();
    TileFrame frame = SolidDelta(6, {{Tile(0, 0), 0xFF123456}});
    GetParam().damage(frame);
    Feed(frame);
    EXPECT_TRUE(Shows(picture));
    EXPECT_TRUE(log.Contains(GetParam().logged)) << log.Text();
}

// The size cases sit just past round limits: 16385 is one above 16384, and 67108865 is one byte
// above 64 MiB.
INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedFrameTest,
    testing::Values(
        Malformed{"TooWide", [](TileFrame& f) { f.header.width = 16385; }, "insane dimensions 16385x64"},
        Malformed{"ZeroWidth", [](TileFrame& f) { f.header.width = 0; }, "insane dimensions 0x64"},
        Malformed{"TooManyPixels",
                  [](TileFrame& f) {
                      // Both sides are well below the width refused in TooWide, so it is their
                      // product, 33554432 pixels, that has to be rejected.
                      f.header.width = 8192;
                      f.header.height = 4096;
                  },
                  "insane dimensions 8192x4096"},
        Malformed{"RawSizeTooLarge", [](TileFrame& f) { f.header.rawSize = 67108865; }, "insane sizes"},
        Malformed{"BadMagic", [](TileFrame& f) { f.header.magic = 0x11223344; }, "bad magic"},
        Malformed{"DamagedLz4",
                  [](TileFrame& f) {
                      f.header.rawSize += 100;  // stored bytes read as an LZ4 block
                  },
                  "payload did not decode"},
        Malformed{"RecordPastThePayload",
                  [](TileFrame& f) {
                      // Claims a body longer than the payload holds: the walk ends, the counts miss a record.
                      f.payload[10] = 0xFF;
                  },
                  "UNACCOUNTED=1"}),
    [](const testing::TestParamInfo<Malformed>& info) { return info.param.name; });

// A generation context sets the generation of the records after it, overriding the header's: tile
// 1 ends at 9 although the frame itself is generation 6.
TEST_F(DecodeTest, ExactRecordsUpdateTheTileStates) {
    StartWithKeyframe(5);
    TileFrameWriter writer;
    ASSERT_TRUE(writer.AppendGenerationContext(9));
    ASSERT_TRUE(writer.AppendRecord(Tile(1, 0), TileMode::Solid, SolidBody(0xFF010101)));
    ASSERT_TRUE(writer.AppendOwnershipWatermark(77));
    TileFrame frame;
    writer.Finish(Header(6), frame);
    Feed(frame);

    const auto states = decoder.PlaneStates();
    ASSERT_EQ(states.size(), 6u);
    EXPECT_EQ(states[1].exactGeneration, 9u);
    EXPECT_TRUE(states[1].exactOwns);
    EXPECT_EQ(states[1].ownerGeneration, 9u);
    EXPECT_EQ(states[1].heldExactGeneration, 9u);
    EXPECT_GT(states[1].exactSequence, states[0].exactSequence);
    // Tiles without a record keep the keyframe's generation, so neither the frame's 6 nor the
    // context's 9 may leak into them.
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u}) EXPECT_EQ(states[i].exactGeneration, 5u) << "tile " << i;
    EXPECT_EQ(decoder.OwnershipWatermark(), 77u);

    // What the renderer was given is what the decoder holds.
    const auto published = session.renderer.PlaneStates();
    ASSERT_EQ(published.size(), states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(published[i].exactGeneration, states[i].exactGeneration);
        EXPECT_EQ(published[i].ownerGeneration, states[i].ownerGeneration);
    }
    EXPECT_EQ(session.renderer.GridColumns(), 3u);
    EXPECT_EQ(session.renderer.Diagnostics().ownershipWatermark, 77u);
}

// Staleness is judged per tile, not per frame. Generation 7 is too old for tile 1, which has just
// reached 9, but new for tile 2, which is still at 5.
TEST_F(DecodeTest, RecordsOlderThanTheTileAreDroppedAsStale) {
    Pixels expected = StartWithKeyframe(5);
    TileFrameWriter writer;
    ASSERT_TRUE(writer.AppendGenerationContext(9));
    ASSERT_TRUE(writer.AppendRecord(Tile(1, 0), TileMode::Solid, SolidBody(0xFF010101)));
    ASSERT_TRUE(writer.AppendGenerationContext(7));
    ASSERT_TRUE(writer.AppendRecord(Tile(1, 0), TileMode::Solid, SolidBody(0xFF020202)));  // stale
    ASSERT_TRUE(writer.AppendRecord(Tile(2, 0), TileMode::Solid, SolidBody(0xFF030303)));  // fresh at 7
    TileFrame frame;
    writer.Finish(Header(6), frame);
    Feed(frame);
    Fill(expected, Tile(1, 0), 0xFF010101);
    Fill(expected, Tile(2, 0), 0xFF030303);
    EXPECT_TRUE(Shows(expected));
    // Dropping a stale record is normal and must not be treated as a lost reference.
    EXPECT_EQ(session.keyframeRequests, 0);
    EXPECT_EQ(decoder.PlaneStates()[1].exactGeneration, 9u);
    EXPECT_EQ(decoder.PlaneStates()[2].exactGeneration, 7u);
}

TEST_F(DecodeTest, VideoHandoffsNeverLowerATilesVideoGeneration) {
    StartWithKeyframe(3);
    // The newer hand-off comes first, so the second would lower tile 3 from 7 to 5 if the decoder
    // simply stored what it received.
    for (const std::uint64_t generation : {7u, 5u}) {
        TileFrameWriter writer;
        ASSERT_TRUE(writer.AppendVideoHandoff(Tile(0, 1), generation));
        TileFrame frame;
        writer.Finish(Header(generation), frame);
        Feed(frame);
    }
    EXPECT_EQ(decoder.PlaneStates()[3].videoGeneration, 7u);
    EXPECT_EQ(decoder.PlaneStates()[0].videoGeneration, 0u);
    EXPECT_EQ(decoder.HighestGenerationSeen(), 7u);
}

// The tile's exact pixels are from generation 10, newer than the video offered at 7. The exact
// plane therefore keeps the tile, and the hand-off is counted and logged.
TEST_F(DecodeTest, HandoffOlderThanTheExactPixelsIsReportedLost) {
    test::LogCapture log;
    StartWithKeyframe(10);
    TileFrameWriter writer;
    ASSERT_TRUE(writer.AppendVideoHandoff(Tile(1, 1), 7));
    TileFrame frame;
    writer.Finish(Header(11), frame);
    Feed(frame);
    EXPECT_EQ(decoder.LostHandoffs(), 1u);
    EXPECT_TRUE(decoder.PlaneStates()[4].exactOwns);
    EXPECT_TRUE(log.Contains("ClientDecodeSession: hand-off for tile (1,1) LOST: ownGen 7"));
}

// Generation 0 means the video picture carried none: it must not overwrite the 9 noted before it,
// and only adds to a counter that reaches the renderer with the next publish.
TEST_F(DecodeTest, PresentedVideoGenerationReachesTheRenderer) {
    StartWithKeyframe(3);
    decoder.NotePresentedVideoGeneration(9);
    decoder.NotePresentedVideoGeneration(0);
    EXPECT_EQ(session.renderer.Diagnostics().lastPresentedVideoGeneration, 9u);
    // Tiles are judged against the video the renderer holds, none here.
    EXPECT_EQ(session.renderer.Diagnostics().judgedVideoGeneration, 0u);
    EXPECT_EQ(session.renderer.Diagnostics().presentedWithoutGeneration, 0u);  // counted, published later
    decoder.PublishPlaneStateToRenderer();
    EXPECT_EQ(session.renderer.Diagnostics().presentedWithoutGeneration, 1u);
}

// The same kind of record raises a tile's video generation in the tests above; in a frame flagged
// exact-only it is ignored.
TEST_F(DecodeTest, ExactOnlyHandoffsChangeNoTile) {
    StartWithKeyframe(3);
    TileFrameWriter writer;
    ASSERT_TRUE(writer.AppendVideoHandoff(Tile(0, 1), 8));
    TileFrame frame;
    writer.Finish(Header(8, false, kFlagExactOnly), frame);
    Feed(frame);
    EXPECT_EQ(decoder.PlaneStates()[3].videoGeneration, 0u);
}

// The comparison is strict: with the base at 12, video of generation 12 is still refused and 13 is
// the first that may be shown.
TEST_F(DecodeTest, ExactOnlyKeyframeSetsTheVideoBase) {
    Feed(Keyframe(Pixels(std::size_t{kWidth} * kHeight, 1), 12, kFlagExactOnly));
    EXPECT_EQ(decoder.VideoBaseGeneration(), 12u);
    EXPECT_FALSE(decoder.CanPresentPlatformVideo(0));
    EXPECT_FALSE(decoder.CanPresentPlatformVideo(12));
    EXPECT_TRUE(decoder.CanPresentPlatformVideo(13));
}

// The picture travels at half size, rounded down, so 65 x 33 becomes 32 x 16. Each half-size pixel
// fills a 2 x 2 block, and the odd column and row left over have no source pixel of their own.
TEST_F(DecodeTest, LowBandwidthKeyframeIsEnlargedToTheCanvas) {
    constexpr std::uint32_t width = 65;  // odd sizes: the last column and row repeat
    constexpr std::uint32_t height = 33;
    constexpr int halfWidth = 32;
    constexpr int halfHeight = 16;
    std::mt19937 rng(4);
    Bytes yuv(Yuv420MinimumBytes(halfWidth, halfHeight));
    for (auto& byte : yuv) byte = static_cast<std::uint8_t>(rng());
    FrameHeader header = Header(4, true, 0, width, height);
    header.keyframeMode = static_cast<std::uint8_t>(KeyframeMode::LowBandwidthYuv);
    TileFrame frame;
    ASSERT_TRUE(BuildTileFrame(header, yuv, 0, frame));
    Feed(frame);

    Pixels half(halfWidth * halfHeight);
    // Converted with the library's own function, so the checks below concern where pixels land and
    // not the colour arithmetic.
    Yuv420ToRgb(yuv.data(), halfWidth, halfHeight, half.data(), halfWidth * 4);
    const auto canvas = decoder.Canvas();
    ASSERT_EQ(canvas.size(), std::size_t{width} * height);
    EXPECT_EQ(canvas[0], half[0]);
    // Canvas position (2,2) halves to (1,1), which is index 32 + 1 in the half-size picture.
    EXPECT_EQ(canvas[2 * width + 2], half[halfWidth + 1]);
    EXPECT_EQ(canvas[64], canvas[63]);                                     // last column repeats
    EXPECT_EQ(canvas[32 * width + 10], canvas[31 * width + 10]);           // last row repeats
    EXPECT_FALSE(decoder.KeyframeGateSet());
}

// This keyframe has no payload, only a mode: it must take every tile away from the exact plane and
// mark it as video of the frame's own generation, 20.
TEST_F(DecodeTest, VideoKeyframesHandTheCanvasToTheVideoPlane) {
    StartWithKeyframe(3);
    TileFrame overlays;
    overlays.header = Header(20, true);
    overlays.header.keyframeMode = static_cast<std::uint8_t>(KeyframeMode::FullFrameVideo);
    Feed(overlays);
    for (const TilePlaneState& state : decoder.PlaneStates()) {
        EXPECT_EQ(state.exactGeneration, 0u);
        EXPECT_EQ(state.videoGeneration, 20u);
        EXPECT_FALSE(state.exactOwns);
    }
    EXPECT_EQ(decoder.HighestGenerationSeen(), 20u);
}

// Only the low 32 bits of a generation travel, and the upper half is restored from the highest one
// seen. With 0x100000010 seen, 0xFFFFFFF0 is 0x20 behind in the previous epoch but almost a whole
// epoch ahead in the current one, so the earlier value wins. With 0 seen there is no earlier epoch
// to choose.
TEST(WidenGenerationTest, PicksTheNearestGeneration) {
    struct Case {
        std::uint32_t wire;
        std::uint64_t highest;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {5, 3, 5},
        {0xFFFFFFF0u, 0x100000010ull, 0xFFFFFFF0ull},   // just below a wrap
        {0x10, 0xFFFFFFF0ull, 0x100000010ull},          // just past a wrap
        {0x80000010u, 0x100000000ull, 0x80000010ull},   // more than half above: previous epoch
        {7, 0, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(WidenGeneration(c.wire, c.highest), c.expected) << c.wire;
}

}  // namespace
}  // namespace vorlyn
