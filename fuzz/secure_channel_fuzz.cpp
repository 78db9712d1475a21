// libFuzzer target: the secure channel's reading of a peer, its handshake and its records. The first byte
// picks what the rest is:
//   bit 0 clear  the raw bytes a peer sends from the start: framed handshake messages, then records; the
//                channel handshakes as responder (bit 1 clear) or as initiator (bit 1 set) and, if that
//                completes, reads until the stream fails.
//   bit 0 set    steps of a dialler that has completed a real handshake. Each step is an op byte, a u16
//                length and that many bytes: op % 3 == 0 seals the bytes as one record, 1 sends them raw,
//                2 seals them and flips one bit of the sealed record. The channel reads in pieces of the
//                size bits 1-2 pick and must hand out exactly the bytes of the sealed records up to the
//                first raw (not empty), damaged or oversized one (over 32768 bytes, which no writer seals),
//                then fail.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/byte_reader.h"
#include "fuzz/channel_harness.h"
#include "net/secure_channel.h"
#include "net/socket_io.h"

namespace {

using namespace vorlyn;

// The most input one run takes: keeps the bytes of a raw run inside a socket buffer.
constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::size_t kMaxRecordPlaintext = 32768;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void RawPeer(bool initiator, std::span<const std::uint8_t> bytes) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return;
    const bool sent = PlainSendAll(sockets[1], bytes.data(), bytes.size());
    ::shutdown(sockets[1], SHUT_WR);
    if (sent) {
        SecureChannel channel;
        if (channel.Handshake(sockets[0], initiator, "fuzz")) {
            std::vector<std::uint8_t> piece(512);
            while (channel.RecvAll(piece.data(), piece.size())) {
            }
        }
    }
    ::close(sockets[0]);
    ::close(sockets[1]);
}

struct Steps {
    std::vector<std::uint8_t> wire;      // what the dialler sends
    std::vector<std::uint8_t> expected;  // the plaintext the channel may hand out
    bool onlySealed = true;              // every step was a sound record
};

Steps MakeSteps(std::span<const std::uint8_t> input, crypto::NoiseSession& dialler) {
    Steps steps;
    ByteReader in(input);
    std::vector<std::uint8_t> sealed;
    while (in.Remaining() >= 3) {
        const std::uint8_t op = in.U8();
        const std::size_t length = std::min<std::size_t>(in.U16(), in.Remaining());
        const std::span<const std::uint8_t> body = input.subspan(input.size() - in.Remaining(), length);
        in.Skip(length);
        if (op % 3 == 1) {
            steps.wire.insert(steps.wire.end(), body.begin(), body.end());
            steps.onlySealed = steps.onlySealed && body.empty();
            continue;
        }
        if (!dialler.Encrypt(body, sealed)) {
            steps.onlySealed = false;
            break;
        }
        if (op % 3 == 2) {
            sealed[(op / 3) % sealed.size()] ^= static_cast<std::uint8_t>(1u << (op % 8));
            steps.onlySealed = false;
        } else if (length > kMaxRecordPlaintext) {
            steps.onlySealed = false;  // no writer makes such a record, and readers refuse it
        } else if (steps.onlySealed) {
            steps.expected.insert(steps.expected.end(), body.begin(), body.end());
        }
        fuzz::AppendFrame(steps.wire, sealed);
    }
    return steps;
}

void SteppedPeer(std::size_t piece, std::span<const std::uint8_t> input) {
    Steps steps;
    fuzz::WithEstablishedChannel(
        [&](crypto::NoiseSession& dialler) {
            steps = MakeSteps(input, dialler);
            return steps.wire;
        },
        [&](int, SecureChannel& channel) {
            std::vector<std::uint8_t> received(piece);
            std::size_t total = 0;
            while (channel.RecvAll(received.data(), received.size())) {
                Require(total + piece <= steps.expected.size());
                Require(std::equal(received.begin(), received.end(), steps.expected.begin() + total));
                Require(channel.BufferedPlaintext() <= kMaxRecordPlaintext);
                total += piece;
            }
            // Sound records alone are handed out to the last whole piece.
            if (steps.onlySealed) Require(steps.expected.size() - total < piece);
        });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        RawPeer((data[0] & 2) != 0, rest);
    } else {
        static constexpr std::size_t kPieces[] = {1, 7, 4096, 40000};
        SteppedPeer(kPieces[(data[0] >> 1) & 3], rest);
    }
    return 0;
}
