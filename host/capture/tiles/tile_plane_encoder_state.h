#pragma once

// State the tile plane encoder keeps across frames: the host's copy of what the viewers show, the per-tile marks
// that steer re-sending and refinement, scroll detection, budget and the diagnostics of the periodic logs.
// Everything here belongs to the tile worker and is used with the tile plane's frame mutex held, except the atomics
// (read by the capture worker and the digest path) and tileRefinePending (its own mutex).

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/tiles/scroll_detect.h"
#include "host/capture/tiles/tile_budget.h"

namespace vorlyn {

// Keyframes among the published tile frames.
extern std::atomic<std::uint64_t> g_keyframesPublished;

// Counters of the one-second diagnostics lines; zeroed after each round of logs.
struct TilePlaneStats {
    std::uint64_t copiesReplayed = 0;
    std::uint64_t copiesSkipped = 0;
    std::uint64_t auditChecks = 0;
    std::uint64_t auditMismatches = 0;
    std::uint64_t exactAdmittedFrames = 0;
    std::uint64_t videoHandedFrames = 0;
    std::uint64_t refineDefers = 0;
    std::uint64_t refusedTiles = 0;
    std::uint64_t debtFrames = 0;
    std::uint64_t handoffs = 0;
    std::uint64_t planeDesyncs = 0;
    std::uint64_t planeRepairs = 0;
    std::uint64_t solidPalBytes = 0;
    std::uint64_t deltaFullBytes = 0;
    std::uint64_t escalBytes = 0;
    std::uint64_t losslessBytes = 0;
    std::uint64_t refineBytes = 0;
    std::uint64_t otherBytes = 0;
    std::uint64_t keyframeBytes = 0;
    std::uint64_t frames = 0;
    std::uint64_t payloadBytes = 0;
    std::uint64_t overBudgetFrames = 0;
    std::uint64_t captureUsSum = 0;  // emission to the start of the encode, over frames with a time
    std::uint64_t captureUsMax = 0;
    std::uint64_t capturedFrames = 0;
    std::uint64_t encodeUsSum = 0;
    std::uint64_t encodeUsMax = 0;
    std::uint64_t waitUsSum = 0;
    std::uint64_t waitUsMax = 0;
    std::uint64_t sendUsSum = 0;
    std::uint64_t sendUsMax = 0;
};

struct TilePlaneEncoderState {
    // Reference: the BGRA picture the viewers hold as far as the exact plane knows.
    std::vector<std::uint8_t> prevBits_;
    // The captured pixels each tile of prevBits_ stands for: equal to it where the tile is exact, the source of the
    // lossy picture where it is degraded. Changes and moves are found against it.
    std::vector<std::uint8_t> sourceBits_;
    std::vector<std::uint8_t> degradedBeforeMoves;  // scratch of a replayed move
    bool prevBitsValid = false;

    std::vector<std::uint8_t> tileDegraded;  // lossy or lent: refinement must send it exactly
    std::atomic<std::uint32_t> degradedTileCount{0};
    std::vector<std::uint8_t> tileRefValid;
    std::vector<std::uint64_t> tileRefGeneration;
    std::vector<std::uint32_t> tileLastUpdateFrame;
    std::vector<std::uint32_t> tileChangeSerial;  // changeClock at the tile's last change
    // Advances once a frame; under software routing also past a pause, so that a change after the screen stood still
    // starts a new run of changes instead of adding to the one before the pause.
    std::uint32_t changeClock = 0;
    std::int64_t lastChangeScanAt = 0;        // steady ns
    std::uint64_t lastChangeScanCapture = 0;  // capture serial
    std::vector<std::uint16_t> tileChangeCount;
    std::vector<std::uint8_t> tileCalm;
    std::vector<std::uint8_t> tileIsUi;
    std::vector<std::uint8_t> tileForceResend;  // a digest repair: send again even where the reference matches

    // Flat tiles: no tile is held back, the bookkeeping only records what was seen and shown.
    std::vector<std::uint32_t> flatTileColour;
    std::vector<std::uint32_t> flatTileGeneration;
    std::vector<std::uint64_t> flatTileSeenAtMs;
    std::vector<std::uint32_t> tileShownColour;
    std::uint32_t flatHeldCount = 0;
    std::atomic<std::uint64_t> flatDueAtMs{0};

    std::uint64_t tileFrameNumber = 0;  // shared with the maintenance frames
    std::uint16_t headerVersion = kFrameHeaderVersion;

    std::vector<std::uint8_t> encodedPayload;
    std::vector<std::uint8_t> tileScratch;
    std::vector<std::uint8_t> tileScratch2;        // second scratch: the reference tile's YUV
    std::vector<std::uint32_t> keyframeHalf;       // low-bandwidth keyframe: the halved picture
    std::vector<std::uint64_t> videoDamageCopy;    // the maintenance frame's copy of the video damage map

    std::vector<ScrollMove> scrollMoves;
    ScrollDetectStats scrollStats;
    std::uint32_t scrollIdleRuns = 0;
    std::uint32_t scrollCooldownFrames = 0;

    std::uint32_t bandedKeyframeRefusals = 0;
    std::int64_t lastAuditAt = 0;  // steady ns of the last whole-frame comparison against the reference

    bool fullFrameVideoActive = false;
    std::atomic<bool> tileVideoBypass{false};  // read by the digest path

    std::int32_t lastCursorX = std::numeric_limits<std::int32_t>::min();
    std::int32_t lastCursorY = std::numeric_limits<std::int32_t>::min();

    // Per frame.
    std::vector<std::uint32_t> dirtyTiles;
    std::vector<std::uint8_t> dirtySeen;
    std::vector<std::int32_t> debtTiles;
    std::vector<std::int32_t> videoDebtTiles;

    // Debt marks: refused or deferred and not yet carried by a later frame with pixels.
    std::mutex refinePendingMutex;
    std::vector<std::uint8_t> tileRefinePending;  // guarded by refinePendingMutex
    std::uint32_t refinePendingCount = 0;

    TileBudgetState budget;

    TilePlaneStats stats;
    std::int64_t statsSince = 0;        // steady ns of the last periodic logs; 0 = never
    std::uint64_t censusFrameNumber = 0;
    std::int64_t lastOwedWarningAt = 0;  // steady ns
    std::int64_t solidBlackSecond = 0;
    std::uint32_t solidBlackLogs = 0;
    std::int64_t provenanceSecond = 0;
    std::uint32_t provenanceLogs = 0;
    std::uint32_t cursorLogs = 0;

    // Sizes every per-tile vector and frame buffer for a new canvas, zeroed, and resets the counters.
    void Resize(std::size_t frameBytes, std::size_t tiles, std::size_t encodedCapacity);
    // Start of a hosting period: no degraded tiles, no video bypass, a fresh budget.
    void ResetForHostingPeriod(bool lanOnlyStream);
    // Marks a tile degraded; true when the mark is new.
    bool MarkDegraded(std::size_t tile);
    void ClearDegraded(std::size_t tile);
};

}  // namespace vorlyn
