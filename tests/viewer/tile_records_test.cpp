/*
 * Tile records are built by hand, sent through the writer, reader and painter, and the canvas is
 * compared with pixels worked out here. The helpers at the top build record bodies and expected
 * tiles; Compose places an expected tile on a background and CanvasEquals reports the first
 * difference. A test appends records to the fixture's writer and then calls Send, which packs,
 * reads and draws them in the order they were appended. Most tests also compare painter.Updates(),
 * which tells exact areas from those handed to video. The last test calls DrawTileRecord directly,
 * without writer or reader.
 */
#include "viewer/tile_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/capture/codec/dpcm_codec.h"
#include "host/capture/codec/tile_pixels.h"
#include "tests/support/log_capture.h"
#include "tests/support/lz4_block.h"

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;

// Send stamps this on its frames, so a handoff that names no generation of its own is expected to
// carry it.
constexpr std::uint64_t kFrameGeneration = 7;

// Builds a pixel from its bytes in memory order: blue, green, red, alpha. On a little-endian
// machine Px(1, 2, 3) is 0xFF030201. Values outside 0 to 255 wrap, so callers clamp first where
// that matters.
std::uint32_t Px(int b, int g, int r, int a = 255) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                   static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(a)};
    std::uint32_t pixel;
    std::memcpy(&pixel, bytes, sizeof pixel);
    return pixel;
}

// k is a byte position in the order Px uses, 0 for blue up to 3 for alpha, and must stay within 0
// to 3.
std::uint8_t Channel(std::uint32_t pixel, int k) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &pixel, sizeof bytes);
    return bytes[k];
}

void AppendPixels(Bytes& out, const Pixels& pixels) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
    out.insert(out.end(), bytes, bytes + pixels.size() * 4);
}

Bytes PixelBytes(const Pixels& pixels) {
    Bytes out;
    AppendPixels(out, pixels);
    return out;
}

// The fixed seed gives the same pixels on each run. Alpha is random too, so kinds that carry four
// bytes per colour must bring it through unchanged.
Pixels RandomTilePixels(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels pixels(count);
    for (auto& pixel : pixels) pixel = static_cast<std::uint32_t>(rng());
    return pixels;
}

std::uint8_t ClampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// BT.601 studio range, integer form.
std::uint32_t Bt601(int y, int u, int v) {
    // The 128 rounds the later shift by 8. With neutral chroma (u and v at 128), y = 16 gives 128
    // >> 8 = 0 and y = 235 gives 65390 >> 8 = 255. Luma below 16 is raised to 16 first.
    const int c = 298 * (std::max(y, 16) - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    // Strong chroma leaves the byte range: y = 235 with v = 255 gives a red of 458, which is
    // clamped to 255 and would otherwise wrap to 202.
    return Px(ClampByte((c + 516 * d) >> 8), ClampByte((c - 100 * d - 208 * e) >> 8), ClampByte((c + 409 * e) >> 8));
}

// A YUV body read as the format lays it out: chroma rows of w/2 samples, V starting w*h/4 bytes after U.
Pixels PixelsFromYuv(const Bytes& yuv, int width, int height) {
    const std::size_t uPlane = static_cast<std::size_t>(width) * height;
    const std::size_t vPlane = uPlane + uPlane / 4;
    Pixels out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The chroma stride is width / 2 rounded down, also for odd widths. At width 7 the
            // stride is 3, so column 6 of row 0 reads sample 3, the same one that starts the
            // second chroma row. Expected pixels must follow this to match an odd-sized tile.
            const std::size_t at = static_cast<std::size_t>(x >> 1) + static_cast<std::size_t>(y >> 1) * (width / 2);
            out.push_back(Bt601(yuv[static_cast<std::size_t>(y) * width + x], yuv[uPlane + at], yuv[vPlane + at]));
        }
    }
    return out;
}

// Canvas content expected after drawing `tile` at `rect` into a canvas holding `background`.
Pixels Compose(Pixels background, std::uint32_t canvasWidth, const TileRect& rect, const Pixels& tile) {
    // There is no clipping: rect must lie inside the canvas, and tile must hold rect.w * rect.h
    // pixels in row order. The background is taken by value, so the caller's copy stays as it was.
    for (std::uint32_t row = 0; row < rect.h; ++row) {
        std::copy_n(tile.begin() + row * rect.w, rect.w, background.begin() + (rect.y + row) * canvasWidth + rect.x);
    }
    return background;
}

testing::AssertionResult CanvasEquals(const ExactCanvas& canvas, const Pixels& expected) {
    const auto actual = canvas.Pixels();
    // The size is compared first because the loop below indexes both sides by the expected length.
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << "canvas holds " << actual.size() << " pixels, expected "
                                           << expected.size();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            // Turns the index back into a position: on a canvas 70 wide, index 75 is reported as
            // (5, 1).
            return testing::AssertionFailure() << "pixel (" << i % canvas.Width() << ", " << i / canvas.Width()
                                               << ") is 0x" << std::hex << actual[i] << ", expected 0x"
                                               << expected[i];
        }
    }
    return testing::AssertionSuccess();
}

// Leaves the generation at its default, since only handoffs are expected to name one.
PlaneUpdate ExactUpdate(const TileRect& rect) { return {.kind = PlaneBookkeeping::Exact, .rect = rect}; }

PlaneUpdate Handoff(const TileRect& rect, std::uint64_t generation = kFrameGeneration) {
    return {.kind = PlaneBookkeeping::VideoHandoff, .rect = rect, .generation = generation};
}

// Records go through the real writer and reader into the painter's canvas. Every frame is a keyframe so that
// records apply at once; the first frame of a size starts a zeroed canvas.
class TileRecordsTest : public testing::Test {
protected:
    FrameReport Send(std::uint32_t width, std::uint32_t height, std::uint8_t flags = 0) {
        FrameHeader header;
        header.width = width;
        header.height = height;
        header.keyframe = 1;
        header.flags = flags;
        header.pictureGeneration = kFrameGeneration;
        TileFrame frame;
        // BeginFrame comes before Read, so the painter has the frame's size and flags when its
        // records arrive. The YUV test sends twice and expects a single update each time, so
        // neither records nor updates may carry over from an earlier Send.
        writer.Finish(header, frame);
        painter.BeginFrame(frame.header);
        return reader.Read(frame.header, frame.payload, painter);
    }

    // Fills the whole canvas with a raw record and returns its pixels.
    Pixels Background(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
        // This is an ordinary record, so it must be appended before those that draw over it, and
        // its full-canvas rectangle comes first in Updates(). Width and height have to fit in 16
        // bits.
        Pixels pixels = RandomTilePixels(std::size_t{width} * height, seed);
        writer.AppendRecord({0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)},
                            TileMode::Raw, PixelBytes(pixels));
        return pixels;
    }

    // The painter is built from the canvas, so the canvas must be declared before it: members are
    // constructed in this order and destroyed in reverse.
    ExactCanvas canvas;
    TileRecordPainter painter{canvas};
    TileFrameReader reader;
    TileFrameWriter writer;
};

// Lossless kinds on a 32 x 32 tile touching the right and bottom edge of an odd-sized canvas.
constexpr std::uint32_t kCanvasWidth = 70;
constexpr std::uint32_t kCanvasHeight = 45;
// 38 + 32 = 70 and 13 + 32 = 45, so the tile ends exactly on the last column and row. A drawing
// that is one pixel off leaves the canvas or wraps into the next row.
constexpr TileRect kEdgeTile{38, 13, 32, 32};
constexpr std::size_t kTilePixels = 32 * 32;

// One record body and the 1024 pixels it must produce, in row order. The listed cases leave aux at
// 0, which for DPCM means no quantisation shift.
struct LosslessCase {
    std::string name;
    TileMode mode;
    Bytes body;
    Pixels expected;  // the tile
    std::uint8_t aux = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.name; }

// Kinds 3, 4 and 9: colours, then `bits` per pixel from the low end of each byte.
LosslessCase PackedPalette(std::string name, TileMode mode, std::size_t colours, unsigned bits) {
    const Pixels palette = RandomTilePixels(colours, static_cast<std::uint32_t>(colours));
    std::mt19937 rng(11);
    LosslessCase c{std::move(name), mode, PixelBytes(palette), {}};
    // 1024 pixels take 128, 256 or 512 bytes at 1, 2 or 4 bits. With four bytes per colour in
    // front, the bodies come to 136, 272 and 576 bytes.
    Bytes packed(kTilePixels * bits / 8);
    const unsigned perByte = 8 / bits;
    for (std::size_t i = 0; i < kTilePixels; ++i) {
        const unsigned index = rng() % colours;
        // With 2 bits per pixel, pixel 5 lands in byte 1 at shift 2, so index 3 sets 0x0C. The
        // index is below colours, which is 2 to the power of bits, so it cannot spill into its
        // neighbour; the bytes start at zero, as OR needs.
        packed[i / perByte] |= static_cast<std::uint8_t>(index << ((i % perByte) * bits));
        c.expected.push_back(palette[index]);
    }
    c.body.insert(c.body.end(), packed.begin(), packed.end());
    return c;
}

std::vector<LosslessCase> LosslessCases() {
    std::vector<LosslessCase> cases;

    const Pixels raw = RandomTilePixels(kTilePixels, 1);
    cases.push_back({"raw", TileMode::Raw, PixelBytes(raw), raw});
    // A mode value of 200 must be drawn just like Raw, from the same body to the same pixels.
    cases.push_back({"undefined kind reads as raw", static_cast<TileMode>(200), PixelBytes(raw), raw});

    // An alpha of 40 shows that the fourth byte is kept and not forced to 255.
    const std::uint32_t solid = Px(10, 20, 30, 40);
    cases.push_back({"solid", TileMode::Solid, PixelBytes({solid}), Pixels(kTilePixels, solid)});

    cases.push_back(PackedPalette("2-colour bitmap", TileMode::Bitmap2, 2, 1));
    cases.push_back(PackedPalette("4-colour bitmap", TileMode::Palette4, 4, 2));
    cases.push_back(PackedPalette("16-colour bitmap", TileMode::Palette16, 16, 4));

    // Six colours (highest index 5); indices up to 9, so some fall back to colour 0.
    {
        const Pixels palette = RandomTilePixels(6, 6);
        // The body opens with the highest valid index, 5, not the number of colours. Six colours
        // and one index byte per pixel follow: 1 + 24 + 1024 bytes.
        LosslessCase c{"indexed palette", TileMode::Palette256, {5}, {}};
        AppendPixels(c.body, palette);
        for (std::size_t i = 0; i < kTilePixels; ++i) {
            // Runs through 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and repeats, so valid and too large
            // indices alternate irregularly. Index 4 draws colour 4, while 7 draws colour 0.
            const std::uint8_t index = static_cast<std::uint8_t>(i * 7 % 10);
            c.body.push_back(index);
            c.expected.push_back(palette[index > 5 ? 0 : index]);
        }
        cases.push_back(c);
    }

    {
        struct Expansion {
            std::uint16_t packed;
            std::uint32_t pixel;
        };
        // The high bits of a channel are repeated in its low bits. In 0x8410 red and blue are 16
        // of 31, giving 128 + 4 = 132, and green is 32 of 63, giving 128 + 2 = 130.
        const Expansion table[] = {
            {0xF800, Px(0, 0, 255)},     {0x07E0, Px(0, 255, 0)}, {0x001F, Px(255, 0, 0)},
            {0x8410, Px(132, 130, 132)}, {0x0000, Px(0, 0, 0)},
        };
        Bytes packed;
        LosslessCase c{"rgb565", TileMode::Rgb565, {}, {}};
        for (std::size_t i = 0; i < kTilePixels; ++i) {
            const Expansion& e = table[i % std::size(table)];
            // The low byte goes first. The 2048 bytes are compressed as one LZ4 block only after
            // the loop.
            packed.push_back(static_cast<std::uint8_t>(e.packed));
            packed.push_back(static_cast<std::uint8_t>(e.packed >> 8));
            c.expected.push_back(e.pixel);
        }
        c.body = test::Lz4Block(packed);
        cases.push_back(c);
    }

    {
        const Pixels source = RandomTilePixels(kTilePixels, 3);
        Bytes encoded(4096);
        // The buffer is sized for the encoder to write into and then cut to the length it returns.
        // An empty result would be stopped by the check on c.body in the test.
        encoded.resize(codec::DpcmCodec::EncodeTile(reinterpret_cast<const std::uint8_t*>(source.data()), 32, 32,
                                                    32 * 4, 0, encoded.data(), encoded.size()));
        LosslessCase c{"lossless dpcm", TileMode::Dpcm, encoded, {}};
        for (const std::uint32_t pixel : source) {
            // The DPCM body does not bring back the random alpha, so the expected pixels keep
            // blue, green and red and take alpha 255 from Px.
            c.expected.push_back(Px(Channel(pixel, 0), Channel(pixel, 1), Channel(pixel, 2)));
        }
        cases.push_back(c);
    }
    return cases;
}

class LosslessKindTest : public TileRecordsTest, public testing::WithParamInterface<LosslessCase> {};

TEST_P(LosslessKindTest, DrawsTheTileExactlyAndTakesExactBookkeeping) {
    const LosslessCase& c = GetParam();
    // Catches a case whose encoder produced nothing, before the failure could look like a drawing
    // error.
    ASSERT_FALSE(c.body.empty());
    writer.AppendRecord(kEdgeTile, c.mode, c.body, c.aux);

    const FrameReport report = Send(kCanvasWidth, kCanvasHeight);

    EXPECT_EQ(report.outcome, FrameOutcome::RecordsApplied);
    EXPECT_EQ(report.counts.skipped, 0u);
    const Pixels blank(std::size_t{kCanvasWidth} * kCanvasHeight, 0);
    // Starting from a zeroed canvas, this also shows that nothing outside the tile was touched.
    EXPECT_TRUE(CanvasEquals(canvas, Compose(blank, kCanvasWidth, kEdgeTile, c.expected)));
    EXPECT_EQ(painter.Updates(), std::vector{ExactUpdate(kEdgeTile)});
}

INSTANTIATE_TEST_SUITE_P(Kinds, LosslessKindTest, testing::ValuesIn(LosslessCases()));

TEST_F(TileRecordsTest, TwoColourBitmapTakesTheLowestBitFirst) {
    Bytes body = PixelBytes({Px(1, 1, 1), Px(2, 2, 2)});
    body.resize(body.size() + 128);
    // Bytes 0 to 7 hold the two colours, so byte 8 is the first of the bitmap. Only its bit 0 is
    // set: pixel 0 takes the second colour, and pixels 1 to 7 the first. Reading from the high end
    // would colour pixel 7 instead.
    body[8] = 0x01;
    writer.AppendRecord({0, 0, 32, 32}, TileMode::Bitmap2, body);
    Send(32, 32);

    EXPECT_EQ(canvas.PixelAt(0, 0), Px(2, 2, 2));
    for (std::uint32_t x = 1; x < 8; ++x) EXPECT_EQ(canvas.PixelAt(x, 0), Px(1, 1, 1)) << x;
}

TEST_F(TileRecordsTest, RawRecordOfOddSizeAtTheCanvasCorner) {
    const TileRect rect{30, 16, 7, 5};
    const Pixels tile = RandomTilePixels(35, 4);
    writer.AppendRecord(rect, TileMode::Raw, PixelBytes(tile));
    // 30 + 7 = 37 and 16 + 5 = 21, so the tile fills the bottom right corner with no pixel to
    // spare.
    Send(37, 21);

    EXPECT_TRUE(CanvasEquals(canvas, Compose(Pixels(37 * 21, 0), 37, rect, tile)));
    EXPECT_EQ(painter.Updates(), std::vector{ExactUpdate(rect)});
}

TEST_F(TileRecordsTest, YuvTileOfOddSizeFollowsTheFormatLayoutAndHandsOffUnlessExactOnly) {
    const TileRect rect{16, 12, 7, 5};
    const Pixels source = RandomTilePixels(35, 5);
    Bytes yuv(Yuv420BufferSize(7, 5), 0);
    RgbToYuv420(source.data(), 7, 5, 7 * 4, yuv.data());
    // The expected tile comes from the YUV bytes and not from source, because the conversion loses
    // colour detail.
    const Pixels expected = Compose(Pixels(23 * 17, 0), 23, rect, PixelsFromYuv(yuv, 7, 5));

    for (const bool exactOnly : {false, true}) {
        SCOPED_TRACE(exactOnly ? "exact-only frame" : "frame with a video plane");
        writer.AppendRecord(rect, TileMode::VideoHandoff, yuv);
        Send(23, 17, exactOnly ? kFlagExactOnly : 0);

        EXPECT_TRUE(CanvasEquals(canvas, expected));
        // The pixels are the same in both passes; only the bookkeeping changes, from a handoff to
        // video to an exact area when the frame has the exact-only flag.
        EXPECT_EQ(painter.Updates(), std::vector{exactOnly ? ExactUpdate(rect) : Handoff(rect)});
    }
}

TEST_F(TileRecordsTest, HandoffWithoutPicturesDrawsNothing) {
    const TileRect rect{0, 0, 32, 32};
    writer.AppendRecord(rect, TileMode::VideoHandoff, {});
    // The first record has an empty body and takes the frame's generation, 7. This one carries its
    // own, 99, which must win over the frame's.
    writer.AppendVideoHandoff({32, 0, 32, 32}, 99);
    Send(64, 32);

    EXPECT_TRUE(CanvasEquals(canvas, Pixels(64 * 32, 0)));
    EXPECT_EQ(painter.Updates(), (std::vector{Handoff(rect), Handoff({32, 0, 32, 32}, 99)}));
}

TEST_F(TileRecordsTest, QuarterResolutionTileIsDoubledByRepetition) {
    std::mt19937 rng(8);
    // A 16 x 16 picture in 4:2:0 takes 256 luma bytes and 64 for each chroma plane, 384 together.
    Bytes body(384);
    for (auto& byte : body) byte = static_cast<std::uint8_t>(rng());
    const Pixels half = PixelsFromYuv(body, 16, 16);
    Pixels tile;
    for (int row = 0; row < 32; ++row) {
        // Row 3, column 5 of the tile takes row 1, column 2 of the half-size picture, so each
        // source pixel fills a 2 x 2 block without smoothing.
        for (int column = 0; column < 32; ++column) tile.push_back(half[(row / 2) * 16 + column / 2]);
    }
    writer.AppendRecord(kEdgeTile, TileMode::HalfYuv, body);
    Send(kCanvasWidth, kCanvasHeight);

    const Pixels blank(std::size_t{kCanvasWidth} * kCanvasHeight, 0);
    EXPECT_TRUE(CanvasEquals(canvas, Compose(blank, kCanvasWidth, kEdgeTile, tile)));
    EXPECT_EQ(painter.Updates(), std::vector{Handoff(kEdgeTile)});
}

// A 32x32-only kind whose body is long enough but whose rectangle is not a whole tile draws nothing.
TEST_F(TileRecordsTest, WholeTileKindsOnOtherSizesDrawNothing) {
    // The lengths are those of a correct 32 x 32 body, so the 16-pixel width is the only reason to
    // refuse these records.
    const struct {
        TileMode mode;
        std::size_t bytes;
    } cases[] = {{TileMode::HalfYuv, 384}, {TileMode::Bitmap2, 136}, {TileMode::Palette4, 272},
                 {TileMode::Palette16, 576}};
    for (const auto& c : cases) {
        writer.AppendRecord({0, 0, 16, 32}, c.mode, Bytes(c.bytes, 0x5A));
    }
    const FrameReport report = Send(32, 32);

    EXPECT_EQ(report.counts.skipped, std::size(cases));
    EXPECT_TRUE(CanvasEquals(canvas, Pixels(32 * 32, 0)));
    EXPECT_TRUE(painter.Updates().empty());
}

TEST_F(TileRecordsTest, YuvDeltaIsAddedToTheCanvasOwnYuv) {
    // Uniform colour B 40, G 120, R 200: its YUV worked out by the format's formulas.
    const int b = 40, g = 120, r = 200;
    // For this colour y0 is 132, u0 is 81 and v0 is 169. The sum for u0 is negative before the
    // offset, and its shift rounds down: -11872 >> 8 is -47, and -47 + 128 = 81.
    const int y0 = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    const int u0 = (((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128) & 255;
    const int v0 = (((112 * r - 94 * g - 18 * b + 128) >> 8) + 128) & 255;

    const TileRect rect{8, 8, 8, 8};
    Bytes residual(64 + 2 * 16);
    for (std::size_t i = 0; i < 64; ++i) residual[i] = static_cast<std::uint8_t>(i * 37);  // wraps past 255
    std::fill_n(residual.begin() + 64, 16, 5);
    std::fill_n(residual.begin() + 80, 16, 250);  // -6 modulo 256
    Pixels tile;
    for (std::size_t i = 0; i < 64; ++i) {
        // Sums wrap modulo 256 and are not clamped. Residual 4 is 148, so luma becomes 132 + 148 -
        // 256 = 24; U goes from 81 to 86 and V from 169 to 163.
        tile.push_back(Bt601((y0 + residual[i]) & 255, (u0 + 5) & 255, (v0 + 250) & 255));
    }

    // The solid fill has to come first, because the delta is added to the YUV of whatever the
    // canvas holds when its record is drawn.
    writer.AppendRecord({0, 0, 24, 20}, TileMode::Solid, PixelBytes({Px(b, g, r)}));
    writer.AppendRecord(rect, TileMode::YuvDelta, test::Lz4Block(residual));
    Send(24, 20, kFlagExactOnly);

    EXPECT_TRUE(CanvasEquals(canvas, Compose(Pixels(24 * 20, Px(b, g, r)), 24, rect, tile)));
    EXPECT_EQ(painter.Updates(), (std::vector{ExactUpdate({0, 0, 24, 20}), ExactUpdate(rect)}));
}

TEST_F(TileRecordsTest, DamagedLz4BlocksDrawNothing) {
    const Bytes shortResidual = test::Lz4Block(Bytes(95, 1));  // an 8x8 residual needs 96 bytes
    // One byte more than the 2048 a 32 x 32 tile needs, so a block that unpacks to too much is
    // refused like one with too little.
    const Bytes longRgb565 = test::Lz4Block(Bytes(2049, 1));
    writer.AppendRecord({0, 0, 40, 32}, TileMode::Solid, PixelBytes({Px(9, 9, 9)}));
    writer.AppendRecord({0, 0, 8, 8}, TileMode::YuvDelta, shortResidual);
    writer.AppendRecord({8, 0, 32, 32}, TileMode::Rgb565, longRgb565);
    // Not a complete LZ4 block: the first byte announces a long literal run, and the data ends
    // while its length is still being read.
    writer.AppendRecord({0, 8, 8, 8}, TileMode::YuvDelta, Bytes{0xFF, 0xFF, 0xFF});
    const FrameReport report = Send(40, 32);

    // A body that fails to decode costs only its own record. The frame still counts as applied,
    // and the solid fill before it stays.
    EXPECT_EQ(report.outcome, FrameOutcome::RecordsApplied);
    EXPECT_TRUE(CanvasEquals(canvas, Pixels(40 * 32, Px(9, 9, 9))));
    EXPECT_EQ(painter.Updates(), std::vector{ExactUpdate({0, 0, 40, 32})});
}

TEST_F(TileRecordsTest, LossyDpcmDrawsWhatTheCodecReconstructs) {
    const TileRect rect{11, 9, 20, 12};
    Pixels source;
    for (int i = 0; i < 240; ++i) source.push_back(Px(i % 20 * 12, i / 20 * 20, (i * 5) % 256));
    Bytes encoded(4096);
    encoded.resize(codec::DpcmCodec::EncodeTile(reinterpret_cast<const std::uint8_t*>(source.data()), 20, 12, 20 * 4,
                                                3, encoded.data(), encoded.size()));
    ASSERT_GT(encoded.size(), 0u);
    Pixels reconstructed(240);
    // Decodes with the same shift of 3 as the encoding. A lossy tile must match the codec's own
    // result, as the source pixels would differ from it.
    ASSERT_TRUE(codec::DpcmCodec::DecodeTile(encoded.data(), encoded.size(), 20, 12, 3,
                                             reinterpret_cast<std::uint8_t*>(reconstructed.data()), 20 * 4));

    writer.AppendRecord(rect, TileMode::Dpcm, encoded, 3);
    Send(31, 21);

    EXPECT_TRUE(CanvasEquals(canvas, Compose(Pixels(31 * 21, 0), 31, rect, reconstructed)));
    // A lossy tile is still booked as exact: the bookkeeping names the plane that shows the area,
    // not how faithful the pixels are.
    EXPECT_EQ(painter.Updates(), std::vector{ExactUpdate(rect)});
}

TEST_F(TileRecordsTest, DamagedDpcmLeavesTheCanvasUntouched) {
    test::LogCapture log;
    const Pixels source = RandomTilePixels(16 * 16, 9);
    Bytes encoded(4096);
    encoded.resize(codec::DpcmCodec::EncodeTile(reinterpret_cast<const std::uint8_t*>(source.data()), 16, 16, 16 * 4,
                                                0, encoded.data(), encoded.size()));
    // Makes sure that cutting 3 bytes, or overwriting from byte 4 on, leaves a body that is
    // damaged rather than empty or unchanged in length.
    ASSERT_GT(encoded.size(), 8u);
    Bytes truncated(encoded.begin(), encoded.end() - 3);
    Bytes corrupted = encoded;
    std::fill(corrupted.begin() + 4, corrupted.end(), 0xFF);

    // A random background reveals a tile that was partly drawn before the decoder gave up, even by
    // a few pixels.
    const Pixels background = Background(32, 16, 10);
    writer.AppendRecord({0, 0, 16, 16}, TileMode::Dpcm, truncated);
    writer.AppendRecord({16, 0, 16, 16}, TileMode::Dpcm, corrupted, 0);
    writer.AppendRecord({16, 0, 16, 16}, TileMode::Dpcm, encoded, 32);  // shift beyond the codec's range
    Send(32, 16);

    EXPECT_TRUE(CanvasEquals(canvas, background));
    EXPECT_EQ(painter.Updates(), std::vector{ExactUpdate({0, 0, 32, 16})});
    // Position and shift together single out the corrupted record: the truncated one lies at (0,
    // 0), and the last one has a shift of 32.
    EXPECT_TRUE(log.Contains("ClientDecodeSession: rejected DPCM tile at (16, 0) 16x16 (" +
                             std::to_string(corrupted.size()) + " bytes, quantShift=0)"));
}

struct CopyCase {
    const char* name;
    CopyRectBody copy;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyRectTest : public TileRecordsTest, public testing::WithParamInterface<CopyCase> {};

constexpr std::uint32_t kCopyWidth = 16;
constexpr std::uint32_t kCopyHeight = 40;

// Rows outside the canvas stay as they were; every other row takes the source row as it was before the copy.
TEST_P(CopyRectTest, MovesRowsAsThoughThroughASeparateBuffer) {
    const CopyRectBody& copy = GetParam().copy;
    const Pixels before = Background(kCopyWidth, kCopyHeight, 12);
    Pixels expected = before;
    for (std::uint32_t i = 0; i < copy.height; ++i) {
        const std::uint32_t sourceY = copy.srcY + i;
        const std::uint32_t destinationY = copy.dstY + i;
        // With srcY 30 and height 20 on a canvas of 40 rows, only rows 30 to 39 exist, so rows 0
        // to 9 change and rows 10 to 19 keep their content.
        if (sourceY >= kCopyHeight || destinationY >= kCopyHeight) continue;
        // Reads from before and never from expected, so an overlapping copy cannot pick up rows it
        // has already written.
        std::copy_n(before.begin() + sourceY * kCopyWidth + copy.srcX, copy.width,
                    expected.begin() + destinationY * kCopyWidth + copy.dstX);
    }
    writer.AppendCopyRect(copy);
    Send(kCopyWidth, kCopyHeight);

    EXPECT_TRUE(CanvasEquals(canvas, expected));
    // The update names the full destination rectangle, including rows that had no source row and
    // were left as they were.
    EXPECT_EQ(painter.Updates(), (std::vector{ExactUpdate({0, 0, kCopyWidth, kCopyHeight}),
                                              ExactUpdate({copy.dstX, copy.dstY, copy.width, copy.height})}));
}

// The first case breaks a copy that runs from the top row down, the second one that runs from the
// bottom up, and the third one that is careless about overlap within a row.
const CopyCase kCopyCases[] = {
    {"ten rows down, overlapping", {.srcX = 2, .srcY = 5, .dstX = 2, .dstY = 15, .width = 10, .height = 20}},
    {"up and right, overlapping", {.srcX = 0, .srcY = 20, .dstX = 3, .dstY = 8, .width = 13, .height = 18}},
    {"sideways on the same rows", {.srcX = 1, .srcY = 4, .dstX = 5, .dstY = 4, .width = 11, .height = 30}},
    {"source running past the bottom", {.srcX = 0, .srcY = 30, .dstX = 0, .dstY = 0, .width = 16, .height = 20}},
};

INSTANTIATE_TEST_SUITE_P(Copies, CopyRectTest, testing::ValuesIn(kCopyCases));

// The reader already keeps records inside the canvas; the drawing checks again where it indexes.
TEST(DrawTileRecordTest, RecordsReachingPastTheCanvasDrawNothing) {
    ExactCanvas canvas;
    canvas.Reset(8, 8);
    const Bytes raw(8 * 8 * 4, 0xAB);
    // The rectangle starts at 4 and is 8 wide and high, so it would reach 12 on an 8 x 8 canvas.
    // The body is long enough, which leaves the rectangle as the only reason to refuse.
    const TileRecord outside{.header = {.rect = {4, 4, 8, 8}, .mode = 0, .length = 256}, .mode = TileMode::Raw,
                             .body = raw};
    EXPECT_EQ(DrawTileRecord(canvas, outside, {}), PlaneUpdate{});

    const auto copy = SerializeCopyRect({.srcX = 0, .srcY = 0, .dstX = 4, .dstY = 0, .width = 6, .height = 2});
    // The header's rectangle fits, 4 + 4 = 8, but the copy in the body is 6 wide and would reach
    // column 10. The drawing must therefore check the body's own numbers.
    const TileRecord wideCopy{.header = {.rect = {4, 0, 4, 2}, .mode = 6, .length = 12}, .mode = TileMode::CopyRect,
                              .body = copy};
    DrawTileRecord(canvas, wideCopy, {});
    EXPECT_TRUE(CanvasEquals(canvas, Pixels(64, 0)));

    // Reset is not called here, so the canvas has no pixels to draw into.
    ExactCanvas empty;
    EXPECT_EQ(DrawTileRecord(empty, outside, {}), PlaneUpdate{});
}

}  // namespace
}  // namespace vorlyn
