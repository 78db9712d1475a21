/*
 * Runs a table of tile states through the rule that decides whether a tile shows its exact or its
 * video pixels. State builds each entry and calls DeriveOwnership last, so the ownership checked
 * comes from the code under test and not from the table.
 */
#include "host/capture/codec/tile_plane_state.h"

#include <gtest/gtest.h>

namespace vorlyn {
namespace {

struct RuleCase {
    const char* name;
    TilePlaneState state;  // exactOwns/ownerGeneration derived by the test
    std::uint64_t presented;
    bool exactOwns;
    bool lower;
    bool upper;
    bool shownWhenAlreadyExact;
};

TilePlaneState State(std::uint64_t exact, std::uint64_t video, std::uint64_t exactSeq, std::uint64_t videoSeq,
                     std::uint64_t held) {
    TilePlaneState state{exact, video, exactSeq, videoSeq};
    state.heldExactGeneration = held;
    DeriveOwnership(state);
    return state;
}

TEST(TilePlaneStateTest, ExactTileRule) {
    // The higher generation owns the tile, and on a tie the higher sequence number: 5 against 5
    // goes to exact at 7 to 6, to video at 6 to 7. A hold-over needs presented below the video
    // generation, exact not below presented, and the exact pixels held: exact 6, video 8, held 6,
    // presented 5 passes; exact 4 or held 5 fails.
    const RuleCase cases[] = {
        {"fresh tile is never exact", State(0, 0, 0, 0, 0), 0, false, false, false, false},
        {"exact newer than hand-off", State(5, 3, 1, 2, 5), 0, true, true, true, true},
        {"exact owned but viewer holds older pixels", State(5, 3, 1, 2, 4), 0, true, false, false, false},
        {"same generation, exact recorded later", State(5, 5, 7, 6, 5), 9, true, true, true, true},
        {"same generation, hand-off recorded later", State(5, 5, 6, 7, 5), 4, false, false, true, true},
        {"hand-off already presented", State(5, 8, 1, 2, 5), 8, false, false, false, false},
        {"hand-off not presented yet: hold-over", State(6, 8, 1, 2, 6), 5, false, false, true, true},
        {"hold-over needs exact pixels at least as new as presented", State(4, 8, 1, 2, 4), 5, false, false,
         false, false},
        {"hold-over needs the held pixels", State(6, 8, 1, 2, 5), 5, false, false, false, false},
        {"hand-off generation 0 with exact pixels", State(3, 0, 1, 0, 3), 0, true, true, true, true},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.exactOwns, c.exactOwns);
        EXPECT_EQ(c.state.ownerGeneration, c.exactOwns ? c.state.exactGeneration : c.state.videoGeneration);
        EXPECT_EQ(ExactLowerBound(c.state, c.presented), c.lower);
        EXPECT_EQ(ExactUpperBound(c.state, c.presented), c.upper);

        // The copy differs in showsExact alone: a hold-over tile keeps exact pixels it already
        // shows, but does not switch to them anew.
        TilePlaneState shown = c.state;
        shown.showsExact = true;
        EXPECT_EQ(ShowsExactUnderRule(shown, c.presented), c.shownWhenAlreadyExact);
        // A tile not already shown exact only shows the certain bound.
        EXPECT_EQ(ShowsExactUnderRule(c.state, c.presented), c.lower);
    }
}

TEST(TilePlaneStateTest, HostStateAssumesViewerHoldsEveryExactRecord) {
    const TilePlaneState state = HostTilePlaneState(7, 4, 3, 2);
    EXPECT_TRUE(state.exactOwns);
    EXPECT_EQ(state.ownerGeneration, 7u);
    EXPECT_EQ(state.heldExactGeneration, 7u);
    EXPECT_FALSE(state.showsExact);
}

}  // namespace
}  // namespace vorlyn
