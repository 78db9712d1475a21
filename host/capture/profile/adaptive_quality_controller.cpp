/*
 * Turns round-trip, send-time and in-flight measurements into congestion flags, a level from 0 to
 * 3 and the encoding quality for that level. Evaluate folds the samples into atomics that persist
 * between calls, reads the queueing delay back through QueueDelayMs and hands the chosen level to
 * ProfileForLevel, so a result depends on earlier calls until Reset. QuantizeYuvPixel keeps no
 * state and only applies a profile's bit depths.
 */
#include "host/capture/profile/adaptive_quality_controller.h"

namespace vorlyn::analysis {

namespace {

constexpr float kCongestedQueueDelayMs = 25.0f;
constexpr float kSevereQueueDelayMs = 80.0f;
constexpr float kCongestedSendUs = 12'000.0f;
constexpr float kSevereSendUs = 25'000.0f;
constexpr std::uint32_t kInFlightLimitBytes = 8u * 1024 * 1024;
// The baseline follows drops at once but rises very slowly, so it tracks the uncongested path delay.
constexpr float kBaselineRiseRate = 0.0005f;
constexpr std::size_t kFewChangedTiles = 8;
constexpr std::size_t kBulkChangedTiles = 150;

// Levels 0 and 1 both return the full-depth defaults. The round-trip time and bigChange matter
// only at level 3, where exactly 250 ms still gets 30 frames.
DynamicQualityProfile ProfileForLevel(std::uint32_t level, float lastRttMs, bool bigChange) {
    DynamicQualityProfile profile;
    if (level == 2) {
        profile.reduced = true;
        profile.lumaBits = 6;
        profile.chromaBits = 4;
        profile.degradeStep = 2;
    } else if (level == 3) {
        profile.reduced = true;
        profile.lumaBits = 5;
        profile.chromaBits = 3;
        profile.degradeStep = 4;
        profile.frameRateCap = lastRttMs > 250.0f ? 15 : 30;
        profile.bulkChange = bigChange;
    }
    return profile;
}

std::uint8_t KeepTopBits(int value, std::uint8_t bits) {
    const auto byte = static_cast<std::uint8_t>(value);
    if (bits >= 8) {
        return byte;
    }
    // Clears the low bits without rounding: 235 kept to 6 bits becomes 232.
    return static_cast<std::uint8_t>(byte & (0xFFu << (8 - bits)));
}

}  // namespace

AdaptiveQualityController AdaptiveQualityController::s_instance;

AdaptiveQualityController& AdaptiveQualityController::Instance() {
    return s_instance;
}

// The zeros also mean "no sample yet", so the next Evaluate takes its first round-trip and send
// time whole.
void AdaptiveQualityController::Reset() {
    lastRttMs.store(0.0f, std::memory_order_relaxed);
    smoothedSendUs.store(0.0f, std::memory_order_relaxed);
    smoothedInFlightBytes.store(0, std::memory_order_relaxed);
    baselineRttMs.store(0.0f, std::memory_order_relaxed);
    level.store(1, std::memory_order_relaxed);
    congested.store(false, std::memory_order_relaxed);
    severe.store(false, std::memory_order_relaxed);
}

float AdaptiveQualityController::QueueDelayMs() const {
    const float baseline = baselineRttMs.load(std::memory_order_relaxed);
    const float delay = lastRttMs.load(std::memory_order_relaxed) - baseline;
    return baseline > 0.0f && delay > 0.0f ? delay : 0.0f;
}

DynamicQualityProfile AdaptiveQualityController::Evaluate(float rttMs, std::uint32_t inFlightBytes,
                                                           std::uint32_t sendUs, std::size_t changedTiles,
                                                           std::size_t totalTiles) {
    // Without an estimate the last round-trip and baseline stay in force, so an earlier queueing
    // delay keeps counting.
    if (rttMs > 0.0f) {
        lastRttMs.store(rttMs, std::memory_order_relaxed);
        const float baseline = baselineRttMs.load(std::memory_order_relaxed);
        // With a baseline of 20 ms, a 120 ms sample lifts it only to 20.05, leaving nearly 100 ms
        // as queueing delay.
        const float next = (rttMs < baseline || baseline <= 0.0f) ? rttMs
                                                                   : baseline + (rttMs - baseline) * kBaselineRiseRate;
        baselineRttMs.store(next, std::memory_order_relaxed);
    }
    if (sendUs != 0) {
        const float previous = smoothedSendUs.load(std::memory_order_relaxed);
        const auto sample = static_cast<float>(sendUs);
        // Seeding with the first sample avoids a slow climb from zero; 10,000 followed by 30,000
        // gives 14,000, which is congested but not severe.
        smoothedSendUs.store(previous == 0.0f ? sample : 0.8f * previous + 0.2f * sample, std::memory_order_relaxed);
    }
    // Zero is a real sample here, unlike above, so the average decays once nothing is in flight.
    const double inFlight = 0.75 * smoothedInFlightBytes.load(std::memory_order_relaxed) + 0.25 * inFlightBytes;
    smoothedInFlightBytes.store(static_cast<std::uint32_t>(inFlight), std::memory_order_relaxed);

    // The zero check guards the division. 40 of 200 tiles is big by share, 151 of 2,000 by count.
    const bool bigChange =
        totalTiles != 0 && (changedTiles > kBulkChangedTiles || static_cast<double>(changedTiles) / totalTiles > 0.15);
    const float queueDelay = QueueDelayMs();
    const float sendSmoothed = smoothedSendUs.load(std::memory_order_relaxed);

    const bool isCongested = queueDelay >= kCongestedQueueDelayMs || sendSmoothed >= kCongestedSendUs ||
                             smoothedInFlightBytes.load(std::memory_order_relaxed) >= kInFlightLimitBytes;
    // Uses the raw byte count, not the average, so one burst can raise this at once.
    const bool isSevere =
        queueDelay >= kSevereQueueDelayMs || sendSmoothed >= kSevereSendUs || inFlightBytes >= kInFlightLimitBytes;
    congested.store(isCongested, std::memory_order_relaxed);
    severe.store(isSevere, std::memory_order_relaxed);

    std::uint32_t newLevel = 1;
    if (changedTiles <= kFewChangedTiles && !isCongested) {
        newLevel = 0;
    } else if (isSevere) {
        // Tested before isCongested, because a severe queueing delay or send time also meets the
        // congested limits.
        newLevel = 3;
    } else if (isCongested) {
        newLevel = 2;
    }
    level.store(newLevel, std::memory_order_relaxed);
    return ProfileForLevel(newLevel, lastRttMs.load(std::memory_order_relaxed), bigChange);
}

void AdaptiveQualityController::QuantizeYuvPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                 const DynamicQualityProfile& profile, std::uint8_t& y,
                                                 std::uint8_t& u, std::uint8_t& v) {
    const int red = r, green = g, blue = b;
    // White gives 235 before masking and black 16, so the sum fits a byte; adding 128 rounds the
    // shift.
    y = KeepTopBits(((66 * red + 129 * green + 25 * blue + 128) >> 8) + 16, profile.lumaBits);
    u = KeepTopBits(((-38 * red - 74 * green + 112 * blue + 128) >> 8) + 128, profile.chromaBits);
    v = KeepTopBits(((112 * red - 94 * green - 18 * blue + 128) >> 8) + 128, profile.chromaBits);
}

}  // namespace vorlyn::analysis
