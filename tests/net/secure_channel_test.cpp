#include "net/secure_channel.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "platform/clock.h"
#include "tests/net/inbound_limits_scope.h"
#include "tests/net/loopback_stream.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxRecordPlaintext = 32768;

// A connected socket pair whose ends time out, so no test can hang on it.
class SocketPair {
public:
    SocketPair() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()), 0);
        for (const int fd : fds_) EXPECT_TRUE(test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds));
    }
    ~SocketPair() {
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int a() const { return fds_[0]; }
    int b() const { return fds_[1]; }
    void CloseA() {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    void CloseB() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    std::array<int, 2> fds_{-1, -1};
};

Bytes Pattern(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

std::array<std::uint8_t, 4> LengthField(std::uint32_t length) {
    std::array<std::uint8_t, 4> field{};
    SpanWriter(field).U32(length);
    return field;
}

std::uint32_t ReadLengthField(int fd) {
    std::array<std::uint8_t, 4> field{};
    EXPECT_TRUE(PlainRecvAll(fd, field.data(), field.size()));
    return ByteReader(field).U32();
}

// Reads one raw frame (length field and body) off the socket.
Bytes ReadFrame(int fd) {
    Bytes body(ReadLengthField(fd));
    EXPECT_TRUE(PlainRecvAll(fd, body.data(), body.size()));
    return body;
}

bool NothingPending(int fd) {
    std::uint8_t byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

timeval ReceiveTimeout(int fd) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
    return timeout;
}

void SetReceiveTimeout(int fd, std::int64_t micros) {
    const timeval timeout{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
}

std::int64_t Micros(const timeval& timeout) { return std::int64_t{timeout.tv_sec} * 1'000'000 + timeout.tv_usec; }

// Runs both ends of the handshake: the viewer (initiator) on a, the host (responder) on b.
bool ShakeHands(SecureChannel& viewer, SecureChannel& host, const SocketPair& sockets) {
    bool host_ok = false;
    std::thread responder([&] { host_ok = host.Handshake(sockets.b(), false, "HOST"); });
    const bool viewer_ok = viewer.Handshake(sockets.a(), true, "CLIENT-PROBE");
    responder.join();
    return viewer_ok && host_ok;
}

class EstablishedChannels : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ShakeHands(viewer_, host_, sockets_)); }

    test::LogCapture log_;
    SocketPair sockets_;
    SecureChannel viewer_;
    SecureChannel host_;
};

TEST_F(EstablishedChannels, HandshakeLogsEachMessageAndThePeer) {
    const std::string text = log_.Text();
    for (const char* line : {
             "[SECURE] CLIENT-PROBE: handshake message out, 64 bytes",
             "[SECURE] HOST: handshake message in, 64 bytes",
             "[SECURE] HOST: handshake message out, 128 bytes",
             "[SECURE] CLIENT-PROBE: handshake message in, 128 bytes",
             "[SECURE] HOST: handshake message in, 64 bytes",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    for (const char* label : {"CLIENT-PROBE", "HOST"}) {
        const std::string line = std::string("[SECURE] ") + label +
                                 ": encrypted session established (Noise XX, AES-256-GCM, peer " +
                                 viewer_.PeerFingerprint() + "\u2026)";
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST_F(EstablishedChannels, PeerIdentifiersComeFromThePeersStaticKey) {
    const std::string key = viewer_.PeerRecoveryKey();
    ASSERT_EQ(key.size(), 128u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(viewer_.PeerFingerprint(), key.substr(0, 16));
    // One static key serves every channel of a process.
    EXPECT_EQ(host_.PeerRecoveryKey(), key);

    const SecureChannel fresh;
    EXPECT_FALSE(fresh.IsEstablished());
    EXPECT_EQ(fresh.PeerFingerprint(), "");
    EXPECT_EQ(fresh.PeerRecoveryKey(), "");
}

struct FramingCase {
    std::size_t plaintext;
    std::vector<std::uint32_t> length_fields;
};
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.plaintext << " bytes"; }

class RecordFraming : public EstablishedChannels, public testing::WithParamInterface<FramingCase> {};

TEST_P(RecordFraming, SendAllCutsRecordsOfAtMost32768Bytes) {
    const Bytes data = Pattern(GetParam().plaintext);
    bool sent = false;
    std::thread sender([&] { sent = viewer_.SendAll(data.data(), data.size()); });
    std::vector<std::uint32_t> lengths;
    for (std::size_t i = 0; i < GetParam().length_fields.size(); ++i) lengths.push_back(ReadFrame(sockets_.b()).size());
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(lengths, GetParam().length_fields);
    EXPECT_TRUE(NothingPending(sockets_.b()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordFraming,
                         testing::Values(FramingCase{0, {}}, FramingCase{1, {17}}, FramingCase{32768, {32784}},
                                         FramingCase{32769, {32784, 17}},
                                         FramingCase{100000, {32784, 32784, 32784, 1712}}));

TEST_F(EstablishedChannels, RecvAllHandsOutBytesAcrossRecordBoundaries) {
    const Bytes record = Pattern(kMaxRecordPlaintext);
    ASSERT_TRUE(viewer_.SendAll(record.data(), record.size()));
    Bytes head(10), tail(32758);
    ASSERT_TRUE(host_.RecvAll(head.data(), head.size()));
    // The rest of the record is buffered: nothing more is read from the socket for it.
    EXPECT_TRUE(NothingPending(sockets_.b()));
    ASSERT_TRUE(host_.RecvAll(tail.data(), tail.size()));
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, record);

    const Bytes first = Pattern(100, 3), second = Pattern(100, 9);
    ASSERT_TRUE(viewer_.SendAll(first.data(), first.size()));
    ASSERT_TRUE(viewer_.SendAll(second.data(), second.size()));
    Bytes spanning(150), rest(50);
    ASSERT_TRUE(host_.RecvAll(spanning.data(), spanning.size()));
    ASSERT_TRUE(host_.RecvAll(rest.data(), rest.size()));
    spanning.insert(spanning.end(), rest.begin(), rest.end());
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(spanning, expected);
}

TEST_F(EstablishedChannels, LargeMessagesCrossInBothDirections) {
    const Bytes to_host = Pattern(300000, 5), to_viewer = Pattern(250001, 77);
    bool viewer_sent = false;
    Bytes at_viewer(to_viewer.size());
    bool viewer_received = false;
    std::thread viewer_side([&] {
        viewer_sent = viewer_.SendAll(to_host.data(), to_host.size());
        viewer_received = viewer_.RecvAll(at_viewer.data(), at_viewer.size());
    });
    Bytes at_host(to_host.size());
    std::thread host_sender([&] { EXPECT_TRUE(host_.SendAll(to_viewer.data(), to_viewer.size())); });
    EXPECT_TRUE(host_.RecvAll(at_host.data(), at_host.size()));
    host_sender.join();
    viewer_side.join();
    EXPECT_TRUE(viewer_sent);
    EXPECT_TRUE(viewer_received);
    EXPECT_EQ(at_host, to_host);
    EXPECT_EQ(at_viewer, to_viewer);
}

TEST_F(EstablishedChannels, ConcurrentSendersKeepEachCallContiguous) {
    constexpr int kThreads = 4, kMessages = 20;
    constexpr std::size_t kMessageSize = 40000;  // two records each
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            const Bytes message(kMessageSize, static_cast<std::uint8_t>('A' + t));
            for (int i = 0; i < kMessages; ++i) EXPECT_TRUE(viewer_.SendAll(message.data(), message.size()));
        });
    }
    std::array<int, kThreads> seen{};
    Bytes message(kMessageSize);
    for (int i = 0; i < kThreads * kMessages; ++i) {
        ASSERT_TRUE(host_.RecvAll(message.data(), message.size()));
        const std::uint8_t first = message.front();
        ASSERT_TRUE(first >= 'A' && first < 'A' + kThreads);
        ASSERT_EQ(std::count(message.begin(), message.end(), first), static_cast<std::ptrdiff_t>(kMessageSize));
        ++seen[first - 'A'];
    }
    for (auto& sender : senders) sender.join();
    for (const int count : seen) EXPECT_EQ(count, kMessages);
}

TEST_F(EstablishedChannels, LastReceiveTimeIsSetByIntactRecords) {
    EXPECT_EQ(host_.LastReceiveMs(), 0);
    const std::int64_t before = platform::SteadyNanoseconds() / 1'000'000;
    const Bytes data = Pattern(5);
    ASSERT_TRUE(viewer_.SendAll(data.data(), data.size()));
    Bytes received(5);
    ASSERT_TRUE(host_.RecvAll(received.data(), received.size()));
    const std::int64_t after = platform::SteadyNanoseconds() / 1'000'000;
    EXPECT_GE(host_.LastReceiveMs(), before);
    EXPECT_LE(host_.LastReceiveMs(), after);
    EXPECT_EQ(viewer_.LastReceiveMs(), 0);
}

TEST_F(EstablishedChannels, ZeroLengthCallsSucceedWithoutTraffic) {
    std::uint8_t byte = 0;
    EXPECT_TRUE(viewer_.SendAll(&byte, 0));
    EXPECT_TRUE(host_.RecvAll(&byte, 0));
    EXPECT_TRUE(NothingPending(sockets_.b()));
}

struct BadFrameCase {
    const char* name;
    std::uint32_t length_field;
    std::size_t body_size;
    bool then_close;  // the sender goes away after the bytes
    const char* log_line;
};
void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

class BadIncomingFrame : public EstablishedChannels, public testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadIncomingFrame, EndsReadingWithoutHandingOutBytes) {
    const BadFrameCase& c = GetParam();
    ASSERT_TRUE(PlainSendAll(sockets_.a(), LengthField(c.length_field), Bytes(c.body_size, 0x42)));
    if (c.then_close) sockets_.CloseA();
    Bytes buffer(4, 0xee);
    EXPECT_FALSE(host_.RecvAll(buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, Bytes(4, 0xee));
    EXPECT_EQ(host_.LastReceiveMs(), 0);
    EXPECT_TRUE(log_.Contains(c.log_line)) << log_.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BadIncomingFrame,
    testing::Values(
        BadFrameCase{"zero", 0, 0, false, "[SECURE] Rejecting record with implausible length 0"},
        BadFrameCase{"above_32832", 32833, 0, false, "[SECURE] Rejecting record with implausible length 32833"},
        BadFrameCase{
            "shorter_than_tag", 5, 5, false,
            "[SECURE] Record failed authentication (len=5): [Error code: 603] Ciphertext smaller than AEAD tag"},
        BadFrameCase{"largest_accepted_but_forged", 32832, 32832, false,
                     "[SECURE] Record failed authentication (len=32832): [Error code: 603] AES-GCM decrypt "
                     "failed / tag mismatch"},
        BadFrameCase{"body_cut_short", 100, 40, true, "[SECURE] PumpOneRecord: RawRecvAll failed for ct"}),
    [](const testing::TestParamInfo<BadFrameCase>& info) { return std::string(info.param.name); });

struct ReadAheadCase {
    const char* name;
    std::size_t first_part;        // wire bytes there before the host reads; the rest follows later
    std::uint32_t trailing_length;  // a last frame of this length and a body of as many bytes (0: none)
    const char* log_line;           // what ends the reading after every message is out
};
void PrintTo(const ReadAheadCase& c, std::ostream* os) { *os << c.name; }

class ReadAhead : public EstablishedChannels, public testing::WithParamInterface<ReadAheadCase> {};

// Many small records reach the host in a few receives, cut at awkward places: every message comes
// out whole and in order, and a bad last frame still ends the reading once the good ones are out.
TEST_P(ReadAhead, HandsOutEveryMessageOfAStreamOfSmallRecords) {
    const ReadAheadCase& c = GetParam();
    std::vector<Bytes> messages;
    std::size_t wire_size = 0;
    for (std::size_t i = 0; i < 120; ++i) {
        messages.push_back(Pattern(1 + (i * 37) % 300, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(viewer_.SendAll(messages.back().data(), messages.back().size()));
        wire_size += 4 + messages.back().size() + 16;
    }
    Bytes wire(wire_size);
    ASSERT_TRUE(PlainRecvAll(sockets_.b(), wire.data(), wire.size()));
    if (c.trailing_length != 0) {
        const auto field = LengthField(c.trailing_length);
        wire.insert(wire.end(), field.begin(), field.end());
        wire.insert(wire.end(), c.trailing_length, 0x42);
    }
    const std::size_t cut = std::min(c.first_part, wire.size());
    ASSERT_TRUE(PlainSendAll(sockets_.a(), wire.data(), cut));
    std::thread rest([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(PlainSendAll(sockets_.a(), wire.data() + cut, wire.size() - cut));
    });
    for (const Bytes& message : messages) {
        Bytes received(message.size());
        ASSERT_TRUE(host_.RecvAll(received.data(), received.size()));
        ASSERT_EQ(received, message);
    }
    Bytes buffer(1, 0xee);
    if (c.log_line == nullptr) {
        SetReceiveTimeout(sockets_.b(), 50'000);
        rest.join();
        EXPECT_FALSE(host_.RecvAll(buffer.data(), buffer.size()));
        EXPECT_EQ(errno, EAGAIN);
    } else {
        EXPECT_FALSE(host_.RecvAll(buffer.data(), buffer.size()));
        EXPECT_TRUE(log_.Contains(c.log_line)) << log_.Text();
        rest.join();
    }
    EXPECT_EQ(buffer, Bytes(1, 0xee));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ReadAhead,
    testing::Values(ReadAheadCase{"all_at_once", SIZE_MAX, 0, nullptr},
                    ReadAheadCase{"cut_in_a_length_field", 2, 0, nullptr},
                    ReadAheadCase{"cut_in_a_body", 4 + 10, 0, nullptr},
                    ReadAheadCase{"cut_deep_in_the_stream", 9001, 0, nullptr},
                    ReadAheadCase{"largest_length_then_forged", 9001, 32832,
                                  "[SECURE] Record failed authentication (len=32832)"},
                    ReadAheadCase{"length_over_the_limit", SIZE_MAX, 32833,
                                  "[SECURE] Rejecting record with implausible length 32833"}),
    [](const testing::TestParamInfo<ReadAheadCase>& info) { return std::string(info.param.name); });

TEST_F(EstablishedChannels, RecordsReadAheadCountAsBufferedPlaintext) {
    const Bytes first = Pattern(30, 1), second = Pattern(50, 2);
    ASSERT_TRUE(viewer_.SendAll(first.data(), first.size()));
    ASSERT_TRUE(viewer_.SendAll(second.data(), second.size()));
    std::this_thread::sleep_for(20ms);  // both records are in the socket before the host reads
    Bytes received(first.size());
    ASSERT_TRUE(host_.RecvAll(received.data(), received.size()));
    EXPECT_EQ(received, first);
    // The socket shows nothing more, yet the second record waits in the channel.
    EXPECT_TRUE(NothingPending(sockets_.b()));
    EXPECT_EQ(host_.BufferedPlaintext(), second.size());
    received.resize(second.size());
    ASSERT_TRUE(host_.RecvAll(received.data(), received.size()));
    EXPECT_EQ(received, second);
    EXPECT_EQ(host_.BufferedPlaintext(), 0u);
}

struct ForgedRecordCase {
    const char* name;
    std::size_t request;  // bytes asked of RecvAll for a record of 6
    std::size_t wiped;    // bytes at the front of the caller's buffer that hold zeros afterwards
};
void PrintTo(const ForgedRecordCase& c, std::ostream* os) { *os << c.name; }

class ForgedRecord : public EstablishedChannels, public testing::WithParamInterface<ForgedRecordCase> {};

// A record that fits the request is opened in the caller's buffer, which a failed check wipes; one
// that does not is opened aside and the caller's buffer is never written. Either way no byte of the
// forged record's plaintext reaches the caller.
TEST_P(ForgedRecord, WithAFlippedTagBitIsRejected) {
    const ForgedRecordCase& c = GetParam();
    const Bytes secret = Pattern(6);
    ASSERT_TRUE(viewer_.SendAll(secret.data(), secret.size()));
    // Take the record off the wire, damage its tag and put it back in the host's way.
    Bytes record = ReadFrame(sockets_.b());
    ASSERT_EQ(record.size(), 22u);
    record.back() ^= 0x80;
    ASSERT_TRUE(PlainSendAll(sockets_.a(), LengthField(record.size()), record));
    Bytes buffer(c.request, 0xee);
    EXPECT_FALSE(host_.RecvAll(buffer.data(), buffer.size()));
    Bytes expected(c.request, 0xee);
    std::fill_n(expected.begin(), c.wiped, 0x00);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(host_.BufferedPlaintext(), 0u);
    EXPECT_TRUE(
        log_.Contains("[SECURE] Record failed authentication (len=22): [Error code: 603] AES-GCM decrypt failed "
                      "/ tag mismatch"));
}

INSTANTIATE_TEST_SUITE_P(Requests, ForgedRecord,
                         testing::Values(ForgedRecordCase{"whole_record_opened_in_place", 6, 6},
                                         ForgedRecordCase{"more_than_the_record", 9, 6},
                                         ForgedRecordCase{"part_of_the_record_opened_aside", 3, 0}),
                         [](const testing::TestParamInfo<ForgedRecordCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EstablishedChannels, PeerClosingBetweenRecordsEndsReadingWithErrnoZero) {
    const Bytes data = Pattern(10);
    ASSERT_TRUE(viewer_.SendAll(data.data(), data.size()));
    sockets_.CloseA();
    Bytes received(10);
    ASSERT_TRUE(host_.RecvAll(received.data(), received.size()));
    EXPECT_EQ(received, data);
    errno = EINVAL;
    EXPECT_FALSE(host_.RecvAll(received.data(), 1));
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(log_.Contains("[SECURE] PumpOneRecord: no record header - peer closed the connection (errno 0)"));
}

TEST_F(EstablishedChannels, ReceiveTimeoutIsReportedWithItsErrno) {
    SetReceiveTimeout(sockets_.b(), 50'000);
    std::uint8_t byte = 0;
    EXPECT_FALSE(host_.RecvAll(&byte, 1));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(log_.Contains("[SECURE] PumpOneRecord: no record header - Resource temporarily unavailable (errno " +
                              std::to_string(EAGAIN) + ")"));
}

TEST(SecureChannel, UnestablishedChannelSendsNothing) {
    SocketPair sockets;
    SecureChannel channel;
    const Bytes data = Pattern(8);
    EXPECT_TRUE(channel.SendAll(data.data(), 0));
    EXPECT_FALSE(channel.SendAll(data.data(), data.size()));
    Bytes buffer(8);
    EXPECT_FALSE(channel.RecvAll(buffer.data(), 0));
    EXPECT_FALSE(channel.RecvAll(buffer.data(), buffer.size()));
    EXPECT_TRUE(NothingPending(sockets.b()));
}

struct TimeoutCase {
    const char* name;
    std::int64_t socket_us;     // the socket's own receive timeout; 0 = none
    std::int64_t handshake_us;  // in force while the handshake waits
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class HandshakeReceiveTimeout : public testing::TestWithParam<TimeoutCase> {};

// The viewer sends message 1 and then waits for message 2, which never comes: the test reads the
// timeout in force during that wait, then closes the far end.
TEST_P(HandshakeReceiveTimeout, IsBoundedTo15SecondsAndRestored) {
    const TimeoutCase& c = GetParam();
    test::LogCapture log;
    SocketPair sockets;
    SetReceiveTimeout(sockets.a(), c.socket_us);
    SecureChannel viewer;
    bool established = true;
    std::thread handshake([&] { established = viewer.Handshake(sockets.a(), true, "CLIENT-PROBE"); });
    const Bytes message1 = ReadFrame(sockets.b());
    EXPECT_EQ(message1.size(), 64u);
    EXPECT_EQ(Micros(ReceiveTimeout(sockets.a())), c.handshake_us);
    sockets.CloseB();
    handshake.join();
    EXPECT_FALSE(established);
    EXPECT_FALSE(viewer.IsEstablished());
    EXPECT_EQ(Micros(ReceiveTimeout(sockets.a())), c.socket_us);
    EXPECT_TRUE(log.Contains("[SECURE] CLIENT-PROBE: handshake did not establish - dropping connection."));
}

INSTANTIATE_TEST_SUITE_P(Timeouts, HandshakeReceiveTimeout,
                         testing::Values(TimeoutCase{"none", 0, 15'000'000},
                                         TimeoutCase{"three_s", 3'000'000, 3'000'000},
                                         TimeoutCase{"below_15_s", 14'900'000, 14'900'000},
                                         TimeoutCase{"exactly_15_s", 15'000'000, 15'000'000},
                                         TimeoutCase{"above_15_s", 20'000'000, 15'000'000}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

TEST(SecureChannel, OversizedHandshakeFrameFailsTheHandshake) {
    test::LogCapture log;
    SocketPair sockets;
    ASSERT_TRUE(PlainSendAll(sockets.a(), LengthField(32833), Bytes(64, 0x01)));
    SecureChannel host;
    EXPECT_FALSE(host.Handshake(sockets.b(), false, "HOST"));
    const std::string text = log.Text();
    EXPECT_EQ(text.find("handshake message in"), std::string::npos);
    EXPECT_NE(text.find("[SECURE] HOST: handshake did not establish - dropping connection."), std::string::npos);
}

TEST(SecureChannel, ShortHandshakeMessageIsLoggedAsAReadFailure) {
    test::LogCapture log;
    SocketPair sockets;
    ASSERT_TRUE(PlainSendAll(sockets.a(), LengthField(0), {}));
    SecureChannel host;
    EXPECT_FALSE(host.Handshake(sockets.b(), false, "HOST"));
    EXPECT_TRUE(log.Contains("[SECURE] HOST: handshake message in, 0 bytes"));
    EXPECT_TRUE(
        log.Contains("[SECURE] HOST: handshake read failed: [Error code: 600] Msg 1 too short (need 64+ bytes)"));
    EXPECT_TRUE(log.Contains("[SECURE] HOST: handshake did not establish - dropping connection."));
}

// Writes bytes to a socket one at a time, a pause apart, until they are all out, a write fails or
// the dripper is destroyed.
class Dripper {
public:
    Dripper(int fd, Bytes bytes, std::chrono::milliseconds pause)
        : thread_([this, fd, bytes = std::move(bytes), pause] {
              for (const std::uint8_t byte : bytes) {
                  if (stop_ || !PlainSendAll(fd, &byte, 1)) return;
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~Dripper() {
        stop_ = true;
        thread_.join();
    }
    Dripper(const Dripper&) = delete;
    Dripper& operator=(const Dripper&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A first handshake message dripped at one byte per 100 ms would take 6.8 s; the exchange's
// deadline cuts it long before, though every single read gets a byte well within its timeout.
TEST(SecureChannel, DripFedHandshakeIsCutAtTheExchangeDeadline) {
    const test::ScopedInboundLimits limits({.handshake = 300ms});
    test::LogCapture log;
    SocketPair sockets;
    const auto length = LengthField(64);
    Bytes frame(length.begin(), length.end());
    const Bytes key = Pattern(64);
    frame.insert(frame.end(), key.begin(), key.end());

    SecureChannel host;
    const auto start = std::chrono::steady_clock::now();
    bool established = true;
    {
        const Dripper dripper(sockets.a(), frame, 100ms);
        established = host.Handshake(sockets.b(), false, "HOST");
    }
    EXPECT_FALSE(established);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the drip ran to its end";
    EXPECT_TRUE(log.Contains("[SECURE] HOST: handshake not finished 300 ms after the peer's first byte."));
    EXPECT_TRUE(log.Contains("[SECURE] HOST: handshake did not establish - dropping connection."));
}

// A relayed peer may pair late: the silence before its first byte is not the exchange's time.
TEST(SecureChannel, HandshakeDeadlineCountsFromThePeersFirstByte) {
    const test::ScopedInboundLimits limits({.handshake = 2s});
    SocketPair sockets;
    SecureChannel viewer;
    SecureChannel host;
    bool hostReady = false;
    std::thread responder([&] { hostReady = host.Handshake(sockets.b(), false, "HOST"); });
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(viewer.Handshake(sockets.a(), true, "CLIENT-PROBE"));
    responder.join();
    EXPECT_TRUE(hostReady);
}

// Registers a channel for a test's life, so a failing assertion never leaves a stale entry.
class ScopedRegistration {
public:
    ScopedRegistration(int fd, SecureChannel* channel) : fd_(fd) { RegisterSecureChannel(fd, channel); }
    ~ScopedRegistration() { UnregisterSecureChannel(fd_); }
    ScopedRegistration(const ScopedRegistration&) = delete;
    ScopedRegistration& operator=(const ScopedRegistration&) = delete;

private:
    int fd_;
};

TEST(SecureChannelRegistry, MapsDescriptorsToTheLatestChannel) {
    SocketPair sockets;
    SecureChannel first, second;
    EXPECT_EQ(SecureChannelFor(sockets.a()), nullptr);
    UnregisterSecureChannel(sockets.a());  // never registered: nothing happens
    {
        ScopedRegistration registration(sockets.a(), &first);
        RegisterSecureChannel(sockets.a(), &second);
        EXPECT_EQ(SecureChannelFor(sockets.a()), &second);
        RegisterSecureChannel(sockets.a(), nullptr);
        EXPECT_EQ(SecureChannelFor(sockets.a()), &second);
        EXPECT_EQ(SecureChannelFor(sockets.b()), nullptr);
    }
    EXPECT_EQ(SecureChannelFor(sockets.a()), nullptr);

    RegisterSecureChannel(-1, &first);
    EXPECT_EQ(SecureChannelFor(-1), nullptr);
    UnregisterSecureChannel(-1);
}

TEST_F(EstablishedChannels, ChannelFunctionsUseTheRegisteredChannel) {
    const ScopedRegistration viewer_entry(sockets_.a(), &viewer_), host_entry(sockets_.b(), &host_);
    const Bytes data = Pattern(40000);
    ASSERT_TRUE(ChannelSendAll(sockets_.a(), data.data(), data.size()));
    Bytes received(data.size());
    ASSERT_TRUE(ChannelRecvAll(sockets_.b(), received.data(), received.size()));
    EXPECT_EQ(received, data);
}

TEST(SecureChannelRegistry, RegisteredButUnestablishedChannelSendsNothing) {
    SocketPair sockets;
    SecureChannel channel;
    const ScopedRegistration registration(sockets.a(), &channel);
    const Bytes data = Pattern(8);
    EXPECT_FALSE(ChannelSendAll(sockets.a(), data.data(), data.size()));
    EXPECT_TRUE(NothingPending(sockets.b()));
}

TEST(SecureChannelRegistry, UnregisteredDescriptorIsNeverServedInTheClear) {
    test::LogCapture log;
    SocketPair sockets;
    const Bytes data = Pattern(8);
    EXPECT_FALSE(ChannelSendAll(sockets.a(), data.data(), data.size()));
    EXPECT_TRUE(NothingPending(sockets.b()));
    ASSERT_TRUE(PlainSendAll(sockets.a(), data.data(), data.size()));
    Bytes received(data.size());
    EXPECT_FALSE(ChannelRecvAll(sockets.b(), received.data(), received.size()));
    EXPECT_EQ(received, Bytes(data.size(), 0));
    const std::string fd_a = std::to_string(sockets.a()), fd_b = std::to_string(sockets.b());
    EXPECT_TRUE(log.Contains("[SECURE] ChannelSendAll: no secure channel for socket " + fd_a +
                             " - refusing to send in the clear."));
    EXPECT_TRUE(log.Contains("[SECURE] ChannelRecvAll: no secure channel for socket " + fd_b +
                             " - refusing to read in the clear."));
    // The plain bytes are still there for the plain reader.
    ASSERT_TRUE(PlainRecvAll(sockets.b(), received.data(), received.size()));
    EXPECT_EQ(received, data);
}

TEST(PlainSocketIo, MovesBytesUnchangedAndReportsTheEndOfStream) {
    SocketPair sockets;
    const Bytes head = Pattern(7, 1), body = Pattern(3'000'000, 2);  // far beyond the socket buffer
    bool sent = false;
    std::thread sender([&] { sent = PlainSendAll(sockets.a(), head, body); });
    Bytes received(head.size() + body.size());
    EXPECT_TRUE(PlainRecvAll(sockets.b(), received.data(), received.size()));
    sender.join();
    EXPECT_TRUE(sent);
    Bytes expected = head;
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(received, expected);

    std::uint8_t byte = 0;
    EXPECT_TRUE(PlainRecvAll(sockets.b(), &byte, 0));
    EXPECT_TRUE(PlainSendAll(sockets.a(), &byte, 0));
    sockets.CloseA();
    errno = EINVAL;
    EXPECT_FALSE(PlainRecvAll(sockets.b(), &byte, 1));
    EXPECT_EQ(errno, 0);
    // Writing to a closed peer fails instead of raising SIGPIPE.
    EXPECT_FALSE(PlainSendAll(sockets.b(), &byte, 1));
}

struct BoundedReceiveCase {
    const char* name;
    std::int64_t socket_us;  // the socket's own receive timeout; 0 = none
    std::chrono::milliseconds deadline;
    int error;
};
void PrintTo(const BoundedReceiveCase& c, std::ostream* os) { *os << c.name; }

class PlainReceiveBefore : public testing::TestWithParam<BoundedReceiveCase> {};

// Half of the wanted bytes arrive; the read ends at whichever bound comes first.
TEST_P(PlainReceiveBefore, EndsAtTheDeadlineOrTheReceiveTimeout) {
    const BoundedReceiveCase& c = GetParam();
    SocketPair sockets;
    SetReceiveTimeout(sockets.b(), c.socket_us);
    ASSERT_TRUE(PlainSendAll(sockets.a(), "ab", 2));
    std::array<char, 4> buffer{};
    errno = 0;
    const auto deadline = std::chrono::steady_clock::now() + c.deadline;
    EXPECT_FALSE(PlainRecvAllBefore(sockets.b(), buffer.data(), buffer.size(), deadline));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(std::string(buffer.data(), 2), "ab");
}

INSTANTIATE_TEST_SUITE_P(Bounds, PlainReceiveBefore,
                         testing::Values(BoundedReceiveCase{"deadline_first", 0, 100ms, ETIMEDOUT},
                                         BoundedReceiveCase{"receive_timeout_first", 100'000, 10s, EAGAIN}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn
