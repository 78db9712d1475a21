/*
 * Judges a viewer's digest against the host's tile states, and writes such states to the log. The
 * comparison turns each tile into a lower and an upper bound, sums them by row and checks the
 * viewer's row counts against the sums. Only when each row is settled to one of its two bounds
 * does it rebuild the mask and compare hashes. For the log, PlaneTraceMask yields one byte per
 * state, and LogPlaneDigestTrace prints such a mask beside the states in runs.
 */
#include "host/capture/tiles/plane_digest_compare.h"

#include "foundation/logger.h"
#include "host/capture/tiles/plane_digest.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace vorlyn {

PlaneDigestComparison ComparePlaneDigest(std::span<const TilePlaneState> states, std::uint32_t cols,
                                         std::uint32_t rows, std::uint64_t presentedGeneration,
                                         std::uint64_t digestHash, std::span<const std::uint8_t> rowCounts) {
    PlaneDigestComparison result;
    // Multiplied in 64 bits so that large dimensions cannot wrap to a matching size. A mismatch
    // returns the default verdict, Indeterminate.
    if (cols == 0 || rows == 0 || states.size() != std::uint64_t{cols} * rows) {
        return result;
    }

    // Bit 0: certainly exact, bit 1: possibly exact.
    std::vector<std::uint8_t> bounds(states.size());
    std::vector<std::uint32_t> low(rows, 0);
    std::vector<std::uint32_t> high(rows, 0);
    for (std::size_t i = 0; i < states.size(); ++i) {
        const bool lowBit = ExactLowerBound(states[i], presentedGeneration);
        const bool highBit = ExactUpperBound(states[i], presentedGeneration);
        bounds[i] = static_cast<std::uint8_t>((lowBit ? 1 : 0) | (highBit ? 2 : 0));
        // States are row-major, so dividing the index by cols gives the row.
        low[i / cols] += lowBit ? 1 : 0;
        high[i / cols] += highBit ? 1 : 0;
        if (lowBit != highBit) {
            ++result.uncertainTiles;
        }
    }
    result.expectedExactLow.assign(low.begin(), low.end());
    result.expectedExactHigh.assign(high.begin(), high.end());

    bool undecidable = false;
    std::vector<bool> hashUpper(rows, false);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t lowCount = low[r];
        const std::uint32_t highCount = high[r];
        // Without a viewer count the row is settled only if both bounds agree.
        if (r >= rowCounts.size()) {
            undecidable = undecidable || lowCount != highCount;
            continue;
        }
        const std::uint32_t viewer = rowCounts[r];
        // The viewer's count stops at 255, so the lower bound is capped too: with 300 certainly
        // exact tiles, a count of 255 is still accepted.
        if (viewer < std::min<std::uint32_t>(lowCount, 255) || viewer > highCount) {
            result.repairRows.push_back(static_cast<std::uint16_t>(r));
        } else if (lowCount != highCount && !(viewer != 255 && viewer == lowCount)) {
            // A saturated count cannot tell which tiles the viewer shows.
            if (viewer == 255 || viewer != highCount) {
                undecidable = true;
            } else {
                hashUpper[r] = true;
            }
        }
    }
    // A row outside its bounds proves a mismatch on its own, even if other rows are undecidable.
    if (!result.repairRows.empty()) {
        result.verdict = PlaneDigestVerdict::Mismatch;
        return result;
    }
    if (undecidable) {
        return result;
    }

    // Has to feed one 0 or 1 byte per tile in row-major order, as PlaneMaskHash does, or equal
    // masks would give different hashes.
    std::uint64_t hash = kFnv1a64OffsetBasis;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const std::uint8_t bit = hashUpper[i / cols] ? (bounds[i] >> 1) : (bounds[i] & 1);
        hash = Fnv1a64(hash, bit);
    }
    if (hash == digestHash) {
        result.verdict = PlaneDigestVerdict::Match;
    } else {
        result.verdict = PlaneDigestVerdict::Mismatch;
        // The counts fit but the hash differs, which does not tell the row at fault, so all rows
        // are listed.
        result.repairRows.resize(rows);
        for (std::uint32_t r = 0; r < rows; ++r) {
            result.repairRows[r] = static_cast<std::uint16_t>(r);
        }
    }
    return result;
}

std::vector<std::uint8_t> PlaneTraceMask(std::span<const TilePlaneState> states, std::uint64_t presentedGeneration) {
    std::vector<std::uint8_t> mask(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        mask[i] = ShowsExactUnderRule(states[i], presentedGeneration) ? 1 : 0;
    }
    return mask;
}

namespace {

// Compares the eight state fields that the trace prints, so merging tiles into a run loses
// nothing. A field added to the output has to be added here too; the mask bit is compared
// separately.
bool SameTrace(const TilePlaneState& a, const TilePlaneState& b) {
    return a.exactGeneration == b.exactGeneration && a.videoGeneration == b.videoGeneration &&
           a.exactSequence == b.exactSequence && a.videoSequence == b.videoSequence && a.exactOwns == b.exactOwns &&
           a.ownerGeneration == b.ownerGeneration && a.heldExactGeneration == b.heldExactGeneration &&
           a.showsExact == b.showsExact;
}

}  // namespace

void LogPlaneDigestTrace(const char* side, std::uint64_t source, std::uint16_t cols, std::uint16_t rows,
                         std::uint64_t hash, std::uint64_t digestGen, std::uint64_t arbGen, std::uint64_t snapshot,
                         std::span<const TilePlaneState> states, std::span<const std::uint8_t> mask,
                         std::uint64_t watermark) {
    const std::size_t tiles = std::size_t{cols} * rows;
    if (cols == 0 || rows == 0 || states.size() != tiles || mask.size() != tiles) {
        return;
    }
    const auto& logger = common::Logger::GetCoreLogger();
    std::string runs;
    for (std::size_t r = 0; r < rows; ++r) {
        runs.clear();
        const std::size_t rowStart = r * cols;
        // Advances by whole runs. In a row of six tiles whose first four are alike and last two
        // are alike, the entries start with 0:4 and 4:2, column and length.
        for (std::size_t c = 0; c < cols;) {
            const TilePlaneState& state = states[rowStart + c];
            const std::uint8_t bit = mask[rowStart + c];
            std::size_t length = 1;
            // The column limit is tested before the next tile is read, which also ends a run at
            // the row's edge.
            while (c + length < cols && SameTrace(states[rowStart + c + length], state) &&
                   mask[rowStart + c + length] == bit) {
                ++length;
            }
            if (!runs.empty()) {
                runs += ',';
            }
            fmt::format_to(std::back_inserter(runs), "{}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", c, length,
                           state.exactGeneration, state.videoGeneration, state.exactSequence, state.videoSequence,
                           bit, state.exactOwns ? 1 : 0, state.ownerGeneration, state.heldExactGeneration,
                           state.showsExact ? 1 : 0);
            c += length;
        }
        logger->info("[PLANE-DIGEST-TRACE] side={} source={} cols={} rows={} hash={} digestGen={} arbGen={} "
                     "snapshot={} row={} runs={} watermark={} version=2",
                     side, source, cols, rows, hash, digestGen, arbGen, snapshot, r, runs, watermark);
    }
}

}  // namespace vorlyn
