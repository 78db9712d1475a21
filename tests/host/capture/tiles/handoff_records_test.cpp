/*
 * Feeds hand-built record streams to FilterMacStaleHandoffs and MirrorVideoHandoffPayload on a
 * canvas of 3 x 2 tiles and compares the resulting records and per-tile arrays. The filter
 * rewrites the stream in place: it takes hand-offs away from tiles that already hold newer exact
 * or video pixels. The mirror only reads the stream and carries its hand-offs over into the
 * caller's video generations and sequences. Malformed streams and sizes that do not fit must be
 * refused with the stream, the generations and the sequence counter as they were.
 */
#include "host/capture/tiles/handoff_records.h"
#include "tests/host/capture/tiles/record_stream_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlyn {
namespace {

// Canvas 96 x 40: three tile columns, two tile rows (the second 8 pixels high).
constexpr std::uint32_t kWidth = 96;
constexpr std::uint32_t kHeight = 40;

struct FilterCase {
    const char* name;
    // Generation of the exact pixels a tile already holds, row by row: index 1 is tile (1,0),
    // index 5 is tile (2,1).
    std::vector<std::uint64_t> exact;  // per tile
    std::vector<std::uint64_t> video;
    // Generation that pixel records carry until a context record in the stream sets another.
    std::uint64_t startGeneration;
    std::vector<Rec> input;
    std::vector<Rec> output;
    // Counts tile cells, not records: a dropped 64 x 40 hand-off covers 2 x 2 tiles and counts 4.
    std::uint64_t suppressed;
};

// The split case shows the clipping: {10, 0, 80, 20} at generation 5 loses tile 1, whose exact
// pixels are of generation 6. What stays is x 10 to 32, 22 wide, and x 64 to 90, 26 wide. A
// hand-off that starts off the canvas covers no tile, so it passes even with generation 0.
TEST(FilterMacStaleHandoffsTest, DropsOnlyStaleCells) {
    const std::vector<std::uint64_t> none(6, 0);
    const FilterCase cases[] = {
        {"fresh hand-off passes", none, none, 0, {Handoff({0, 0, 96, 40}, 5)}, {Handoff({0, 0, 96, 40}, 5)}, 0},
        {"generation 0 is dropped over its whole range", none, none, 0, {Handoff({0, 0, 64, 40}, 0)}, {}, 4},
        {"hand-off older than a tile's exact pixels is split per tile",
         {0, 6, 0, 0, 0, 0}, none, 0,
         {Handoff({10, 0, 80, 20}, 5, 3)},
         {Handoff({10, 0, 22, 20}, 5, 3), Handoff({64, 0, 26, 20}, 5, 3)}, 1},
        {"hand-off older than a tile's video generation", none, {0, 0, 0, 0, 0, 9}, 0,
         {Handoff({32, 32, 64, 8}, 7)}, {Handoff({32, 32, 32, 8}, 7)}, 1},
        {"exact pixels earlier in the stream make a later hand-off stale", none, none, 0,
         {Context(9), Pixels({0, 0, 32, 32}), Handoff({0, 0, 64, 32}, 7), Pixels({0, 32, 8, 8})},
         {Context(9), Pixels({0, 0, 32, 32}), Handoff({32, 0, 32, 32}, 7), Pixels({0, 32, 8, 8})}, 1},
        {"start generation dates records before any context", none, none, 9,
         {Pixels({0, 0, 32, 32}), Handoff({0, 0, 32, 32}, 7)}, {Pixels({0, 0, 32, 32})}, 1},
        {"exact pixels of generation 0 still count as newer than a hand-off of 0", none, none, 0,
         {Pixels({0, 0, 32, 32}), Handoff({0, 0, 32, 32}, 0)}, {Pixels({0, 0, 32, 32})}, 1},
        {"video-plane pixels raise only the video generation", none, none, 0,
         {Context(8), Pixels({0, 0, 32, 32}, kHalfYuv), Handoff({0, 0, 32, 32}, 7), Handoff({32, 0, 32, 32}, 7)},
         {Context(8), Pixels({0, 0, 32, 32}, kHalfYuv), Handoff({32, 0, 32, 32}, 7)}, 1},
        {"records off the canvas are not pixel records", none, none, 0,
         {Handoff({96, 0, 32, 32}, 0), Handoff({0, 40, 32, 32}, 0)},
         {Handoff({96, 0, 32, 32}, 0), Handoff({0, 40, 32, 32}, 0)}, 0},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> stream = Stream(c.input);
        const auto result = FilterMacStaleHandoffs(stream, kWidth, kHeight, c.startGeneration, c.exact, c.video);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(Records(stream), c.output);
        EXPECT_EQ(result.recordsKept, c.output.size());
        EXPECT_EQ(result.suppressedCells, c.suppressed);
    }
}

TEST(FilterMacStaleHandoffsTest, KeepsRecordsBeforeTheFirstStaleHandoffByteForByte) {
    const std::vector<std::uint64_t> exact = {0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> stream = Stream({Pixels({40, 0, 8, 8})});
    stream[kRecordHeaderBytes] = 0x11;  // body bytes the filter must not touch
    const std::vector<std::uint8_t> prefix = stream;
    const std::vector<std::uint8_t> tail = Stream({Handoff({0, 0, 96, 32}, 1), Pixels({0, 32, 4, 4})});
    stream.insert(stream.end(), tail.begin(), tail.end());

    const auto result = FilterMacStaleHandoffs(stream, kWidth, kHeight, 5, exact, exact);
    ASSERT_TRUE(result.ok);
    // The std::equal below reads prefix.size() bytes from the stream without knowing its end, so a
    // shorter stream has to stop the test here.
    ASSERT_GE(stream.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), stream.begin()));
    EXPECT_EQ(result.suppressedCells, 1u);  // tile (1,0) took generation 5 from the pixel record
    // The split leaves the first pixel record, hand-offs for tiles (0,0) and (2,0), and the last
    // pixel record.
    EXPECT_EQ(result.recordsKept, 4u);
}

TEST(FilterMacStaleHandoffsTest, RefusesMalformedInputAndLeavesItUnchanged) {
    const std::vector<std::uint64_t> six(6, 0);
    const std::vector<std::uint64_t> five(5, 0);
    std::vector<std::uint8_t> truncated = Stream({Handoff({0, 0, 32, 32}, 0)});
    // The record header still announces the full body, which now ends one byte too early.
    truncated.pop_back();
    const std::vector<std::uint8_t> badContext =
        Stream({Rec{.rect = {}, .mode = kContext, .length = 4}, Handoff({}, 0)});
    const std::vector<std::uint8_t> shortHeader(10, 0);
    const std::vector<std::uint8_t> valid = Stream({Handoff({0, 0, 32, 32}, 0)});

    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        std::uint32_t width, height;
        const std::vector<std::uint64_t>& exact;
        const std::vector<std::uint64_t>& video;
        bool mirrorRefuses;  // the mirror reads only the video arrays
    };
    const Case cases[] = {
        {"truncated body", truncated, kWidth, kHeight, six, six, true},
        {"generation context without 8 bytes", badContext, kWidth, kHeight, six, six, true},
        {"partial record header", shortHeader, kWidth, kHeight, six, six, true},
        {"zero width", valid, 0, kHeight, six, six, true},
        {"zero height", valid, kWidth, 0, six, six, true},
        {"exact array of the wrong size", valid, kWidth, kHeight, five, six, false},
        {"video array of the wrong size", valid, kWidth, kHeight, six, five, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> stream = c.stream;
        EXPECT_FALSE(FilterMacStaleHandoffs(stream, c.width, c.height, 0, c.exact, c.video).ok);
        EXPECT_EQ(stream, c.stream);

        if (c.mirrorRefuses) {
            // The mirror writes into its arrays, so it works on copies. Both come from the video
            // array, which makes them both too short in the case with five entries.
            std::vector<std::uint64_t> generations = c.video;
            std::vector<std::uint64_t> sequences = c.video;
            std::uint64_t recordSeq = 3;
            EXPECT_FALSE(MirrorVideoHandoffPayload(c.stream, c.width, c.height, generations, sequences, recordSeq));
            EXPECT_EQ(recordSeq, 3u);
            EXPECT_EQ(generations, c.video);
        }
    }
}

// The first hand-off takes sequence 11 for its two tiles, but only tile 0 rises to 7; tile 1 keeps
// generation 9 and its old sequence 4. The hand-off of generation 0 and the pixel record use up no
// sequence, so the last hand-off gets 12 and gives it to tile (2,1).
TEST(MirrorVideoHandoffPayloadTest, RaisesVideoGenerationsWithOneSequencePerHandoff) {
    std::vector<std::uint64_t> generations = {0, 9, 0, 0, 0, 0};
    std::vector<std::uint64_t> sequences = {0, 4, 0, 0, 0, 0};
    std::uint64_t recordSeq = 10;
    const auto stream = Stream({Handoff({0, 0, 64, 32}, 7), Handoff({0, 32, 32, 8}, 0), Pixels({0, 32, 8, 8}),
                                Handoff({64, 32, 32, 8}, 2)});
    ASSERT_TRUE(MirrorVideoHandoffPayload(stream, kWidth, kHeight, generations, sequences, recordSeq));
    EXPECT_EQ(recordSeq, 12u);
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{7, 9, 0, 0, 0, 2}));
    EXPECT_EQ(sequences, (std::vector<std::uint64_t>{11, 4, 0, 0, 0, 12}));
}

}  // namespace
}  // namespace vorlyn
