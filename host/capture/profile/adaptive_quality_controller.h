#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorlyn::analysis {

// Quality the tile encoder should use for the current network state.
struct DynamicQualityProfile {
    bool reduced = false;
    std::uint8_t lumaBits = 8;      // bits of luma kept
    std::uint8_t chromaBits = 8;    // bits of each chroma component kept
    std::uint8_t degradeStep = 0;
    std::uint32_t frameRateCap = 60;
    bool bulkChange = false;
};

// Turns the network telemetry and the amount of screen change into a congestion verdict and a quality level.
// One process-wide instance. Evaluate runs on the tile worker thread only; other threads read the fields
// without a lock, so every field is atomic (a reader may see a mix of two evaluations, which is acceptable).
class AdaptiveQualityController {
public:
    static AdaptiveQualityController& Instance();

    // Empty history at quality level 1; called when a hosting period starts over.
    void Reset();

    DynamicQualityProfile Evaluate(float rttMs, std::uint32_t inFlightBytes, std::uint32_t sendUs,
                                   std::size_t changedTiles, std::size_t totalTiles);

    // lastRttMs - baselineRttMs when there is a baseline and the difference is positive, else 0.
    float QueueDelayMs() const;

    // Limited-range BT.601 conversion of one pixel, keeping only the profile's top luma and chroma bits.
    static void QuantizeYuvPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, const DynamicQualityProfile& profile,
                                 std::uint8_t& y, std::uint8_t& u, std::uint8_t& v);

    std::atomic<float> lastRttMs{0.0f};
    std::atomic<float> smoothedSendUs{0.0f};
    std::atomic<std::uint32_t> smoothedInFlightBytes{0};
    std::atomic<float> baselineRttMs{0.0f};
    std::atomic<std::uint32_t> level{0};
    std::atomic<bool> congested{false};
    std::atomic<bool> severe{false};

private:
    static AdaptiveQualityController s_instance;
};

}  // namespace vorlyn::analysis
