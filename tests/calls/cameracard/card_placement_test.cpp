// Where the card goes on the screen: clamped into the visible frame, and docked above (or beside) a chat box.
#include "calls/cameracard/card_placement.h"

#include <gtest/gtest.h>

namespace vorlyn::remotecamera {
namespace {

using platform::ui::ViewRect;

constexpr ViewRect kScreen{0, 30, 1280, 770};  // a panel across the top

TEST(ClampCardToScreenTest, MovesAndShrinksTheCardIntoTheScreen) {
    const struct {
        const char* name;
        ViewRect card;
        ViewRect want;
    } cases[] = {
        {"inside stays", {100, 100, 236, 140}, {100, 100, 236, 140}},
        {"left of the screen starts at its edge", {-50, 100, 236, 140}, {0, 100, 236, 140}},
        {"above the visible frame starts at its top", {100, 10, 236, 140}, {100, 30, 236, 140}},
        {"past the right edge ends there", {1200, 100, 236, 140}, {1044, 100, 236, 140}},
        {"past the bottom ends there", {100, 700, 236, 140}, {100, 660, 236, 140}},
        {"wider than the screen shrinks to it", {300, 100, 1500, 140}, {0, 100, 1280, 140}},
        {"taller than the screen shrinks to it", {100, 0, 236, 900}, {100, 30, 236, 770}},
        {"exactly at the far corner stays", {1044, 660, 236, 140}, {1044, 660, 236, 140}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClampCardToScreen(c.card, kScreen), c.want);
    }
}

TEST(DockedCardFrameTest, SitsAboveTheAnchorWithRoomAndBesideItWithout) {
    // The anchor's top lies `room` points below the visible frame's top.
    const auto anchorAt = [](double room) { return ViewRect{600, kScreen.y + room, 300, 400}; };
    const struct {
        const char* name;
        double room;
        ViewRect want;
    } cases[] = {
        {"148 points: 8 above, right edges level", 148, {664, 30, 236, 140}},
        {"plenty of room", 300, {664, 182, 236, 140}},
        {"147 points: 8 to the left, tops level", 147, {356, 177, 236, 140}},
        {"no room at all", 0, {356, 30, 236, 140}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DockedCardFrame(anchorAt(c.room), kScreen), c.want);
    }
}

TEST(DockedCardFrameTest, StaysOnScreenBesideAnAnchorAtTheScreensEdge) {
    // No room above and none to the left: the card is clamped onto the screen, over the anchor's corner.
    EXPECT_EQ(DockedCardFrame({100, 40, 300, 400}, kScreen), (ViewRect{0, 40, 236, 140}));
}

TEST(AnchorMostlyVisibleTest, NeedsHalfOfTheAnchorOnTheScreen) {
    const struct {
        const char* name;
        ViewRect anchor;
        bool want;
    } cases[] = {
        {"wholly inside", {100, 100, 200, 200}, true},
        {"exactly half off the left", {-100, 100, 200, 200}, true},
        {"more than half off the left", {-101, 100, 200, 200}, false},
        {"more than half below", {100, 701, 200, 200}, false},
        {"outside", {1300, 100, 200, 200}, false},
        {"touching the edge only", {1280, 100, 200, 200}, false},
        {"empty", {100, 100, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnchorMostlyVisible(c.anchor, kScreen), c.want);
    }
}

}  // namespace
}  // namespace vorlyn::remotecamera
