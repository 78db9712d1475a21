/*
 * Checks which camera-call headers the parser accepts, and that accepted ones come back with the
 * values put in. A case describes a header as a set of fields, Header turns it into bytes, and
 * ReadCameraCallHeader judges those bytes alone, without any payload behind them. Limits are
 * mostly probed in pairs, the last value allowed next to the first one refused.
 */
#include "host/session/stream/camera_call_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"
#include "tests/net/stream_record.h"

namespace vorlyn::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A camera-call header with every field given; offsets as the record lays them out.
struct Fields {
    // Held wider than in the record, so cases can be written without casts. The defaults alone
    // make a text of length 0, which is refused; a case has to set at least a length or another
    // kind.
    std::uint64_t version = 1;
    std::uint64_t kind = kCameraCallText;
    std::uint64_t session = 0x5E55;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    std::uint64_t frame = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t flag = 0;
    std::uint32_t tag = kTagCameraCall;
};

// Each triple is offset, value and width in bytes; the last field starts at 36 and ends at 40, the
// header's full size. The four bytes at 20 are the same in all cases and are not compared
// afterwards.
Bytes Header(const Fields& f) {
    return test::StreamRecord(f.tag, kCameraCallHeaderBytes,
                              {{4, f.version, 2}, {6, f.kind, 2}, {8, f.session, 8}, {16, f.length, 4},
                               {20, 0xFFFFFFFF, 4}, {24, f.offset, 4}, {28, f.frame, 4}, {32, f.width, 2},
                               {34, f.height, 2}, {36, f.flag, 4}});
}

Fields Text(std::uint64_t length) { return {.length = length}; }

// Offset and length count within a picture of frame bytes, so offset plus length may reach frame
// but not pass it: 900 + 100 fits 1000, 900 + 101 does not.
Fields Fragment(std::uint64_t length, std::uint64_t offset, std::uint64_t frame, std::uint64_t width = 640,
                std::uint64_t height = 480, std::uint64_t flag = 1) {
    return {.kind = kCameraCallFragment, .length = length, .offset = offset, .frame = frame, .width = width,
            .height = height, .flag = flag};
}

// Length, offset and sizes stay 0, as a control carries neither payload nor picture.
Fields Control(std::uint64_t kind, std::uint64_t flag = 0) { return {.kind = kind, .flag = flag}; }

TEST(CameraCallHeader, AcceptsOnlyFieldsThatFitTheKind) {
    // A refused case should break a single rule, or it proves nothing about that rule. The
    // fragment of 16385 bytes therefore belongs to a picture of 20000, where only the cap per
    // record can refuse it.
    const struct {
        const char* name;
        Fields fields;
        bool accepted;
    } cases[] = {
        {"text of 4000 bytes", Text(4000), true},
        {"text of 4001 bytes", Text(4001), false},
        {"empty text", Text(0), false},
        {"text with a picture size", [] { Fields f = Text(5); f.frame = 5; return f; }(), false},
        {"text with a flag", [] { Fields f = Text(5); f.flag = 1; return f; }(), false},
        {"fragment ending at its picture's end", Fragment(100, 900, 1000), true},
        {"fragment past its picture's end", Fragment(101, 900, 1000), false},
        {"fragment starting at its picture's end", Fragment(1, 1000, 1000), false},
        {"fragment of a picture at 2 MiB", Fragment(16384, 0, kMaxCameraCallPictureBytes), true},
        {"fragment of a picture over 2 MiB", Fragment(16384, 0, kMaxCameraCallPictureBytes + 1), false},
        {"fragment over the record's cap", Fragment(16385, 0, 20000), false},
        {"empty fragment", Fragment(0, 0, 1000), false},
        {"fragment 1920 by 1080", Fragment(10, 0, 10, 1920, 1080), true},
        {"fragment 1921 wide", Fragment(10, 0, 10, 1921, 1080), false},
        {"fragment 1081 high", Fragment(10, 0, 10, 1920, 1081), false},
        {"fragment 1 wide", Fragment(10, 0, 10, 1, 2), false},
        {"fragment flag 2", Fragment(10, 0, 10, 640, 480, 2), false},
        {"control 1", Control(1), true},
        {"control 8", Control(8), true},
        {"control with a flag", Control(3, 1), false},
        {"control with a payload", [] { Fields f = Control(2); f.length = 1; return f; }(), false},
        {"control with a size", [] { Fields f = Control(2); f.width = 2; return f; }(), false},
        {"control 5 with value 3", Control(5, 3), true},
        {"control 5 with value 4", Control(5, 4), false},
        {"kind 0", Control(0), false},
        {"kind 11", [] { Fields f = Text(5); f.kind = 11; return f; }(), false},
        {"version 2", [] { Fields f = Text(5); f.version = 2; return f; }(), false},
        {"no session", [] { Fields f = Text(5); f.session = 0; return f; }(), false},
        {"another tag", [] { Fields f = Text(5); f.tag = kTagChat; return f; }(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = ReadCameraCallHeader(Header(c.fields));
        // A mismatch ends the whole test, so later cases do not run; the trace above names the one
        // that failed.
        ASSERT_EQ(header.has_value(), c.accepted);
        if (!header) continue;
        // Comparing the values read back catches a field taken from the wrong offset or with the
        // wrong width, which acceptance alone would miss.
        EXPECT_EQ(header->kind, c.fields.kind);
        EXPECT_EQ(header->session, c.fields.session);
        EXPECT_EQ(header->payloadLength, c.fields.length);
        EXPECT_EQ(header->fragmentOffset, c.fields.offset);
        EXPECT_EQ(header->frameSize, c.fields.frame);
        EXPECT_EQ(header->width, c.fields.width);
        EXPECT_EQ(header->height, c.fields.height);
        EXPECT_EQ(header->flag, c.fields.flag);
    }
}

TEST(CameraCallHeader, NeedsAllFortyBytes) {
    const Bytes whole = Header(Text(5));
    EXPECT_TRUE(ReadCameraCallHeader(whole));
    // The same bytes were just accepted whole, so the one missing byte is the only reason to
    // refuse them.
    EXPECT_FALSE(ReadCameraCallHeader(std::span(whole).first(kCameraCallHeaderBytes - 1)));
}

}  // namespace
}  // namespace vorlyn::stream
