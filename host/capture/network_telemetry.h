#pragma once

// Round-trip and in-flight accounting of the tile frames sent to the feedback-owning viewer. telemetryMutex_ guards
// the ring of sent frames and the ack state; the figures the planes read are atomics.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

class NetworkTelemetry {
public:
    static constexpr std::size_t kSentFrameRingSize = 64;

    struct SentFrameRecord {
        std::uint64_t frameId = 0;
        std::uint32_t bytes = 0;
        std::int64_t sentAt = 0;  // steady ns
        bool valid = false;
    };

    // `nowNs` is the session's steady clock in nanoseconds.
    explicit NetworkTelemetry(std::function<std::int64_t()> nowNs);

    // Forgets the sent frames, the acks and the round-trip estimate, and starts a new telemetry generation.
    void Reset();
    void OnFrameSent(std::uint64_t frameId, std::uint32_t bytes, std::uint32_t sendUs);
    void OnClientAck(std::uint64_t frameId);

    // What the planes read; 0 = no estimate.
    float SmoothedRttMs() const { return smoothedRttMs_.load(); }
    // The decoder-stall reset clears the estimate; tests set one directly.
    void SetSmoothedRttMs(float ms) { smoothedRttMs_.store(ms); }
    std::uint32_t InFlightBytes() const { return inFlightBytes_.load(); }
    std::uint32_t LastSendUs() const { return lastSendUs_.load(); }
    std::uint32_t AckCount() const { return ackCount_.load(); }
    // Bytes acknowledged since the hosting period began; Reset keeps them.
    std::uint64_t AckedBytesTotal() const { return ackedBytesTotal_.load(); }
    void ResetAckedBytesTotal() { ackedBytesTotal_.store(0); }
    // One more on every Reset.
    std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

    // The ring of sent frames, the slot the next one takes and the highest acknowledged frame (none before an ack).
    std::array<SentFrameRecord, kSentFrameRingSize> SentFrames() const;
    std::uint64_t NextSentSlot() const;
    std::optional<std::uint64_t> HighestAckedFrame() const;

private:
    std::function<std::int64_t()> nowNs_;

    mutable vorlyn::Mutex telemetryMutex_;
    std::array<SentFrameRecord, kSentFrameRingSize> sentFrames_ VORLYN_GUARDED_BY(telemetryMutex_){};
    std::uint64_t sentFramesNext_ VORLYN_GUARDED_BY(telemetryMutex_) = 0;
    std::uint32_t bytesInFlight_ VORLYN_GUARDED_BY(telemetryMutex_) = 0;
    std::uint64_t highestAckedFrame_ VORLYN_GUARDED_BY(telemetryMutex_) = 0;
    bool hasAck_ VORLYN_GUARDED_BY(telemetryMutex_) = false;
    std::int64_t lastRttUpdateAt_ VORLYN_GUARDED_BY(telemetryMutex_) = 0;  // steady ns, 0 = never
    std::int64_t lastAckAt_ VORLYN_GUARDED_BY(telemetryMutex_) = 0;

    std::atomic<std::uint32_t> inFlightBytes_{0};
    std::atomic<float> smoothedRttMs_{0.0f};
    std::atomic<std::uint32_t> lastSendUs_{0};
    std::atomic<std::uint32_t> ackCount_{0};
    std::atomic<std::uint64_t> ackedBytesTotal_{0};
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace vorlyn
