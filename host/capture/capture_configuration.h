#pragma once

// The capture canvas and the sizes that follow from it: frame bytes, the tile grid and the bound of an encoded tile
// frame. Written with Mutex() held exclusively (Initialize, a display change).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>

namespace vorlyn {

class CaptureConfiguration {
public:
    std::shared_mutex& Mutex() { return configMutex_; }

    // A new canvas; the derived sizes keep their values until DeriveSizes.
    void SetCanvas(std::uint32_t width, std::uint32_t height) {
        width_ = width;
        height_ = height;
    }
    // Frame bytes, tile grid and encoded-frame bound of the current canvas.
    void DeriveSizes();

    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    std::uint32_t FrameBytes() const { return frameBytes_; }
    std::int32_t TilesX() const { return tilesX_; }
    std::int32_t TilesY() const { return tilesY_; }
    std::size_t TileCount() const { return static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>(tilesY_); }
    std::int32_t MaxEncodedFrameBytes() const { return maxEncodedFrameBytes_; }

    // A display has been measured since the session began.
    bool Initialized() const { return initialized_.load(); }
    void MarkInitialized() { initialized_.store(true); }

    // The display-plan generation the buffers were sized for; 0 = none yet.
    std::uint64_t ConfiguredGeneration() const { return configuredGeneration_.load(); }
    void SetConfiguredGeneration(std::uint64_t generation) { configuredGeneration_.store(generation); }

private:
    std::shared_mutex configMutex_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t frameBytes_ = 0;
    std::int32_t tilesX_ = 0;
    std::int32_t tilesY_ = 0;
    std::int32_t maxEncodedFrameBytes_ = 0;
    std::atomic<bool> initialized_{false};
    std::atomic<std::uint64_t> configuredGeneration_{0};
};

}  // namespace vorlyn
