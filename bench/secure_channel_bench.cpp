// Secure-channel throughput through ChannelSendAll/ChannelRecvAll over a socket pair, beside raw
// AES-256-GCM sealing of the same bytes in the same record sizes; and the time of one handshake
// over a socket pair, beside the handshake's cryptography alone.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/logger.h"
#include "net/noise_session.h"
#include "net/secure_channel.h"
#include "platform/crypto/aes_gcm.h"

namespace {

using vorlyn::ChannelRecvAll;
using vorlyn::ChannelSendAll;
using vorlyn::SecureChannel;
using vorlyn::crypto::KeyPair;
using vorlyn::crypto::NoiseRole;
using vorlyn::crypto::NoiseSession;
using vorlyn::platform::AesGcm256;

constexpr std::size_t kRecordPlaintext = 32768;

// Every handshake logs; a silent logger keeps those lines off the console and out of the numbers.
void SilenceLogger(const benchmark::State&) { vorlyn::common::Logger::Shutdown(); }

bool ShakeHands(SecureChannel& initiator, int initiator_fd, SecureChannel& responder, int responder_fd) {
    bool responder_ok = false;
    std::thread thread([&] { responder_ok = responder.Handshake(responder_fd, false, "BENCH-HOST"); });
    const bool initiator_ok = initiator.Handshake(initiator_fd, true, "BENCH-VIEWER");
    thread.join();
    return initiator_ok && responder_ok;
}

// Two established, registered channels on the ends of a socket pair.
class ChannelPair {
public:
    ChannelPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()) != 0) return;
        if (!ShakeHands(sender_, fds_[0], receiver_, fds_[1])) return;
        vorlyn::RegisterSecureChannel(fds_[0], &sender_);
        vorlyn::RegisterSecureChannel(fds_[1], &receiver_);
        ready_ = true;
    }
    ~ChannelPair() {
        for (const int fd : fds_) {
            vorlyn::UnregisterSecureChannel(fd);
            if (fd >= 0) ::close(fd);
        }
    }
    ChannelPair(const ChannelPair&) = delete;
    ChannelPair& operator=(const ChannelPair&) = delete;

    bool ready() const { return ready_; }
    int send_fd() const { return fds_[0]; }
    int receive_fd() const { return fds_[1]; }

private:
    std::array<int, 2> fds_{-1, -1};
    SecureChannel sender_;
    SecureChannel receiver_;
    bool ready_ = false;
};

// Writes of range(0) bytes through the channel while a second thread reads them. Bytes still in the
// socket buffer when timing stops (a few hundred KiB) are counted as done; against the hundreds of
// megabytes of a run that error is negligible.
void BM_SecureChannelSendRecv(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    ChannelPair pair;
    if (!pair.ready()) {
        state.SkipWithError("handshake failed");
        return;
    }
    std::thread receiver([&pair, size] {
        std::vector<std::uint8_t> buffer(size);
        while (ChannelRecvAll(pair.receive_fd(), buffer.data(), buffer.size())) {
        }
    });
    const std::vector<std::uint8_t> data(size, 0x5a);
    for (auto _ : state) {
        if (!ChannelSendAll(pair.send_fd(), data.data(), data.size())) {
            state.SkipWithError("send failed");
            break;
        }
    }
    ::shutdown(pair.send_fd(), SHUT_WR);  // the receiver's next read meets the end of the stream
    receiver.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Baseline: sealing the same bytes in the channel's record sizes, without framing, sockets or a reader.
void BM_RawAesGcmSealRecords(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> data(size, 0x5a);
    std::vector<std::uint8_t> sealed(kRecordPlaintext + AesGcm256::kTagSize);
    const std::array<std::uint8_t, AesGcm256::kKeySize> key{0x42};
    auto aead = AesGcm256::Create(key);
    if (!aead) {
        state.SkipWithError("AES-GCM context could not be created");
        return;
    }
    std::uint64_t counter = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < size; offset += kRecordPlaintext) {
            const auto record = std::span(data).subspan(offset, std::min(kRecordPlaintext, size - offset));
            if (!aead->Seal(vorlyn::platform::CounterNonce(counter++), {}, record, sealed)) {
                state.SkipWithError("seal failed");
            }
        }
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_SecureChannelSendRecv)->Setup(SilenceLogger)->Arg(1024)->Arg(32768)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawAesGcmSealRecords)->Arg(1024)->Arg(32768)->Arg(1 << 20);

// One whole handshake over a fresh socket pair, the responder on a second thread.
void BM_SecureChannelHandshake(benchmark::State& state) {
    for (auto _ : state) {
        std::array<int, 2> fds{};
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()) != 0) {
            state.SkipWithError("socketpair failed");
            break;
        }
        SecureChannel initiator, responder;
        const bool established = ShakeHands(initiator, fds[0], responder, fds[1]);
        ::close(fds[0]);
        ::close(fds[1]);
        if (!established) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
}

// Baseline: the same handshake's cryptography in memory (two ephemeral keys, six ECDHs, four HKDFs).
void BM_NoiseHandshakeInMemory(benchmark::State& state) {
    const KeyPair initiator_static = KeyPair::Generate(), responder_static = KeyPair::Generate();
    std::vector<std::uint8_t> message, payload;
    for (auto _ : state) {
        NoiseSession initiator, responder;
        const bool done =
            initiator.Initialize(NoiseRole::Initiator, initiator_static) &&
            responder.Initialize(NoiseRole::Responder, responder_static) &&
            initiator.WriteHandshakeMessage({}, message) && responder.ReadHandshakeMessage(message, payload) &&
            responder.WriteHandshakeMessage({}, message) && initiator.ReadHandshakeMessage(message, payload) &&
            initiator.WriteHandshakeMessage({}, message) && responder.ReadHandshakeMessage(message, payload);
        if (!done) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
}

BENCHMARK(BM_SecureChannelHandshake)->Setup(SilenceLogger)->UseRealTime();
BENCHMARK(BM_NoiseHandshakeInMemory)->Setup(SilenceLogger);

}  // namespace
