/*
 * Maps a network profile number to a policy object that turns measured delay into a tile-frame
 * interval. The fixed profile ignores delay, two profiles add a margin to it and clamp the sum,
 * and the automatic one moves in steps. No policy here uses the previous frame's size.
 */
#include "host/capture/profile/stream_profile_policy.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/process/host_globals.h"

namespace vorlyn {

namespace {

// Frame periods truncated to whole microseconds.
constexpr std::uint32_t kInterval60Fps = 16'666;
constexpr std::uint32_t kInterval30Fps = 33'333;
constexpr std::uint32_t kInterval15Fps = 66'666;

// Widened so that an absurd delay saturates at the longest interval instead of wrapping to the shortest.
std::uint32_t ClampedInterval(std::uint64_t intervalUs, std::uint32_t floorUs, std::uint32_t ceilingUs) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(intervalUs, floorUs, ceilingUs));
}

}  // namespace

bool g_sharpTextMode = SharpTextModeFromEnvironment();

bool SharpTextModeFromEnvironment() {
    return std::getenv("VORLYN_FULL_FRAME_HEVC") == nullptr;
}

std::uint32_t UltraLanProfilePolicy::CalculateFrameIntervalUs(std::uint32_t, std::size_t) {
    return kInterval60Fps;
}

std::uint32_t BalancedWanProfilePolicy::CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t) {
    if (delayUs <= 15'000) {
        return kInterval30Fps;
    }
    // The floor absorbs delays up to 28,333 us, so the interval does not jump at the branch above;
    // 40,000 gives 45,000, and 95,000 or more gives 100,000.
    return ClampedInterval(std::uint64_t{delayUs} + 5'000, kInterval30Fps, 100'000);
}

std::uint32_t BadInternetProfilePolicy::CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t) {
    if (delayUs <= 20'000) {
        return kInterval15Fps;
    }
    // Leaves the floor only above 56,666 us and reaches the ceiling at 140,000.
    return ClampedInterval(std::uint64_t{delayUs} + 10'000, kInterval15Fps, 150'000);
}

std::uint32_t AutoAdaptiveProfilePolicy::CalculateFrameIntervalUs(std::uint32_t delayUs, std::size_t) {
    if (delayUs < 10'000) {
        return kInterval60Fps;
    }
    // Each bound belongs to the slower step: 19,999 us gives 40 frames a second, 20,000 gives 20.
    if (delayUs < 20'000) {
        return 25'000;
    }
    if (delayUs < 45'000) {
        return 50'000;
    }
    return 100'000;
}

std::uint32_t AutoAdaptiveProfilePolicy::GetMaxBytesPerSecond() const {
    // 6 MiB per second on a LAN-only stream, otherwise 5 MiB.
    return g_lanOnlyStream.load(std::memory_order_relaxed) ? 0x600000u : 0x500000u;
}

std::unique_ptr<IStreamProfilePolicy> CreateStreamProfilePolicy(int profile) {
    switch (profile) {
        case kNetworkProfileLocalNetwork:
            return std::make_unique<UltraLanProfilePolicy>();
        case kNetworkProfileBalanced:
            return std::make_unique<BalancedWanProfilePolicy>();
        case kNetworkProfileSlow:
            return std::make_unique<BadInternetProfilePolicy>();
        default:
            return std::make_unique<AutoAdaptiveProfilePolicy>();
    }
}

}  // namespace vorlyn
