// The far end of the loopback tests, run as its own process:
//   net_channel_peer <port> <mode> <log folder>
// Connects to 127.0.0.1:<port> and plays the initiator honestly ("stream") or breaks the handshake
// in one of the ways the host must survive. Exit status 0 means this side did what it should.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "net/secure_channel.h"
#include "tests/net/loopback_stream.h"

namespace {

using namespace vorlyn;

enum Exit : int { kOk = 0, kUsage = 2, kConnect = 3, kHandshake = 4, kTransfer = 5 };

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendFrame(int fd, std::uint32_t length, std::size_t body_size, std::uint8_t fill) {
    std::array<std::uint8_t, 4> field{};
    SpanWriter(field).U32(length);
    const std::vector<std::uint8_t> body(body_size, fill);
    return PlainSendAll(fd, field, body);
}

// Waits until the host drops the connection, so it never sees an early close instead of the
// failure under test.
void DrainUntilClosed(int fd) {
    std::array<std::uint8_t, 256> sink{};
    while (PlainRecvAll(fd, sink.data(), 1)) {
    }
}

int Stream(int fd) {
    SecureChannel channel;
    if (!channel.Handshake(fd, true, "LOOPBACK-PEER")) return kHandshake;
    RegisterSecureChannel(fd, &channel);
    platform::Sha256Digest received{};
    bool received_ok = false;
    std::thread receiver([&] { received_ok = test::ReceiveStream(fd, test::kLoopbackStreamBytes, received); });
    platform::Sha256Digest sent{};
    const bool sent_ok = test::SendStream(fd, test::kPeerStreamSeed, test::kLoopbackStreamBytes, sent);
    receiver.join();
    // Report both digests, so the host compares each direction.
    std::array<std::uint8_t, 2 * platform::kSha256Size> report{};
    std::ranges::copy(received, report.begin());
    std::ranges::copy(sent, report.begin() + platform::kSha256Size);
    const bool reported = sent_ok && received_ok && ChannelSendAll(fd, report.data(), report.size());
    if (reported) DrainUntilClosed(fd);
    UnregisterSecureChannel(fd);
    return reported ? kOk : kTransfer;
}

int BreakHandshake(int fd, std::string_view mode) {
    if (mode == test::kModeCloseMidHandshake) return SendFrame(fd, 64, 20, 0x11) ? kOk : kTransfer;
    if (mode == test::kModeOversizedFrame) {
        if (!SendFrame(fd, 0xabababab, 64, 0xab)) return kTransfer;
    } else if (mode == test::kModeInvalidKeys) {
        // Messages of the right sizes whose keys are not curve points.
        std::array<std::uint8_t, 4 + 128> message2{};
        if (!SendFrame(fd, 64, 64, 0x5a) || !PlainRecvAll(fd, message2.data(), message2.size()) ||
            !SendFrame(fd, 64, 64, 0x5a)) {
            return kTransfer;
        }
    } else {
        return kUsage;
    }
    DrainUntilClosed(fd);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return kUsage;
    const int port = std::atoi(argv[1]);
    const std::string_view mode = argv[2];
    common::Logger::Initialize(argv[3], "peer");
    const int fd = Connect(port);
    if (fd < 0) return kConnect;
    const int status = mode == test::kModeStream ? Stream(fd) : BreakHandshake(fd, mode);
    ::close(fd);
    common::Logger::Shutdown();
    return status;
}
