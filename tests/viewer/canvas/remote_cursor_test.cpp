/*
 * Builds cursor packets with the host's own packet functions, feeds them to a RemoteCursor and
 * checks which image it then shows. Definitions carry pixels and go into a cache, references pick
 * a cached shape by id, and position packets hide or show the current one. Current() is null when
 * no remote image is to be drawn, and the counters in Stats() tell definitions, cache hits and
 * misses apart.
 */
#include "viewer/canvas/remote_cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/session/cursor/cursor_packets.h"

namespace vorlyn::viewer {
namespace {

using hostcursor::CursorShape;

// A shape as the host publishes it: premultiplied pixels of one colour and alpha.
CursorShape Shape(std::uint64_t id, std::uint16_t width, std::uint16_t height, std::uint8_t alpha = 255) {
    // The hot spot is fixed at (1, 2) whatever the size, so for the 1 x 1 and 2 x 2 shapes below
    // it lies outside the pixels. Those tests rely on such shapes being accepted.
    CursorShape shape{.id = id, .width = width, .height = height, .hotX = 1, .hotY = 2};
    for (int i = 0; i < width * height; ++i) {
        const auto premultiplied = static_cast<std::uint8_t>(200 * alpha / 255);
        shape.pixels.insert(shape.pixels.end(), {premultiplied, premultiplied, premultiplied, alpha});
    }
    return shape;
}

TEST(RemoteCursor, ADefinitionBecomesTheVisibleCursorWithStraightAlpha) {
    RemoteCursor cursor;
    ASSERT_TRUE(cursor.Process(hostcursor::FullShapePacket(Shape(7, 3, 2, 128))));
    const RemoteCursorImage* image = cursor.Current();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->id, 7u);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->hotX, 1);
    EXPECT_EQ(image->hotY, 2);
    ASSERT_EQ(image->bgra.size(), 3u * 2 * 4);
    // 200 premultiplied by 128/255 is 100; divided back out it is 199 (not darkened a second time).
    EXPECT_EQ(image->bgra[0], 199);
    EXPECT_EQ(image->bgra[3], 128);
}

// The expected values pin rounding and limits: 32 at alpha 64 is 127.5 and becomes 128, 90 at
// alpha 80 would be 286 and is held at 255, and alpha 0 gives zeros instead of a division by zero.
TEST(RemoteCursor, StraightFromPremultipliedDividesAlphaOut) {
    const std::vector<std::uint8_t> premultiplied = {0, 0, 0, 0, 64, 32, 16, 64, 255, 255, 255, 255, 90, 10, 0, 80};
    const std::vector<std::uint8_t> straight = {0, 0, 0, 0, 255, 128, 64, 64, 255, 255, 255, 255, 255, 32, 0, 80};
    EXPECT_EQ(StraightFromPremultiplied(premultiplied), straight);
}

// Malformed definitions change nothing: the previous cursor stays.
TEST(RemoteCursor, MalformedDefinitionsAreIgnored) {
    const auto truncated = [] {
        auto packet = hostcursor::FullShapePacket(Shape(9, 4, 4));
        packet.pop_back();
        return packet;
    };
    const auto wrongColourCount = [] {
        auto packet = hostcursor::FullShapePacket(Shape(9, 4, 4));
        // 60 is one pixel short of 64 while the packet keeps its full length, so only the
        // comparison with width and height can reject it.
        packet[17] = 60;  // the colour byte count, 64 for 4 x 4
        return packet;
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> packet;
    } cases[] = {
        {"513 pixels wide", hostcursor::FullShapePacket(Shape(9, 513, 32))},
        {"no pixels", hostcursor::FullShapePacket(Shape(9, 0, 4))},
        {"fully transparent", hostcursor::FullShapePacket(Shape(9, 4, 4, 0))},
        {"shorter than announced", truncated()},
        {"colour count not width x height x 4", wrongColourCount()},
        {"header cut", {hostcursor::kPacketFullShape, 1, 2, 3}},
        {"unknown kind", {0x35, 1, 2, 3, 4, 5, 6, 7}},
    };
    // Each case starts from a fresh cursor holding shape 1. A bad packet that got through would
    // show as id 9 or as a second definition.
    for (const auto& c : cases) {
        RemoteCursor cursor;
        ASSERT_TRUE(cursor.Process(hostcursor::FullShapePacket(Shape(1, 2, 2))));
        EXPECT_FALSE(cursor.Process(c.packet)) << c.what;
        ASSERT_NE(cursor.Current(), nullptr) << c.what;
        EXPECT_EQ(cursor.Current()->id, 1u) << c.what;
        EXPECT_EQ(cursor.Stats().definitions, 1u) << c.what;
    }
}

TEST(RemoteCursor, ReferencesPickCachedShapesAndUnknownOnesShowTheArrow) {
    RemoteCursor cursor;
    cursor.Process(hostcursor::FullShapePacket(Shape(1, 2, 2)));
    cursor.Process(hostcursor::FullShapePacket(Shape(2, 2, 2)));
    ASSERT_TRUE(cursor.Process(hostcursor::ReferencePacket(1, 0, 0)));
    ASSERT_NE(cursor.Current(), nullptr);
    EXPECT_EQ(cursor.Current()->id, 1u);
    // An id that was never defined is still a well-formed packet: Process returns true, and the
    // miss shows in the null image and the counter.
    ASSERT_TRUE(cursor.Process(hostcursor::ReferencePacket(99, 0, 0)));
    EXPECT_EQ(cursor.Current(), nullptr);
    EXPECT_EQ(cursor.Stats().hits, 1u);
    EXPECT_EQ(cursor.Stats().misses, 1u);

    // Hidden and shown again by position packets.
    cursor.Process(hostcursor::ReferencePacket(2, 0, 0));
    ASSERT_TRUE(cursor.Process(hostcursor::PositionPacket(false, 0, 0, false)));
    EXPECT_EQ(cursor.Current(), nullptr);
    // No new reference is sent here, so shape 2 must have been remembered while hidden.
    ASSERT_TRUE(cursor.Process(hostcursor::PositionPacket(true, 0, 0, false)));
    ASSERT_NE(cursor.Current(), nullptr);
    EXPECT_EQ(cursor.Current()->id, 2u);
}

TEST(RemoteCursor, The65thShapeEmptiesTheCacheFirst) {
    RemoteCursor cursor;
    for (std::uint64_t id = 1; id <= RemoteCursor::kMaxCachedShapes; ++id) {
        cursor.Process(hostcursor::FullShapePacket(Shape(id, 1, 1)));
    }
    EXPECT_EQ(cursor.Cached(), RemoteCursor::kMaxCachedShapes);
    // Id 1000 lies outside the range filled by the loop, so it needs a new entry in a full cache.
    // A count of 1 shows that all older shapes went, not just one.
    cursor.Process(hostcursor::FullShapePacket(Shape(1000, 1, 1)));
    EXPECT_EQ(cursor.Cached(), 1u);
    cursor.Process(hostcursor::ReferencePacket(1, 0, 0));
    EXPECT_EQ(cursor.Current(), nullptr);
}

}  // namespace
}  // namespace vorlyn::viewer
