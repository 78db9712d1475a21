#include "viewer/host_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/byte_reader.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "tests/net/quiet_log.h"
#include "tests/net/secure_link.h"
#include "tests/net/stream_record.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using Field = test::RecordField;

Bytes HostRecord(std::uint32_t magic, std::size_t headerSize, std::vector<Field> fields, std::size_t payload = 0) {
    return test::StreamRecord(magic, headerSize, std::move(fields), payload, 0xA5);
}

constexpr std::uint32_t kVfrm = 0x5646524D;
constexpr std::uint32_t kVrln = 0x56524C4E;
constexpr std::uint64_t kMaxPicture = 64u * 1024 * 1024;

struct SkipCase {
    const char* name;
    Bytes record;
    bool continues;
    const char* log = nullptr;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

const SkipCase kCases[] = {
    {"keep-alive", HostRecord(TagValue("KEEP"), 4, {}), true},
    {"notice", HostRecord(TagValue("NOTC"), 12, {{4, 8, 4}, {8, 2, 4}}), true},
    {"tile frame with its payload", HostRecord(kVrln, 56, {{20, 3, 4}}, 3), true},
    {"access unit with its payload", HostRecord(kVfrm, 32, {{12, 5, 4}}, 5), true},
    {"access unit one byte over the limit", HostRecord(kVfrm, 32, {{12, kMaxPicture + 1, 4}}), false,
     "[VIDEO] Bogus hardware-video payload length 67108865 - closing."},
    {"tile frame one byte over the limit", HostRecord(kVrln, 56, {{20, kMaxPicture + 1, 4}}), false,
     "[CLIENT] Bogus frame payload length 67108865 - ending the session."},
    {"oversized identity is drained", HostRecord(kTagIdentity, 12, {{4, 193, 2}, {6, 2, 2}}, 195), true},
    {"empty audio packet", HostRecord(TagValue("AUDO"), 28, {{16, 0, 4}}), false,
     "[AUDIO] Bogus payload length 0 - ending the session."},
    {"empty clipboard chunk", HostRecord(TagValue("CLIP"), 20, {{8, 0, 4}}), false},
    {"unknown tag", HostRecord(TagValue("ABCD"), 4, {}), false,
     "[CLIENT] Unexpected magic 0x44434241 - the stream is out of step; closing the session."},
};

class HostRecordsTest : public testing::TestWithParam<SkipCase> {};

TEST_P(HostRecordsTest, ReadsExactlyOneRecordOrEnds) {
    const SkipCase& c = GetParam();
    test::LogCapture log;
    test::SecureLink link;
    RegisterSecureChannel(link.viewerFd(), &link.viewer());
    const Bytes next = {'N', 'E', 'X', 'T'};
    ASSERT_TRUE(link.host().SendAll(c.record.data(), c.record.size()));
    ASSERT_TRUE(link.host().SendAll(next.data(), next.size()));

    const auto start = std::chrono::steady_clock::now();
    std::uint8_t tag[4];
    ASSERT_TRUE(ChannelRecvAll(link.viewerFd(), tag, sizeof(tag)));
    const std::uint32_t magic = ByteReader(std::span<const std::uint8_t>(tag)).U32();
    EXPECT_EQ(SkipHostRecord(link.viewerFd(), magic), c.continues);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "no payload beyond a limit is waited for";
    if (c.continues) {
        Bytes following(4);
        ASSERT_TRUE(ChannelRecvAll(link.viewerFd(), following.data(), following.size()));
        EXPECT_EQ(following, next) << "the record was consumed exactly";
    }
    if (c.log != nullptr) {
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
    UnregisterSecureChannel(link.viewerFd());
}

INSTANTIATE_TEST_SUITE_P(Records, HostRecordsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SkipCase>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace vorlyn
