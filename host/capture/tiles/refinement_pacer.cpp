/*
 * Paces refinement traffic and rates motion, independently of each other. MacRefinementPacer turns
 * queue delay, round trip and send time into a cap; Allowance limits bytes by the cap it is given,
 * the room in flight and a credit that grows with acknowledgements and time. Spend must follow a
 * send, because Allowance does not charge the credit. MotionRateControl measures bytes in windows
 * of at least a second and moves a pressure level up or down.
 */
#include "host/capture/tiles/refinement_pacer.h"

#include <algorithm>

namespace vorlyn {

namespace {

constexpr float kMaxFloorMs = 30.0f;
constexpr float kCalmSendUs = 12'000.0f;
constexpr unsigned kCalmInFlightBytes = 16'384;
constexpr float kCongestedDelayMs = 80.0f;
constexpr float kBusyDelayMs = 45.0f;
constexpr float kCongestedSendUs = 25'000.0f;
constexpr std::uint64_t kCreditPerMs = 40;
constexpr std::int64_t kMaxCreditIntervalMs = 1'000;

constexpr std::int64_t kRateWindowMs = 1'000;
constexpr std::uint64_t kRateHighBytesPerSecond = 1'150'000;
constexpr std::uint64_t kRateLowBytesPerSecond = 650'000;

std::uint64_t FlooredDifference(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

// Keeps a ring of one-second minima. A gap longer than the ring clears every bucket, so more steps
// than buckets would change nothing.
void MacRefinementPacer::QueueFloor::Update(float queueDelayMs, std::int64_t second) {
    const auto advance = [this](std::int64_t steps) {
        for (std::int64_t i = 0; i < steps; ++i) {
            bucketIndex = (bucketIndex + 1) % static_cast<std::int32_t>(buckets.size());
            buckets[static_cast<std::size_t>(bucketIndex)] = kEmpty;
        }
    };
    if (!bucketValid) {
        advance(static_cast<std::int64_t>(buckets.size()));
    } else if (second > bucketSecond) {
        advance(std::min<std::int64_t>(second - bucketSecond, static_cast<std::int64_t>(buckets.size())));
    }
    // An earlier second (the clock went back) keeps the current bucket.
    bucketSecond = second;
    bucketValid = true;
    float& current = buckets[static_cast<std::size_t>(bucketIndex)];
    current = std::min(current, queueDelayMs);
}

float MacRefinementPacer::QueueFloor::FloorMs() const {
    const float lowest = *std::min_element(buckets.begin(), buckets.end());
    // No sample yet gives 0. The 30 ms limit keeps a long-standing queue from passing as normal: a
    // lowest value of 45 counts as 30.
    return lowest >= kEmpty ? 0.0f : std::min(lowest, kMaxFloorMs);
}

std::uint32_t MacRefinementPacer::AutoCap(float queueDelayMs, float sendUs, std::int64_t nowMs, float rttMs,
                                          unsigned inFlightBytes) {
    if (queueDelayMs > 0.0f) {
        queueFloor.Update(queueDelayMs, nowMs / 1000);
    }
    // Only a calm moment may lower the round-trip baseline: a busy sender inflates the round trip.
    const bool calm = rttMs > 0.0f && sendUs < kCalmSendUs && inFlightBytes <= kCalmInFlightBytes;
    if (calm && (rttBaselineMs == 0.0f || rttMs < rttBaselineMs)) {
        rttBaselineMs = rttMs;
    }
    // The delay is the excess over a baseline: a round trip of 70 ms against 20 gives 50, which is
    // busy. Without a round trip, a queue delay of 50 over a floor of 12 gives 38, which is clear
    // if sending is quick.
    float delay = (rttMs > 0.0f && rttBaselineMs > 0.0f) ? rttMs - rttBaselineMs : queueDelayMs - queueFloor.FloorMs();
    delay = std::max(delay, 0.0f);

    if (delay >= kCongestedDelayMs || sendUs >= kCongestedSendUs) {
        return kCapCongested;
    }
    if (delay >= kBusyDelayMs || sendUs >= kCalmSendUs) {
        return kCapBusy;
    }
    return kCapClear;
}

std::uint64_t MacRefinementPacer::Allowance(std::uint64_t ackedBytesTotal, std::int64_t nowMs, unsigned inFlightBytes,
                                            unsigned bytesSoFar, unsigned cap) {
    if (lastAllowanceAtMs == -1) {
        lastAckedTotal = ackedBytesTotal;
        lastAllowanceAtMs = nowMs;
    }
    const std::uint64_t ackedShare = FlooredDifference(ackedBytesTotal, lastAckedTotal) / 2;
    // For example, 20,000 newly acknowledged bytes and 50 ms add 10,000 + 2,000 credit. A clock
    // that went back adds no time credit, and a long pause at most 40,000.
    const std::int64_t elapsedMs = std::clamp<std::int64_t>(nowMs - lastAllowanceAtMs, 0, kMaxCreditIntervalMs);
    credit = std::min(credit + ackedShare + kCreditPerMs * static_cast<std::uint64_t>(elapsedMs), kMaxCredit);
    lastAckedTotal = ackedBytesTotal;
    lastAllowanceAtMs = nowMs;

    const std::uint64_t room = FlooredDifference(kMaxInFlight, inFlightBytes);
    return std::min({FlooredDifference(cap, bytesSoFar), FlooredDifference(room, bytesSoFar), credit});
}

void MacRefinementPacer::Spend(std::uint64_t bytes) {
    credit = FlooredDifference(credit, bytes);
}

void MotionRateControl::Observe(std::uint64_t bytes, std::int64_t nowMs, bool keyframe) {
    if (windowStartMs == -1) {
        windowStartMs = nowMs;
    }
    // Keyframes are forced by the viewer or a resync, not by screen motion.
    if (!keyframe) {
        windowBytes += bytes;
    }
    const std::int64_t windowMs = nowMs - windowStartMs;
    if (windowMs < kRateWindowMs) {
        return;
    }
    // Divides by the real window length, since a call may come late: 1,500,000 bytes in 1,250 ms
    // are 1,200,000 per second, above the high mark.
    const std::uint64_t rate = windowBytes * 1000 / static_cast<std::uint64_t>(windowMs);
    if (rate > kRateHighBytesPerSecond) {
        underWindows = 0;
        // This counter is not cleared after a raise, so each further high window in a row raises
        // the pressure again, while each step down needs three new low windows.
        if (++overWindows >= 2) {
            pressure = std::min(pressure, kMaxPressure - 1) + 1;
        }
    } else if (rate >= kRateLowBytesPerSecond) {
        overWindows = 0;
        underWindows = 0;
    } else {
        overWindows = 0;
        if (++underWindows >= 3) {
            pressure = std::max(pressure, 1) - 1;
            underWindows = 0;
        }
    }
    windowStartMs = nowMs;
    windowBytes = 0;
}

void MotionRateControl::Reset() {
    *this = MotionRateControl{};
}

}  // namespace vorlyn
