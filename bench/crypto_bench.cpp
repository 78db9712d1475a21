/*
 * Times AES-256-GCM sealing of records of 1024 and 32768 bytes in two ways, with the same key,
 * payload and nonce sequence. One benchmark makes its context before the timed loop and seals each
 * record with it; the other passes the raw key to a one-shot call every time. At equal record
 * size, the gap between the two is the cost of setting up per record.
 */
#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/crypto/aes_gcm.h"

namespace {

using vorlyn::platform::AesGcm256;
using vorlyn::platform::AesGcm256Seal;
using vorlyn::platform::CounterNonce;

constexpr std::array<std::uint8_t, AesGcm256::kKeySize> kKey = {
    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
    0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0,
};

// Record sealing as the secure channel does it: one key, a counter nonce per record, no AAD.
void BM_AesGcmSealKeptContext(benchmark::State& state) {
    const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
    // GCM ciphertext is as long as its plaintext, so the tag is the only extra room needed.
    // Allocating here keeps the allocation out of the timed loop.
    std::vector<std::uint8_t> sealed(plaintext.size() + AesGcm256::kTagSize);
    auto aead = AesGcm256::Create(kKey);
    if (!aead) {
        state.SkipWithError("AES-GCM context could not be created");
        return;
    }
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // The counter steps once per seal, so no nonce repeats within the loop, as GCM requires
        // under one key.
        if (!aead->Seal(CounterNonce(counter++), {}, plaintext, sealed)) state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(sealed.data());
    }
    // Counts plaintext only, without the tag: 1000 iterations at 1024 report 1,024,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Baseline: a fresh cipher context and key expansion for every record.
void BM_AesGcmSealOneShot(benchmark::State& state) {
    const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::vector<std::uint8_t> sealed(plaintext.size() + AesGcm256::kTagSize);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        if (!AesGcm256Seal(kKey, CounterNonce(counter++), {}, plaintext, sealed)) state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_AesGcmSealKeptContext)->Arg(1024)->Arg(32768);
BENCHMARK(BM_AesGcmSealOneShot)->Arg(1024)->Arg(32768);

}  // namespace
