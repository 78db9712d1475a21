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
    // Row data of every run back to back, run i from rowOffset[i]: hashes and flatness in both pictures.
    std::vector<std::size_t> rowOffset;
    std::vector<uint64_t> curHashes;
    std::vector<uint64_t> refHashes;
    std::vector<uint8_t> curFlat;
    std::vector<uint8_t> refFlat;
    std::vector<int32_t> votesByShift;  // index dy + height
    std::vector<ScrollMove> accepted;
    std::vector<uint8_t> runPending;  // runs without a verified move yet
    std::vector<int64_t> runMatches;  // exactly shifted rows per run for the candidate being verified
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

// Runs are read band by band of tile rows, all runs of a band before the next band: walking one narrow column
// down the whole picture would touch a new page on almost every row, more pages than the processor keeps mapped.
template <typename VisitRows>
void ForEachBand(int height, int tileSize, VisitRows visit) {
    for (int64_t top = 0; top < height; top += tileSize) {
        visit(static_cast<int>(top), static_cast<int>(std::min<int64_t>(height, top + tileSize)));
    }
}

// Requests the spans of rows [from, to) of a run ahead of use: every row's span is a short stream of its own, which
// the hardware prefetchers do not pick up.
void PrefetchSpans(const Picture& picture, const ColumnRun& run, int from, int to) {
    for (int y = from; y < to; ++y) {
        const uint8_t* span = picture.At(run.x, y);
        for (int offset = 0; offset < 4 * run.w; offset += 64) __builtin_prefetch(span + offset);
        __builtin_prefetch(span + 4 * run.w - 1);
    }
}

// Hashes and flatness of every row of every run in both pictures.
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
    ForEachBand(height, tileSize, [&](int top, int end) {
        for (std::size_t i = 0; i < scratch.runs.size(); ++i) {
            const ColumnRun& run = scratch.runs[i];
            const int from = std::max(run.y0, top);
            const int to = std::min(run.y1, end);
            if (from >= to) continue;
            if (i + 1 < scratch.runs.size()) {
                const ColumnRun& next = scratch.runs[i + 1];
                PrefetchSpans(cur, next, std::max(next.y0, top), std::min(next.y1, end));
                PrefetchSpans(ref, next, std::max(next.y0, top), std::min(next.y1, end));
            }
            const std::size_t at = scratch.rowOffset[i] + static_cast<std::size_t>(from - run.y0);
            kernels.hashColumn(cur.At(run.x, from), cur.RowBytes(), to - from, run.w, &scratch.curHashes[at],
                               &scratch.curFlat[at]);
            kernels.hashColumn(ref.At(run.x, from), ref.RowBytes(), to - from, run.w, &scratch.refHashes[at],
                               &scratch.refFlat[at]);
        }
    });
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

// Each run takes the first candidate whose shifted rows are at least 90 % byte-identical as its move. Candidates are
// tried in rank order, each over all runs still without a move: new row y against reference row y + dy, for the new
// rows [y0 + max(-dy, 0), y1 - max(dy, 0)) of the run.
void VerifyRuns(const Picture& ref, const Picture& cur, int height, int tileSize,
                const std::array<Candidate, kMaxCandidates>& candidates, int candidateCount,
                const scrollrows::RowKernels& kernels, DetectorScratch& scratch, ScrollDetectStats& stats) {
    const std::size_t runCount = scratch.runs.size();
    scratch.runPending.assign(runCount, 1);
    scratch.runMatches.resize(runCount);
    for (int c = 0; c < candidateCount; ++c) {
        const int dy = candidates[c].dy;
        std::fill(scratch.runMatches.begin(), scratch.runMatches.end(), 0);
        ForEachBand(height, tileSize, [&](int top, int end) {
            for (std::size_t i = 0; i < runCount; ++i) {
                const ColumnRun& run = scratch.runs[i];
                if (!scratch.runPending[i] || std::abs(dy) >= run.y1 - run.y0) continue;
                const int from = std::max(run.y0 + std::max(-dy, 0), top);
                const int to = std::min(run.y1 - std::max(dy, 0), end);
                if (from >= to) continue;
                if (i + 1 < runCount) {
                    const ColumnRun& next = scratch.runs[i + 1];
                    const int nextFrom = std::max(next.y0 + std::max(-dy, 0), top);
                    const int nextTo = std::min(next.y1 - std::max(dy, 0), end);
                    PrefetchSpans(cur, next, nextFrom, nextTo);
                    PrefetchSpans(ref, next, nextFrom + dy, nextTo + dy);
                }
                scratch.runMatches[i] += kernels.countEqualRows(ref.At(run.x, from + dy), cur.At(run.x, from),
                                                                cur.RowBytes(), to - from, run.w);
            }
        });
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
