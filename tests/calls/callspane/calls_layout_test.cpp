/*
 * Pins the geometry LayOutCalls computes from a width, a minimum height and a contact count, with
 * no window or widget involved. The first test sweeps widths across the breakpoints and compares
 * the cards; the second checks the controls placed inside those cards, including the contact
 * frames derived from a finished layout.
 */
#include "calls/callspane/calls_layout.h"

#include <gtest/gtest.h>

namespace vorlyn::callspane {
namespace {

using platform::ui::ViewRect;

void ExpectRect(const ui::Rect& got, const ui::Rect& want, const char* what) {
    EXPECT_DOUBLE_EQ(got.left, want.left) << what;
    EXPECT_DOUBLE_EQ(got.top, want.top) << what;
    EXPECT_DOUBLE_EQ(got.right, want.right) << what;
    EXPECT_DOUBLE_EQ(got.bottom, want.bottom) << what;
}

TEST(CallsLayoutTest, CardsFollowTheWidthTheContactsAndTheMinimumHeight) {
    // Cards are given as left, top, right, bottom. Each contact adds 86 to the contacts card, and
    // an empty list still takes one row: five contacts give 168 + 5 * 86 = 598. The height is the
    // lower card edge plus 24, so 598 + 24 = 622, unless the minimum is larger.
    const struct {
        const char* name;
        double width;
        std::size_t contacts;
        double minimumHeight;
        bool wide;
        double margin;
        double innerWidth;
        double cardWidth;
        ui::Rect dialCard;
        ui::Rect contactsCard;
        double height;
    } cases[] = {
        {"759 is narrow", 759, 0, 0, false, 26, 707, 707, {26, 134, 733, 562}, {26, 214, 733, 300}, 586},
        {"760 is wide", 760, 0, 0, true, 26, 708, 300, {26, 88, 326, 516}, {354, 168, 734, 254}, 540},
        {"wide cards between the limits", 920, 0, 0, true, 34, 852, 0.39 * 852, {34, 88, 34 + 0.39 * 852, 516},
         {34 + 0.39 * 852 + 28, 168, 886, 254}, 540},
        {"wide cards at most 340", 1400, 0, 0, true, 34, 1332, 340, {34, 88, 374, 516}, {402, 168, 1366, 254}, 540},
        {"539 has the small margin", 539, 0, 0, false, 18, 503, 503, {18, 134, 521, 562}, {18, 214, 521, 300}, 586},
        {"below 196 the inner width stays 160", 100, 0, 0, false, 18, 160, 160, {18, 134, 178, 562}, {18, 214, 82, 300},
         586},
        {"five contacts make the card 430 high", 800, 5, 0, true, 26, 748, 300, {26, 88, 326, 516},
         {354, 168, 774, 598}, 622},
        {"a taller minimum wins", 800, 1, 900, true, 26, 748, 300, {26, 88, 326, 516}, {354, 168, 774, 254}, 900},
        {"many contacts lengthen the narrow pane", 400, 6, 0, false, 18, 364, 364, {18, 134, 382, 562},
         {18, 214, 382, 730}, 754},
    };
    for (const auto& c : cases) {
        // The minimum height comes before the contact count here, the reverse of their order in
        // the table.
        const CallsLayout layout = LayOutCalls(c.width, c.minimumHeight, c.contacts);
        EXPECT_EQ(layout.wide, c.wide) << c.name;
        EXPECT_DOUBLE_EQ(layout.margin, c.margin) << c.name;
        EXPECT_DOUBLE_EQ(layout.innerWidth, c.innerWidth) << c.name;
        EXPECT_DOUBLE_EQ(layout.cardWidth, c.cardWidth) << c.name;
        ExpectRect(layout.dialCard, c.dialCard, c.name);
        ExpectRect(layout.contactsCard, c.contactsCard, c.name);
        EXPECT_DOUBLE_EQ(layout.height, c.height) << c.name;
    }
}

TEST(CallsLayoutTest, ControlsSitInTheDialCardAndTheContactRows) {
    const CallsLayout wide = LayOutCalls(760, 700, 2);
    // These frames are x, y, width, height, unlike the edge-based cards above. The card's left
    // edge is 26.
    EXPECT_EQ(wide.idField, (ViewRect{48, 150, 256, 38}));
    EXPECT_EQ(wide.voice, (ViewRect{46, 220, 166, 50}));
    EXPECT_EQ(wide.video, (ViewRect{222, 220, 84, 50}));
    // This one hangs from the bottom of the pane: 700 - 60 = 640.
    EXPECT_EQ(wide.resume, (ViewRect{26, 640, 708, 38}));
    EXPECT_EQ(wide.keypadTab, (ViewRect{26, 85, 350, 34}));
    EXPECT_EQ(wide.contactsTab, (ViewRect{384, 85, 350, 34}));
    // Keys of 76 in three columns 12 apart, centred in the 300-point card; rows 48 apart.
    EXPECT_EQ(wide.keys[0], (ViewRect{50, 310, 76, 40}));
    EXPECT_EQ(wide.keys[4], (ViewRect{138, 358, 76, 40}));
    EXPECT_EQ(wide.keys[11], (ViewRect{226, 454, 76, 40}));
    // Row 1 starts at 168 + 86 = 254, and its buttons sit 18 below that.
    EXPECT_EQ(ContactVoiceFrame(wide, 1), (ViewRect{604, 272, 70, 42}));
    EXPECT_EQ(ContactVideoFrame(wide, 1), (ViewRect{684, 272, 40, 42}));

    // A narrow card narrows the keys: (264 - 72) / 3 = 64.
    const CallsLayout narrow = LayOutCalls(300, 0, 0);
    // Here 76 is the column step, 64 + 12, not a key's width; 42 is the margin of 18 plus 24.
    EXPECT_EQ(narrow.keys[2], (ViewRect{42 + 2 * 76, 356, 64, 40}));
}

}  // namespace
}  // namespace vorlyn::callspane
