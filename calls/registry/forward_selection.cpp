/*
 * Caps the number of forwarded cameras by the size of the conversation, then fills the places from
 * a ranking of the eligible candidates. No state is kept between calls, so the caller passes the
 * pinned ids each time. When fewer candidates are eligible than the cap allows, all of them are
 * returned.
 */
#include "calls/registry/forward_selection.h"

#include <algorithm>

namespace vorlyn::hostcall {

// The cap does not grow steadily: 6 parties give 6, 7 to 9 give 5, and 10 or more give 4.
std::size_t MaxForwardedCameras(std::size_t parties) {
    if (parties <= 6) return parties;
    if (parties <= 9) return 5;
    return 4;
}

std::vector<std::uint16_t> SelectForwardedCameras(std::span<const ForwardCandidate> candidates,
                                                  std::span<const std::uint16_t> pinned, std::size_t parties) {
    std::vector<ForwardCandidate> ranked;
    ranked.reserve(candidates.size());
    for (ForwardCandidate candidate : candidates) {
        if (!candidate.eligible) continue;
        // Alters the loop's copy, not the caller's data. A pinned camera last heard at 10000 ranks
        // as 14000, so with neither presenting, a rival heard at 13000 stays behind it.
        if (std::ranges::find(pinned, candidate.id) != pinned.end()) candidate.score += kForwardPinBonusMs;
        ranked.push_back(candidate);
    }
    std::ranges::sort(ranked, [](const ForwardCandidate& a, const ForwardCandidate& b) {
        if (a.presenting != b.presenting) return a.presenting;
        if (a.score != b.score) return a.score > b.score;
        return a.id < b.id;
    });
    const std::size_t kept = std::min(ranked.size(), MaxForwardedCameras(parties));
    std::vector<std::uint16_t> ids;
    ids.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) ids.push_back(ranked[i].id);
    return ids;
}

}  // namespace vorlyn::hostcall
