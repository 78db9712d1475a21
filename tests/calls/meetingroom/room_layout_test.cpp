// The meeting room's layout: tile grids by party count, the bar that fits or shrinks, the chat rail's rows, the
// people panel, the presentation with its strip and the direct call's two tiles and seven slots.

#include "calls/meetingroom/room_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/ui/fonts.h"
#include "app/ui/text.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace vorlyn::meetingroom {
namespace {

using call::ConversationKind;
using ui::Rect;

// Checks the pure geometry of the room: each test fills in a set of room inputs, computes the
// layout for a given window rectangle and compares the resulting rectangles and captions with
// numbers worked out by hand. Later steps in a test often change the same inputs and compute
// again, so flags set earlier still apply further down. Captions are measured with real fonts,
// which is why the suite creates the GUI application once before its first test. Nothing is drawn
// here, and no view or call state is involved.
class RoomLayoutTest : public testing::Test {
protected:
    static void SetUpTestSuite() { vorlyn::test::EnsureGuiApplication(); }
};

// Builds parties whose id equals their index, so a test can use the index as presenter or expected
// row id. Exactly one is local as long as `self` is below `count`; otherwise none is.
std::vector<call::ParticipantInfo> Parties(std::size_t count, std::size_t self = 0) {
    std::vector<call::ParticipantInfo> parties;
    for (std::size_t i = 0; i < count; ++i) {
        parties.push_back({.id = static_cast<std::uint16_t>(i), .name = L"P" + std::to_wstring(i), .isSelf = i == self});
    }
    return parties;
}

// A meeting seen from the host's side with party 0 as the local one. Fields not named here keep
// their defaults, so tests switch on just what they need.
RoomInputs Meeting(std::size_t parties) {
    return {.hostSide = true, .kind = ConversationKind::Meeting, .participants = Parties(parties)};
}

// Edges may coincide, so a tile flush with its container still counts as inside.
bool Inside(const Rect& inner, const Rect& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// The comparisons are strict: rectangles that merely share an edge do not overlap.
bool Overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST_F(RoomLayoutTest, MeetingTilesFillAGridOfSixteenByNineTiles) {
    const Rect bounds{0, 0, 1200, 800};
    // The cases sit around the points where the column count changes: 4 parties still use 2
    // columns and 5 need 3, 9 use 3 and 10 need 4. The 20 checks the cap, as only 16 tiles may
    // come back.
    const struct {
        std::size_t parties;
        std::size_t columns;
    } cases[] = {{1, 1}, {2, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}, {16, 4}, {20, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parties);
        const RoomLayout layout = ComputeRoomLayout(bounds, Meeting(c.parties));
        EXPECT_EQ(layout.stage.bottom, 800 - 56);
        ASSERT_EQ(layout.tiles.size(), std::min<std::size_t>(c.parties, 16));
        // The widest a tile may be: the width less 24 of margins and the 8-point gaps between
        // columns, shared out. For 4 columns that is (1200 - 24 - 24) / 4 = 288. It is an upper
        // limit, since a tile may be narrower to keep its 16:9 shape within the stage's height.
        const double cell = (1200 - 24 - 8.0 * (c.columns - 1)) / c.columns;
        for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
            const Rect& tile = layout.tiles[i];
            EXPECT_NEAR((tile.right - tile.left) * 9 / 16, tile.bottom - tile.top, 1e-9);
            EXPECT_LE(tile.right - tile.left, cell + 1e-9);
            EXPECT_TRUE(Inside(tile, layout.stage));
            // Comparing with the earlier tiles alone covers each pair once.
            for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlap(tile, layout.tiles[j])) << i << " over " << j;
        }
        // One row of the grid has the columns' count of tiles side by side.
        if (c.parties >= c.columns) {
            // Tiles run along a row first: with 5 parties in 3 columns, tile 2 is level with tile
            // 0.
            EXPECT_EQ(layout.tiles[c.columns - 1].top, layout.tiles[0].top);
        }
    }
}

TEST_F(RoomLayoutTest, TheBarShortensTheShareCaptionThenShrinksItsButtons) {
    RoomInputs in = Meeting(3);
    const RoomLayout wide = ComputeRoomLayout({0, 0, 1200, 700}, in);
    ASSERT_EQ(wide.labels.size(), 6u);
    EXPECT_EQ(wide.labels[2], "Share screen");
    EXPECT_EQ(wide.labels[5], "End meeting");
    EXPECT_EQ(wide.endButton.right, 1200 - 12);
    EXPECT_EQ(wide.micButton.bottom - wide.micButton.top, 36);
    EXPECT_LE(wide.peopleButton.right + 8, wide.endButton.left);

    // The sum of what the bar needs with the short caption: each button's text plus 40, the share
    // button being at least 56 wide, then 24 and 40 for the margins and gaps, and the end button.
    // A change to the bar's padding has to be repeated here, or the width below no longer hits the
    // case it is meant for.
    const double narrowFit = ui::MeasureTextWidth("Mic", ui::FontRole::Body) + 40 +
                             ui::MeasureTextWidth("Camera", ui::FontRole::Body) + 40 +
                             std::max(ui::MeasureTextWidth("Share", ui::FontRole::Body) + 40, 56.0) +
                             ui::MeasureTextWidth("Chat", ui::FontRole::Body) + 40 +
                             ui::MeasureTextWidth("People", ui::FontRole::Body) + 40 + 24 + 40 +
                             ui::ButtonWidth("End meeting", false);
    // Rounding up keeps the width from falling a fraction short of the sum, which would tip the
    // bar into its shrinking case.
    const RoomLayout narrow = ComputeRoomLayout({0, 0, std::ceil(narrowFit), 700}, in);
    EXPECT_EQ(narrow.labels[2], "Share");

    const RoomLayout tiny = ComputeRoomLayout({0, 0, 300, 700}, in);
    EXPECT_EQ(tiny.labels[2], "Share screen") << "neither fits: the long caption stays";
    for (const Rect* b : {&tiny.micButton, &tiny.cameraButton, &tiny.shareButton, &tiny.chatButton, &tiny.peopleButton}) {
        EXPECT_GE(b->left, 12);
        // The limit never drops below the left margin of 12. Should the end button start left of
        // 20, the other buttons have to collapse to no width at 12 rather than run under it.
        EXPECT_LE(b->right, std::max(12.0, tiny.endButton.left - 8));
    }

    in.hostSide = false;
    // Party 0 is the local one, so this is the member's own request that is still waiting for an
    // answer.
    in.participants[0].shareRequested = true;
    in.unreadChat = 120;
    const RoomLayout member = ComputeRoomLayout({0, 0, 1200, 700}, in);
    EXPECT_EQ(member.labels[2], "Request sent");
    EXPECT_EQ(member.labels[3], "Chat (99+)");
    EXPECT_EQ(member.labels[5], "Leave");
    // The request flag is still set, so this also checks that presenting takes precedence over a
    // waiting request.
    in.presenter = 0;
    EXPECT_EQ(ComputeRoomLayout({0, 0, 1200, 700}, in).labels[2], "Stop sharing");
}

TEST_F(RoomLayoutTest, TheChatRailListsAtMostThreeOthersAndCountsTheRest) {
    RoomInputs in = Meeting(6);
    in.chatOpen = true;
    const RoomLayout layout = ComputeRoomLayout({0, 0, 1200, 800}, in);
    EXPECT_EQ(layout.rail.left, 1200 - 360);
    EXPECT_EQ(layout.stage.right, layout.rail.left);
    // Six parties less the local one leave five others: three get rows and the remaining two are
    // left to the line below them.
    ASSERT_EQ(layout.chatPeople.size(), 3u);
    EXPECT_EQ(layout.chatPeople[0].id, 1) << "the local participant has no row";
    EXPECT_FALSE(IsEmpty(layout.chatEveryone));
    EXPECT_FALSE(IsEmpty(layout.moreLine));
    EXPECT_EQ(layout.chatPeople[0].chatToggle.right - layout.chatPeople[0].chatToggle.left, 88);
    EXPECT_EQ(layout.chatEdit.bottom, layout.bar.top - 12);
    EXPECT_EQ(layout.sendButton.right - layout.sendButton.left, 64);
    EXPECT_LT(layout.messages.top, layout.chatEdit.top);

    in.hostSide = false;
    in.participants[0].chatAllowed = false;
    // The chat is still open from the first half. At 600 points there is no room for stage and
    // rail side by side, so the stage becomes empty instead of narrow.
    const RoomLayout member = ComputeRoomLayout({0, 0, 600, 800}, in);
    EXPECT_TRUE(member.selfChatBlocked);
    EXPECT_EQ(member.rail.left, 0) << "a narrow room gives the rail the whole width";
    EXPECT_TRUE(IsEmpty(member.stage));
    // Switching another person's chat on or off belongs to the host's side, so a member's row has
    // no such button.
    EXPECT_TRUE(IsEmpty(member.chatPeople[0].chatToggle));
}

TEST_F(RoomLayoutTest, ThePeoplePanelGivesAPendingShareRequestItsButtons) {
    RoomInputs in = Meeting(3);
    in.peopleOpen = true;
    in.participants[2].shareRequested = true;
    const RoomLayout layout = ComputeRoomLayout({0, 0, 1200, 800}, in);
    ASSERT_EQ(layout.personControls.size(), 3u);
    EXPECT_TRUE(layout.personControls[0].isSelf);
    EXPECT_TRUE(IsEmpty(layout.personControls[0].muteButton));
    EXPECT_FALSE(IsEmpty(layout.personControls[1].menuButton));
    EXPECT_TRUE(IsEmpty(layout.personControls[1].allowButton));
    EXPECT_FALSE(IsEmpty(layout.personControls[2].allowButton));
    // Each card is followed by 8 points. The local card is 64 high, another member's 100 and one
    // with a waiting request 146, so the content is 72 + 108 + 154 = 334 high.
    EXPECT_EQ(layout.peopleContentHeight, (64 + 8) + (100 + 8) + (146 + 8));
}

TEST_F(RoomLayoutTest, APresentationLeavesAStripOfSmallTilesBeneathIt) {
    RoomInputs in = Meeting(12);
    in.presenter = 3;
    const RoomLayout layout = ComputeRoomLayout({0, 0, 1200, 800}, in);
    EXPECT_EQ(layout.filmstrip.bottom - layout.filmstrip.top, 120);
    EXPECT_EQ(layout.presentation.bottom, layout.filmstrip.top - 8);
    ASSERT_FALSE(layout.tiles.empty());
    const double width = 120.0 * 16 / 9;
    // n tiles need n widths and n - 1 gaps, so adding one gap to the space lets it be divided by
    // width plus gap. Here 1184 / 221.33 gives 5.35, hence 5 of the 12 parties are shown.
    const auto fit = static_cast<std::size_t>((1200 - 24 + 8) / (width + 8));
    EXPECT_EQ(layout.tiles.size(), std::min<std::size_t>(12, fit));
    EXPECT_NEAR(layout.tiles.front().left - layout.filmstrip.left, layout.filmstrip.right - layout.tiles.back().right,
                1e-9) << "centred";

    // The window is too low for a strip, so the presentation takes its place and reaches to 6
    // points above the stage's bottom.
    const RoomLayout low = ComputeRoomLayout({0, 0, 1200, 250}, in);
    EXPECT_TRUE(low.tiles.empty()) << "no strip below 56 points";
    EXPECT_EQ(low.presentation.bottom, low.stage.bottom - 6);
}

TEST_F(RoomLayoutTest, ADirectCallShowsThePeerLargeAndThisSideSmall) {
    // Party 1 is local here, so the peer is party 0 and comes first in the tiles.
    RoomInputs in{.kind = ConversationKind::DirectCall, .participants = Parties(2, 1)};
    const RoomLayout wide = ComputeRoomLayout({0, 0, 1000, 700}, in);
    EXPECT_EQ(wide.stage.top, 64);
    EXPECT_EQ(wide.bar.top, 700 - 94);
    ASSERT_EQ(wide.tiles.size(), 2u);
    // Tile 0 is the peer's and tile 1 this side's.
    EXPECT_GT(wide.tiles[0].right - wide.tiles[0].left, wide.tiles[1].right - wide.tiles[1].left);
    EXPECT_EQ(wide.tiles[1].top, wide.tiles[0].top) << "the small tile sits top right";
    EXPECT_FALSE(IsEmpty(wide.remoteButton)) << "the member side may ask for remote control";
    EXPECT_EQ(wide.labels, (std::vector<std::string>{"Mute", "Camera", "Share screen", "Chat", "Add people", "End call"}));
    // A slot is 86 wide and its button leaves 10 of that free.
    EXPECT_EQ(wide.endButton.right - wide.endButton.left, 86 - 10);

    in.remoteActive = true;
    in.hostSide = true;
    // The same call in a narrow window: the stage starts 20 points lower, and the small tile moves
    // from the top to the bottom.
    const RoomLayout narrow = ComputeRoomLayout({0, 0, 500, 700}, in);
    EXPECT_EQ(narrow.stage.top, 84);
    EXPECT_EQ(narrow.labels[2], "Sharing paused");
    EXPECT_TRUE(IsEmpty(narrow.remoteButton));
    EXPECT_EQ(narrow.tiles[1].bottom, narrow.stage.bottom - 6) << "the small tile sits bottom right";

    // Without participants there is neither a large nor a small tile, and the layout must cope
    // with the empty list.
    in.participants.clear();
    EXPECT_TRUE(ComputeRoomLayout({0, 0, 500, 700}, in).tiles.empty());
}

}  // namespace
}  // namespace vorlyn::meetingroom
