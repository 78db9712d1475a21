#include "host/capture/tiles/scroll_detect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "host/capture/tiles/scroll_detect_rows.h"

namespace vorlyn {

namespace {

constexpr int kMinRunTiles = 3;
constexpr int64_t kMinRunRows = 48;
constexpr int kMaxCandidates = 3;
constexpr int32_t kMinCandidateVotes = 12;

// A tile column's span of changed tiles, in pixels: columns [x, x + w), rows [y0, y1).
struct ColumnRun {
    int x = 0;
    int w = 0;
    int y0 = 0;
    int y1 = 0;
};

struct Candidate {
    int dy = 0;
    int32_t votes = 0;
};

// Most votes first, then the smaller shift; between dy and -dy the upward scroll (positive dy) wins.
bool RanksBefore(const Candidate& a, const Candidate& b) {
    if (a.votes != b.votes) return a.votes > b.votes;
    if (std::abs(a.dy) != std::abs(b.dy)) return std::abs(a.dy) < std::abs(b.dy);
    return a.dy > b.dy;
}

// Per-row-hash counts of one run: how often a hash occurs among the new rows and the reference rows, and the last
// reference row carrying it. Open addressing over slots reused across runs; a slot belongs to the current run only
// when its stamp matches, so starting a run costs nothing per slot.
class RowHashTable {
public:
    // Sixteen bytes, so that the table of a full-height run stays small in the cache. The counts stop at 2: only
    // "exactly once" matters.
    struct Entry {
        uint64_t hash = 0;
        int32_t refLastRow = 0;
        uint16_t stamp = 0;
        uint8_t newCount = 0;
        uint8_t refCount = 0;

        static void Count(uint8_t& count) { count = static_cast<uint8_t>(count < 2 ? count + 1 : 2); }
    };

    // Prepares for a run of `rows` rows (at most 2 * rows distinct hashes), keeping the load at or below 1/4, where
    // a new hash seldom probes past its first slot.
    void Reset(int rows) {
        const std::size_t wanted = std::bit_ceil(static_cast<std::size_t>(rows) * 8);
        if (slots_.size() < wanted) {
            slots_.assign(wanted, Entry{});
            stamp_ = 0;
            shift_ = 64 - std::countr_zero(wanted);
        }
        if (++stamp_ == 0) {
            std::fill(slots_.begin(), slots_.end(), Entry{});
            stamp_ = 1;
        }
    }

    Entry& FindOrAdd(uint64_t hash) {
        const std::size_t mask = slots_.size() - 1;
        // Fibonacci hashing: FNV's low bits depend mostly on the last pixel's low bytes, the top bits mix all.
        std::size_t slot = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
        for (;; slot = (slot + 1) & mask) {
            Entry& entry = slots_[slot];
            if (entry.stamp != stamp_) {
                entry = Entry{hash, 0, stamp_, 0, 0};
                return entry;
            }
            if (entry.hash == hash) return entry;
        }
    }

private:
    std::vector<Entry> slots_;
    uint16_t stamp_ = 0;
    int shift_ = 64;
};

// Buffers kept per thread so that a detection allocates nothing once they have grown to the canvas.
struct DetectorScratch {
    std::vector<ColumnRun> runs;
    std::vector<std::size_t> runActive;  // indices of the runs covering the current band of tile rows
    // Row data of every run back to back, run i from rowOffset[i]: hashes and flatness in both pictures.
    std::vector<std::size_t> rowOffset;
    std::vector<uint64_t> curHashes;
    std::vector<uint64_t> refHashes;
    std::vector<uint8_t> curFlat;
    std::vector<uint8_t> refFlat;
    std::vector<int32_t> votesByShift;  // index dy + height
    std::vector<ScrollMove> accepted;
    std::vector<uint8_t> runPending;   // runs without a verified move yet
    std::vector<int64_t> runMatches;   // exactly shifted rows per run for the candidate being verified
    // Row spans of one band: new and reference rows in pairs with their row slots and flatness, then the spans to
    // hash and where each hash goes.
    std::vector<const uint8_t*> spans;
    std::vector<std::size_t> pairSlots;
    std::vector<uint8_t> spanFlat;  // per span, or per pair while verifying
    std::vector<const uint8_t*> hashSpans;
    std::vector<uint64_t*> hashTargets;
    std::vector<uint64_t> hashValues;
    RowHashTable table;
    std::vector<const RowHashTable::Entry*> curEntries;
};

thread_local DetectorScratch t_scratch;

class Picture {
public:
    Picture(const uint8_t* pixels, int width) : pixels_(pixels), rowBytes_(static_cast<std::ptrdiff_t>(width) * 4) {}

    const uint8_t* At(int x, int y) const {
        return pixels_ + static_cast<std::ptrdiff_t>(y) * rowBytes_ + static_cast<std::ptrdiff_t>(x) * 4;
    }

    std::ptrdiff_t RowBytes() const { return rowBytes_; }

private:
    const uint8_t* pixels_;
    std::ptrdiff_t rowBytes_;
};

// Runs of at least three changed tiles spanning at least 48 rows, column by column. Only tiles that are both on
// the canvas and inside the grid the caller described are read.
void CollectRuns(int width, int height, int tileSize, const uint8_t* changedTiles, int tilesX, int tilesY,
                 std::vector<ColumnRun>& runs) {
    const int64_t tile = tileSize;
    const int64_t columns = std::min<int64_t>(tilesX, (width + tile - 1) / tile);
    const int64_t rows = std::min<int64_t>(tilesY, (height + tile - 1) / tile);
    for (int64_t tx = 0; tx < columns; ++tx) {
        const int64_t x = tx * tile;
        const int w = static_cast<int>(std::min<int64_t>(tile, width - x));
        auto changed = [&](int64_t ty) { return changedTiles[static_cast<std::size_t>(ty * tilesX + tx)] != 0; };
        for (int64_t ty = 0; ty < rows;) {
            if (!changed(ty)) {
                ++ty;
                continue;
            }
            const int64_t first = ty;
            while (ty < rows && changed(ty)) ++ty;
            const int64_t y0 = first * tile;
            const int64_t y1 = std::min<int64_t>(height, ty * tile);
            if (ty - first >= kMinRunTiles && y1 - y0 >= kMinRunRows) {
                runs.push_back({static_cast<int>(x), w, static_cast<int>(y0), static_cast<int>(y1)});
            }
        }
    }
}

// Flatness of the rows [top, end) of every active run in both pictures, and the hashes the vote reads: those of
// non-flat rows, and of a flat reference row beside a non-flat new row (the changed-row test compares the two).
// Other hash slots keep stale values that nothing reads. Runs of one width (all but a ragged last column) are taken
// together, row by row across them, so memory is read in order rather than one narrow column at a time.
void HashBand(const Picture& ref, const Picture& cur, int top, int end, const scrollrows::RowKernels& kernels,
              DetectorScratch& scratch) {
    const std::vector<std::size_t>& active = scratch.runActive;
    for (std::size_t first = 0; first < active.size();) {
        const int w = scratch.runs[active[first]].w;
        std::size_t last = first + 1;
        while (last < active.size() && scratch.runs[active[last]].w == w) ++last;

        // Spans in pairs: the new row, then the reference row of the same place.
        std::size_t pairs = 0;
        for (int y = top; y < end; ++y) {
            for (std::size_t a = first; a < last; ++a) {
                const ColumnRun& run = scratch.runs[active[a]];
                scratch.pairSlots[pairs] = scratch.rowOffset[active[a]] + static_cast<std::size_t>(y - run.y0);
                scratch.spans[2 * pairs] = cur.At(run.x, y);
                scratch.spans[2 * pairs + 1] = ref.At(run.x, y);
                ++pairs;
            }
        }
        kernels.markFlatSpans(scratch.spans.data(), static_cast<int>(2 * pairs), w, scratch.spanFlat.data());

        std::size_t hashed = 0;
        for (std::size_t p = 0; p < pairs; ++p) {
            const std::size_t slot = scratch.pairSlots[p];
            const uint8_t curFlat = scratch.spanFlat[2 * p];
            const uint8_t refFlat = scratch.spanFlat[2 * p + 1];
            scratch.curFlat[slot] = curFlat;
            scratch.refFlat[slot] = refFlat;
            if (!curFlat) {
                scratch.hashSpans[hashed] = scratch.spans[2 * p];
                scratch.hashTargets[hashed++] = &scratch.curHashes[slot];
            }
            if (!curFlat || !refFlat) {
                scratch.hashSpans[hashed] = scratch.spans[2 * p + 1];
                scratch.hashTargets[hashed++] = &scratch.refHashes[slot];
            }
        }
        kernels.hashSpans(scratch.hashSpans.data(), static_cast<int>(hashed), w, scratch.hashValues.data());
        for (std::size_t k = 0; k < hashed; ++k) *scratch.hashTargets[k] = scratch.hashValues[k];
        first = last;
    }
}

// Flatness and hashes of the rows of every run in both pictures, band by band of tile rows.
void HashRuns(const Picture& ref, const Picture& cur, int height, int tileSize, const scrollrows::RowKernels& kernels,
              DetectorScratch& scratch) {
    scratch.rowOffset.clear();
    std::size_t total = 0;
    for (const ColumnRun& run : scratch.runs) {
        scratch.rowOffset.push_back(total);
        total += static_cast<std::size_t>(run.y1 - run.y0);
    }
    scratch.curHashes.resize(total);
    scratch.refHashes.resize(total);
    scratch.curFlat.resize(total);
    scratch.refFlat.resize(total);
    const std::size_t bandPairs = static_cast<std::size_t>(std::min(tileSize, height)) * scratch.runs.size();
    scratch.pairSlots.resize(std::max(scratch.pairSlots.size(), bandPairs));
    for (auto* spans : {&scratch.spans, &scratch.hashSpans}) spans->resize(std::max(spans->size(), 2 * bandPairs));
    scratch.spanFlat.resize(std::max(scratch.spanFlat.size(), 2 * bandPairs));
    scratch.hashTargets.resize(std::max(scratch.hashTargets.size(), 2 * bandPairs));
    scratch.hashValues.resize(std::max(scratch.hashValues.size(), 2 * bandPairs));

    // Runs begin and end on tile-row boundaries (or the canvas bottom), so the set of runs is fixed per band.
    for (int64_t bandTop = 0; bandTop < height; bandTop += tileSize) {
        scratch.runActive.clear();
        for (std::size_t i = 0; i < scratch.runs.size(); ++i) {
            if (scratch.runs[i].y0 <= bandTop && bandTop < scratch.runs[i].y1) scratch.runActive.push_back(i);
        }
        const int bandEnd = static_cast<int>(std::min<int64_t>(height, bandTop + tileSize));
        HashBand(ref, cur, static_cast<int>(bandTop), bandEnd, kernels, scratch);
    }
}

// Adds the votes of run `index`: a changed new row whose hash occurs exactly once in the new run and exactly once
// in the reference run votes for the shift between the two rows.
void VoteRun(std::size_t index, DetectorScratch& scratch, int height, ScrollDetectStats& stats) {
    const ColumnRun& run = scratch.runs[index];
    const int n = run.y1 - run.y0;
    const uint64_t* curHashes = scratch.curHashes.data() + scratch.rowOffset[index];
    const uint64_t* refHashes = scratch.refHashes.data() + scratch.rowOffset[index];
    const uint8_t* curFlat = scratch.curFlat.data() + scratch.rowOffset[index];
    const uint8_t* refFlat = scratch.refFlat.data() + scratch.rowOffset[index];
    scratch.table.Reset(n);
    // Each new row's entry, kept so that the vote needs no second look-up; the table does not move during a run.
    scratch.curEntries.resize(std::max(scratch.curEntries.size(), static_cast<std::size_t>(n)));
    const RowHashTable::Entry** curEntries = scratch.curEntries.data();

    for (int r = 0; r < n; ++r) {
        if (!curFlat[r]) {
            RowHashTable::Entry& entry = scratch.table.FindOrAdd(curHashes[r]);
            RowHashTable::Entry::Count(entry.newCount);
            curEntries[r] = &entry;
        }
        if (!refFlat[r]) {
            RowHashTable::Entry& entry = scratch.table.FindOrAdd(refHashes[r]);
            RowHashTable::Entry::Count(entry.refCount);
            entry.refLastRow = r;
        }
    }

    int32_t changedRows = 0;
    int32_t votes = 0;
    for (int r = 0; r < n; ++r) {
        if (curFlat[r] || curHashes[r] == refHashes[r]) continue;
        ++changedRows;
        const RowHashTable::Entry& entry = *curEntries[r];
        if (entry.newCount != 1 || entry.refCount != 1) continue;
        // Never 0: the reference row at r has a different hash, so the unique match lies elsewhere.
        const int dy = entry.refLastRow - r;
        ++scratch.votesByShift[static_cast<std::size_t>(dy + height)];
        ++votes;
    }
    stats.changedRows = std::max(stats.changedRows, changedRows);
    if (changedRows > 0 && votes == 0) ++stats.noVotes;
}

// The three best-voted shifts with at least 12 votes each, best first; returns how many there are.
int PickCandidates(const std::vector<int32_t>& votesByShift, int height,
                   std::array<Candidate, kMaxCandidates>& candidates) {
    int count = 0;
    for (std::size_t index = 0; index < votesByShift.size(); ++index) {
        const Candidate candidate{static_cast<int>(index) - height, votesByShift[index]};
        if (candidate.votes < kMinCandidateVotes) continue;
        int position = count;
        while (position > 0 && RanksBefore(candidate, candidates[position - 1])) --position;
        if (position >= kMaxCandidates) continue;
        const int kept = std::min(count + 1, kMaxCandidates);
        for (int i = kept - 1; i > position; --i) candidates[i] = candidates[i - 1];
        candidates[position] = candidate;
        count = kept;
    }
    return count;
}

// Adds to matches[i] the rows of band [top, end) that the shift dy maps exactly for each run i in `active`: new row y
// against reference row y + dy, for the new rows [y0 + max(-dy, 0), y1 - max(dy, 0)) of the run. Row by row across
// runs of one width, as the hashing walks them.
void CountBandMatches(const Picture& ref, const Picture& cur, int top, int end, int dy,
                      const scrollrows::RowKernels& kernels, DetectorScratch& scratch) {
    const std::vector<std::size_t>& active = scratch.runActive;
    for (std::size_t first = 0; first < active.size();) {
        const int w = scratch.runs[active[first]].w;
        std::size_t last = first + 1;
        while (last < active.size() && scratch.runs[active[last]].w == w) ++last;
        std::size_t pairs = 0;
        for (int y = top; y < end; ++y) {
            for (std::size_t a = first; a < last; ++a) {
                const ColumnRun& run = scratch.runs[active[a]];
                if (y < run.y0 + std::max(-dy, 0) || y >= run.y1 - std::max(dy, 0)) continue;
                scratch.pairSlots[pairs] = active[a];
                scratch.spans[2 * pairs] = ref.At(run.x, y + dy);
                scratch.spans[2 * pairs + 1] = cur.At(run.x, y);
                ++pairs;
            }
        }
        kernels.markEqualPairs(scratch.spans.data(), static_cast<int>(pairs), w, scratch.spanFlat.data());
        for (std::size_t p = 0; p < pairs; ++p) scratch.runMatches[scratch.pairSlots[p]] += scratch.spanFlat[p];
        first = last;
    }
}

// Each run takes the first candidate whose shifted rows are at least 90 % byte-identical as its move. Candidates are
// tried in rank order, each over all runs still without a move in one pass over the frame.
void VerifyRuns(const Picture& ref, const Picture& cur, int height, int tileSize,
                const std::array<Candidate, kMaxCandidates>& candidates, int candidateCount,
                const scrollrows::RowKernels& kernels, DetectorScratch& scratch, ScrollDetectStats& stats) {
    const std::size_t runCount = scratch.runs.size();
    scratch.runPending.assign(runCount, 1);
    scratch.runMatches.resize(runCount);
    for (int c = 0; c < candidateCount; ++c) {
        const int dy = candidates[c].dy;
        std::fill(scratch.runMatches.begin(), scratch.runMatches.end(), 0);
        for (int64_t bandTop = 0; bandTop < height; bandTop += tileSize) {
            scratch.runActive.clear();
            for (std::size_t i = 0; i < runCount; ++i) {
                const ColumnRun& run = scratch.runs[i];
                if (scratch.runPending[i] && std::abs(dy) < run.y1 - run.y0 && run.y0 <= bandTop && bandTop < run.y1) {
                    scratch.runActive.push_back(i);
                }
            }
            const int bandEnd = static_cast<int>(std::min<int64_t>(height, bandTop + tileSize));
            CountBandMatches(ref, cur, static_cast<int>(bandTop), bandEnd, dy, kernels, scratch);
        }
        for (std::size_t i = 0; i < runCount; ++i) {
            const ColumnRun& run = scratch.runs[i];
            const int n = run.y1 - run.y0;
            if (!scratch.runPending[i] || std::abs(dy) >= n) continue;
            const int m = n - std::abs(dy);
            const int64_t matches = scratch.runMatches[i];
            stats.bestExactPct = std::max(stats.bestExactPct, static_cast<int32_t>(matches * 100 / m));
            if (matches * 10 >= static_cast<int64_t>(m) * 9) {
                const int srcY = run.y0 + std::max(dy, 0);
                const int dstY = run.y0 + std::max(-dy, 0);
                scratch.accepted.push_back({run.x, srcY, run.x, dstY, run.w, m});
                ++stats.moves;
                scratch.runPending[i] = 0;
            }
        }
    }
    for (const uint8_t pending : scratch.runPending) stats.failedVerify += pending;
}

// Sorted moves go out with horizontally adjacent columns of the same shift and height merged.
void EmitMerged(std::vector<ScrollMove>& accepted, std::vector<ScrollMove>& out, std::size_t maxMoves) {
    std::sort(accepted.begin(), accepted.end(), [](const ScrollMove& a, const ScrollMove& b) {
        if (a.srcY != b.srcY) return a.srcY < b.srcY;
        if (a.dstY != b.dstY) return a.dstY < b.dstY;
        if (a.h != b.h) return a.h < b.h;
        return a.srcX < b.srcX;
    });
    const std::size_t base = out.size();
    for (const ScrollMove& move : accepted) {
        if (out.size() > base) {
            ScrollMove& last = out.back();
            if (last.srcY == move.srcY && last.dstY == move.dstY && last.h == move.h &&
                last.srcX + last.w == move.srcX) {
                last.w += move.w;
                continue;
            }
        }
        if (out.size() - base >= maxMoves) return;
        out.push_back(move);
    }
}

}  // namespace

void DetectVerticalScrolls(const uint8_t* prev, const uint8_t* cur, int width, int height, int tileSize,
                           const uint8_t* changedTiles, int tilesX, int tilesY, std::vector<ScrollMove>& out,
                           std::size_t maxMoves, ScrollDetectStats* stats) {
    if (tileSize < 1 || height < 1 || width < 1 || prev == nullptr || cur == nullptr || changedTiles == nullptr ||
        tilesX < 1 || tilesY < 1) {
        return;
    }
    ScrollDetectStats unused;
    ScrollDetectStats& counters = stats != nullptr ? *stats : unused;
    DetectorScratch& scratch = t_scratch;

    scratch.runs.clear();
    CollectRuns(width, height, tileSize, changedTiles, tilesX, tilesY, scratch.runs);
    if (scratch.runs.empty()) return;

    const Picture ref(prev, width);
    const Picture now(cur, width);
    const scrollrows::RowKernels& kernels = scrollrows::ChosenRowKernels();
    HashRuns(ref, now, height, tileSize, kernels, scratch);
    scratch.votesByShift.assign(static_cast<std::size_t>(height) * 2 + 1, 0);
    for (std::size_t i = 0; i < scratch.runs.size(); ++i) {
        ++counters.runs;
        VoteRun(i, scratch, height, counters);
    }

    std::array<Candidate, kMaxCandidates> candidates;
    const int candidateCount = PickCandidates(scratch.votesByShift, height, candidates);
    if (candidateCount == 0) return;
    counters.bestVotes = std::max(counters.bestVotes, candidates[0].votes);
    counters.bestDy = candidates[0].dy;

    scratch.accepted.clear();
    VerifyRuns(ref, now, height, tileSize, candidates, candidateCount, kernels, scratch, counters);
    EmitMerged(scratch.accepted, out, maxMoves);
}

}  // namespace vorlyn
