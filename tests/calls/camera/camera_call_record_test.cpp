/*
 * Pins down which camera-call record headers count as valid and how a header is laid out in bytes.
 * The helpers build headers field by field, and a table pairs each one with the verdict Valid must
 * give, with several limits tried from both sides. Valid sees the header alone, so no payload is
 * made here. The second test encodes one header, checks bytes at fixed offsets and decodes it
 * back.
 */
#include "calls/camera/camera_call_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vorlyn::remotecamera {
namespace {

Header Voice(std::uint32_t length) {
    Header h = ControlHeader(Kind::Voice, 0x5E55);
    h.payloadLength = length;
    return h;
}

// The defaults pass Valid, so a row spells out just the values it tries. Offset and frame size are
// passed apart, which lets a row break the rule that offset plus length may not exceed the frame:
// 900 + 100 fits 1000, 900 + 101 does not.
Header Fragment(std::uint32_t length, std::uint32_t offset, std::uint32_t frame, std::uint16_t width = 640,
                std::uint16_t height = 480, std::uint32_t flags = 1) {
    Header h = ControlHeader(Kind::VideoFragment, 0x5E55, flags);
    h.payloadLength = length;
    h.offset = offset;
    h.frameSize = frame;
    h.width = width;
    h.height = height;
    return h;
}

// The header is taken by value, so the change touches a copy. It reaches fields the other helpers
// leave no argument for, such as the tag, the version or a raw kind number.
template <typename Change>
Header With(Header h, Change change) {
    change(h);
    return h;
}

TEST(CameraCallRecord, ValidOnlyWithFieldsThatFitTheKind) {
    const struct {
        const char* name;
        Header header;
        bool valid;
    } cases[] = {
        {"voice of 4000 bytes", Voice(4000), true},
        {"voice of 4001 bytes", Voice(4001), false},
        {"empty voice", Voice(0), false},
        {"voice with a flag", With(Voice(5), [](Header& h) { h.flags = 1; }), false},
        {"voice with a frame size", With(Voice(5), [](Header& h) { h.frameSize = 5; }), false},
        {"fragment ending at its frame's end", Fragment(100, 900, 1000), true},
        {"fragment one byte past its frame's end", Fragment(101, 900, 1000), false},
        {"fragment starting at its frame's end", Fragment(1, 1000, 1000), false},
        {"frame of 2 MiB", Fragment(16384, 0, kMaxFrameBytes), true},
        {"frame over 2 MiB", Fragment(16384, 0, kMaxFrameBytes + 1), false},
        {"frame of 0 bytes", Fragment(1, 0, 0), false},
        {"empty fragment", Fragment(0, 0, 1000), false},
        {"1920 by 1080", Fragment(10, 0, 10, 1920, 1080), true},
        {"1921 wide", Fragment(10, 0, 10, 1921, 1080), false},
        {"1 wide", Fragment(10, 0, 10, 1, 2), false},
        {"1081 high", Fragment(10, 0, 10, 1920, 1081), false},
        {"fragment flags 2", Fragment(10, 0, 10, 640, 480, 2), false},
        {"payload of 16385 bytes", Fragment(16385, 0, 20000), false},
        {"media state 3", ControlHeader(Kind::MediaState, 1, 3), true},
        {"media state 4", ControlHeader(Kind::MediaState, 1, 4), false},
        {"accept with a flag", ControlHeader(Kind::Accept, 1, 1), false},
        {"invite", ControlHeader(Kind::Invite, 1), true},
        {"unavailable", ControlHeader(Kind::Unavailable, 1), true},
        {"control with a payload", With(ControlHeader(Kind::End, 1), [](Header& h) { h.payloadLength = 1; }), false},
        {"control with a width", With(ControlHeader(Kind::End, 1), [](Header& h) { h.width = 2; }), false},
        {"kind 0", With(ControlHeader(Kind::End, 1), [](Header& h) { h.kind = 0; }), false},
        {"kind 11", With(ControlHeader(Kind::End, 1), [](Header& h) { h.kind = 11; }), false},
        {"session 0", ControlHeader(Kind::Invite, 0), false},
        {"version 2", With(ControlHeader(Kind::Invite, 1), [](Header& h) { h.version = 2; }), false},
        {"another tag", With(ControlHeader(Kind::Invite, 1), [](Header& h) { h.tag = 0x31435653; }), false},
        {"the empty header", emptyHeader, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Valid(c.header), c.valid);
    }
}

TEST(CameraCallRecord, TravelsAsTheBytesRvc1ThenLittleEndianFields) {
    Header h = Fragment(0x1234, 0x10, 0x20000, 640, 480, 1);
    // All eight bytes differ, so a wrong byte order shows: low byte first puts 0x08 at offset 8,
    // high byte first would put 0x01 there.
    h.session = 0x0102030405060708;
    h.sequence = 0xA1B2C3D4;
    std::array<std::uint8_t, kHeaderBytes> bytes{};
    EncodeHeader(h, bytes);
    EXPECT_EQ(bytes[0], 'R');
    EXPECT_EQ(bytes[3], '1');
    EXPECT_EQ(bytes[6], 9);      // kind
    EXPECT_EQ(bytes[8], 0x08);   // session, low byte first
    EXPECT_EQ(bytes[20], 0xD4);  // sequence
    // 640 is 0x0280, so the low byte 0x80 comes first.
    EXPECT_EQ(bytes[32], 0x80);  // width 640
    EXPECT_EQ(bytes[36], 1);     // keyframe
    // The round trip covers the fields not looked at byte by byte, such as offset, frame size and
    // height.
    EXPECT_EQ(DecodeHeader(bytes), h);
}

}  // namespace
}  // namespace vorlyn::remotecamera
