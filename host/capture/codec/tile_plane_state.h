#pragma once

// Which plane (exact tile records or video) shows one tile, as the host records it and as a viewer holds it.
// Both sides apply the same exact-tile rule, so the host can predict what a viewer's digest must say.

#include <cstdint>

namespace vorlyn {

struct TilePlaneState {
    std::uint64_t exactGeneration = 0;      // newest exact pixels recorded/received; 0 = none yet
    std::uint64_t videoGeneration = 0;      // newest hand-off to the video plane; 0 = never
    std::uint64_t exactSequence = 0;        // ownership record sequence of exactGeneration
    std::uint64_t videoSequence = 0;        // ownership record sequence of videoGeneration
    bool exactOwns = false;
    std::uint64_t ownerGeneration = 0;      // exactOwns ? exactGeneration : videoGeneration
    std::uint64_t heldExactGeneration = 0;  // exact pixels the viewer holds (host: == exactGeneration)
    bool showsExact = false;                // viewer: shown exact now (host: always false)
};

// The exact plane owns a tile when its pixels are newer than the hand-off, or when both carry the same
// generation and the exact record came later.
constexpr bool ExactOwns(std::uint64_t exactGeneration, std::uint64_t videoGeneration, std::uint64_t exactSequence,
                         std::uint64_t videoSequence) {
    return exactGeneration > videoGeneration ||
           (exactGeneration != 0 && exactGeneration == videoGeneration && exactSequence > videoSequence);
}

// Fills exactOwns and ownerGeneration from the four recorded fields.
constexpr void DeriveOwnership(TilePlaneState& state) {
    state.exactOwns =
        ExactOwns(state.exactGeneration, state.videoGeneration, state.exactSequence, state.videoSequence);
    state.ownerGeneration = state.exactOwns ? state.exactGeneration : state.videoGeneration;
}

// The state the host assumes a viewer has for a tile, built from the ownership record.
constexpr TilePlaneState HostTilePlaneState(std::uint64_t exactGeneration, std::uint64_t videoGeneration,
                                            std::uint64_t exactSequence, std::uint64_t videoSequence) {
    TilePlaneState state{exactGeneration, videoGeneration, exactSequence, videoSequence};
    DeriveOwnership(state);
    state.heldExactGeneration = exactGeneration;
    return state;
}

// Certainly exact for a viewer that presented video up to `presentedGeneration`.
constexpr bool ExactLowerBound(const TilePlaneState& state, std::uint64_t /*presentedGeneration*/) {
    if (state.exactGeneration == 0 || !state.exactOwns) {
        return false;
    }
    return state.ownerGeneration >= 1 && state.ownerGeneration <= state.heldExactGeneration;
}

// The video plane owns the tile but the viewer has not presented the hand-off yet and still holds exact pixels
// at least as new as what it presented: it may keep showing them.
constexpr bool ExactHoldOver(const TilePlaneState& state, std::uint64_t presentedGeneration) {
    return state.exactGeneration != 0 && !state.exactOwns && state.videoGeneration != 0 &&
           presentedGeneration < state.ownerGeneration && state.exactGeneration >= presentedGeneration &&
           state.heldExactGeneration >= state.exactGeneration;
}

// Possibly exact: the lower bound or the hold-over case.
constexpr bool ExactUpperBound(const TilePlaneState& state, std::uint64_t presentedGeneration) {
    return ExactLowerBound(state, presentedGeneration) || ExactHoldOver(state, presentedGeneration);
}

// What a viewer shows: the lower bound, or the hold-over case while the tile is already shown exact.
constexpr bool ShowsExactUnderRule(const TilePlaneState& state, std::uint64_t presentedGeneration) {
    return ExactLowerBound(state, presentedGeneration) ||
           (state.showsExact && ExactHoldOver(state, presentedGeneration));
}

}  // namespace vorlyn
