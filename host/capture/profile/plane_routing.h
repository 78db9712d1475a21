#pragma once

// How captured changes are split between the exact tile plane and the video plane. The encoder backend decides it:
// a hardware encoder's frames cost the processor nothing, a software encoder's cost a frame's worth of CPU each.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlyn {

enum class PlaneRouting : std::uint8_t {
    // Every change is lent to the video plane first; the retained picture is repeated; lateness retires the encoder.
    HardwareEncoder,
    // Changes go exact first; the video plane takes only a region that keeps changing and is too large for tiles,
    // encodes only while it owns such a region, and only real encoder errors retire it.
    SoftwareEncoder,
};

// Under software routing the video plane keeps a handed region this long after its last motion: it encodes
// captures meanwhile, and the tile plane refines the region only afterwards.
inline constexpr std::int64_t kSoftwareMotionOwnedMs = 200;

// The least time between two frames paced to one every `intervalNs`. Under software routing a source that itself
// runs at the pace must not queue behind it: a frame that comes a little early goes at once. With three quarters of
// the interval a source twice as fast is still held to the pace, and any source to 4/3 of it.
constexpr std::int64_t PacedGapNs(std::int64_t intervalNs, PlaneRouting routing) {
    return routing == PlaneRouting::SoftwareEncoder ? intervalNs * 3 / 4 : intervalNs;
}

// "hardware" or "software"; anything else is no choice.
std::optional<PlaneRouting> PlaneRoutingFromSetting(std::string_view value);

// The routing for an encoder backend, unless VORLYN_PLANE_ROUTING forces one (for measurement).
PlaneRouting PlaneRoutingForEncoder(bool encoderCostsProcessor);

}  // namespace vorlyn
