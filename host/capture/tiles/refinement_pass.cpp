/*
 * Decides when degraded tiles may be sent again without loss, how many bytes that may cost, and
 * how each tile is encoded into the frame's record stream. The gate reads the motion history in
 * TileBudgetState, PlanRefinement turns budget, pacer credit and bytes in flight into limits, and
 * FinishRefinementPass charges the pacer for what the pass wrote, so it belongs after the tiles
 * are written. CheckRefineTile and WriteRefinedTile handle single tiles and keep no state beyond
 * what the caller passes in. Software routing follows its own limits throughout and takes no
 * allowance from the pacer.
 */
#include "host/capture/tiles/refinement_pass.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "host/capture/codec/dpcm_codec.h"

namespace vorlyn {

namespace {

constexpr std::int64_t kRefinementPassNsPerMs = 1'000'000;
// Floor for the budget only. A frame cap is applied after it and can still push the result lower.
constexpr std::uint64_t kMinRefineCap = 262'144;
constexpr std::size_t kTileLimitBesideChanges = 96;
constexpr std::size_t kTileLimitIdle = 192;

const char* Verdict(bool ok) {
    return ok ? "ok" : "BLOCK";
}

}  // namespace

bool RefinementGateOpen(const TileBudgetState& state, const RefinementGateInput& input) {
    // A small debt waits for a nearly still screen, while a large one tolerates more change: 63
    // degraded tiles allow 8 dirty ones, 64 allow 256.
    const std::size_t dirtyLimit = input.degradedTileCount < 64 ? 8 : 256;
    const std::int64_t degradeDelayMs = (input.hybrid && input.dirtyTiles == 0) ? 800 : 200;
    // Division drops the fraction, so 249.9 ms counts as 249 and still fails the 250 ms test
    // below.
    const std::int64_t sinceMotionMs = (input.now - state.lastBigDamageAt) / kRefinementPassNsPerMs;
    const std::int64_t sinceDegradeMs = (input.now - state.lastDegradeAt) / kRefinementPassNsPerMs;

    const bool dirtyOk = input.dirtyNotLent <= dirtyLimit;
    // The video plane carries motion in hybrid frames, so the exact plane need not wait for it to settle.
    const bool motionOk = input.hybrid || (sinceMotionMs >= 250 && state.denseStreak < 3 && state.churnStreak < 30 &&
                                           state.motionStreak <= 29);
    const bool degradeOk = input.hybrid || sinceDegradeMs >= degradeDelayMs;
    const std::uint64_t inFlightLimit = input.routing == PlaneRouting::SoftwareEncoder
                                            ? kSoftwareRefineInFlight
                                            : MacRefinementPacer::kMaxInFlight;
    // Strictly below the limit: under software routing, exactly 512 KB in flight would leave
    // PlanRefinement an allowance of 0 anyway.
    const bool inFlightOk = input.inFlightBytes < inFlightLimit;
    const bool open = dirtyOk && motionOk && degradeOk && inFlightOk;

    if (!open && input.degradedTileCount > 0 && input.tileFrameNumber % 30 == 0) {
        common::Logger::GetCoreLogger()->info(
            "[REFINE-GATE] held: degraded={} | dirty={}/{} {} | sinceMotion={}ms {} | sinceDegrade={}ms {} | "
            "inflight={}KB {}",
            input.degradedTileCount, input.dirtyNotLent, dirtyLimit, Verdict(dirtyOk), sinceMotionMs,
            Verdict(motionOk), sinceDegradeMs, Verdict(degradeOk), input.inFlightBytes / 1024, Verdict(inFlightOk));
    }
    return open;
}

RefinementLimits PlanRefinement(TileBudgetState& state, std::uint64_t budget, std::uint32_t frameCap,
                                std::uint64_t ackedBytesTotal, std::int64_t nowMs, std::uint32_t inFlightBytes,
                                std::size_t recordStreamBytes, std::size_t dirtyNotLent, PlaneRouting routing) {
    if (routing == PlaneRouting::SoftwareEncoder) {
        RefinementLimits limits;
        // The min keeps the unsigned subtraction from wrapping when more than the limit is in
        // flight. With 100,000 bytes in flight, 424,288 remain.
        limits.allowance = kSoftwareRefineInFlight - std::min<std::uint64_t>(inFlightBytes, kSoftwareRefineInFlight);
        limits.byteLimit = recordStreamBytes + static_cast<std::size_t>(limits.allowance);
        limits.tileLimit = std::numeric_limits<std::size_t>::max();
        return limits;
    }
    // Raise first, then cap: a budget of 100,000 becomes 262,144, and a frameCap of 65,536 then
    // brings it down to 65,536. In the reverse order the floor would override the frame cap.
    std::uint64_t cap = std::max(budget, kMinRefineCap);
    if (frameCap != 0) {
        cap = std::min<std::uint64_t>(cap, frameCap);
    }
    // Saturates instead of truncating, since a plain cast could turn a huge 64-bit value into a
    // tiny one.
    const auto clampUnsigned = [](std::uint64_t value) {
        return static_cast<unsigned>(std::min<std::uint64_t>(value, std::numeric_limits<unsigned>::max()));
    };
    RefinementLimits limits;
    limits.allowance = state.refinePacer.Allowance(ackedBytesTotal, nowMs, inFlightBytes,
                                                   clampUnsigned(recordStreamBytes), clampUnsigned(cap));
    // An absolute stream length, not a byte count for the pass: it includes the records already
    // written, because the tile loop compares it with the stream's current length.
    limits.byteLimit = recordStreamBytes + static_cast<std::size_t>(limits.allowance);
    limits.tileLimit = dirtyNotLent > 0 ? kTileLimitBesideChanges : kTileLimitIdle;
    return limits;
}

void FinishRefinementPass(TileBudgetState& state, std::size_t refinedTiles, std::size_t bytesAdded, std::int64_t now,
                          std::size_t degradedTileCount) {
    // Also guards the division by refinedTiles below; an empty pass leaves the average and the
    // credit untouched.
    if (refinedTiles == 0) {
        return;
    }
    state.refinedTotal += refinedTiles;
    state.refinedThisSecond += static_cast<std::uint32_t>(refinedTiles);
    state.refinePacer.Spend(bytesAdded);
    // Moving average with 30 % weight on this pass: from 1,000 bytes per tile, a pass of 20 tiles
    // and 40,000 bytes gives 0.3 * 2,000 + 0.7 * 1,000 = 1,300.
    state.refineBytesPerTile =
        0.3 * (static_cast<double>(bytesAdded) / static_cast<double>(refinedTiles)) + 0.7 * state.refineBytesPerTile;
    // Zero means nothing was logged yet; afterwards lines are at least 500 ms apart.
    if (state.refineLogAt == 0 || now - state.refineLogAt >= 500 * kRefinementPassNsPerMs) {
        state.refineLogAt = now;
        common::Logger::GetCoreLogger()->info("[REFINE] restored {} tile(s) to lossless, {} still soft", refinedTiles,
                                              degradedTileCount);
    }
}

RefineTileVerdict CheckRefineTile(std::int64_t videoDamageAt, std::int64_t now, bool uiTile,
                                  std::uint64_t videoGeneration, std::uint64_t pixelGeneration,
                                  PlaneRouting routing) {
    // Software routing uses one hold time for all tiles; otherwise a UI tile waits 250 ms and any
    // other tile 800 ms.
    const std::int64_t holdMs = routing == PlaneRouting::SoftwareEncoder ? kSoftwareMotionOwnedMs : uiTile ? 250 : 800;
    if (videoDamageAt != 0 && now - videoDamageAt < holdMs * kRefinementPassNsPerMs) {
        return RefineTileVerdict::HoldForVideoDamage;
    }
    // Equal generations pass, so pixels captured at the hand-off itself count as new enough.
    if (videoGeneration != 0 && pixelGeneration < videoGeneration) {
        return RefineTileVerdict::PixelsPredateHandoff;
    }
    return RefineTileVerdict::Refine;
}

std::optional<std::uint32_t> FlatTileColour(const std::uint32_t* pixels, std::size_t strideWords, std::uint32_t width,
                                            std::uint32_t height) {
    // Must come before pixels[0] is read, as an empty tile has no first pixel.
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    constexpr std::uint32_t kColourMask = 0x00FFFFFF;
    const std::uint32_t colour = pixels[0] & kColourMask;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* row = pixels + y * strideWords;
        for (std::uint32_t x = 0; x < width; ++x) {
            if ((row[x] & kColourMask) != colour) {
                return std::nullopt;
            }
        }
    }
    return colour;
}

// Alpha counts here, unlike in FlatTileColour: opaque black is 0xFF000000 and returns false. A
// tile without rows or columns returns true.
bool TileAllZero(const std::uint32_t* pixels, std::size_t strideWords, std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* row = pixels + y * strideWords;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (row[x] != 0) {
                return false;
            }
        }
    }
    return true;
}

std::optional<RefinedTileRecord> WriteRefinedTile(TileFrameWriter& writer, const TileRect& rect,
                                                  const std::uint8_t* tilePixels, std::size_t strideBytes,
                                                  std::uint64_t generation, std::uint64_t& generationContext,
                                                  std::span<std::uint8_t> dpcmScratch,
                                                  std::vector<std::uint8_t>& rawScratch) {
    RefinedTileRecord result;
    if (generation != generationContext) {
        if (!writer.AppendGenerationContext(generation)) {
            return std::nullopt;
        }
        // Updated only once the record is in the stream. It stays updated even if the tile itself
        // then fails to fit, which matches what the stream holds.
        generationContext = generation;
        ++result.records;
    }

    const auto* words = reinterpret_cast<const std::uint32_t*>(tilePixels);
    const std::size_t rowBytes = std::size_t{rect.w} * 4;
    // The stride is converted to whole pixels, so strideBytes must be a multiple of 4.
    if (const auto colour = FlatTileColour(words, strideBytes / 4, rect.w, rect.h)) {
        std::uint8_t body[4] = {};
        SpanWriter(body).U32(*colour & 0x00FFFFFFu);
        if (!writer.AppendRecord(rect, TileMode::Solid, body)) {
            return std::nullopt;
        }
        result.mode = TileMode::Solid;
        result.shownColour = *colour | 0xFF000000u;
        ++result.records;
        return result;
    }

    const std::size_t pixelBytes = rowBytes * rect.h;
    const std::size_t encoded =
        codec::DpcmCodec::EncodeTile(tilePixels, rect.w, rect.h, static_cast<int>(strideBytes), 0, dpcmScratch.data(),
                                     dpcmScratch.size());
    bool appended = false;
    // Equal size goes to Raw: a 32 x 32 tile has 4,096 bytes, so 4,095 encoded bytes are sent as
    // Dpcm and 4,096 are not. A result below 1 also falls back to Raw.
    if (encoded >= 1 && encoded < pixelBytes) {
        appended = writer.AppendRecord(rect, TileMode::Dpcm, dpcmScratch.first(encoded), 0);
        result.mode = TileMode::Dpcm;
    } else {
        // Rows are packed tightly, because the source rows lie strideBytes apart and the bytes
        // between them belong to neighbouring tiles.
        rawScratch.resize(pixelBytes);
        for (std::size_t row = 0; row < rect.h; ++row) {
            std::memcpy(rawScratch.data() + row * rowBytes, tilePixels + row * strideBytes, rowBytes);
        }
        appended = writer.AppendRecord(rect, TileMode::Raw, rawScratch);
        result.mode = TileMode::Raw;
    }
    if (!appended) {
        return std::nullopt;
    }
    ++result.records;
    return result;
}

}  // namespace vorlyn
