// Pictures between pixels and the compressed bitmap on the wire, and bitmaps from a peer that cannot be trusted.

#include "host/session/clipboard/clipboard_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/log_capture.h"
#include "tests/support/lz4_block.h"

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults describe an uncompressed 2x2 bitmap at 32 bits, which needs 2 * 2 * 4 = 16 bytes of
// pixels. A test overrides only the field it is about, so that field alone decides the outcome.
struct Header {
    std::uint32_t size = 40;
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint16_t bits = 32;
    std::uint32_t compression = 0;
};

// A bitmap with this header and `pixelBytes` bytes of pixels, each byte its own index.
Bytes Dib(const Header& header, std::size_t pixelBytes) {
    // The fields below add up to 40 bytes: three of 4, two of 2, then six of 4. The resize then
    // makes the real header as long as claimed within 40 to 1024 bytes: a claimed 39 still leaves
    // 40 bytes, and 0xFFFFFFF0 leaves 1024, while the size field keeps the claimed number.
    Bytes dib;
    ByteWriter(dib)
        .U32(header.size)
        .I32(header.width)
        .I32(header.height)
        .U16(1)
        .U16(header.bits)
        .U32(header.compression)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0);
    dib.resize(std::clamp<std::size_t>(header.size, 40, 1024));  // a huge header size is only claimed
    // Values start at 1, so the first pixel byte is 1 and none is zero in the short runs used
    // here.
    for (std::size_t i = 0; i < pixelBytes; ++i) dib.push_back(static_cast<std::uint8_t>(i + 1));
    return dib;
}

TEST(ClipboardImageTest, PixelsSurviveTheWireForm) {
    platform::ClipboardImage image{.width = 3, .height = 2, .rgba = {}};
    // Byte 3 is the alpha of the first pixel. It is 0 while the other alphas are not, so a
    // transparent pixel has to survive as it is. The largest value is 23 * 10 = 230, which still
    // fits a byte.
    for (std::uint8_t i = 0; i < 24; ++i) image.rgba.push_back(i == 3 ? 0 : i * 10);
    const Bytes dib = EncodeDib(image);
    // Three pixels of 4 bytes make rows of 12 with no padding. The four bytes compared next open
    // the bottom row, which is bytes 12 to 15 of the picture: 120, 130, 140, 150 in RGBA order.
    ASSERT_EQ(dib.size(), 40u + 24);
    // Bottom row first, blue, green, red, alpha.
    EXPECT_EQ((Bytes{dib[40], dib[41], dib[42], dib[43]}), (Bytes{140, 130, 120, 150}));
    const auto compressed = CompressDib(dib);
    ASSERT_TRUE(compressed);
    const auto restored = DecompressDib(*compressed);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, dib);
    EXPECT_EQ(DecodeDib(*restored), image);
}

TEST(ClipboardImageTest, ReadsThePeersOtherForms) {
    // 24 bits, top-down, rows padded to 4 bytes: 2 pixels make 6 bytes and 2 padding.
    const auto topDown = DecodeDib(Dib({.width = 2, .height = -2, .bits = 24}, 16));
    ASSERT_TRUE(topDown);
    // Row one is 1 to 6 with 7 and 8 as padding, so row two starts at 9. Each triple is turned
    // from blue-green-red to red-green-blue, and alpha is 255 because 24 bits carry none.
    EXPECT_EQ(topDown->rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 11, 10, 9, 255, 14, 13, 12, 255}));
    // Bit fields: the pixels start after three colour masks; all-zero alpha becomes opaque.
    Bytes fields = Dib({.width = 1, .height = 1, .compression = 3}, 12);
    // The 12 bytes from Dib fill the place of the masks. These four are the only pixel: blue 10,
    // green 20, red 30, alpha 0.
    fields.insert(fields.end(), {10, 20, 30, 0});
    const auto opaque = DecodeDib(fields);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->rgba, (Bytes{30, 20, 10, 255}));
}

TEST(ClipboardImageTest, RefusesBitmapsItCannotTrust) {
    // A null `warning` means that only the refusal is checked, not what is logged.
    struct Case {
        const char* what;
        Bytes dib;
        const char* warning;
    };
    // With these limits a size computed in 32 bits goes wrong: kMax * 4 does not fit, and kMin has
    // no positive counterpart to negate to.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Apart from the field named, the cases start from the valid 2x2 bitmap, so 15 bytes is one
    // short of its 16. The width 0x40000000 times 4 is exactly 2^32, which would wrap to a row of
    // 0 bytes in 32-bit arithmetic and seem to fit.
    const Case cases[] = {
        {"header only", Dib({}, 0), nullptr},
        {"header size below 40", Dib({.size = 39}, 16), nullptr},
        {"run-length compression", Dib({.compression = 1}, 16),
         "[CLIPBOARD] Remote image uses DIB compression 1 -- unsupported, ignoring."},
        {"bit fields with 24 bits", Dib({.bits = 24, .compression = 3}, 16),
         "[CLIPBOARD] Remote image uses DIB compression 3 -- unsupported, ignoring."},
        {"16 bits", Dib({.bits = 16}, 16), "[CLIPBOARD] Remote image is 16 bpp -- only 24 and 32 are handled."},
        {"zero width", Dib({.width = 0}, 16), nullptr},
        {"negative width", Dib({.width = -2}, 16), nullptr},
        {"zero height", Dib({.height = 0}, 16), nullptr},
        {"pixels cut short", Dib({}, 15), nullptr},
        {"sizes that overflow 32 bits", Dib({.width = kMax, .height = kMax}, 64), nullptr},
        {"the most negative height", Dib({.width = kMax, .height = kMin}, 64), nullptr},
        {"a row larger than the bitmap", Dib({.width = 0x40000000, .height = 1}, 64), nullptr},
        {"a header size beyond the bitmap", Dib({.size = 0xFFFFFFF0}, 0), nullptr},
    };
    for (const Case& c : cases) {
        // A capture for each case keeps the warning of one from satisfying the next.
        test::LogCapture log;
        EXPECT_FALSE(DecodeDib(c.dib)) << c.what;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.what;
        }
    }
}

TEST(ClipboardImageTest, RefusesCompressedFormsOutOfBounds) {
    const Bytes dib = Dib({}, 16);
    // The announced size is passed apart from the block, so the two can disagree. ByteWriter puts
    // it in front as 4 bytes, lowest first, as the literal {56, 0, 0, 0} further down shows.
    const auto withPrefix = [](std::uint32_t size, const Bytes& block) {
        Bytes out;
        ByteWriter(out).U32(size).Bytes(block);
        return out;
    };
    const Bytes block = test::Lz4Block(dib);
    // The block is accepted with its true size of 56, so the later refusals of this same block
    // come from the prefix alone.
    EXPECT_TRUE(DecompressDib(withPrefix(static_cast<std::uint32_t>(dib.size()), block)));
    // Block and prefix agree here; 40 bytes are refused because they leave no room for pixels
    // after the header.
    EXPECT_FALSE(DecompressDib(withPrefix(40, test::Lz4Block(Bytes(40, 1))))) << "too small for a bitmap";
    EXPECT_FALSE(DecompressDib(withPrefix(32 * 1024 * 1024 + 1, block))) << "over the limit";
    EXPECT_FALSE(DecompressDib(Bytes{56, 0, 0, 0})) << "no block";
    test::LogCapture log;
    // The block yields 56 bytes where 57 are announced. A short result is refused as a whole
    // instead of being returned cut off.
    EXPECT_FALSE(DecompressDib(withPrefix(static_cast<std::uint32_t>(dib.size() + 1), block)));
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Remote image failed to decompress (56 of 57 bytes)."));
}

// A few bytes announcing the largest bitmap are refused before the bitmap's size is reserved; a block that does
// expand that far (one of zeros) is read.
TEST(ClipboardImageTest, ReservesNoMoreThanTheBlockCanExpandTo) {
    if (!test::AllocationWatch::Available()) GTEST_SKIP() << "no sanitizer allocator to watch allocations with";
    Bytes tiny;
    ByteWriter(tiny).U32(static_cast<std::uint32_t>(kMaxDibBytes)).Bytes(test::Lz4Block(Dib({}, 16)));
    {
        // The scope ends the watch before the 4 MB buffer below is made, which would otherwise
        // count towards the largest allocation.
        test::AllocationWatch watch;
        EXPECT_FALSE(DecompressDib(tiny));
        EXPECT_LT(watch.Largest(), kMaxDibBytes / 8);
    }
    // LZ4 spends about one byte per 255 on a long repeat, so 4 MB of zeros can shrink to some 16
    // KB. A size check that assumed a lower ratio would refuse this valid block. Zeros are no
    // bitmap header either: DecompressDib leaves judging the header to DecodeDib.
    const Bytes zeros(4 * 1024 * 1024, 0);
    Bytes packed;
    ByteWriter(packed).U32(static_cast<std::uint32_t>(zeros.size())).Bytes(test::Lz4Block(zeros));
    const auto restored = DecompressDib(packed);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, zeros);
}

}  // namespace
}  // namespace vorlyn
