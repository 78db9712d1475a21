#pragma once

// How often the tile worker produces a frame: a fixed interval for the chosen network profiles, and for the
// automatic profile a table over the measured delay, the congestion verdicts and the capture's load, which also
// chooses the bit rate of the computer's sound.

#include <cstdint>
#include <optional>

namespace vorlyn::hostbroadcast {

inline constexpr std::uint32_t kInterval60FpsUs = 16'667;
inline constexpr std::uint32_t kInterval50FpsUs = 20'000;
inline constexpr std::uint32_t kInterval40FpsUs = 25'000;
inline constexpr std::uint32_t kInterval30FpsUs = 33'333;
inline constexpr std::uint32_t kInterval20FpsUs = 50'000;
inline constexpr std::uint32_t kInterval15FpsUs = 66'666;

// The interval of profiles 1 to 3, given the profile policy's interval for the measured delay; none for the
// automatic profile (0 and every other number).
std::optional<std::uint32_t> FixedProfileIntervalUs(int profile, std::uint32_t policyIntervalUs);

struct AutomaticCadenceInputs {
    float delayExcessMs = 0.0f;          // latest delay sample above the baseline
    bool congested = false;              // the quality controller's verdicts
    bool heavilyCongested = false;
    std::uint32_t policyIntervalUs = 0;  // the automatic policy's own interval
    bool captureBusy = false;
    float captureCongestion = 0.0f;
    bool lanOnly = false;                // every viewer is on the local network
};

struct CadenceDecision {
    std::uint32_t intervalUs = 0;
    std::uint32_t audioBitrateBps = 0;

    bool operator==(const CadenceDecision&) const = default;
};

CadenceDecision DecideAutomaticCadence(const AutomaticCadenceInputs& in);

// While the hardware video plane submitted within the last 150 ms, tiles come at most 20 times a second.
std::uint32_t YieldToVideoPlane(std::uint32_t intervalUs, std::int64_t nowMs, std::int64_t lastVideoSubmitMs);

}  // namespace vorlyn::hostbroadcast
