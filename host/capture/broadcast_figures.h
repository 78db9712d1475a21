#pragma once

// Figures the host broadcast engine and the capture session hand each other: what the engine sets at the start of
// a hosting period and measures on its tile worker, and what the capture session reports of its load. Every one is
// an atomic read and written without a lock.

#include <array>
#include <atomic>
#include <cstdint>

namespace vorlyn {

struct BroadcastFigures {
    // ---- Written by the engine ----
    // The viewer that started the hosting period came through the relay.
    std::atomic<bool> relayed{false};
    // With the video plane's encoderOpenPending, the pair that follows the codec deadline: set until the first
    // fresh start of a hosting period arms that deadline, cleared by it.
    std::atomic<bool> codecDeadlineIdle{true};
    // Milliseconds the tile worker spent waiting for a wanted frame in its last round.
    std::atomic<std::uint32_t> engineWaitMs{0};
    // Tile frames published per second, times ten, at most 6553.
    std::atomic<std::uint16_t> publishedFpsX10{0};

    // ---- Written by the feedback owner's send loop ----
    // Bytes its pacing bucket still owes the stream profile's byte rate; 0 when it is not in debt.
    std::atomic<std::uint32_t> pacingDebtBytes{0};

    // ---- Written by the capture session ----
    // Either counter at 30 or more marks the capture as busy, whatever the busy flag says.
    static constexpr std::uint32_t kBusyRepeats = 30;
    std::array<std::atomic<std::uint32_t>, 2> repeatCounts{};
    std::atomic<bool> busy{false};
    // How congested the capture session finds the stream; 0 while it has no measure.
    std::atomic<float> congestion{0.0f};

    bool Busy() const {
        return repeatCounts[0].load() >= kBusyRepeats || repeatCounts[1].load() >= kBusyRepeats || busy.load();
    }
};

}  // namespace vorlyn
