// Secure-channel throughput through ChannelSendAll/ChannelRecvAll over a socket pair (both ends,
// the sending half, the receiving half), beside plain framing of the same writes and raw AES-256-GCM
// sealing and opening of the same bytes in the same record sizes; and the time of one handshake
// over a socket pair, beside the handshake's cryptography alone.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/channel_link.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "net/noise_session.h"
#include "net/secure_channel.h"
#include "net/socket_io.h"
#include "platform/crypto/aes_gcm.h"

namespace {

using vorlyn::ChannelRecvAll;
using vorlyn::ChannelSendAll;
using vorlyn::SecureChannel;
using vorlyn::bench::ChannelLink;
using vorlyn::bench::ShakeHands;
using vorlyn::crypto::KeyPair;
using vorlyn::crypto::NoiseRole;
using vorlyn::crypto::NoiseSession;
using vorlyn::platform::AesGcm256;

constexpr std::size_t kRecordPlaintext = 32768;

// Every handshake logs; a silent logger keeps those lines off the console and out of the numbers.
void SilenceLogger(const benchmark::State&) { vorlyn::common::Logger::Shutdown(); }

// The write sizes every throughput benchmark runs, from small messages to whole frames.
void WriteSizes(benchmark::internal::Benchmark* bench) {
    for (const std::int64_t size : {std::int64_t{1} << 10, std::int64_t{32} << 10, std::int64_t{1} << 20,
                                    std::int64_t{4} << 20}) {
        bench->Arg(size);
    }
}

constexpr std::size_t kLengthField = 4;
constexpr std::size_t kDrainBuffer = 256 * 1024;

// Bytes on the wire for `writes` calls of `size` bytes each: every record adds a length field and a tag.
std::size_t WireBytes(std::size_t size, std::size_t writes) {
    const std::size_t records = (size + kRecordPlaintext - 1) / kRecordPlaintext;
    return writes * (size + records * (kLengthField + AesGcm256::kTagSize));
}

// Reads and drops whatever arrives on `fd` until the end of the stream.
void DrainUntilClosed(int fd) {
    std::vector<std::uint8_t> sink(kDrainBuffer);
    while (::recv(fd, sink.data(), sink.size(), 0) > 0) {
    }
}

// Writes of range(0) bytes through the channel while a second thread reads them through its channel.
// Bytes still in the socket buffer when timing stops (a few hundred KiB) are counted as done; against
// the hundreds of megabytes of a run that error is negligible.
void BM_SecureChannelSendRecv(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    ChannelLink link;
    if (!link.ready()) {
        state.SkipWithError("handshake failed");
        return;
    }
    std::thread receiver([&link, size] {
        std::vector<std::uint8_t> buffer(size);
        while (ChannelRecvAll(link.host(), buffer.data(), buffer.size())) {
        }
    });
    const std::vector<std::uint8_t> data(size, 0x5a);
    for (auto _ : state) {
        if (!ChannelSendAll(link.viewer(), data.data(), data.size())) {
            state.SkipWithError("send failed");
            break;
        }
    }
    ::shutdown(link.viewer(), SHUT_WR);  // the receiver's next read meets the end of the stream
    receiver.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The sending half alone: the far end takes the sealed bytes off the socket without opening them.
void BM_SecureChannelSendOnly(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    ChannelLink link;
    if (!link.ready()) {
        state.SkipWithError("handshake failed");
        return;
    }
    std::thread drain([&link] { DrainUntilClosed(link.host()); });
    const std::vector<std::uint8_t> data(size, 0x5a);
    for (auto _ : state) {
        if (!ChannelSendAll(link.viewer(), data.data(), data.size())) {
            state.SkipWithError("send failed");
            break;
        }
    }
    ::shutdown(link.viewer(), SHUT_WR);
    drain.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The receiving half alone: each iteration first records (untimed) 16 MiB sealed in writes of
// range(0) bytes, then replays the recorded wire bytes into the socket while the channel reads
// them back in the same write sizes.
void BM_SecureChannelReceiveOnly(benchmark::State& state) {
    constexpr std::size_t kReplayBytes = 16 << 20;
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::size_t writes = std::max<std::size_t>(1, kReplayBytes / size);
    ChannelLink link;
    if (!link.ready()) {
        state.SkipWithError("handshake failed");
        return;
    }
    std::vector<std::uint8_t> data(size, 0x5a);
    std::vector<std::uint8_t> wire(WireBytes(size, writes));
    for (auto _ : state) {
        state.PauseTiming();
        bool recorded = false;
        std::thread sealer([&] {
            recorded = true;
            for (std::size_t i = 0; i < writes && recorded; ++i) {
                recorded = ChannelSendAll(link.viewer(), data.data(), data.size());
            }
            if (!recorded) ::shutdown(link.viewer(), SHUT_WR);  // ends the recording read below
        });
        const bool taken = vorlyn::PlainRecvAll(link.host(), wire.data(), wire.size());
        sealer.join();
        if (!recorded || !taken) {
            state.SkipWithError("recording the sealed stream failed");
            break;
        }
        state.ResumeTiming();
        std::thread replay([&] { vorlyn::PlainSendAll(link.viewer(), wire.data(), wire.size()); });
        bool received = true;
        for (std::size_t i = 0; i < writes && received; ++i) {
            received = ChannelRecvAll(link.host(), data.data(), data.size());
        }
        replay.join();
        if (!received) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * writes * size));
}

// Baseline: the same writes framed the same way (a length field per record of at most 32 KiB, one
// gathered send per record) over the same socket pair, without encryption; the reader takes what
// has arrived in pieces of up to 256 KiB.
void BM_PlainFramingSendRecv(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::array<int, 2> fds{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread drain([fd = fds[1]] { DrainUntilClosed(fd); });
    const std::vector<std::uint8_t> data(size, 0x5a);
    for (auto _ : state) {
        bool sent = true;
        for (std::size_t offset = 0; offset < size && sent; offset += kRecordPlaintext) {
            const auto record = std::span(data).subspan(offset, std::min(kRecordPlaintext, size - offset));
            std::array<std::uint8_t, kLengthField> field{};
            vorlyn::SpanWriter(field).U32(static_cast<std::uint32_t>(record.size()));
            sent = vorlyn::PlainSendAll(fds[0], field, record);
        }
        if (!sent) {
            state.SkipWithError("send failed");
            break;
        }
    }
    ::shutdown(fds[0], SHUT_WR);
    drain.join();
    ::close(fds[0]);
    ::close(fds[1]);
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

// Baseline for the receiving half: opening the same bytes in the channel's record sizes.
void BM_RawAesGcmOpenRecords(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::size_t record = std::min(kRecordPlaintext, size);
    const std::vector<std::uint8_t> data(record, 0x5a);
    std::vector<std::uint8_t> sealed(record + AesGcm256::kTagSize), opened(record);
    const std::array<std::uint8_t, AesGcm256::kKeySize> key{0x42};
    auto aead = AesGcm256::Create(key);
    const auto nonce = vorlyn::platform::CounterNonce(7);
    if (!aead || !aead->Seal(nonce, {}, data, sealed)) {
        state.SkipWithError("AES-GCM context could not be created");
        return;
    }
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < size; offset += record) {
            if (!aead->Open(nonce, {}, sealed, opened)) state.SkipWithError("open failed");
        }
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_SecureChannelSendRecv)->Setup(SilenceLogger)->Apply(WriteSizes)->UseRealTime();
BENCHMARK(BM_SecureChannelSendOnly)->Setup(SilenceLogger)->Apply(WriteSizes)->UseRealTime();
BENCHMARK(BM_SecureChannelReceiveOnly)->Setup(SilenceLogger)->Apply(WriteSizes)->UseRealTime();
BENCHMARK(BM_PlainFramingSendRecv)->Apply(WriteSizes)->UseRealTime();
BENCHMARK(BM_RawAesGcmSealRecords)->Apply(WriteSizes);
BENCHMARK(BM_RawAesGcmOpenRecords)->Apply(WriteSizes);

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
