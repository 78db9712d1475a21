#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/codec/tile_pixels.h"
#include "host/capture/tiles/scroll_detect.h"

namespace vorlyn {

void PrintTo(const ScrollMove& m, std::ostream* os) {
    *os << "{src " << m.srcX << "," << m.srcY << " dst " << m.dstX << "," << m.dstY << " " << m.w << "x" << m.h
        << "}";
}

void PrintTo(const ScrollDetectStats& s, std::ostream* os) {
    *os << "{runs " << s.runs << " noVotes " << s.noVotes << " failedVerify " << s.failedVerify << " moves " << s.moves
        << " bestVotes " << s.bestVotes << " changedRows " << s.changedRows << " bestDy " << s.bestDy
        << " bestExactPct " << s.bestExactPct << "}";
}

namespace {

constexpr int kTile = 32;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// The reference picture (what the viewer shows) and the new frame.
struct Frames {
    Frames(int w, int h) : width(w), height(h), ref(Size(), kWhite), cur(Size(), kWhite) {}

    std::size_t Size() const { return static_cast<std::size_t>(width) * height; }
    uint32_t* RefRow(int y) { return ref.data() + static_cast<std::size_t>(y) * width; }
    uint32_t* CurRow(int y) { return cur.data() + static_cast<std::size_t>(y) * width; }
    const uint8_t* RefBytes() const { return reinterpret_cast<const uint8_t*>(ref.data()); }
    const uint8_t* CurBytes() const { return reinterpret_cast<const uint8_t*>(cur.data()); }

    int width;
    int height;
    std::vector<uint32_t> ref;
    std::vector<uint32_t> cur;
};

int TilesAcross(int pixels, int tileSize = kTile) { return (pixels + tileSize - 1) / tileSize; }

// Pseudo-text: lines of random 6x9 dark glyph bitmaps (some blank as word gaps) on white, 13 rows per line, so
// rows inside a line are nearly always unique and the rows between lines are flat white.
std::vector<uint32_t> TextPage(int width, int height, uint32_t seed) {
    std::vector<uint32_t> page(static_cast<std::size_t>(width) * height, kWhite);
    std::mt19937 random{seed};
    std::uniform_int_distribution<int> percent(0, 99);
    for (int top = 2; top + 9 <= height; top += 13) {
        for (int left = 1; left < width; left += 8) {
            if (percent(random) < 15) continue;
            const uint32_t ink = 0xFF000000u | static_cast<uint32_t>(random() & 0x3F3F3F);
            for (int y = top; y < top + 9; ++y) {
                for (int x = left; x < std::min(left + 6, width); ++x) {
                    if (percent(random) < 45) page[static_cast<std::size_t>(y) * width + x] = ink;
                }
            }
        }
    }
    return page;
}

// Copies a w x h block of `src` (rows of srcWidth pixels) at (sx, sy) into `dst` (rows of dstWidth) at (dx, dy).
void Blit(const std::vector<uint32_t>& src, int srcWidth, int sx, int sy, std::vector<uint32_t>& dst, int dstWidth,
          int dx, int dy, int w, int h) {
    for (int row = 0; row < h; ++row) {
        std::copy_n(src.data() + static_cast<std::size_t>(sy + row) * srcWidth + sx, w,
                    dst.data() + static_cast<std::size_t>(dy + row) * dstWidth + dx);
    }
}

// A page of text scrolled by `shift` rows (positive = content moved up) across the whole canvas.
Frames ScrolledPage(int width, int height, int shift, uint32_t seed = 7) {
    Frames frames(width, height);
    const int travel = std::abs(shift);
    const std::vector<uint32_t> page = TextPage(width, height + travel, seed);
    Blit(page, width, 0, shift > 0 ? 0 : travel, frames.ref, width, 0, 0, width, height);
    Blit(page, width, 0, shift > 0 ? travel : 0, frames.cur, width, 0, 0, width, height);
    return frames;
}

// One byte per tile, set where the two pictures differ in colour, as the encoder's tile comparison reports it.
std::vector<uint8_t> DifferingTiles(const Frames& frames, int tileSize = kTile) {
    const int tilesX = TilesAcross(frames.width, tileSize);
    const int tilesY = TilesAcross(frames.height, tileSize);
    std::vector<uint8_t> tiles(static_cast<std::size_t>(tilesX) * tilesY, 0);
    for (int ty = 0; ty < tilesY; ++ty) {
        for (int tx = 0; tx < tilesX; ++tx) {
            const std::size_t offset = static_cast<std::size_t>(ty) * tileSize * frames.width + tx * tileSize;
            tiles[static_cast<std::size_t>(ty) * tilesX + tx] = SimdTileDiffersRgb(
                frames.ref.data() + offset, frames.cur.data() + offset, frames.width * 4,
                std::min(tileSize, frames.width - tx * tileSize), std::min(tileSize, frames.height - ty * tileSize));
        }
    }
    return tiles;
}

struct Detection {
    std::vector<ScrollMove> moves;
    ScrollDetectStats stats;
};

Detection Detect(const Frames& frames, const std::vector<uint8_t>& tiles, int tileSize = kTile,
                 std::size_t maxMoves = 64) {
    Detection result;
    DetectVerticalScrolls(frames.RefBytes(), frames.CurBytes(), frames.width, frames.height, tileSize, tiles.data(),
                          TilesAcross(frames.width, tileSize), TilesAcross(frames.height, tileSize), result.moves,
                          maxMoves, &result.stats);
    return result;
}

// Every move must lie on the canvas and copying its source rectangle out of the reference must give exactly the
// destination rectangle of the new frame.
void ExpectMovesReproduceNewFrame(const Frames& frames, const std::vector<ScrollMove>& moves) {
    for (const ScrollMove& move : moves) {
        SCOPED_TRACE(::testing::PrintToString(move));
        EXPECT_EQ(move.dstX, move.srcX);
        ASSERT_GE(std::min({move.srcX, move.srcY, move.dstY}), 0);
        ASSERT_GT(move.w, 0);
        ASSERT_GT(move.h, 0);
        ASSERT_LE(move.srcX + move.w, frames.width);
        ASSERT_LE(std::max(move.srcY, move.dstY) + move.h, frames.height);
        for (int row = 0; row < move.h; ++row) {
            const uint32_t* source = frames.ref.data() + static_cast<std::size_t>(move.srcY + row) * frames.width;
            const uint32_t* target = frames.cur.data() + static_cast<std::size_t>(move.dstY + row) * frames.width;
            ASSERT_EQ(std::memcmp(source + move.srcX, target + move.dstX, static_cast<std::size_t>(move.w) * 4), 0)
                << "row " << row;
        }
    }
}

// ---- Text scrolled inside a window: one merged move over the window's tile columns.

struct WindowScrollCase {
    const char* name;
    int shift;  // positive: content moved up
};

class WindowScroll : public ::testing::TestWithParam<WindowScrollCase> {};

TEST_P(WindowScroll, FoundAsOneMergedMoveThatReproducesTheFrame) {
    // A 256 x 320 text window at (32, 64) on a 320 x 448 desktop of static text; the window's content scrolls.
    constexpr int kLeft = 32, kTop = 64, kWindowW = 256, kWindowH = 320;
    const int shift = GetParam().shift;
    const int travel = std::abs(shift);
    Frames frames(320, 448);
    frames.ref = TextPage(frames.width, frames.height, 1);
    frames.cur = frames.ref;
    const std::vector<uint32_t> document = TextPage(kWindowW, kWindowH + travel, 2);
    Blit(document, kWindowW, 0, shift > 0 ? 0 : travel, frames.ref, frames.width, kLeft, kTop, kWindowW, kWindowH);
    Blit(document, kWindowW, 0, shift > 0 ? travel : 0, frames.cur, frames.width, kLeft, kTop, kWindowW, kWindowH);

    const std::vector<uint8_t> tiles = DifferingTiles(frames);
    for (int ty = 0; ty < TilesAcross(frames.height); ++ty) {
        for (int tx = 0; tx < TilesAcross(frames.width); ++tx) {
            const bool inWindow = tx >= 1 && tx <= 8 && ty >= 2 && ty <= 11;
            ASSERT_EQ(tiles[static_cast<std::size_t>(ty) * 10 + tx] != 0, inWindow)
                << "fixture tile " << tx << "," << ty;
        }
    }

    const Detection detection = Detect(frames, tiles);

    const int srcY = shift > 0 ? kTop + travel : kTop;
    const int dstY = shift > 0 ? kTop : kTop + travel;
    EXPECT_EQ(detection.moves, (std::vector<ScrollMove>{{kLeft, srcY, kLeft, dstY, kWindowW, kWindowH - travel}}));
    ExpectMovesReproduceNewFrame(frames, detection.moves);
    const ScrollDetectStats& stats = detection.stats;
    EXPECT_EQ(stats.runs, 8);
    EXPECT_EQ(stats.moves, 8);
    EXPECT_EQ(stats.noVotes, 0);
    EXPECT_EQ(stats.failedVerify, 0);
    EXPECT_EQ(stats.bestDy, shift);
    EXPECT_EQ(stats.bestExactPct, 100);
    EXPECT_GE(stats.bestVotes, 8 * 12);
    EXPECT_GT(stats.changedRows, 0);
    EXPECT_LE(stats.changedRows, kWindowH);

    std::vector<ScrollMove> withoutStats;
    DetectVerticalScrolls(frames.RefBytes(), frames.CurBytes(), frames.width, frames.height, kTile, tiles.data(), 10,
                          14, withoutStats, 64, nullptr);
    EXPECT_EQ(withoutStats, detection.moves);
}

INSTANTIATE_TEST_SUITE_P(Shifts, WindowScroll,
                         ::testing::Values(WindowScrollCase{"up40", 40}, WindowScrollCase{"down40", -40},
                                           WindowScrollCase{"up3", 3}, WindowScrollCase{"down100", -100}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Canvas edges and the tile grid.

TEST(ScrollDetectEdges, RaggedCanvasScrollCoversPartialEdgeTiles) {
    // 300 x 250 and 300 x 251: the last tile column is 12 pixels wide and the last tile row 26 or 27 rows tall (an
    // odd band leaves a single row after the rows hashed in pairs).
    for (const int height : {250, 251}) {
        const Frames frames = ScrolledPage(300, height, 40);
        const std::vector<uint8_t> tiles = DifferingTiles(frames);
        ASSERT_TRUE(std::all_of(tiles.begin(), tiles.end(), [](uint8_t t) { return t != 0; })) << "fixture";

        const Detection detection = Detect(frames, tiles);

        EXPECT_EQ(detection.moves, (std::vector<ScrollMove>{{0, 40, 0, 0, 300, height - 40}})) << height;
        ExpectMovesReproduceNewFrame(frames, detection.moves);
    }
}

TEST(ScrollDetectEdges, GridSmallerThanCanvasReadsOnlyTheGrid) {
    // A 5 x 5 grid over a 320 x 320 canvas: only its 25 flags exist (ASan checks the reads), so only the top-left
    // 160 x 160 is examined.
    const Frames frames = ScrolledPage(320, 320, 40);
    const std::vector<uint8_t> tiles(25, 1);
    std::vector<ScrollMove> moves;
    DetectVerticalScrolls(frames.RefBytes(), frames.CurBytes(), frames.width, frames.height, kTile, tiles.data(), 5, 5,
                          moves, 64, nullptr);
    EXPECT_EQ(moves, (std::vector<ScrollMove>{{0, 40, 0, 0, 160, 120}}));
    ExpectMovesReproduceNewFrame(frames, moves);
}

TEST(ScrollDetectEdges, UnchangedFramesCountRunsAndNothingElse) {
    Frames frames(96, 320);
    frames.ref = TextPage(96, 320, 3);
    frames.cur = frames.ref;
    const Detection detection = Detect(frames, std::vector<uint8_t>(30, 1));
    EXPECT_TRUE(detection.moves.empty());
    EXPECT_EQ(detection.stats, (ScrollDetectStats{.runs = 3}));
}

TEST(ScrollDetectEdges, AppendsWithoutMergingIntoEarlierEntries) {
    const Frames frames = ScrolledPage(64, 320, 20);
    // Would merge with the detected move if the detector treated it as its own.
    const ScrollMove earlier{-32, 20, -32, 0, 32, 300};
    Detection detection;
    detection.moves.push_back(earlier);
    DetectVerticalScrolls(frames.RefBytes(), frames.CurBytes(), 64, 320, kTile, std::vector<uint8_t>(20, 1).data(), 2,
                          10, detection.moves, 1, nullptr);
    EXPECT_EQ(detection.moves, (std::vector<ScrollMove>{earlier, {0, 20, 0, 0, 64, 300}}));
}

// ---- Arguments that leave nothing to examine: no move and untouched counters.

struct NoRunCase {
    const char* name;
    int width, height, tileSize, tilesX, tilesY;
    bool nullPrev = false, nullCur = false, nullTiles = false;
};

class ScrollDetectNoRun : public ::testing::TestWithParam<NoRunCase> {};

TEST_P(ScrollDetectNoRun, ReturnsWithoutExamining) {
    const NoRunCase& c = GetParam();
    // Every call reads within a 64 x 320 scrolled page and its 2 x 10 flags (all set).
    const Frames frames = ScrolledPage(64, 320, 40);
    const std::vector<uint8_t> tiles(20, 1);
    std::vector<ScrollMove> moves;
    ScrollDetectStats stats;
    DetectVerticalScrolls(c.nullPrev ? nullptr : frames.RefBytes(), c.nullCur ? nullptr : frames.CurBytes(), c.width,
                          c.height, c.tileSize, c.nullTiles ? nullptr : tiles.data(), c.tilesX, c.tilesY, moves, 64,
                          &stats);
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(stats, ScrollDetectStats{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollDetectNoRun,
    ::testing::Values(NoRunCase{"zeroWidth", 0, 320, 32, 2, 10}, NoRunCase{"zeroHeight", 64, 0, 32, 2, 10},
                      NoRunCase{"zeroTileSize", 64, 320, 0, 2, 10}, NoRunCase{"negativeTileSize", 64, 320, -32, 2, 10},
                      NoRunCase{"zeroTilesX", 64, 320, 32, 0, 10}, NoRunCase{"zeroTilesY", 64, 320, 32, 2, 0},
                      NoRunCase{"nullPrev", 64, 320, 32, 2, 10, true},
                      NoRunCase{"nullCur", 64, 320, 32, 2, 10, false, true},
                      NoRunCase{"nullTiles", 64, 320, 32, 2, 10, false, false, true},
                      NoRunCase{"twoTileRows", 64, 64, 32, 2, 2}, NoRunCase{"onePixel", 1, 1, 32, 1, 1},
                      NoRunCase{"threeTilesOf24Rows", 64, 24, 8, 2, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrollDetectRuns, ThreeTilesOf48RowsAreExamined) {
    const Frames frames = ScrolledPage(16, 48, 20);
    const Detection detection = Detect(frames, std::vector<uint8_t>(3, 1), 16);
    EXPECT_EQ(detection.stats.runs, 1);
}

TEST(ScrollDetectRuns, OnlyRunsOfThreeAdjacentTilesAreExamined) {
    // Column 0: 2 + gap + 3 tiles; column 1: 1 + gap + 2 tiles + gap + 4 tiles.
    const Frames frames = ScrolledPage(64, 320, 8);
    std::vector<uint8_t> tiles(20, 0);
    for (int ty : {0, 1, 3, 4, 5}) tiles[static_cast<std::size_t>(ty) * 2] = 1;
    for (int ty : {0, 2, 3, 5, 6, 7, 8}) tiles[static_cast<std::size_t>(ty) * 2 + 1] = 1;
    const Detection detection = Detect(frames, tiles);
    EXPECT_EQ(detection.stats.runs, 2);
    EXPECT_EQ(detection.moves,
              (std::vector<ScrollMove>{{0, 104, 0, 96, 32, 88}, {32, 168, 32, 160, 32, 120}}));
    ExpectMovesReproduceNewFrame(frames, detection.moves);
}

// ---- Synthetic columns with an exact number of voting rows.

// Paints scrolled tile columns: reference rows are distinct flat colours (they never vote) except for `voters`
// distinct textured rows; the new frame holds the same rows shifted by dy and fresh flat rows where content is
// exposed. Every textured row of the new frame therefore casts exactly one vote, for dy.
class ColumnPainter {
public:
    explicit ColumnPainter(Frames& frames) : frames_(frames) {}

    void Scroll(int x, int w, int y0, int n, int dy, int voters) {
        const int first = std::max(dy, 0);
        const int end = n + std::min(dy, 0);
        std::vector<bool> textured(static_cast<std::size_t>(n), false);
        for (int i = 0; i < voters; ++i) textured[static_cast<std::size_t>(first + i * (end - first) / voters)] = true;
        for (int r = 0; r < n; ++r) {
            uint32_t* row = frames_.RefRow(y0 + r) + x;
            if (textured[static_cast<std::size_t>(r)]) {
                for (int i = 0; i < w; ++i) row[i] = NextColour();
            } else {
                std::fill_n(row, w, NextColour());
            }
        }
        for (int r = 0; r < n; ++r) {
            const int source = r + dy;
            if (source >= 0 && source < n) {
                std::copy_n(frames_.RefRow(y0 + source) + x, w, frames_.CurRow(y0 + r) + x);
            } else {
                std::fill_n(frames_.CurRow(y0 + r) + x, w, NextColour());
            }
        }
    }

    // Recolours `count` flat rows of the new frame, from row yEnd - 1 upwards.
    void SpoilFlatRows(int x, int w, int yEnd, int count) {
        for (int y = yEnd - 1; count > 0; --y) {
            uint32_t* row = frames_.CurRow(y) + x;
            if (std::all_of(row, row + w, [&](uint32_t p) { return p == row[0]; })) {
                std::fill_n(row, w, NextColour());
                --count;
            }
        }
    }

private:
    // Distinct for the first 2^24 calls: an odd multiplier is a bijection modulo 2^24.
    uint32_t NextColour() { return 0xFF000000u | ((serial_++ * 0x9E3779B1u) & 0xFFFFFFu); }

    Frames& frames_;
    uint32_t serial_ = 1;
};

struct SingleRunCase {
    const char* name;
    int voters;
    int spoiledRows;  // flat rows recoloured among the 280 rows that the 40-row shift maps (never changed rows)
    bool moved;
    ScrollDetectStats stats;
};

class SingleRunThresholds : public ::testing::TestWithParam<SingleRunCase> {};

TEST_P(SingleRunThresholds, VotesAndExactRowsDecide) {
    const SingleRunCase& c = GetParam();
    Frames frames(32, 320);
    ColumnPainter painter(frames);
    painter.Scroll(0, 32, 0, 320, 40, c.voters);
    painter.SpoilFlatRows(0, 32, 280, c.spoiledRows);

    const Detection detection = Detect(frames, std::vector<uint8_t>(10, 1));

    if (c.moved) {
        EXPECT_EQ(detection.moves, (std::vector<ScrollMove>{{0, 40, 0, 0, 32, 280}}));
        // Spoiled rows lie inside the move: the encoder's tile comparison after the copy resends them.
    } else {
        EXPECT_TRUE(detection.moves.empty());
    }
    EXPECT_EQ(detection.stats, c.stats);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleRunThresholds,
    ::testing::Values(
        SingleRunCase{"changedFlatRowsNeitherChangeNorVote", 0, 0, false, {.runs = 1}},
        SingleRunCase{"elevenVotesNeverVerified", 11, 0, false, {.runs = 1, .changedRows = 11}},
        SingleRunCase{"twelveVotesVerified", 12, 0, true,
                      {.runs = 1, .moves = 1, .bestVotes = 12, .changedRows = 12, .bestDy = 40, .bestExactPct = 100}},
        SingleRunCase{"ninetyPercentExactAccepted", 12, 28, true,
                      {.runs = 1, .moves = 1, .bestVotes = 12, .changedRows = 12, .bestDy = 40, .bestExactPct = 90}},
        SingleRunCase{"belowNinetyPercentRefused", 12, 29, false,
                      {.runs = 1, .failedVerify = 1, .bestVotes = 12, .changedRows = 12, .bestDy = 40,
                       .bestExactPct = 89}}),
    [](const auto& info) { return std::string(info.param.name); });

// Several 32-pixel columns of a 320-row canvas, each scrolled on its own.
struct ColumnSpec {
    int dy;
    int voters;
    int tiles;  // changed tiles from the top; 0 leaves the column alone
};

struct ColumnScenario {
    const char* name;
    std::vector<ColumnSpec> columns;
    std::size_t maxMoves;
    std::vector<ScrollMove> moves;
    int32_t failedVerify;
    int32_t bestDy;
};

class ColumnScenarios : public ::testing::TestWithParam<ColumnScenario> {};

TEST_P(ColumnScenarios, RankVerifyAndMerge) {
    const ColumnScenario& c = GetParam();
    const int columns = static_cast<int>(c.columns.size());
    Frames frames(32 * columns, 320);
    ColumnPainter painter(frames);
    std::vector<uint8_t> tiles(static_cast<std::size_t>(columns) * 10, 0);
    int runs = 0;
    for (int tx = 0; tx < columns; ++tx) {
        const ColumnSpec& spec = c.columns[static_cast<std::size_t>(tx)];
        if (spec.tiles == 0) continue;
        painter.Scroll(tx * 32, 32, 0, spec.tiles * 32, spec.dy, spec.voters);
        for (int ty = 0; ty < spec.tiles; ++ty) tiles[static_cast<std::size_t>(ty) * columns + tx] = 1;
        ++runs;
    }

    const Detection detection = Detect(frames, tiles, kTile, c.maxMoves);

    EXPECT_EQ(detection.moves, c.moves);
    ExpectMovesReproduceNewFrame(frames, detection.moves);
    EXPECT_EQ(detection.stats.runs, runs);
    EXPECT_EQ(detection.stats.failedVerify, c.failedVerify);
    EXPECT_EQ(detection.stats.moves, runs - c.failedVerify);
    EXPECT_EQ(detection.stats.bestDy, c.bestDy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnScenarios,
    ::testing::Values(
        ColumnScenario{"adjacentColumnsMerge",
                       {{20, 15, 10}, {20, 15, 10}, {0, 0, 0}, {20, 15, 10}},
                       64,
                       {{0, 20, 0, 0, 64, 300}, {96, 20, 96, 0, 32, 300}},
                       0,
                       20},
        ColumnScenario{"differentHeightsStaySeparate",
                       {{20, 15, 10}, {20, 15, 8}},
                       64,
                       {{32, 20, 32, 0, 32, 236}, {0, 20, 0, 0, 32, 300}},
                       0,
                       20},
        ColumnScenario{"downwardScroll", {{-30, 20, 10}}, 64, {{0, 0, 0, 30, 32, 290}}, 0, -30},
        ColumnScenario{"fourthByVotesNeverTried",
                       {{10, 40, 10}, {20, 30, 10}, {30, 20, 10}, {50, 15, 10}},
                       64,
                       {{0, 10, 0, 0, 32, 310}, {32, 20, 32, 0, 32, 300}, {64, 30, 64, 0, 32, 290}},
                       1,
                       10},
        ColumnScenario{"tiesPreferSmallerShift",
                       {{50, 20, 10}, {10, 20, 10}, {30, 20, 10}, {20, 20, 10}},
                       64,
                       {{32, 10, 32, 0, 32, 310}, {96, 20, 96, 0, 32, 300}, {64, 30, 64, 0, 32, 290}},
                       1,
                       10},
        ColumnScenario{"fewerVotesLoseToLargerShifts",
                       {{10, 12, 10}, {20, 20, 10}, {30, 20, 10}, {40, 20, 10}},
                       64,
                       {{32, 20, 32, 0, 32, 300}, {64, 30, 64, 0, 32, 290}, {96, 40, 96, 0, 32, 280}},
                       1,
                       20},
        ColumnScenario{"shiftAsTallAsRunSkipped", {{100, 30, 10}, {0, 0, 3}}, 64, {{0, 100, 0, 0, 32, 220}}, 1, 100},
        ColumnScenario{"maxMovesKeepsTheFirstSorted",
                       {{30, 20, 10}, {10, 20, 10}, {20, 20, 10}},
                       2,
                       {{32, 10, 32, 0, 32, 310}, {64, 20, 64, 0, 32, 300}},
                       0,
                       10},
        ColumnScenario{"mergedColumnsCountOnceAgainstMaxMoves",
                       {{10, 20, 10}, {10, 20, 10}, {20, 20, 10}},
                       1,
                       {{0, 10, 0, 0, 64, 310}},
                       0,
                       10},
        ColumnScenario{"zeroMaxMoves", {{10, 20, 10}}, 0, {}, 0, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Repeated rows: hashes that are not unique never vote, and a wrong vote does not survive verification.

struct StripesCase {
    const char* name;
    int markerRows;  // unique textured rows per column that move by 16 while the stripes move by 3
    ScrollDetectStats stats;
};

class Stripes : public ::testing::TestWithParam<StripesCase> {};

uint32_t StripePixel(int phase, int x) {
    return 0xFF000000u | (static_cast<uint32_t>(phase * 0x1F2F3F) ^ ((x / 4) % 2 == 0 ? 0x808080u : 0u));
}

TEST_P(Stripes, GiveNoFalseMove) {
    const StripesCase& c = GetParam();
    Frames frames(256, 320);
    for (int y = 0; y < frames.height; ++y) {
        for (int x = 0; x < frames.width; ++x) {
            frames.RefRow(y)[x] = StripePixel(y % 8, x);
            frames.CurRow(y)[x] = StripePixel((y + 3) % 8, x);
        }
    }
    std::mt19937 random{11};
    for (int i = 0; i < c.markerRows; ++i) {
        const int y = 32 + i * 20;
        for (int x = 0; x < frames.width; ++x) {
            frames.RefRow(y + 16)[x] = frames.CurRow(y)[x] = 0xFF000000u | (random() & 0xFFFFFFu);
        }
    }

    const Detection detection = Detect(frames, std::vector<uint8_t>(80, 1));

    EXPECT_TRUE(detection.moves.empty());
    EXPECT_EQ(detection.stats, c.stats);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stripes,
    ::testing::Values(StripesCase{"stripesOnly", 0, {.runs = 8, .noVotes = 8, .changedRows = 320}},
                      StripesCase{"markersVoteButVerifyFails",
                                  12,
                                  {.runs = 8, .failedVerify = 8, .bestVotes = 96, .changedRows = 320, .bestDy = 16,
                                   .bestExactPct = 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrollDetectStats, AccumulateAcrossCallsUntilTheCallerZeroesThem) {
    ScrollDetectStats stats;
    std::vector<ScrollMove> moves;
    const auto detect = [&](const Frames& frames) {
        DetectVerticalScrolls(frames.RefBytes(), frames.CurBytes(), 32, 320, kTile, std::vector<uint8_t>(10, 1).data(),
                              1, 10, moves, 64, &stats);
    };
    Frames wide(32, 320);
    ColumnPainter(wide).Scroll(0, 32, 0, 320, 20, 30);
    Frames narrow(32, 320);
    ColumnPainter(narrow).Scroll(0, 32, 0, 320, -10, 15);
    Frames still(32, 320);

    detect(wide);
    detect(narrow);
    detect(still);

    EXPECT_EQ(moves.size(), 2u);
    EXPECT_EQ(stats, (ScrollDetectStats{.runs = 3, .moves = 2, .bestVotes = 30, .changedRows = 30, .bestDy = -10,
                                        .bestExactPct = 100}));
}

// The per-thread table of row hashes marks its entries with a run counter instead of clearing them. Once that
// counter wraps, entries left by the run that had the same count long ago must not count as this run's: picture A is
// examined, then picture B until the counter has gone round, then A again.
TEST(ScrollDetectScratch, EntriesOfLongPastRunsDoNotCountAfterTheRunCounterWraps) {
    constexpr int kWidth = 2;
    constexpr int kHeight = 48;
    constexpr int kTileSize = 16;
    constexpr int kRunCounterPeriod = 65535;
    Frames first(kWidth, kHeight);
    Frames second(kWidth, kHeight);
    ColumnPainter(first).Scroll(0, kWidth, 0, kHeight, 1, 40);
    ColumnPainter painter(second);
    painter.Scroll(0, kWidth, 0, kHeight, 1, 40);
    painter.Scroll(0, kWidth, 0, kHeight, 1, 40);  // colours of its own, unlike the first picture's
    const std::vector<uint8_t> changed(3, 1);
    const std::vector<ScrollMove> expected{{0, 1, 0, 0, kWidth, kHeight - 1}};

    // A thread of its own starts with fresh scratch, whatever earlier tests left in this one.
    std::vector<ScrollMove> firstMoves;
    std::vector<ScrollMove> lastMoves;
    std::thread([&] {
        std::vector<ScrollMove> moves;
        const auto detect = [&](const Frames& frames, std::vector<ScrollMove>& out) {
            out.clear();
            DetectVerticalScrolls(frames.RefBytes(), frames.CurBytes(), kWidth, kHeight, kTileSize, changed.data(), 1,
                                  3, out, 64, nullptr);
        };
        detect(first, firstMoves);
        for (int call = 1; call < kRunCounterPeriod; ++call) detect(second, moves);
        detect(first, lastMoves);
    }).join();
    EXPECT_EQ(firstMoves, expected);
    EXPECT_EQ(lastMoves, expected);
}

}  // namespace
}  // namespace vorlyn
