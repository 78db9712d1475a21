// The camera, shared-screen and microphone records: the layout on the wire, and the bounds a reader holds them to.
#include "calls/wire/media_records.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"
#include "tests/calls/wire/wire_bytes.h"

namespace vorlyn {
namespace {

using testing::HexBytes;

// Each field has distinct bytes, so a swapped field or a wrong byte order shows up at once. All
// numbers are little-endian, and the two bytes after the sender are written as 0.
TEST(MediaRecordsTest, CameraRecordIsLaidOutFieldByField) {
    const CameraHeader header{.tag = stream::kTagCameraFrame,
                              .frameNumber = 0x01020304,
                              .captureTimeUs = 0x1122334455667788,
                              .width = 640,
                              .height = 480,
                              .sender = 5};
    const std::vector<std::uint8_t> payload = {0xAA, 0xBB, 0xCC};
    const auto record = EncodeCameraRecord(header, payload);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(*record, HexBytes("20 4D 41 43  04 03 02 01  88 77 66 55 44 33 22 11  03 00 00 00"
                                "80 02  E0 01  05 00  00 00  AA BB CC"));
    const auto read = ReadCameraHeader(std::span(*record).first(28));
    ASSERT_TRUE(read) << read.error().message;
    // `payloadLength` is not set in the header handed to the writer: the writer takes it from the
    // payload, three bytes here, and the reader returns it.
    CameraHeader expected = header;
    expected.payloadLength = 3;
    EXPECT_EQ(*read, expected);
}

// The microphone header shares its first 20 bytes with the picture header and then differs: sample
// rate at offset 20, channels at 24, frame length at 25 and sender at 26. 48000 is 0xBB80 and so
// appears as 80 BB 00 00; 20 ms appears as 14. The tag is not given in the header above and still
// comes out as the microphone's.
TEST(MediaRecordsTest, MicrophoneRecordIsLaidOutFieldByField) {
    const AudioPacketHeader header{
        .sequence = 1, .captureTimeUs = 0x0102030405060708, .sampleRate = 48000, .channels = 1, .frameMs = 20,
        .sender = 0x0203};
    const auto record = EncodeAudioRecord(header, std::vector<std::uint8_t>{0x78, 0x01, 0x02});
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(*record, HexBytes("20 43 49 4D  01 00 00 00  08 07 06 05 04 03 02 01  03 00 00 00"
                                "80 BB 00 00  01  14  03 02  78 01 02"));
    const auto read = ReadAudioPacketHeader(std::span(*record).first(28));
    ASSERT_TRUE(read) << read.error().message;
    AudioPacketHeader expected = header;
    expected.payloadLength = 3;
    EXPECT_EQ(*read, expected);
}

// A 28-byte header with `tag` and `length`, of `size` bytes in all.
std::vector<std::uint8_t> Header(std::uint32_t tag, std::uint32_t length, std::size_t size = 28) {
    // The full 28 bytes are filled before the final resize, so a 27-byte or 29-byte header still
    // has a valid tag and length. Only its size can then be the reason for refusing it.
    std::vector<std::uint8_t> bytes(28, 0);
    StoreLittleEndian(bytes.data(), tag);
    StoreLittleEndian(bytes.data() + 16, length);
    bytes.resize(size, 0);
    return bytes;
}

// The tag picks the limit: 524288 bytes for a camera frame and 2097152 for a shared screen, both
// inclusive, and at least one byte for either. The cases consist of a header alone, so a length is
// judged before any payload exists; even 0xFFFFFFFF is turned down from the field itself.
TEST(MediaRecordsTest, ReadersHoldEachTagToItsPayloadBounds) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> header;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"camera, 1 byte", Header(stream::kTagCameraFrame, 1), true},
        {"camera, 524288 bytes", Header(stream::kTagCameraFrame, 524288), true},
        {"camera, 524289 bytes", Header(stream::kTagCameraFrame, 524289), false},
        {"camera, empty", Header(stream::kTagCameraFrame, 0), false},
        {"shared screen, 2097152 bytes", Header(stream::kTagShareFrame, 2097152), true},
        {"shared screen, 2097153 bytes", Header(stream::kTagShareFrame, 2097153), false},
        {"shared screen, empty", Header(stream::kTagShareFrame, 0), false},
        {"camera, length field all ones", Header(stream::kTagCameraFrame, 0xFFFFFFFF), false},
        {"camera header of 27 bytes", Header(stream::kTagCameraFrame, 1, 27), false},
        {"camera header of 29 bytes", Header(stream::kTagCameraFrame, 1, 29), false},
        {"microphone tag read as a picture", Header(stream::kTagMicrophone, 1), false},
        {"session audio tag read as a picture", Header(stream::kTagAudio, 1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadCameraHeader(c.header).has_value(), c.accepted) << c.what;

    // The microphone reader has one limit, 8192 bytes inclusive, and takes one tag. The session
    // audio tag is refused here as well as by the picture reader, so neither of the two accepts
    // session audio.
    const std::vector<Case> audio = {
        {"microphone, 1 byte", Header(stream::kTagMicrophone, 1), true},
        {"microphone, 8192 bytes", Header(stream::kTagMicrophone, 8192), true},
        {"microphone, 8193 bytes", Header(stream::kTagMicrophone, 8193), false},
        {"microphone, empty", Header(stream::kTagMicrophone, 0), false},
        {"microphone header of 27 bytes", Header(stream::kTagMicrophone, 1, 27), false},
        {"session audio tag", Header(stream::kTagAudio, 1), false},
        {"camera tag", Header(stream::kTagCameraFrame, 1), false},
    };
    for (const Case& c : audio) EXPECT_EQ(ReadAudioPacketHeader(c.header).has_value(), c.accepted) << c.what;
}

// The writers apply the readers' bounds, so a sender learns of an unusable record before it goes
// out.
TEST(MediaRecordsTest, WritersRefuseWhatNoReaderAccepts) {
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> overCamera(524289, 1);
    const std::vector<std::uint8_t> largestCamera(524288, 1);
    const std::vector<std::uint8_t> overMicrophone(8193, 1);
    EXPECT_FALSE(EncodeCameraRecord({.tag = stream::kTagCameraFrame}, empty));
    EXPECT_FALSE(EncodeCameraRecord({.tag = stream::kTagCameraFrame}, overCamera));
    EXPECT_TRUE(EncodeCameraRecord({.tag = stream::kTagCameraFrame}, largestCamera));
    // The 524289 bytes refused as a camera frame pass as a shared screen, which shows that the
    // writer's limit follows the tag. The microphone tag is refused by this writer because it
    // belongs to no picture.
    EXPECT_TRUE(EncodeCameraRecord({.tag = stream::kTagShareFrame}, overCamera));
    EXPECT_FALSE(EncodeCameraRecord({.tag = stream::kTagMicrophone}, largestCamera));
    EXPECT_FALSE(EncodeAudioRecord({}, empty));
    EXPECT_FALSE(EncodeAudioRecord({}, overMicrophone));
}

}  // namespace
}  // namespace vorlyn
