/*
 * Turns a network profile, or the measured delay and load, into the time between tile frames. The
 * automatic choice also yields a sound bit rate from the same table row, so both degrade together.
 * The video plane's claim is a separate last step that can lengthen an interval but never shorten
 * it.
 */
#include "host/session/broadcast/frame_cadence.h"

#include <algorithm>

#include "foundation/process/host_globals.h"

namespace vorlyn::hostbroadcast {

namespace {

constexpr std::int64_t kVideoSubmitRecentMs = 150;

// Sound rates by how constrained the stream is.
constexpr std::uint32_t kAudioLowestBps = 16'000;
constexpr std::uint32_t kAudioLowBps = 24'000;
constexpr std::uint32_t kAudioConstrainedBps = 32'000;
constexpr std::uint32_t kAudioMediumBps = 48'000;
constexpr std::uint32_t kAudioFullBps = 64'000;

}  // namespace

std::optional<std::uint32_t> FixedProfileIntervalUs(int profile, std::uint32_t policyIntervalUs) {
    switch (profile) {
        case kNetworkProfileLocalNetwork:
            return kInterval60FpsUs;
        case kNetworkProfileBalanced:
            // The policy can slow this profile but not push it past 30 frames a second: 16'667
            // becomes 33'333, while 50'000 stays.
            return std::max(policyIntervalUs, kInterval30FpsUs);
        case kNetworkProfileSlow:
            return kInterval15FpsUs;
        default:
            return std::nullopt;
    }
}

CadenceDecision DecideAutomaticCadence(const AutomaticCadenceInputs& in) {
    const float d = in.delayExcessMs;
    const bool c = in.congested;
    const bool h = in.heavilyCongested;
    const std::uint32_t p = in.policyIntervalUs;
    const float f = in.captureCongestion;
    // One viewer off the local network is enough; with all on it, it takes a load above 60, or 25
    // ms of delay together with congestion.
    const bool constrained = !in.lanOnly || f > 60.0f || (d >= 25.0f && c);
    const bool idleCapture = f == 0.0f && constrained;
    const bool heavyCapture = f > 90.0f && constrained;
    const std::uint32_t fastAudio = constrained ? kAudioConstrainedBps : kAudioMediumBps;
    const std::uint32_t fullAudio = constrained ? kAudioConstrainedBps : kAudioFullBps;

    // Rows run from slowest to fastest and the first match wins, so their order matters. On a
    // local network at 40 ms, with no congestion, no capture load and a policy of 16'667, a busy
    // capture gives 30 frames a second and 32'000 bps, an unoccupied one 40 and 48'000.
    if (in.captureBusy) {
        if (d >= 80.0f || (d >= 58.0f && h)) return {kInterval15FpsUs, kAudioLowestBps};
        if (d >= 52.0f || (d >= 38.0f && h)) return {kInterval20FpsUs, kAudioLowBps};
        if (d >= 38.0f || (d >= 27.0f && c) || idleCapture) return {kInterval30FpsUs, kAudioConstrainedBps};
        if (d >= 27.0f || (d >= 22.0f && c) || heavyCapture) return {kInterval40FpsUs, fastAudio};
        return {kInterval60FpsUs, fullAudio};
    }
    if (d >= 80.0f || (d >= 65.0f && h)) return {kInterval15FpsUs, kAudioLowestBps};
    if (p >= 100'000 || d >= 52.0f || h) return {kInterval20FpsUs, kAudioLowBps};
    if (p >= 45'000 || (d >= 32.0f && c) || idleCapture) return {kInterval30FpsUs, kAudioConstrainedBps};
    if (p >= 22'000 || d >= 25.0f || heavyCapture) return {kInterval40FpsUs, fastAudio};
    if (d >= 18.0f) return {kInterval50FpsUs, fastAudio};
    return {kInterval60FpsUs, fullAudio};
}

std::uint32_t YieldToVideoPlane(std::uint32_t intervalUs, std::int64_t nowMs, std::int64_t lastVideoSubmitMs) {
    // Zero means no submission yet and must not be read as a time.
    const bool videoRecent = lastVideoSubmitMs != 0 && nowMs - lastVideoSubmitMs <= kVideoSubmitRecentMs;
    return videoRecent ? std::max(intervalUs, kInterval20FpsUs) : intervalUs;
}

}  // namespace vorlyn::hostbroadcast
