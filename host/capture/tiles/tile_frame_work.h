#pragma once

// What one call of the tile plane encoder works with: the canvas, the claimed frame, its mode, the budget and the
// counters of the frame's log line. Lives on the tile worker's stack for one frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cstring>
#include <span>

#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/profile/plane_routing.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/tiles/handoff_records.h"
#include "host/capture/tiles/tile_budget.h"
#include "host/capture/tiles/tile_plane.h"

namespace vorlyn {

inline constexpr std::uint32_t kTilePixels = 32;

struct TileFrameWork {
    TileCanvas canvas;
    std::int64_t t0 = 0;  // steady ns at entry
    std::int64_t t1 = 0;  // start of tile work
    std::int64_t now = 0;
    std::int64_t nowMs = 0;
    std::uint64_t generation = 1;
    std::uint64_t captureTimestampUs = 0;  // when the frame was emitted; 0 for a re-offered frame
    const std::uint8_t* pixels = nullptr;  // the frame, frameBytes bytes; null when it has none
    bool hybrid = false;
    bool fullFrameVideo = false;
    PlaneRouting routing = PlaneRouting::HardwareEncoder;
    std::size_t movedPixels = 0;  // the area of the copy records this frame carries
    bool keyframe = false;
    KeyframeMode keyframeMode = KeyframeMode::FullRgb;
    bool keyframeOwedAtStart = false;
    bool readbackFault = false;
    bool handToVideo = false;  // this hybrid frame hands its dirty tiles to the video plane
    bool videoEncodesMotion = false;  // software routing: the frame holds motion the video plane encodes
    std::uint32_t records = 0;
    std::unique_ptr<IStreamProfilePolicy> profile;
    int networkProfile = 0;

    FrameBudget budget;
    QualityDecision quality;
    bool lowEdges = true;
    std::uint32_t sharpVotes = 0;
    std::uint32_t votes = 0;
    std::string sampleList;

    std::uint32_t scanned = 0;
    std::uint32_t protectedTiles = 0;
    std::uint32_t deferred = 0;
    std::uint32_t lossy = 0;
    std::uint32_t lossless = 0;
    std::uint32_t vdelta = 0;
    std::uint32_t refused = 0;
    std::size_t dirtyNotLent = 0;
    std::size_t refineStart = 0;  // recordStream length when the refinement pass began; 0 = no pass
    std::int32_t firstDeferX = -1;
    std::int32_t firstDeferY = -1;

    bool UnderBudget(std::size_t streamBytes) const { return streamBytes < budget.budget; }
};

// Tile i of the grid: column, row, origin and clipped size.
struct TileArea {
    std::uint32_t tx = 0;
    std::uint32_t ty = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    bool Full() const { return w == kTilePixels && h == kTilePixels; }
    TileRect Rect() const {
        return TileRect{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(w),
                        static_cast<std::uint16_t>(h)};
    }
    std::size_t Offset(std::uint32_t width) const { return (std::size_t{y} * width + x) * 4; }
};

inline TileArea AreaOfTile(std::size_t tile, std::int32_t tilesX, std::uint32_t width, std::uint32_t height) {
    TileArea area;
    area.tx = static_cast<std::uint32_t>(tile % static_cast<std::size_t>(tilesX));
    area.ty = static_cast<std::uint32_t>(tile / static_cast<std::size_t>(tilesX));
    area.x = area.tx * kTilePixels;
    area.y = area.ty * kTilePixels;
    area.w = std::min(kTilePixels, width - area.x);
    area.h = std::min(kTilePixels, height - area.y);
    return area;
}

// Copies the tile's rows between two whole frames of the same width.
inline void CopyTileRows(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                         const TileArea& area) {
    const std::size_t stride = std::size_t{width} * 4;
    const std::size_t offset = area.Offset(width);
    for (std::uint32_t row = 0; row < area.h; ++row) {
        std::memcpy(destination + offset + row * stride, source + offset + row * stride, std::size_t{area.w} * 4);
    }
}

inline void AppendTileRecord(std::vector<std::uint8_t>& stream, const TileArea& area, TileMode mode,
                             std::span<const std::uint8_t> body, std::uint8_t aux = 0) {
    RecordHeader header;
    header.rect = area.Rect();
    header.mode = static_cast<std::uint8_t>(mode);
    header.aux = aux;
    header.length = static_cast<std::uint32_t>(body.size());
    AppendStreamRecord(stream, header, body);
}

inline std::uint32_t LoadWord(const std::uint8_t* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Every pixel's blue, green and red are zero (alpha ignored).
inline bool TileRgbBlack(const std::uint8_t* tile, std::size_t strideBytes, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* pixel = tile + row * strideBytes;
        for (std::uint32_t column = 0; column < w; ++column) {
            if ((LoadWord(pixel + column * 4) & 0x00FFFFFFu) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Every byte of the tile is zero, alpha included.
inline bool TileBytesZero(const std::uint8_t* tile, std::size_t strideBytes, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* pixel = tile + row * strideBytes;
        for (std::uint32_t column = 0; column < w; ++column) {
            if (LoadWord(pixel + column * 4) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace vorlyn
