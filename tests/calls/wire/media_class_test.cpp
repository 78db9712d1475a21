// Classifying whole call records, reading whose picture they carry and whether they open a VP8 keyframe.
#include "calls/wire/media_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/calls/wire/wire_bytes.h"

namespace vorlyn::hostcall {
namespace {

using testing::HexBytes;

// A 28-byte media header with `tag` in wire order, 0x0007 at offset 24 and 0x0009 at offset 26, then `payload`.
std::vector<std::uint8_t> Record(std::string_view tag, const std::vector<std::uint8_t>& payload) {
    // `tag` is expected to have four characters; the resize then zero-fills the rest of the
    // header, so `payload` starts at offset 28.
    std::vector<std::uint8_t> record(tag.begin(), tag.end());
    record.resize(28, 0);
    // The two fields differ so that a test can tell which one was read: pictures keep their sender
    // at offset 24, microphone records at offset 26. Setting the low byte is enough because the
    // fields are little-endian.
    record[24] = 7;
    record[26] = 9;
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

// The first ten bytes of a VP8 keyframe: frame tag, start code, 640x480.
const std::vector<std::uint8_t> kKeyframe = HexBytes("50 42 00 9D 01 2A 80 02 E0 01");

// Tags are stored little-endian, so "CAM " appears on the wire as " MAC", and the reading order is
// not recognised. The four tag bytes are sufficient to classify a record. Whatever does not match
// a media tag, including a short or null buffer, falls into the control class.
TEST(MediaClassTest, ClassifiesByTheTagInWireOrder) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        MediaClass expected;
    };
    const std::vector<Case> cases = {
        {"camera", Record(" MAC", {1}), MediaClass::kCamera},
        {"shared screen", Record(" RHS", {1}), MediaClass::kShare},
        {"microphone", Record(" CIM", {1}), MediaClass::kAudio},
        {"bare camera tag", HexBytes("20 4D 41 43"), MediaClass::kCamera},
        {"three bytes of a camera tag", HexBytes("20 4D 41"), MediaClass::kControl},
        {"chat", Record("!THC", {1}), MediaClass::kControl},
        {"roster", Record("LLAC", {1}), MediaClass::kControl},
        {"tag in reading order", Record("CAM ", {1}), MediaClass::kControl},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyMessage(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
    EXPECT_EQ(ClassifyMessage(nullptr, 28), MediaClass::kControl);
}

// The last argument is the fallback, here the connection's id 3. A record of 27 bytes already
// contains the sender field at offset 24 but still gives the fallback, because a whole 28-byte
// header is required. The class passed in decides, not the tag: the camera record read as a share
// still yields 7.
TEST(MediaClassTest, SenderIsReadOnlyFromPicturesLongEnoughToHoldIt) {
    const std::vector<std::uint8_t> camera = Record(" MAC", {1});
    const std::vector<std::uint8_t> microphone = Record(" CIM", {1});
    EXPECT_EQ(SenderOf(camera.data(), camera.size(), MediaClass::kCamera, 3), 7);
    EXPECT_EQ(SenderOf(camera.data(), camera.size(), MediaClass::kShare, 3), 7);
    EXPECT_EQ(SenderOf(camera.data(), 28, MediaClass::kCamera, 3), 7);
    EXPECT_EQ(SenderOf(camera.data(), 27, MediaClass::kCamera, 3), 3);
    EXPECT_EQ(SenderOf(nullptr, 40, MediaClass::kCamera, 3), 3);
    // Audio is attributed to the connection it came on, never to either field of its header.
    EXPECT_EQ(SenderOf(microphone.data(), microphone.size(), MediaClass::kAudio, 3), 3);
    EXPECT_EQ(SenderOf(camera.data(), camera.size(), MediaClass::kControl, 3), 3);
}

// A keyframe has bit 0 of its first byte clear and the start code 9D 01 2A in bytes 3 to 5. The
// check needs ten payload bytes, so a record must have at least 28 + 10 = 38 bytes.
TEST(MediaClassTest, KeyframesNeedTheFrameTagBitAndTheStartCode) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> record;
        MediaClass mediaClass;
        bool expected;
    };
    std::vector<std::uint8_t> interframe = kKeyframe;
    // Turns the first byte from 0x50 into 0x51 and leaves the start code intact, so this case
    // depends on the frame tag bit alone.
    interframe[0] |= 0x01;
    std::vector<std::uint8_t> wrongStartCode = kKeyframe;
    wrongStartCode[5] = 0x2B;
    // One byte short of the needed ten, although the tag bit and the start code are both present
    // and correct.
    const std::vector<std::uint8_t> nineBytes(kKeyframe.begin(), kKeyframe.end() - 1);
    const std::vector<Case> cases = {
        {"camera keyframe", Record(" MAC", kKeyframe), MediaClass::kCamera, true},
        {"shared keyframe", Record(" RHS", kKeyframe), MediaClass::kShare, true},
        {"37-byte camera record", Record(" MAC", nineBytes), MediaClass::kCamera, false},
        {"frame tag bit 0 set", Record(" MAC", interframe), MediaClass::kCamera, false},
        {"wrong start code", Record(" MAC", wrongStartCode), MediaClass::kCamera, false},
        {"keyframe bytes behind a microphone header", Record(" CIM", kKeyframe), MediaClass::kAudio, false},
    };
    // The microphone case carries a perfect keyframe after its header and is still refused,
    // because only the camera and share classes are searched for one.
    for (const Case& c : cases) {
        EXPECT_EQ(MessageStartsKeyframe(c.record.data(), c.record.size(), c.mediaClass), c.expected) << c.what;
    }
    EXPECT_TRUE(IsVp8Keyframe(kKeyframe.data(), kKeyframe.size()));
    EXPECT_FALSE(IsVp8Keyframe(kKeyframe.data(), 9));
    EXPECT_FALSE(IsVp8Keyframe(nullptr, 10));
    EXPECT_FALSE(MessageStartsKeyframe(nullptr, 38, MediaClass::kCamera));
}

}  // namespace
}  // namespace vorlyn::hostcall
