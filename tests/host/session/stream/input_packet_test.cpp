/*
 * Checks the input packet byte by byte, then the packets that builder functions make from it, the
 * rules a host applies to them, and the number encodings inside their fields. One golden packet
 * fixes the wire layout in both directions. The table of built packets then compares fields and
 * sends each packet through the encoder and decoder. The remaining tests cover values at and
 * beyond their limits: codec bits, profile flags, viewer builds, wheel deltas and pointer
 * coordinates.
 */
#include "host/session/stream/input_packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/session/stream/control_packets.h"
#include "host/session/stream/input_messages.h"

namespace vorlyn::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in the order given, so golden bytes can be written with one brace group per wire
// field.
Bytes Packed(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(InputPacket, GoldenBytesCarryEveryField) {
    // The groups add up to 36 bytes, each number with its low byte first: CD 04 00 00 is 0x04CD,
    // which is 1229, the clipboard chunk message.
    const Bytes golden = Packed({{'T', 'P', 'N', 'I'},
                                 {0xCD, 0x04, 0x00, 0x00},
                                 {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                                 {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
                                 {0x02, 0x00, 0x00, 0x00},
                                 {0x07, 0x00, 0x00, 0x00},
                                 {0x03, 0x00, 0x00, 0x80}});
    // The eight bytes of wParam all differ, so a swapped or dropped byte shows up. lParam and
    // extra2 have their top bit set, which a signed or narrowed copy on the way would damage.
    const InputPacket packet{.message = kMessageClipboardChunk,
                             .wParam = 0x0807060504030201,
                             .lParam = 0x8000000000000010,
                             .extra0 = 2,
                             .extra1 = 7,
                             .extra2 = 0x80000003};
    const InputPacketBytes encoded = EncodeInputPacket(packet);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), golden);
    // Decoding starts from the golden bytes and not from `encoded`, so the same mistake in encoder
    // and decoder cannot cancel out.
    EXPECT_EQ(DecodeInputPacket(std::span(golden).first<kInputPacketBytes>()), packet);
}

// Every request and event as its builder writes it, with the fields the message defines.
struct PacketCase {
    std::string name;
    InputPacket built;
    InputPacket expected;
    // What IsHostControl must answer for the built packet. The table has real messages on both
    // sides, such as the mouse and key packets with false.
    bool hostControl;
};

TEST(ControlPackets, CarryTheirParametersInTheirFields) {
    constexpr PointerPosition kAt{.x = 0x1234, .y = 0xABCD};
    // y goes into bits 16 to 31 and x into bits 0 to 15, so 0xABCD and 0x1234 make 0xABCD1234.
    constexpr std::uint64_t kAtParam = 0xABCD1234;
    // Fields an expected packet doesn't name keep their defaults, so the comparison also catches a
    // builder that fills a field it should leave alone. Some values are derived. Two notches down
    // are -240, or 0xFF10 in 16 bits, placed at bit 16. A streaming profile is limited to 0 to 3
    // and sent plus one, so 2 becomes 3, 9 becomes 4 and -1 becomes 1. Codec bits add up: 2 for
    // H.264 and 16 for H.265 make 18.
    const std::vector<PacketCase> cases{
        {"key down, Mac host", KeyPacket(true, 17, true), {.message = 256, .wParam = 17, .extra2 = 0x80000000}, false},
        {"key up, other host", KeyPacket(false, 65, false), {.message = 257, .wParam = 65}, false},
        {"move", PointerPacket(kMessageMouseMove, kAt), {.message = 512, .lParam = kAtParam}, false},
        {"left down", PointerPacket(kMessageLeftButtonDown, kAt, kButtonLeft),
         {.message = 513, .wParam = 1, .lParam = kAtParam}, false},
        {"right down", PointerPacket(kMessageRightButtonDown, kAt, kButtonRight),
         {.message = 516, .wParam = 2, .lParam = kAtParam}, false},
        {"middle down", PointerPacket(kMessageMiddleButtonDown, kAt, kButtonMiddle),
         {.message = 519, .wParam = 16, .lParam = kAtParam}, false},
        {"wheel down two notches", WheelPacket(false, -2, kAt),
         {.message = 522, .wParam = 0xFF100000, .lParam = kAtParam}, false},
        {"horizontal wheel one notch", WheelPacket(true, 1, kAt),
         {.message = 526, .wParam = 0x780000, .lParam = kAtParam}, false},
        {"streaming profile 2", StreamingProfileRequest(2), {.message = 1224, .extra2 = 3}, true},
        {"streaming profile clamped", StreamingProfileRequest(9), {.message = 1224, .extra2 = 4}, true},
        {"streaming profile below 0", StreamingProfileRequest(-1), {.message = 1224, .extra2 = 1}, true},
        {"tile frame ack", TileFrameAck(0x1122334455), {.message = 1225, .lParam = 0x1122334455}, true},
        {"clipboard chunk",
         ClipboardChunkPacket(
             {.contentHash = 0xFEED, .length = 16384, .type = 2, .index = 3, .flags = kClipboardChunkMore}),
         {.message = 1229, .wParam = 0xFEED, .lParam = 16384, .extra0 = 2, .extra1 = 3, .extra2 = 1}, true},
        {"no reference frame", NoReferenceFrame(), {.message = 1230}, true},
        {"action command", ActionCommand(5, 9), {.message = 1234, .wParam = 5, .extra2 = 9}, true},
        {"video wanted", VideoWanted(true), {.message = 1235, .wParam = 1}, true},
        {"video in the background", VideoWanted(false), {.message = 1235}, true},
        {"audio channel on", AudioChannel(true), {.message = 1236, .wParam = 1}, true},
        {"cursor channel off", CursorChannel(false), {.message = 1237}, true},
        {"call device state",
         CallDeviceStatePacket({.microphoneOn = true, .cameraOn = false, .canPresent = true, .seatWanted = true}),
         {.message = 1238, .wParam = 5, .lParam = 1}, true},
        {"camera permission", CameraPermissionRequest(true), {.message = 1239, .wParam = 1}, true},
        {"elevation", ElevationRequest(), {.message = 1241}, true},
        {"meeting", MeetingSession(), {.message = 1242}, true},
        {"screen share", ScreenShareRequest(true), {.message = 1243, .wParam = 1}, true},
        {"session end, user closed", SessionEnd(kSessionEndUserClosed), {.message = 1244, .wParam = 1}, true},
        {"session end, application quits", SessionEnd(kSessionEndApplicationQuits), {.message = 1244, .wParam = 2},
         true},
        {"datagram off", DatagramOff(), {.message = 1245}, false},
        {"codecs: H.264", CodecCapabilities(false), {.message = 1246, .wParam = 2}, true},
        {"codecs: H.265 too", CodecCapabilities(true), {.message = 1246, .wParam = 18}, true},
        {"compressed stream", CompressedStreamSupport(), {.message = 1247}, true},
        {"picture refresh", PictureRefresh(), {.message = 1251}, false},
        {"remote restart to Safe Mode", RemoteRestart(0x1111, 0x2222, true),
         {.message = 1255, .wParam = 0x1111, .lParam = 0x2222, .extra2 = 1}, false},
        {"session log tag", SessionLogTag(0xABCDEF, 123456789),
         {.message = 1256, .wParam = 0xABCDEF, .lParam = 123456789}, true},
        {"share keyframe", CallKeyframeRequest(7, true), {.message = 1257, .wParam = 7, .lParam = 1}, true},
        {"camera keyframe", CallKeyframeRequest(7, false), {.message = 1257, .wParam = 7}, true},
        {"recording", RecordingState(true), {.message = 1270, .wParam = 1}, true},
        {"viewer build", ViewerBuild(558, kPlatformMac), {.message = 1271, .wParam = 558, .lParam = 2}, true},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
        EXPECT_EQ(DecodeInputPacket(EncodeInputPacket(c.built)), c.built);
        EXPECT_EQ(IsHostControl(c.built), c.hostControl);
    }
}

TEST(ControlPackets, PrivacyModeSendsItsByteBehindThePacket) {
    // The packet itself has only its message number set. On or off is told by the record's last
    // byte, so a reader that stops after the packet cannot know the state.
    const auto on = PrivacyModeRecord(true);
    EXPECT_EQ(DecodeInputPacket(std::span(on).first<kInputPacketBytes>()), InputPacket{.message = 1240});
    EXPECT_EQ(on.back(), 1);
    EXPECT_EQ(PrivacyModeRecord(false).back(), 0);
}

struct RuleCase {
    std::string name;
    InputPacket packet;
    bool holds;
};

TEST(ControlPackets, HostRulesForTheirParameters) {
    // Message 1246 is accepted with codec bits 2, 16 or both. An empty mask, an unknown bit even
    // beside known ones, or a nonzero lParam makes the whole packet fail. The last three rows are
    // message numbers that are no host control at all.
    const std::vector<RuleCase> controls{
        {"1246 H.265 only", {.message = 1246, .wParam = 16}, true},
        {"1246 other bit", {.message = 1246, .wParam = 4}, false},
        {"1246 no bit", {.message = 1246}, false},
        {"1246 with lParam", {.message = 1246, .wParam = 2, .lParam = 1}, false},
        {"1246 extra bit beside the codecs", {.message = 1246, .wParam = 18 | 0x100}, false},
        {"unhandled private number", {.message = 1226}, false},
        {"last unhandled before the recording state", {.message = 1269}, false},
        {"ordinary message", {.message = 518}, false},
    };
    for (const RuleCase& c : controls) EXPECT_EQ(IsHostControl(c.packet), c.holds) << c.name;

    // Valid flags run from 1 to 4 and stand for profiles 0 to 3. Zero is refused, so a packet with
    // an unset extra2 is not taken for profile 0.
    for (std::uint32_t flags : {0u, 5u, 0xFFFFFFFFu}) EXPECT_FALSE(IsValidStreamingProfileFlags(flags)) << flags;
    for (std::uint32_t flags = 1; flags <= 4; ++flags) {
        EXPECT_TRUE(IsValidStreamingProfileFlags(flags));
        EXPECT_EQ(StreamingProfileFromFlags(flags), static_cast<int>(flags) - 1);
    }

    // Both conditions must hold: the Mac platform and a build of at least 539. Build 558 from
    // another platform is therefore still refused.
    const std::vector<RuleCase> notices{
        {"Mac viewer at the first build", ViewerBuild(539, kPlatformMac), true},
        {"Mac viewer before it", ViewerBuild(538, kPlatformMac), false},
        {"other platform", ViewerBuild(558, 1), false},
    };
    for (const RuleCase& c : notices) EXPECT_EQ(WantsDisplayNotices(c.packet), c.holds) << c.name;

    // The chunk index counts only with the indexed bit; a type of 0 reads as text.
    const ClipboardChunk unindexed = ClipboardChunkOf({.message = 1229, .lParam = 9, .extra1 = 4, .extra2 = 0});
    EXPECT_EQ(unindexed.index, 0u);
    EXPECT_EQ(unindexed.type, kClipboardTypeText);
    // With kClipboardChunkLast as its flags the chunk keeps index 4, and a nonzero type passes
    // through unchanged.
    const ClipboardChunk last =
        ClipboardChunkOf({.message = 1229, .extra0 = 5, .extra1 = 4, .extra2 = kClipboardChunkLast});
    EXPECT_EQ(last.index, 4u);
    EXPECT_EQ(last.type, 5u);

    // The packet table covers this state only with the camera off, so the camera flag gets its own
    // trip through builder and reader.
    EXPECT_TRUE(CallDeviceStateOf(CallDeviceStatePacket({.cameraOn = true})).cameraOn);
}

TEST(InputEncodings, WheelDeltaSitsInBits16To31) {
    // One notch is 120 units, stored as a signed 16-bit number at bit 16. For 1000 notches the
    // product 120000 doesn't fit, and the result is 32760, or 273 whole notches, the largest
    // multiple of 120 that an int16_t can hold. The negative side mirrors this with -32760, which
    // is 0x8008.
    const struct {
        int notches;
        std::uint64_t wParam;
        std::int16_t delta;
    } cases[] = {
        {1, 0x780000, 120},          {3, 3 * 0x780000, 360},   {-2, 0xFF100000, -240},
        {0, 0, 0},                   {1000, 0x7FF80000, 32760}, {-1000, 0x80080000, -32760},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WheelParam(c.notches), c.wParam) << c.notches;
        EXPECT_EQ(WheelDelta(c.wParam), c.delta) << c.notches;
    }
}

TEST(InputEncodings, PointerFractionsAndTheHostsPixel) {
    // Fractions are limited to 0 to 1, multiplied by 65535 and cut off, not rounded: 0.5 gives
    // 32767.5 and so 32767, and 0.999999 gives 65534. NaN fails every comparison, so limits alone
    // need not catch it; it must come out as 0.
    const struct {
        double x, y;
        PointerPosition expected;
    } fractions[] = {
        {0.0, 0.0, {0, 0}},
        {1.0, 1.0, {65535, 65535}},
        {0.5, 0.25, {32767, 16383}},
        {-0.5, 7.0, {0, 65535}},
        {std::numeric_limits<double>::quiet_NaN(), 0.999999, {0, 65534}},
    };
    for (const auto& c : fractions) EXPECT_EQ(PointerFromFractions(c.x, c.y), c.expected) << c.x << "," << c.y;

    EXPECT_EQ(PointerParam({.x = 0x1234, .y = 0xABCD}), 0xABCD1234u);
    // The upper 32 bits of the parameter are ignored; x and y come from the lower half alone.
    EXPECT_EQ(PointerFromParam(0xFFFFFFFF'ABCD1234), (PointerPosition{.x = 0x1234, .y = 0xABCD}));

    // The pixel is the origin plus the fraction's share of the size. Half of 1920 is 960, so an
    // origin of -1920 gives -960, as on a display left of the main one. The full fraction must
    // stay inside: 100 + 1919 is 2019, not 2020. Sizes of 1 and 0 both give the origin.
    const struct {
        std::int64_t origin;
        std::uint32_t size;
        std::uint16_t fraction;
        std::int64_t pixel;
    } mapped[] = {
        {100, 1920, 65535, 2019},  // the far right edge lands on the last column
        {100, 1920, 0, 100},
        {-1920, 1920, 32768, -960},
        {0, 1, 65535, 0},
        {0, 0, 65535, 0},
    };
    for (const auto& c : mapped) {
        EXPECT_EQ(MapPointerCoordinate(c.origin, c.size, c.fraction), c.pixel) << c.size << " " << c.fraction;
    }
}

}  // namespace
}  // namespace vorlyn::stream
