#pragma once

// The session's renderer: it keeps the exact plane (the host's desktop as packed BGRA words, fed by the tile
// decoder), the per-tile plane states the decoder publishes, and the record of the picture currently being built.
// The tile decoder holds Lock() across a whole tile frame so that nothing reads a half-applied frame.

#include "host/capture/codec/tile_plane_state.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace vorlyn {

enum class PictureTransition : std::uint8_t {
    Reset = 0,
};

// What the decoder hands over with every publication of its tile grid.
struct PlaneDiagnostics {
    std::uint64_t lastPresentedVideoGeneration = 0;
    std::uint64_t judgedVideoGeneration = 0;  // the video generation tiles are judged against
    std::uint64_t presentedWithoutGeneration = 0;
    std::uint64_t handoffsWithoutGeneration = 0;
    std::uint64_t publishSequence = 0;
    std::uint64_t ownershipWatermark = 0;

    bool operator==(const PlaneDiagnostics&) const = default;
};

enum class PictureState : std::uint32_t {
    Pending = 0,
    TilesComplete = 1,
    Video = 2,
};

struct RendererPicture {
    PictureState state = PictureState::Pending;
    std::uint64_t id = 0;  // +1 per BeginPicture; 0 = none begun
    std::uint64_t resetCount = 0;
    std::uint64_t requiredVideoGeneration = 0;
    std::uint32_t requiredVideoEpoch = 0;
    bool presented = false;
    std::uint64_t generation = 0;  // host generation of the current base picture
};

class ClientD3D11Renderer {
public:
    // Recursive: the tile decoder holds it across a frame and calls the methods below, which take it too.
    std::recursive_mutex& Lock() { return lock_; }

    // The exact plane becomes width x height (zeroed when the size changed), overwritten by `pixels` when given
    // (width x height packed BGRA words).
    void UpdateHostTexture(std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels);
    // Copies the source rows of the rectangle into the exact plane, clipped to it.
    void UpdateHostSubregion(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                             const std::uint32_t* source, std::size_t sourceStrideBytes);

    void BeginPicture(PictureTransition transition, std::uint64_t generation);
    // The picture's tiles are all in the exact plane.
    void CompletePictureTiles();
    RendererPicture Picture() const;

    // Replaces the stored tile grid unless `diagnostics.publishSequence` is older than the last one taken; a grid
    // of unchanged size keeps each tile's draw decision (showsExact).
    void PublishPlaneState(std::span<const TilePlaneState> states, std::uint32_t columns, std::uint32_t rows,
                           const PlaneDiagnostics& diagnostics);

    void ResetTileMask(std::uint8_t value);
    void FlushTileMask() {}

    bool VideoPlaneActive() const;
    void ClearVideoPlaneActive();
    // Takes and clears the flag that the tile-hold arbitration raises when the video plane stalled.
    bool TakeHoldStall() { return holdStall_.exchange(false); }

    // Snapshots for the canvas and diagnostics.
    std::uint32_t ExactWidth() const;
    std::uint32_t ExactHeight() const;
    std::vector<std::uint32_t> ExactPixels() const;
    std::vector<TilePlaneState> PlaneStates() const;
    std::uint32_t GridColumns() const;
    std::uint32_t GridRows() const;
    PlaneDiagnostics Diagnostics() const;
    std::uint64_t StalePublications() const;
    std::vector<std::uint8_t> TileMask() const;
    bool Dirty() const;

private:
    mutable std::recursive_mutex lock_;

    RendererPicture picture_;
    bool dirty_ = false;
    bool videoPlaneActive_ = false;
    std::atomic<bool> holdStall_{false};

    std::uint32_t exactWidth_ = 0;
    std::uint32_t exactHeight_ = 0;
    std::vector<std::uint32_t> exactCopy_;

    std::vector<std::uint8_t> tileMask_;  // 1 = draw exact

    std::uint64_t lastPublishSequence_ = 0;
    std::uint64_t stalePublications_ = 0;
    std::vector<TilePlaneState> grid_;
    std::uint32_t gridColumns_ = 0;
    std::uint32_t gridRows_ = 0;
    PlaneDiagnostics diagnostics_;
};

}  // namespace vorlyn
