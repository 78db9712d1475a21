#include "host/capture/tiles/scroll_detect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace vorlyn {

namespace {

constexpr int kMinRunTiles = 3;
constexpr int64_t kMinRunRows = 48;
constexpr int kMaxCandidates = 3;
constexpr int32_t kMinCandidateVotes = 12;

constexpr uint64_t kFnvOffset = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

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
    struct Entry {
        uint64_t hash = 0;
        uint32_t stamp = 0;
        int32_t newCount = 0;
        int32_t refCount = 0;
        int32_t refLastRow = 0;
    };

    // Prepares for a run of `rows` rows (at most 2 * rows distinct hashes), keeping the load at or below 1/2.
    void Reset(int rows) {
        const std::size_t wanted = std::bit_ceil(static_cast<std::size_t>(rows) * 4);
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
                entry = Entry{hash, stamp_, 0, 0, 0};
                return entry;
            }
            if (entry.hash == hash) return entry;
        }
    }

private:
    std::vector<Entry> slots_;
    uint32_t stamp_ = 0;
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
    RowHashTable table;
};

thread_local DetectorScratch t_scratch;

// FNV-1a over whole pixel words of a row span, and whether the span is one flat colour.
struct RowSpanHash {
    uint64_t hash;
    bool flat;
};

// Whether the w pixels of a row span are all the same word. A loop of its own, so the compiler can vectorise it.
bool IsFlatSpan(const uint8_t* row, int w) {
    uint32_t first;
    std::memcpy(&first, row, 4);
    uint32_t differs = 0;
    for (int i = 0; i < w; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(i) * 4, 4);
        differs |= pixel ^ first;
    }
    return differs == 0;
}

// Hashes `count` spans of w pixels at once. Each FNV chain waits on its multiply, so several independent chains
// (the same rows of both pictures, two rows at a time) keep the multiplier busy; each hash is the one its span
// alone gives.
template <int count>
void HashRowSpans(const uint8_t* const (&rows)[count], int w, RowSpanHash (&out)[count]) {
    uint64_t hashes[count];
    for (int k = 0; k < count; ++k) hashes[k] = kFnvOffset;
    for (int i = 0; i < w; ++i) {
        for (int k = 0; k < count; ++k) {
            uint32_t pixel;
            std::memcpy(&pixel, rows[k] + static_cast<std::ptrdiff_t>(i) * 4, 4);
            hashes[k] = (hashes[k] ^ pixel) * kFnvPrime;
        }
    }
    for (int k = 0; k < count; ++k) out[k] = {hashes[k], IsFlatSpan(rows[k], w)};
}

class Picture {
public:
    Picture(const uint8_t* pixels, int width) : pixels_(pixels), rowBytes_(static_cast<std::ptrdiff_t>(width) * 4) {}

    const uint8_t* At(int x, int y) const {
        return pixels_ + static_cast<std::ptrdiff_t>(y) * rowBytes_ + static_cast<std::ptrdiff_t>(x) * 4;
    }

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

// Hashes rows [y, y + count) of every active run, left to right, in both pictures.
template <int count>
void HashBandRows(const Picture& ref, const Picture& cur, int y, DetectorScratch& scratch) {
    for (const std::size_t i : scratch.runActive) {
        const ColumnRun& run = scratch.runs[i];
        const uint8_t* rows[2 * count];
        for (int k = 0; k < count; ++k) {
            rows[2 * k] = cur.At(run.x, y + k);
            rows[2 * k + 1] = ref.At(run.x, y + k);
        }
        RowSpanHash hashes[2 * count];
        HashRowSpans(rows, run.w, hashes);
        const std::size_t slot = scratch.rowOffset[i] + static_cast<std::size_t>(y - run.y0);
        for (int k = 0; k < count; ++k) {
            scratch.curHashes[slot + k] = hashes[2 * k].hash;
            scratch.refHashes[slot + k] = hashes[2 * k + 1].hash;
            scratch.curFlat[slot + k] = hashes[2 * k].flat;
            scratch.refFlat[slot + k] = hashes[2 * k + 1].flat;
        }
    }
}

// Hashes every row of every run in both pictures. The frame is walked row by row, each row visiting the runs that
// cover it from left to right, so memory is read in order rather than one narrow column at a time.
void HashRuns(const Picture& ref, const Picture& cur, int height, int tileSize, DetectorScratch& scratch) {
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

    // Runs begin and end on tile-row boundaries (or the canvas bottom), so the set of runs is fixed per band.
    for (int64_t bandTop = 0; bandTop < height; bandTop += tileSize) {
        scratch.runActive.clear();
        for (std::size_t i = 0; i < scratch.runs.size(); ++i) {
            if (scratch.runs[i].y0 <= bandTop && bandTop < scratch.runs[i].y1) scratch.runActive.push_back(i);
        }
        const int bandEnd = static_cast<int>(std::min<int64_t>(height, bandTop + tileSize));
        int y = static_cast<int>(bandTop);
        for (; y + 2 <= bandEnd; y += 2) HashBandRows<2>(ref, cur, y, scratch);
        if (y < bandEnd) HashBandRows<1>(ref, cur, y, scratch);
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

    for (int r = 0; r < n; ++r) {
        if (!curFlat[r]) ++scratch.table.FindOrAdd(curHashes[r]).newCount;
        if (!refFlat[r]) {
            RowHashTable::Entry& entry = scratch.table.FindOrAdd(refHashes[r]);
            ++entry.refCount;
            entry.refLastRow = r;
        }
    }

    int32_t changedRows = 0;
    int32_t votes = 0;
    for (int r = 0; r < n; ++r) {
        if (curFlat[r] || curHashes[r] == refHashes[r]) continue;
        ++changedRows;
        const RowHashTable::Entry& entry = scratch.table.FindOrAdd(curHashes[r]);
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

// The first candidate whose shifted rows are at least 90 % byte-identical over the run becomes the run's move.
void VerifyRun(const Picture& ref, const Picture& cur, const ColumnRun& run,
               const std::array<Candidate, kMaxCandidates>& candidates, int candidateCount,
               std::vector<ScrollMove>& accepted, ScrollDetectStats& stats) {
    const int n = run.y1 - run.y0;
    const std::size_t rowBytes = static_cast<std::size_t>(run.w) * 4;
    for (int c = 0; c < candidateCount; ++c) {
        const int dy = candidates[c].dy;
        const int shift = std::abs(dy);
        if (shift >= n) continue;
        const int m = n - shift;
        const int srcY = run.y0 + std::max(dy, 0);
        const int dstY = run.y0 + std::max(-dy, 0);
        int64_t matches = 0;
        for (int i = 0; i < m; ++i) {
            matches += std::memcmp(ref.At(run.x, srcY + i), cur.At(run.x, dstY + i), rowBytes) == 0 ? 1 : 0;
        }
        stats.bestExactPct = std::max(stats.bestExactPct, static_cast<int32_t>(matches * 100 / m));
        if (matches * 10 >= static_cast<int64_t>(m) * 9) {
            accepted.push_back({run.x, srcY, run.x, dstY, run.w, m});
            ++stats.moves;
            return;
        }
    }
    ++stats.failedVerify;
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
    HashRuns(ref, now, height, tileSize, scratch);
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
    for (const ColumnRun& run : scratch.runs) {
        VerifyRun(ref, now, run, candidates, candidateCount, scratch.accepted, counters);
    }
    EmitMerged(scratch.accepted, out, maxMoves);
}

}  // namespace vorlyn
