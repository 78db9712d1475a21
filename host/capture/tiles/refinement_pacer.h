#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlyn {

// Paces the lossless re-sending of degraded tiles: a byte credit earned from elapsed time and acknowledged bytes,
// and (for the automatic profile) a frame-size cap drawn from the current queueing delay.
class MacRefinementPacer {
public:
    // Lowest queueing delay of each of the last five seconds; 1e9 marks an empty bucket.
    struct QueueFloor {
        static constexpr float kEmpty = 1e9f;
        std::array<float, 5> buckets{kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};
        std::int32_t bucketIndex = 0;
        std::int64_t bucketSecond = 0;
        bool bucketValid = false;

        void Update(float queueDelayMs, std::int64_t second);
        // Minimum of the buckets: 0 without data, at most 30.
        float FloorMs() const;
    };

    static constexpr std::uint32_t kCapCongested = 16'384;
    static constexpr std::uint32_t kCapBusy = 24'576;
    static constexpr std::uint32_t kCapClear = 65'536;
    static constexpr std::uint64_t kMaxCredit = 65'536;
    static constexpr std::uint64_t kMaxInFlight = 98'304;

    // Frame-size cap for the automatic profile.
    std::uint32_t AutoCap(float queueDelayMs, float sendUs, std::int64_t nowMs, float rttMs, unsigned inFlightBytes);

    // Bytes the refinement pass may add to a frame that already holds bytesSoFar.
    std::uint64_t Allowance(std::uint64_t ackedBytesTotal, std::int64_t nowMs, unsigned inFlightBytes,
                            unsigned bytesSoFar, unsigned cap);

    // The refinement pass spent these bytes of the credit.
    void Spend(std::uint64_t bytes);

    QueueFloor queueFloor;
    float rttBaselineMs = 0.0f;
    std::uint64_t credit = 0;
    std::uint64_t lastAckedTotal = 0;
    std::int64_t lastAllowanceAtMs = -1;
};

// Steers the automatic profile's quantiser toward a picture stream of about 8 Mbit/s: each second-long window
// above the band raises the pressure, a run of quiet windows lowers it.
class MotionRateControl {
public:
    static constexpr std::int32_t kMaxPressure = 5;

    void Observe(std::uint64_t bytes, std::int64_t nowMs, bool keyframe);
    // Profiles other than automatic keep no rate history.
    void Reset();

    std::int64_t windowStartMs = -1;
    std::uint64_t windowBytes = 0;
    std::int32_t pressure = 0;
    std::int32_t overWindows = 0;
    std::int32_t underWindows = 0;
};

// Visits, starting at cursor, at most one round of tiles and calls visit(index) for every tile that is both
// degraded and UI. The cursor advances one tile per tile looked at, wrapping. visit returns false to stop; the
// cursor then stays on that tile so the next frame starts there. Nothing is visited when the spans differ in
// length or are empty.
template <typename Visit>
void VisitMacUiRefinement(std::span<const std::uint8_t> degraded, std::span<const std::uint8_t> uiTiles,
                          std::uint64_t& cursor, Visit&& visit) {
    const std::size_t count = degraded.size();
    if (count == 0 || count != uiTiles.size()) {
        return;
    }
    cursor %= count;
    for (std::size_t visited = 0; visited < count; ++visited) {
        const auto index = static_cast<std::size_t>(cursor);
        if (degraded[index] != 0 && uiTiles[index] != 0 && !visit(index)) {
            return;
        }
        cursor = (cursor + 1) % count;
    }
}

}  // namespace vorlyn
