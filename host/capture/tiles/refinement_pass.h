#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/capture/codec/tile_frame.h"
#include "host/capture/profile/plane_routing.h"
#include "host/capture/tiles/refinement_pacer.h"
#include "host/capture/tiles/tile_budget.h"

namespace vorlyn {

// --- Gate -----------------------------------------------------------------------------------------------------

struct RefinementGateInput {
    std::int64_t now = 0;  // steady ns
    std::size_t degradedTileCount = 0;
    std::size_t dirtyNotLent = 0;  // dirty tiles of this frame without a loan to the video plane
    std::size_t dirtyTiles = 0;
    bool hybrid = false;
    std::uint32_t inFlightBytes = 0;
    std::uint64_t tileFrameNumber = 0;
    PlaneRouting routing = PlaneRouting::HardwareEncoder;
};

// Under software routing refinement is bounded only by the bytes in flight, up to this many.
inline constexpr std::uint64_t kSoftwareRefineInFlight = 512 * 1024;

// Whether the refinement pass may run this frame: only once the screen has calmed down, so refined tiles are not
// overwritten at once. Logs why it is held now and then while degraded tiles wait.
bool RefinementGateOpen(const TileBudgetState& state, const RefinementGateInput& input);

// --- Limits ---------------------------------------------------------------------------------------------------

struct RefinementLimits {
    std::uint64_t allowance = 0;  // 0 = refine nothing this frame
    std::size_t byteLimit = 0;    // record stream length the pass stops at
    std::size_t tileLimit = 0;
};

// Draws this frame's allowance from the pacer. budget and frameCap (0 = none) are the frame budget's results.
// Under software routing the pass takes what the bytes in flight leave, with no pacer and no tile limit.
RefinementLimits PlanRefinement(TileBudgetState& state, std::uint64_t budget, std::uint32_t frameCap,
                                std::uint64_t ackedBytesTotal, std::int64_t nowMs, std::uint32_t inFlightBytes,
                                std::size_t recordStreamBytes, std::size_t dirtyNotLent,
                                PlaneRouting routing = PlaneRouting::HardwareEncoder);

// --- Order ----------------------------------------------------------------------------------------------------

struct RefinementGrid {
    std::uint32_t tilesX = 0;
    std::uint32_t tilesY = 0;
};

struct RefinementOrderInput {
    std::span<const std::uint8_t> degraded;  // one entry per tile; the refine callback clears it
    std::span<const std::uint8_t> uiTiles;   // one entry per tile
    RefinementGrid grid;
    bool sharpTextMode = false;
    std::int32_t remoteCursorX = -1;  // capture pixels, -1 = no remote cursor
    std::int32_t remoteCursorY = -1;
    RefinementLimits limits;
};

// Refines degraded tiles in the order the user most likely looks at them: UI tiles (sharp-text mode), the 9 x 9
// tiles around the remote cursor, then round robin. refine(index) -> bool refines one tile and reports whether it
// did; recordBytes() -> size_t is the record stream's current length. Returns the number of refined tiles.
template <typename Refine, typename RecordBytes>
std::size_t RunRefinementOrder(TileBudgetState& state, const RefinementOrderInput& input, Refine&& refine,
                               RecordBytes&& recordBytes) {
    const std::size_t count = input.degraded.size();
    if (count == 0 || std::size_t{input.grid.tilesX} * input.grid.tilesY != count) {
        return 0;
    }
    const RefinementLimits& limits = input.limits;
    std::size_t refined = 0;
    const auto tryTile = [&](std::size_t index, std::size_t tileLimit, std::size_t byteLimit) {
        if (refined >= tileLimit || recordBytes() >= byteLimit) {
            return false;
        }
        if (input.degraded[index] != 0 && refine(index)) {
            ++refined;
        }
        return true;
    };

    if (input.sharpTextMode) {
        const std::size_t uiTileLimit = limits.tileLimit * 3 / 4;
        const std::size_t uiByteLimit = recordBytes() + static_cast<std::size_t>(limits.allowance * 3 / 4);
        VisitMacUiRefinement(input.degraded, input.uiTiles, state.uiRefineCursor,
                             [&](std::size_t index) { return tryTile(index, uiTileLimit, uiByteLimit); });
    }

    if (input.remoteCursorX >= 0 && input.remoteCursorY >= 0) {
        constexpr std::int64_t kReach = 4;
        const std::int64_t cols = input.grid.tilesX;
        const std::int64_t rows = input.grid.tilesY;
        const std::int64_t centreX = std::clamp<std::int64_t>(input.remoteCursorX / 32, 0, cols - 1);
        const std::int64_t centreY = std::clamp<std::int64_t>(input.remoteCursorY / 32, 0, rows - 1);
        bool going = true;
        for (std::int64_t y = centreY - kReach; going && y <= centreY + kReach; ++y) {
            for (std::int64_t x = centreX - kReach; going && x <= centreX + kReach; ++x) {
                if (x >= 0 && x < cols && y >= 0 && y < rows) {
                    going = tryTile(static_cast<std::size_t>(y * cols + x), limits.tileLimit, limits.byteLimit);
                }
            }
        }
    }

    const auto signedCount = static_cast<std::int32_t>(count);
    if (state.refineCursor < 0 || state.refineCursor >= signedCount) {
        state.refineCursor = 0;
    }
    for (std::size_t visited = 0; visited < count; ++visited) {
        if (!tryTile(static_cast<std::size_t>(state.refineCursor), limits.tileLimit, limits.byteLimit)) {
            break;
        }
        state.refineCursor = (state.refineCursor + 1) % signedCount;
    }
    return refined;
}

// Books a finished pass: counters, the pacer's credit and the smoothed cost of one refined tile.
void FinishRefinementPass(TileBudgetState& state, std::size_t refinedTiles, std::size_t bytesAdded, std::int64_t now,
                          std::size_t degradedTileCount);

// --- One tile -------------------------------------------------------------------------------------------------

enum class RefineTileVerdict {
    Refine,
    HoldForVideoDamage,  // the video plane changed the tile a moment ago; try again later
    PixelsPredateHandoff,  // the frame's pixels are older than the tile's hand-off to video: keep the debt
};

// videoDamageAt: steady ns of the tile's last video damage (0 = none); videoGeneration: the generation of its
// hand-off to the video plane (0 = none); pixelGeneration: the generation of the frame's pixels. Under software
// routing a tile is held only while the video plane still owns its motion.
RefineTileVerdict CheckRefineTile(std::int64_t videoDamageAt, std::int64_t now, bool uiTile,
                                  std::uint64_t videoGeneration, std::uint64_t pixelGeneration,
                                  PlaneRouting routing = PlaneRouting::HardwareEncoder);

// Colour (blue, green, red; alpha 0) when every pixel of the tile has the first one's colour, ignoring alpha.
std::optional<std::uint32_t> FlatTileColour(const std::uint32_t* pixels, std::size_t strideWords, std::uint32_t width,
                                            std::uint32_t height);

// True when every byte of the tile is zero: such a source is not trusted for a lossless refinement.
bool TileAllZero(const std::uint32_t* pixels, std::size_t strideWords, std::uint32_t width, std::uint32_t height);

struct RefinedTileRecord {
    TileMode mode = TileMode::Raw;
    std::uint32_t shownColour = 0;  // for Solid: the colour with alpha 0xFF
    std::uint32_t records = 0;      // records written, a generation context included
};

// Writes one tile losslessly for the refinement pass: a Solid record for a flat tile, else Dpcm when it is smaller
// than the pixels, else Raw. A GenerationContext record goes first when the pixels' generation differs from the
// context of the frame's records so far (generationContext, updated). tilePixels points at the tile's first pixel
// inside the frame (BGRA, strideBytes per row); dpcmScratch and rawScratch are the caller's reused buffers.
// Returns nullopt when the record stream has no room left for the tile (a context record may already be written).
std::optional<RefinedTileRecord> WriteRefinedTile(TileFrameWriter& writer, const TileRect& rect,
                                                  const std::uint8_t* tilePixels, std::size_t strideBytes,
                                                  std::uint64_t generation, std::uint64_t& generationContext,
                                                  std::span<std::uint8_t> dpcmScratch,
                                                  std::vector<std::uint8_t>& rawScratch);

}  // namespace vorlyn
