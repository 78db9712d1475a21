#pragma once

// Which cameras the host forwards in a conversation: a few, chosen by who presents and who spoke
// last; the rest are withheld. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn::hostcall {

struct ForwardCandidate {
    std::uint16_t id = 0;     // member id, 0 the host
    bool eligible = false;    // camera on and allowed
    bool presenting = false;  // presents its screen
    std::uint64_t score = 0;  // steady-clock ms when last heard, 0 never
};

// A forwarded camera keeps its place unless another party was heard this much later.
inline constexpr std::uint64_t kForwardPinBonusMs = 4000;

// How many cameras a conversation of `parties` (the host included) forwards.
std::size_t MaxForwardedCameras(std::size_t parties);

// The ids to forward: eligible candidates, presenters first, then the most recently heard (the
// ones in `pinned` counted 4 s later), then the lower id.
std::vector<std::uint16_t> SelectForwardedCameras(std::span<const ForwardCandidate> candidates,
                                                  std::span<const std::uint16_t> pinned, std::size_t parties);

}  // namespace vorlyn::hostcall
