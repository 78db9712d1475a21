#pragma once

// The loop of one of the host's sender threads, over any broadcaster with
// Subscribe() -> id (0: failed), Unsubscribe(id) and WaitForFrame(id, frame, timeoutMs) -> bool.
//
// Idle (no subscription, a check every 200 ms) while a camera call runs, while the device is
// switched off for calls, or while there is nobody to send to (no call, no hosted meeting, no
// member). Otherwise subscribed: every frame that arrives becomes one record dispatched from the
// host (member 0) to its group.

#include <chrono>
#include <cstdint>
#include <vector>

#include "calls/hostsend/stop_signal.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "foundation/logger.h"

namespace vorlyn::hostcall {

inline constexpr std::chrono::milliseconds kIdlePoll{200};
inline constexpr std::chrono::milliseconds kSubscribeRetry{500};
inline constexpr std::uint32_t kFrameWaitMs = 200;

// Traits: Frame; static bool DeviceOn(const media::MediaGate&); static constexpr const char* kStartedLine;
// static bool Sendable(const Frame&); static void BuildRecord(const Frame&, std::vector<std::uint8_t>&);
// static void Sent(std::uint64_t count, const Frame&).
template <typename Traits, typename Source>
void RunHostPushLoop(Source& source, CallRegistry& registry, const media::MediaGate& gate, const StopSignal& stop) {
    const auto idle = [&] {
        return gate.cameraCallActive.load() || !Traits::DeviceOn(gate) || !registry.CallActive();
    };
    std::uint64_t subscription = 0;
    std::uint64_t sent = 0;
    typename Traits::Frame frame;
    std::vector<std::uint8_t> record;
    while (!stop.Requested()) {
        if (idle()) {
            if (subscription != 0) {
                source.Unsubscribe(subscription);
                subscription = 0;
            }
            stop.SleepFor(kIdlePoll);
            continue;
        }
        if (subscription == 0) {
            subscription = source.Subscribe();
            if (subscription == 0) {
                stop.SleepFor(kSubscribeRetry);
                continue;
            }
            common::Logger::GetCoreLogger()->info(Traits::kStartedLine);
        }
        if (!source.WaitForFrame(subscription, frame, kFrameWaitMs)) continue;
        if (gate.cameraCallActive.load() || !Traits::Sendable(frame) || !registry.CallActive()) continue;
        Traits::BuildRecord(frame, record);
        registry.Dispatch(CallRegistry::kHostMember, record.data(), record.size(), false, false);
        Traits::Sent(++sent, frame);
    }
    if (subscription != 0) source.Unsubscribe(subscription);
}

}  // namespace vorlyn::hostcall
