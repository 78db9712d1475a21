// One member's camera record of about 20 KiB relayed by the host's call registry to the 14 other
// members of a full meeting, until the last member's send function has it, against a plain copy of
// the same record. Copies per relayed record are counted from the buffer addresses the send
// functions see: one shared buffer means one copy.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "calls/registry/call_registry.h"
#include "calls/wire/media_records.h"
#include "host/session/stream/stream_tags.h"

namespace {

using vorlyn::hostcall::CallRegistry;

constexpr std::size_t kPayloadBytes = 20 * 1024;
constexpr std::size_t kMembers = CallRegistry::kMaxMembers;

std::vector<std::uint8_t> CameraRecord(std::uint16_t sender) {
    std::vector<std::uint8_t> payload(kPayloadBytes, 0x5A);
    payload[0] = 0x10;  // a VP8 keyframe, so no send queue ever waits for one
    payload[3] = 0x9D;
    payload[4] = 0x01;
    payload[5] = 0x2A;
    return vorlyn::EncodeCameraRecord(
               {.tag = vorlyn::stream::kTagCameraFrame, .width = 640, .height = 480, .sender = sender}, payload)
        .value();
}

// What the members' send functions saw of camera records.
struct Seen {
    std::array<std::atomic<const std::uint8_t*>, kMembers + 1> lastBuffer{};
    std::atomic<std::uint64_t> cameraRecords{0};
};

void BM_CallRelayCameraRecordToFullMeeting(benchmark::State& state) {
    CallRegistry registry;
    Seen seen;
    registry.SetHostMeetingActive(true);
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < kMembers; ++i) {
        const std::size_t slot = i + 1;
        ids.push_back(registry.Join(
            "member", [&seen, slot](const std::uint8_t* bytes, std::size_t length) {
                if (length > kPayloadBytes) {
                    seen.lastBuffer[slot].store(bytes);
                    seen.cameraRecords.fetch_add(1);
                }
                return true;
            },
            true));
    }
    const std::uint16_t sender = ids.front();
    registry.SetDeviceState(sender, false, true);
    const std::vector<std::uint8_t> record = CameraRecord(sender);

    std::uint64_t expected = 0;
    double copies = 0;
    for (auto _ : state) {
        registry.RelayFrom(sender, record.data(), record.size());
        expected += kMembers - 1;
        while (seen.cameraRecords.load() < expected) std::this_thread::yield();
        std::set<const std::uint8_t*> buffers;
        for (std::size_t slot = 2; slot <= kMembers; ++slot) buffers.insert(seen.lastBuffer[slot].load());
        copies += static_cast<double>(buffers.size());
    }
    state.counters["copies_per_record"] = benchmark::Counter(copies, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
    for (const std::uint16_t id : ids) registry.Leave(id);
}
BENCHMARK(BM_CallRelayCameraRecordToFullMeeting)->UseRealTime();

void BM_CallRecordMemcpyBaseline(benchmark::State& state) {
    const std::vector<std::uint8_t> record = CameraRecord(1);
    std::vector<std::uint8_t> copy(record.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), record.data(), record.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_CallRecordMemcpyBaseline);

}  // namespace
