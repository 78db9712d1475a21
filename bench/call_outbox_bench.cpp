// Relaying one camera record to a full meeting: the record is pushed, shared and uncopied, into the outboxes
// of 15 members, and an iteration ends once all 15 sender threads have handed it to their connections (here
// send functions that only count). The baseline is one memcpy of the same record, the least a relay that
// copied per recipient would pay for each of them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "calls/registry/call_outbox.h"

namespace {

using vorlyn::hostcall::MediaClass;
using vorlyn::hostcall::Outbox;

constexpr std::size_t kCameraRecordBytes = 20 * 1024;
constexpr std::size_t kRecipients = 15;

Outbox::Record CameraRecord() {
    return std::make_shared<const std::vector<std::uint8_t>>(kCameraRecordBytes, std::uint8_t{0x3C});
}

void BM_OutboxFanOutCameraRecord(benchmark::State& state) {
    std::atomic<std::uint64_t> sends{0};
    std::atomic<std::uint64_t> sentBytes{0};
    std::vector<std::unique_ptr<Outbox>> outboxes;
    for (std::size_t i = 0; i < kRecipients; ++i) {
        outboxes.push_back(std::make_unique<Outbox>([&](const std::uint8_t*, std::size_t length) {
            sentBytes.fetch_add(length, std::memory_order_relaxed);
            sends.fetch_add(1, std::memory_order_release);
            return true;
        }));
    }
    const Outbox::Record record = CameraRecord();
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (const auto& outbox : outboxes) outbox->Push(MediaClass::kCamera, 1, record, true);
        expected += kRecipients;
        while (sends.load(std::memory_order_acquire) < expected) std::this_thread::yield();
    }
    for (const auto& outbox : outboxes) outbox->Stop();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(sentBytes.load()));
}
BENCHMARK(BM_OutboxFanOutCameraRecord)->UseRealTime();

void BM_CopyCameraRecordOnce(benchmark::State& state) {
    const Outbox::Record record = CameraRecord();
    std::vector<std::uint8_t> copy(kCameraRecordBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), record->data(), record->size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCameraRecordBytes));
}
BENCHMARK(BM_CopyCameraRecordOnce);

}  // namespace
