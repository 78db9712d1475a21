#include "host/session/upstream_receiver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/stream/video_feedback_header.h"
#include "net/opening_records.h"
#include "tests/net/quiet_log.h"
#include "tests/net/secure_link.h"
#include "tests/net/stream_record.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using Field = test::RecordField;

Bytes Record(std::uint32_t magic, std::size_t headerSize, std::vector<Field> fields, std::size_t payload = 0) {
    return test::StreamRecord(magic, headerSize, std::move(fields), payload, 0x5A);
}

constexpr std::uint32_t kInput = 0x494E5054;
Bytes Input(std::uint32_t message, std::uint64_t wParam = 0, std::uint64_t lParam = 0, std::size_t trailing = 0) {
    return Record(kInput, 36, {{4, message, 4}, {8, wParam, 8}, {16, lParam, 8}}, trailing);
}
const Bytes kSessionEnd = Input(1244, 1);
constexpr const char* kEndLine = "TEST: [SESSION-END] viewer closed the session deliberately (reason 1).";

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct UpstreamCase {
    const char* name;
    bool drainLatePassword;
    Bytes stream;  // everything the viewer sends before it stops writing
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

void PrintTo(const UpstreamCase& c, std::ostream* os) { *os << c.name; }

const UpstreamCase kCases[] = {
    {"deliberate end", false, kSessionEnd, {kEndLine, "[APP-LOG] [-] Ann - Acme closed the session."}, {}},
    {"records read past exactly",
     false,
     Concat({Record(0x5646424B, 16, {}), Record(TagValue("PDG2"), 36, {{32, 2, 2}}, 2),
             Record(kTagIdentity, 12, {{4, 3, 2}, {6, 4, 2}}, 7), Record(TagValue("CLIP"), 20, {{8, 3, 4}}, 3),
             Input(1229, 0, 4, 4), Input(1240, 0, 0, 1), Input(1235, 1),
             Record(TagValue("FXFR"), 32, {{12, 10, 4}}, 10), Record(0x43414D20, 28, {{16, 6, 4}}, 6), kSessionEnd}),
     {kEndLine},
     {"closing."}},
    {"video feedback as the viewer writes it",
     false,
     Concat({ToBytes(EncodeVideoFeedbackHeader({.epoch = 3, .lastDecodedSeq = 9, .keyframeRequest = 1})),
             kSessionEnd}),
     {kEndLine},
     {"unknown upstream magic"}},
    {"plane digest over its row cap",
     false,
     Concat({Record(TagValue("PDG2"), 36, {{32, 257, 2}}, 257), kSessionEnd}),
     {"TEST: plane digest claims 257 rows (cap 256) - closing."},
     {kEndLine}},
    {"oversized file request",
     false,
     Concat({Record(TagValue("FXFR"), 32, {{12, 262145, 4}}), kSessionEnd}),
     {"TEST: [FILES] oversized request (262145 bytes) - closing."},
     {kEndLine}},
    {"keep-alive is no upstream record",
     false,
     Concat({Record(TagValue("KEEP"), 4, {}), kSessionEnd}),
     {"TEST: unknown upstream magic 0x5045454b - closing."},
     {kEndLine}},
    {"late password drained after approval",
     true,
     Concat({EncodePasswordRecord("typed late"), kSessionEnd}),
     {"[AUTH] Drained an in-flight password", kEndLine},
     {}},
    {"password inside an authorised session",
     false,
     Concat({EncodePasswordRecord("again"), kSessionEnd}),
     {},
     {kEndLine}},
    {"viewer leaves", false, {}, {}, {kEndLine}},
};

class UpstreamReceiverTest : public testing::TestWithParam<UpstreamCase> {};

TEST_P(UpstreamReceiverTest, EndsForTheRightReason) {
    const UpstreamCase& c = GetParam();
    test::LogCapture log;
    test::SecureLink link;
    ASSERT_TRUE(link.ViewerSend(c.stream));
    ::shutdown(link.viewerFd(), SHUT_WR);  // a receiver that reads too far meets the end, not a hang

    HostConnectionState state(link.hostFd(), "TEST");
    state.lastUpstreamMs.store(0);
    hostbroadcast::HostBroadcastEngine engine;
    const auto start = std::chrono::steady_clock::now();
    InputRecvLoop(state, {.drainLatePassword = c.drainLatePassword, .peerName = "Ann - Acme"}, engine);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(state.running.load()) << "the receiver's end ends the connection";
    if (!c.present.empty()) {
        EXPECT_NE(state.lastUpstreamMs.load(), 0) << "a record that was read counts as viewer traffic";
    }

    const std::string text = log.Text();
    for (const char* line : c.present) EXPECT_NE(text.find(line), std::string::npos) << line;
    for (const char* line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Streams, UpstreamReceiverTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UpstreamCase>& info) { return std::to_string(info.index); });

TEST(UpstreamReceiverStopTest, ReturnsAtOnceWhenNotRunning) {
    test::SecureLink link;
    ASSERT_TRUE(link.ViewerSend(kSessionEnd));
    HostConnectionState state(link.hostFd(), "TEST");
    state.running.store(false);
    state.lastUpstreamMs.store(0);
    hostbroadcast::HostBroadcastEngine engine;
    InputRecvLoop(state, {}, engine);
    EXPECT_EQ(state.lastUpstreamMs.load(), 0) << "nothing was read";
}

}  // namespace
}  // namespace vorlyn
