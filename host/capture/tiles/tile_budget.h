#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/lasting_condition.h"
#include "host/capture/tiles/refinement_pacer.h"

namespace vorlyn {

namespace analysis {
class AdaptiveQualityController;
}

// Budget, streak, admission and refinement state that the tile worker keeps across frames. Times are steady
// nanoseconds (0 = never) unless the name says milliseconds.
struct TileBudgetState {
    std::uint64_t frameBudgetTier = 0;
    std::int64_t tierChangedAt = 0;
    float smoothedQueueDelayMs = 0.0f;
    float peakQueueDelayMs = 0.0f;
    bool bulkHoldActive = false;
    std::int64_t sceneBoostAt = 0;
    std::int64_t lastBigDamageAt = 0;
    std::int64_t lastDegradeAt = 0;

    std::int32_t denseStreak = 0;
    std::int32_t denseCalm = 0;
    std::int32_t churnStreak = 0;
    std::int32_t churnCalm = 0;
    std::int32_t motionStreak = 0;
    std::int32_t motionCalm = 0;
    // Dense frames, warned about when they start; they end after 5 s without one.
    common::LastingCondition denseFrames{"[DENSE] dense frames", 5'000'000'000};

    std::uint32_t exactAdmitUsed = 0;
    std::int64_t exactAdmitWindowAt = 0;

    std::int32_t refineCursor = 0;
    std::uint64_t uiRefineCursor = 0;
    std::uint64_t refinedTotal = 0;
    std::uint32_t refinedThisSecond = 0;
    double refineBytesPerTile = 0.0;
    std::int64_t refineLogAt = 0;

    MacRefinementPacer refinePacer;
    MotionRateControl motionRate;
};

// Budget tier a hosting period starts with: generous while every viewer is on the local network.
std::uint64_t InitialFrameBudgetTier(bool lanOnlyStream);

// --- Streaks --------------------------------------------------------------------------------------------------

// Dirty tiles from which a frame counts as dense.
std::size_t DenseBar(std::size_t tiles);
// Dirty tiles from which a frame counts as motion.
std::size_t MotionBar(std::size_t tiles);
// No sharp-edge votes were taken, or fewer than 20 % of them were sharp.
bool LowEdges(std::uint32_t sharpVotes, std::uint32_t votes);

struct StreakInput {
    std::size_t ext = 0;    // dirty tiles of this frame
    std::size_t tiles = 0;  // tiles of the canvas
    std::uint32_t sharpVotes = 0;
    std::uint32_t votes = 0;
    std::size_t degradedTileCount = 0;
    std::string_view sample;  // a few dirty tile positions, for the dense warning
    std::int64_t now = 0;     // steady nanoseconds
};

// Updates the dense, churn and motion streaks after the delta scan of a frame with pixels.
void UpdateStreaks(TileBudgetState& state, const StreakInput& input);

// "(x,y) ..." tile coordinates of every 128th dirty tile, short enough for one log line.
std::string DenseSampleList(std::span<const std::uint32_t> dirtyTiles, std::uint32_t tilesX);

// --- Frame budget ---------------------------------------------------------------------------------------------

struct FrameBudgetInput {
    std::int64_t now = 0;  // steady ns
    std::size_t ext = 0;
    std::size_t tiles = 0;
    float smoothedRttMs = 0.0f;
    std::uint32_t inFlightBytes = 0;
    std::uint32_t lastSendUs = 0;
    int profile = 0;  // g_networkProfile
    bool hybrid = false;
    std::uint32_t captureWidth = 0;
    std::uint32_t captureHeight = 0;
    std::int64_t bulkTransferHoldUntilMs = 0;  // g_bulkTransferHoldUntilMs
};

struct FrameBudget {
    std::uint64_t budget = 0;
    std::uint32_t frameCap = 0;  // 0 = none; the refinement pass is held to it too
};

// Budget target for the smoothed and peak-held queueing delay (ms), before the congestion and profile limits.
std::uint64_t FrameBudgetTarget(float smoothedQueueDelayMs, float peakQueueDelayMs);

// Sets this delta frame's byte budget and adapts the tier. Evaluates the controller unless a bulk transfer holds
// the tier.
FrameBudget ComputeFrameBudget(TileBudgetState& state, const FrameBudgetInput& input,
                               analysis::AdaptiveQualityController& controller);

// --- Quality level --------------------------------------------------------------------------------------------

struct QualityDecision {
    int level = 0;
    int clampA = 0;  // level within 3..5
    int clampB = 0;  // level within 1..4
    bool pressure = false;
    bool lossyAllowed = false;
};

QualityDecision DecideQualityLevel(const TileBudgetState& state, std::size_t ext, std::size_t tiles, int profile);

// --- Exact admission ------------------------------------------------------------------------------------------

// Opens a new one-second window of exact admissions when none is open or the open one is a second old.
void RefreshExactAdmitWindow(TileBudgetState& state, std::int64_t now);
// tiles / 2040 above 2040 tiles, else 1.
double ExactAdmitScale(std::size_t tiles);

// Whether the dirty tiles of a hybrid frame may be taken back from the video plane; lent of them are on loan.
// used counts the lent tiles taken back in the current second and grows on success.
bool AdmitExactTileUpdate(unsigned dirty, unsigned lent, bool allCalm, bool clean, bool underBudget,
                          std::uint32_t& used, bool lowEdges, double scale);

}  // namespace vorlyn
