/*
 * Turns queue delay, round-trip time and the number of changed tiles into a byte budget per frame,
 * a quality level and the admission of exact tile updates. TileBudgetState is the memory between
 * frames: UpdateStreaks counts how long dense or moving content lasts, and ComputeFrameBudget and
 * DecideQualityLevel read those streaks as it last left them. ComputeFrameBudget also smooths the
 * queue delay and moves a lasting tier, on top of which a single frame may get a boost. Times
 * named `now` are in nanoseconds.
 */
#include "host/capture/tiles/tile_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/profile/stream_profile_policy.h"

namespace vorlyn {

namespace {

constexpr std::int64_t kBudgetNsPerMs = 1'000'000;
constexpr std::int32_t kSustainedFrames = 30;

constexpr std::uint64_t kTier256K = 262'144;
constexpr std::uint64_t kTier128K = 131'072;
constexpr std::uint64_t kTier64K = 65'536;
constexpr std::uint64_t kTier32K = 32'768;
constexpr std::uint64_t kTier16K = 16'384;
constexpr std::uint64_t kAutoBusyCap = 24'576;
constexpr std::uint64_t kSceneBoostBytes = 2'097'152;
constexpr std::size_t kSceneBoostMaxTiles = 4'096;
constexpr std::size_t kExactAdmitBaseTiles = 2'040;

// The single-precision value next above 30 ms: a peak of exactly 30 still allows the largest target.
const float kPeakForLargestTarget = std::nextafter(30.0f, std::numeric_limits<float>::infinity());

// Any value outside the range from local network to slow counts as automatic, so the check depends
// on the numeric order of the profile constants.
bool IsAutoProfile(int profile) {
    return profile < kNetworkProfileLocalNetwork || profile > kNetworkProfileSlow;
}

// Zero means no cap, so callers must test for it before taking a minimum.
std::uint32_t ProfileFrameCap(int profile) {
    return profile == kNetworkProfileLocalNetwork ? 0 : CreateStreamProfilePolicy(profile)->GetFrameBudgetCapBytes();
}

}  // namespace

// Maps delays in milliseconds to a tier. Smoothed 10 with peak 30 gives 256K, the same with peak
// 31 gives 128K, smoothed 30 gives 64K, 60 gives 32K, and smoothed 80 or a peak of 120 gives 16K.
std::uint64_t FrameBudgetTarget(float smoothed, float peak) {
    std::uint64_t target = (peak < kPeakForLargestTarget && smoothed < 12.5f) ? kTier256K : kTier128K;
    // Written as a negation so that a NaN delay lands on the smallest tier.
    if (!(smoothed < 80.0f && peak < 120.0f)) {
        target = kTier16K;
    } else if (smoothed >= 52.5f) {
        target = kTier32K;
    } else if (smoothed >= 25.0f) {
        target = kTier64K;
    }
    return target;
}

namespace {

// Down at once; up by doubling (quadrupling on an idle link) once the queue has stayed short for a while.
void AdaptTier(TileBudgetState& state, std::uint64_t target, std::int64_t now, std::uint32_t inFlightBytes) {
    const float smoothed = state.smoothedQueueDelayMs;
    if (target < state.frameBudgetTier) {
        state.frameBudgetTier = target;
        // A drop restarts the clock too, so the next raise waits the full 150 or 400 ms from here.
        state.tierChangedAt = now;
        return;
    }
    if (target == state.frameBudgetTier) {
        return;
    }
    const bool idle = inFlightBytes == 0 && smoothed < 1.5f;
    const std::int64_t waitMs = idle ? 150 : 400;
    // The larger the tier, the calmer the queue must be before it grows further.
    const float calmBelow = state.frameBudgetTier >= kTier64K   ? 10.0f
                            : state.frameBudgetTier >= kTier32K ? 20.0f
                                                                : 42.0f;
    if (now - state.tierChangedAt < waitMs * kBudgetNsPerMs || !(smoothed < calmBelow) ||
        !(state.peakQueueDelayMs < 120.0f)) {
        return;
    }
    // Growth here ends at 128K even for a 256K target; a stream that starts at 256K and drops does
    // not climb back to it through this function.
    const std::uint64_t limit = std::min(target, kTier128K);
    if (state.frameBudgetTier < limit) {
        const std::uint64_t doubled = state.frameBudgetTier * 2;
        // An idle link at 16K with a 128K limit goes to 64K, then to 128K. With a 24K limit,
        // doubling 16K already overshoots, and the minimum below settles on 24K.
        const std::uint64_t raised = (idle && doubled < limit) ? state.frameBudgetTier * 4 : doubled;
        state.frameBudgetTier = std::min(raised, limit);
    }
    state.tierChangedAt = now;
}

}  // namespace

std::uint64_t InitialFrameBudgetTier(bool lanOnlyStream) {
    return lanOnlyStream ? kTier256K : kTier32K;
}

std::size_t DenseBar(std::size_t tiles) {
    // The bar jumps from 40 to 180 at 1200 tiles; a grid of 2040 tiles gives 306.
    return tiles < 1200 ? 40 : 15 * tiles / 100;
}

std::size_t MotionBar(std::size_t tiles) {
    // The three percent share only exceeds the floor of 120 on grids of more than 4000 tiles.
    return std::max<std::size_t>(120, 3 * tiles / 100);
}

bool LowEdges(std::uint32_t sharpVotes, std::uint32_t votes) {
    // No votes count as low edges, and exactly 20 percent sharp does not. The 64-bit operands keep
    // the products from overflowing.
    return votes == 0 || std::uint64_t{sharpVotes} * 100 < std::uint64_t{votes} * 20;
}

// Meant to run once per frame, since every streak and calm counter counts calls rather than time.
void UpdateStreaks(TileBudgetState& state, const StreakInput& input) {
    const auto& log = common::Logger::GetCoreLogger();
    const std::size_t bar = DenseBar(input.tiles);
    const std::size_t motionBar = MotionBar(input.tiles);
    const bool lowEdges = LowEdges(input.sharpVotes, input.votes);
    const bool dense = input.ext >= bar;

    // Sharp edges end the dense streak at once, without the grace that sparse frames get.
    if (!lowEdges) {
        state.denseStreak = 0;
        state.denseCalm = 0;
        state.motionCalm = 0;
    } else if (dense) {
        state.denseCalm = 0;
        ++state.denseStreak;
    } else if (state.denseCalm++ >= 2) {
        // Reached on the third sparse frame in a row: the test reads the counter before
        // incrementing it, so the first two see 0 and 1 and the streak survives short gaps.
        state.denseStreak = 0;
    }

    // Unlike the dense streak, churn ignores edges, so dense frames full of text count as well.
    if (dense) {
        state.churnCalm = 0;
        // Equality rather than a threshold, so the message appears once per streak.
        if (++state.churnStreak == kSustainedFrames) {
            log->info("[CHURN] {} dense frames in a row - sustained churn; quantizer decimation engaged "
                      "(vanishing-point freeze).",
                      state.churnStreak);
        }
    } else if (state.churnCalm++ >= 2) {
        if (state.churnStreak >= kSustainedFrames) {
            log->info("[CHURN] churn drained after {} frames - normal quality restored.", state.churnStreak);
        }
        state.churnStreak = 0;
    }

    if (input.ext < motionBar || !lowEdges) {
        if (state.motionCalm++ >= 2) {
            if (state.motionStreak >= kSustainedFrames) {
                log->info("[MOTION] motion drained after {} frames - desktop quality restored.", state.motionStreak);
            }
            state.motionStreak = 0;
        }
    } else {
        state.motionCalm = 0;
        if (++state.motionStreak == kSustainedFrames) {
            log->info("[MOTION] {} frames over {} tiles - sustained motion; video-class quantization engaged.",
                      state.motionStreak, motionBar);
        }
    }

    if (input.ext > 100 || state.denseStreak > 0 || input.degradedTileCount > 200) {
        log->debug("[DENSE] ext={}/{} degraded={} consec={} edges={}/{} ownRect={}", input.ext, bar,
                   input.degradedTileCount, state.denseStreak, input.sharpVotes, input.votes, 0);
    }
    if (state.denseFrames.Check(dense, input.now)) {
        log->warn("[DENSE] bar crossed: {} voting tiles; sample (x,y): {}", input.ext, input.sample);
    }
}

std::string DenseSampleList(std::span<const std::uint32_t> dirtyTiles, std::uint32_t tilesX) {
    constexpr std::size_t kEvery = 128;
    constexpr std::size_t kMaxChars = 159;
    std::string list;
    // The tile coordinates below divide by tilesX.
    if (tilesX == 0) {
        return list;
    }
    for (std::size_t i = 0; i < dirtyTiles.size(); i += kEvery) {
        // With 60 tiles per row, tile 130 prints as (10,2).
        const std::string item = fmt::format("{}({},{})", list.empty() ? "" : " ", dirtyTiles[i] % tilesX,
                                             dirtyTiles[i] / tilesX);
        // Checked before appending, so the list ends on a whole pair and stays within 159
        // characters.
        if (list.size() + item.size() > kMaxChars) {
            break;
        }
        list += item;
    }
    return list;
}

FrameBudget ComputeFrameBudget(TileBudgetState& state, const FrameBudgetInput& input,
                               analysis::AdaptiveQualityController& controller) {
    const auto& log = common::Logger::GetCoreLogger();
    const std::int64_t nowMs = input.now / kBudgetNsPerMs;
    const bool autoProfile = IsAutoProfile(input.profile);

    const bool hold = nowMs < input.bulkTransferHoldUntilMs;
    if (hold != state.bulkHoldActive) {
        if (hold) {
            log->info("[QHOLD] clipboard bulk transfer active - quality tier frozen at {} KB.",
                      state.frameBudgetTier / 1024);
        } else {
            log->info("[QHOLD] transfer done - quality free to recover.");
        }
        state.bulkHoldActive = hold;
    }

    // During a hold the target stays at the current tier and the delay averages stand still, so
    // the tier cannot rise; the profile cap below can still lower it.
    std::uint64_t target = state.frameBudgetTier;
    if (!hold) {
        controller.Evaluate(input.smoothedRttMs, input.inFlightBytes, input.lastSendUs, input.ext, input.tiles);
        const float q = controller.QueueDelayMs();
        // A smoothed delay of 10 and a new reading of 50 give 16.
        state.smoothedQueueDelayMs = 0.85f * state.smoothedQueueDelayMs + 0.15f * q;
        // The peak follows a rise at once but decays by a tenth per call: 100 becomes 90, then 81.
        state.peakQueueDelayMs = std::max(q, 0.9f * state.peakQueueDelayMs);
        target = FrameBudgetTarget(state.smoothedQueueDelayMs, state.peakQueueDelayMs);
        // Severe overrides whatever the delays suggest, while congestion only limits the target to
        // 64K.
        if (controller.severe.load(std::memory_order_relaxed)) {
            target = kTier16K;
        } else if (controller.congested.load(std::memory_order_relaxed)) {
            target = std::min(target, kTier64K);
        }
    }

    const bool congested = controller.congested.load(std::memory_order_relaxed);
    const bool severe = controller.severe.load(std::memory_order_relaxed);
    const bool autoSlowPath = autoProfile && (input.smoothedRttMs > 35.0f || congested);

    const std::uint32_t policyCap = ProfileFrameCap(input.profile);
    std::uint64_t profileCap = policyCap;
    if (autoSlowPath) {
        const std::uint64_t autoCap = (input.smoothedRttMs > 60.0f || severe) ? kTier16K : kAutoBusyCap;
        // A zero cap would win a plain minimum, so the automatic cap replaces it instead.
        profileCap = profileCap != 0 ? std::min(profileCap, autoCap) : autoCap;
    }
    if (profileCap != 0) {
        target = std::min(target, profileCap);
    }
    // The caps act on the target before this call, so a capped tier is remembered and has to earn
    // its way back through the waits.
    AdaptTier(state, target, input.now, input.inFlightBytes);

    FrameBudget result{state.frameBudgetTier, 0};

    const float smoothed = state.smoothedQueueDelayMs;
    const bool quietLink = smoothed < 3.0f && state.peakQueueDelayMs < 10.0f && !congested;
    // Zero stands for no boost so far; after one, the next must wait 400 ms.
    const bool boostRested = state.sceneBoostAt == 0 || input.now - state.sceneBoostAt >= 400 * kBudgetNsPerMs;
    // A large change, at least 40 percent of the tiles, may borrow a bigger budget for this frame
    // when the link is quiet. The streak limits keep lasting motion from claiming it again and
    // again.
    if (!input.hybrid && quietLink && boostRested && state.denseStreak < 2 && state.motionStreak <= 9 &&
        input.tiles <= kSceneBoostMaxTiles && input.ext * 100 >= 40 * input.tiles) {
        std::uint64_t boost = autoSlowPath ? kTier32K : kSceneBoostBytes;
        const double canvasPixels = static_cast<double>(input.captureWidth) * input.captureHeight;
        // At most 0.6 bytes per pixel: a 1920x1080 canvas gets about 1.24 million bytes instead of
        // the full 2 MiB.
        boost = std::min(boost, static_cast<std::uint64_t>(canvasPixels * 0.6));
        // Only the result is raised, not the tier, so the next frame starts from the normal
        // budget.
        result.budget = std::max(result.budget, boost);
        state.sceneBoostAt = input.now;
        log->info("[SCENE] {} of {} tiles dirty on an idle link (qDelay {:.1f} ms) - frame budget raised to {} KB.",
                  input.ext, input.tiles, smoothed, result.budget / 1024);
    }

    // Starts again from the policy's cap, so the 16K and 24K automatic limits hold the tier down
    // but do not cut a scene boost.
    std::uint32_t frameCap = policyCap;
    if (autoProfile) {
        const float sendUs = controller.smoothedSendUs.load(std::memory_order_relaxed);
        const std::uint32_t autoCap = state.refinePacer.AutoCap(controller.QueueDelayMs(), sendUs, nowMs,
                                                                input.smoothedRttMs, input.inFlightBytes);
        frameCap = (frameCap != 0 && frameCap <= autoCap) ? frameCap : autoCap;
    }
    // Applied last so that it also bounds a boosted frame.
    if (frameCap != 0) {
        result.budget = std::min<std::uint64_t>(result.budget, frameCap);
    }
    result.frameCap = frameCap;
    return result;
}

QualityDecision DecideQualityLevel(const TileBudgetState& state, std::size_t ext, std::size_t tiles, int profile) {
    int level = 4;
    // With 2040 tiles, 50 changed ones give level 1, 100 give level 2, 250 give level 3 and 400
    // give level 4. Both the absolute and the relative limit must hold for a lower level.
    if (ext < 400 && ext * 100 < 20 * tiles) {
        level = 3;
        if (ext < 200 && ext * 100 < 10 * tiles) {
            level = ext * 100 >= 4 * tiles ? 2 : 1;
        }
    }
    if (state.churnStreak >= kSustainedFrames) {
        level += 1;
    }
    if (IsAutoProfile(profile) && ext > 63) {
        level = std::max(level, state.motionRate.pressure + 1);
    }
    QualityDecision decision;
    decision.level = level;
    // The two ranges differ at their ends: level 1 becomes 3 and 1, level 5 becomes 5 and 4. The
    // plain level is passed on unclamped.
    decision.clampA = std::clamp(level, 3, 5);
    decision.clampB = std::clamp(level, 1, 4);
    decision.pressure = state.denseStreak > 2 || level > 2 || ext > 127;
    // Wider than pressure: 64 changed tiles are enough here, while pressure by count alone needs
    // 128.
    decision.lossyAllowed = decision.pressure || state.motionStreak >= kSustainedFrames || ext > 63;
    return decision;
}

void RefreshExactAdmitWindow(TileBudgetState& state, std::int64_t now) {
    // Opens a fresh one-second window, or the first one when the start time is still zero.
    // Admission itself knows no time, so its allowance only comes back through this reset.
    if (state.exactAdmitWindowAt == 0 || now - state.exactAdmitWindowAt >= 1'000 * kBudgetNsPerMs) {
        state.exactAdmitUsed = 0;
        state.exactAdmitWindowAt = now;
    }
}

double ExactAdmitScale(std::size_t tiles) {
    // Grids up to 2040 tiles share scale 1; 4080 tiles give 2.
    return tiles > kExactAdmitBaseTiles ? static_cast<double>(tiles) / kExactAdmitBaseTiles : 1.0;
}

// Admits an update only when all conditions hold, and then charges `lent` to `used`. At scale 1
// that means at most 64 dirty, or 128 when edge-rich, and 48 lent in total.
bool AdmitExactTileUpdate(unsigned dirty, unsigned lent, bool allCalm, bool clean, bool underBudget,
                          std::uint32_t& used, bool lowEdges, double scale) {
    if (dirty == 0) {
        return false;
    }
    const double s = std::max(scale, 1.0);
    const auto baseLimit = static_cast<std::uint64_t>(std::floor(64.0 * s));
    // Edge-rich tiles (text) gain most from being exact, so they may take back twice as many.
    const std::uint64_t dirtyLimit = lowEdges ? baseLimit : 2 * baseLimit;
    if (!underBudget || lent > dirty || !clean || !allCalm || dirty > dirtyLimit) {
        return false;
    }
    const auto cap = static_cast<std::uint64_t>(std::floor(48.0 * s));
    // The first test keeps the unsigned subtraction from wrapping when `used` is already above the
    // cap, as after a drop in scale. With 40 used of 48, a lent count of 8 fits and 9 does not.
    if (used > cap || cap - used < lent) {
        return false;
    }
    // Charged only on success, so a refused update leaves the allowance untouched.
    used += lent;
    return true;
}

}  // namespace vorlyn
