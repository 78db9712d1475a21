/*
 * Checks the byte layout of the cursor packets by reading their fields back in order, and the
 * rules that decide which packet is sent. A shape's id is a hash of its pixels, and
 * ShapePublication relies on it to send an image in full once and refer to it afterwards. The
 * remaining tests cover scaling a captured image into a shape and telling a pointer move made at
 * the host from an injected one.
 */
#include "host/session/cursor/cursor_packets.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include "foundation/byte_reader.h"
#include "host/session/cursor/cursor_publisher.h"

namespace vorlyn::hostcursor {
namespace {

// Makes a valid shape with every pixel byte set to `fill`, four bytes to a pixel. The id is taken
// after the pixels are filled, so shapes of equal size differ in id only through `fill`.
CursorShape Shape(std::uint16_t width, std::uint16_t height, std::uint8_t fill) {
    CursorShape shape;
    shape.width = width;
    shape.height = height;
    shape.hotX = 3;
    shape.hotY = 4;
    shape.pixels.assign(std::size_t{width} * height * 4, fill);
    shape.id = ShapeId(shape.pixels);
    shape.valid = true;
    return shape;
}

TEST(CursorPacketsTest, FullShapeCarriesItsHeaderPixelsAndAZeroMask) {
    const CursorShape shape = Shape(32, 32, 0x5A);
    const std::vector<std::uint8_t> packet = FullShapePacket(shape);
    // The parts are a 25-byte header, 32 * 32 * 4 = 4096 pixel bytes and a mask of 32 rows of 4
    // bytes.
    ASSERT_EQ(packet.size(), 25u + 4096u + 128u);
    ByteReader reader(packet);
    EXPECT_EQ(reader.U8(), 0x31);
    EXPECT_EQ(reader.U64(), XXH3_64bits(shape.pixels.data(), shape.pixels.size()));
    EXPECT_EQ(reader.U16(), 32);
    EXPECT_EQ(reader.U16(), 32);
    EXPECT_EQ(reader.U16(), 3);
    EXPECT_EQ(reader.U16(), 4);
    EXPECT_EQ(reader.U32(), 4096u);
    EXPECT_EQ(reader.U32(), 128u);
    EXPECT_EQ(packet[25], 0x5A);
    EXPECT_EQ(packet[25 + 4095], 0x5A);
    for (std::size_t i = 25 + 4096; i < packet.size(); ++i) EXPECT_EQ(packet[i], 0) << i;
}

TEST(CursorPacketsTest, MaskRowsArePaddedToSixteenBits) {
    struct Case {
        std::uint16_t width, height;
        std::size_t bytes;
    };
    // A row is rounded up to whole 16-bit units: 17 pixels need 32 bits or 4 bytes, and 33 pixels
    // need 48 bits or 6 bytes, which makes 18 for three rows.
    for (const Case& c : {Case{1, 1, 2}, Case{16, 2, 4}, Case{17, 1, 4}, Case{32, 32, 128}, Case{33, 3, 18}}) {
        EXPECT_EQ(MaskBytes(c.width, c.height), c.bytes) << c.width << "x" << c.height;
    }
}

TEST(CursorPacketsTest, ReferencePositionAndRecordLayouts) {
    const std::vector<std::uint8_t> reference = ReferencePacket(0x1122334455667788, 7, 9);
    ASSERT_EQ(reference.size(), 14u);
    ByteReader ref(reference);
    EXPECT_EQ(ref.U8(), 0x30);
    EXPECT_EQ(ref.U8(), 1);
    EXPECT_EQ(ref.U16(), 7);
    EXPECT_EQ(ref.U16(), 9);
    EXPECT_EQ(ref.U64(), 0x1122334455667788u);

    // The negative coordinate shows that positions are signed, unlike the hot spots.
    const std::vector<std::uint8_t> position = PositionPacket(true, -5, 300, false);
    ASSERT_EQ(position.size(), 7u);
    ByteReader pos(position);
    EXPECT_EQ(pos.U8(), 0x32);
    EXPECT_EQ(pos.U8(), 1);
    EXPECT_EQ(pos.I16(), -5);
    EXPECT_EQ(pos.I16(), 300);
    EXPECT_EQ(pos.U8(), 0);

    const std::vector<std::uint8_t> record = CursorRecord(position);
    ASSERT_EQ(record.size(), 8u + 7u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "CURS");
    // The length counts the 7 packet bytes alone, not the 8 bytes of tag and length before them.
    EXPECT_EQ(ByteReader(std::span(record).subspan(4)).U32(), 7u);
}

TEST(ShapePublicationTest, FullOnceThenReferencesAndFullAgainAfterAReset) {
    ShapePublication publication;
    const CursorShape arrow = Shape(8, 8, 1);
    const CursorShape hand = Shape(8, 8, 2);
    // Same pixels and therefore the same id as the arrow; only the hot spot differs.
    CursorShape arrowElsewhere = arrow;
    arrowElsewhere.hotX = 6;

    const auto kind = [](const std::optional<std::vector<std::uint8_t>>& packet) {
        return packet ? static_cast<int>(packet->front()) : -1;
    };
    EXPECT_EQ(kind(publication.Step(CursorShape{}, true)), -1);  // the reset is spent on no image
    EXPECT_EQ(kind(publication.Step(arrow, false)), 0x31);
    // The shape just sent is still current, so there is nothing to send.
    EXPECT_EQ(kind(publication.Step(arrow, false)), -1);
    EXPECT_EQ(kind(publication.Step(hand, false)), 0x31);
    // The arrow's image went out in full before the hand, so its return needs only a reference,
    // which carries the new hot spot.
    const auto back = publication.Step(arrowElsewhere, false);
    ASSERT_EQ(kind(back), 0x30);
    EXPECT_EQ(ByteReader(std::span(*back).subspan(2)).U16(), 6);  // the current hot spot
    // A reset forces the full image even though the viewer has been sent this one before.
    EXPECT_EQ(kind(publication.Step(arrow, true)), 0x31);
    publication.Forget();
    EXPECT_EQ(kind(publication.Step(arrow, false)), 0x31);  // a subscriber that came later gets the image
}

TEST(CursorShapeTest, ScaledImageKeepsItsCornersAndMovesItsHotSpot) {
    platform::CursorImage image;
    image.width = 4;
    image.height = 2;
    image.hotX = 3;
    image.hotY = 1;
    // Each pixel carries its own index, 0 to 3 in the top row and 4 to 7 below, so the scaled
    // result shows which source pixels were picked.
    for (std::uint8_t i = 0; i < 8; ++i) image.pixels.insert(image.pixels.end(), {i, i, i, 0xFF});

    const CursorShape same = MakeShape(image, 1.0);
    EXPECT_EQ(same.pixels, image.pixels);
    EXPECT_EQ(same.id, ShapeId(image.pixels));
    EXPECT_TRUE(same.valid);

    const CursorShape half = MakeShape(image, 0.5);
    EXPECT_EQ(half.width, 2);
    EXPECT_EQ(half.height, 1);
    EXPECT_EQ(half.hotX, 1);  // 1.5 rounded and kept inside
    EXPECT_EQ(half.hotY, 0);
    // The halved row takes source pixels 0 and 2 unchanged, with no blending between neighbours.
    EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0xFF, 2, 2, 2, 0xFF}));

    // 4 * 0.01 and 2 * 0.01 would both round to 0, but each side is kept at 1 or more.
    const CursorShape tiny = MakeShape(image, 0.01);
    EXPECT_EQ(tiny.width, 1);
    EXPECT_EQ(tiny.height, 1);
}

// A move counts only when at least 250 ms have passed since the last injection and the pointer is
// more than 8 pixels from the injected position. A last injection time of -1 stands for none at
// all.
TEST(CursorMovedAtHostTest, OnlyMovesAwayFromTheInjectedPositionCountAfterTheQuietTime) {
    struct Case {
        std::int32_t x, y;
        std::int64_t now, lastInject;
        std::int32_t injectedX, injectedY;
        bool moved;
    };
    const Case cases[] = {
        {100, 100, 1000, 900, 0, 0, false},    // injected 100 ms ago, even far away
        {100, 100, 1000, -1, -1, -1, true},    // no injection ever
        {100, 100, 1000, 700, 95, 105, false},  // within 8 pixels of the injected position
        {100, 100, 1000, 750, 91, 100, true},   // 250 ms is no longer recent; 9 pixels away
        {100, 100, 1000, 751, 50, 50, false},   // 249 ms
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MovedAtHost(c.x, c.y, c.now, c.lastInject, c.injectedX, c.injectedY), c.moved)
            << c.x << "," << c.y << " inject " << c.lastInject << " at " << c.injectedX << "," << c.injectedY;
    }
}

}  // namespace
}  // namespace vorlyn::hostcursor
