/*
 * Checks where the kit's text painters put a line, by measuring the ink of offscreen renders.
 * Glyph ink does not fill the line's box, so placement is judged against a reference render at the
 * top left, or by comparing two renders pixel by pixel. Render builds a new surface for each call
 * and hands it back alive; the surface is current from its construction, so the text lands in it.
 */
#include "app/ui/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/app/ui/kit_surface.h"

namespace vorlyn::ui {
namespace {

using test::FindInk;
using test::InkBounds;
using test::KitSurface;

constexpr PackedColor kInk = 0x000000;
const Rect kRect{10, 10, 190, 110};  // 180 × 100

class KitTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }

    static std::unique_ptr<KitSurface> Render(const Rect& rect, std::string_view text, std::uint32_t flags,
                                              double spacing = 0) {
        auto kit = std::make_unique<KitSurface>(200, 120);
        // The painter takes the spacing before the flags, the reverse of this helper's order.
        DrawTrackedText(rect, text, FontRole::Body, kInk, spacing, flags);
        return kit;
    }

    static bool SamePixels(const KitSurface& a, const KitSurface& b) {
        for (int y = 0; y < a.surface.Height(); ++y) {
            for (int x = 0; x < a.surface.Width(); ++x) {
                if (a.surface.PixelAt(x, y) != b.surface.PixelAt(x, y)) return false;
            }
        }
        return true;
    }

    // Initialised with each test object, which gtest creates after SetUpTestSuite has run, so the
    // application exists by the time the font is measured.
    const double lineHeight_ = platform::ui::MeasureFont(Fnt(FontRole::Body)).LineHeight();
};

TEST_F(KitTextTest, FlagsPlaceTheLine) {
    struct Case {
        std::uint32_t flags;
        double top;     // of the line's box
        double centre;  // of the ink, horizontally; 0: left-aligned at the rect's left
    };
    // The bottom position is rounded down and the middle one to nearest. With a line height of
    // 17.5, for example, the box would start at floor(92.5) = 92 or round(51.25) = 51.
    const double bottom = std::floor(10 + 100 - lineHeight_);
    const double middle = std::round(10 + (100 - lineHeight_) / 2);
    const InkBounds topLeft = FindInk(Render(kRect, "HHH", 0)->surface);
    ASSERT_GT(topLeft.count, 0);
    EXPECT_LE(topLeft.left, 12);
    // The flags are 1 centre, 2 right, 4 vertical centre and 8 bottom. Conflicting pairs have a
    // fixed winner: 12 (4 and 8) goes to the bottom, 3 (1 and 2) is centred, at (10 + 190) / 2 =
    // 100.
    for (const Case& c : {Case{0, 10, 0}, Case{4, middle, 0}, Case{8, bottom, 0}, Case{12, bottom, 0},
                          Case{3, 10, 100}, Case{1 | 4, middle, 100}, Case{2 | 8, bottom, 0}}) {
        const InkBounds ink = FindInk(Render(kRect, "HHH", c.flags)->surface);
        SCOPED_TRACE(c.flags);
        // The ink starts somewhere below the box's top, so only the shift against the reference,
        // whose box starts at 10, is compared.
        EXPECT_EQ(ink.top - topLeft.top, c.top - 10);
        EXPECT_EQ(ink.bottom - ink.top, topLeft.bottom - topLeft.top);
        if (c.flags & kTextCenter) {
            EXPECT_NEAR((ink.left + ink.right) / 2.0, c.centre, 1.0);
        } else if (c.flags & kTextRight) {
            EXPECT_NEAR(ink.right, 190, 2.5);
        } else {
            EXPECT_EQ(ink.left, topLeft.left);
        }
    }
}

TEST_F(KitTextTest, WrapFillsTheRectAndIgnoresVerticalPlacement) {
    const std::string text = "Allow this device to see and control your screen while you are away";
    const Rect narrow{10, 10, 110, 110};
    const auto centred = Render(narrow, text, kTextCenter | kTextWrap);
    const InkBounds ink = FindInk(centred->surface);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 110);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 60, 3);
    EXPECT_GT(ink.bottom - ink.top, 3 * lineHeight_);  // several lines
    EXPECT_LT(ink.top, 10 + lineHeight_ / 2);          // from the top

    // Adding both vertical flags must change nothing once the text wraps.
    EXPECT_TRUE(SamePixels(*centred, *Render(narrow, text, kTextCenter | kTextWrap | kTextVCenter | kTextBottom)));
}

TEST_F(KitTextTest, OneLineIsCutWithAnEllipsis) {
    const std::string text = "A title far too long for the little rect it is given here";
    const InkBounds ink = FindInk(Render(Rect{10, 10, 90, 40}, text, 0)->surface);
    EXPECT_LE(ink.right, 90);
    // The cut line must still use most of the 80 points, and the check below keeps it to a single
    // line.
    EXPECT_GT(ink.right, 70);
    EXPECT_LT(ink.bottom, 10 + lineHeight_ + 1);
}

TEST_F(KitTextTest, LetterSpacingWidensTheLine) {
    const InkBounds plain = FindInk(Render(kRect, "CAPTION", 0)->surface);
    const InkBounds tracked = FindInk(Render(kRect, "CAPTION", 0, 1.5)->surface);
    // Seven letters have six gaps, so 1.5 of spacing adds 6 * 1.5 = 9 points of ink; spacing after
    // the last letter would not show.
    EXPECT_NEAR(tracked.right - tracked.left, plain.right - plain.left + 6 * 1.5, 1.5);
    EXPECT_EQ(tracked.left, plain.left);
}

TEST_F(KitTextTest, LineBoxIsRoundedToWholePoints) {
    const auto whole = Render(Rect{10, 10, 190, 110}, "Hg", 0);
    // 10.4 and 9.6 both become 10, and 190.4 becomes 190. The next check covers halves, which
    // round up: 10.5 to 11 and 190.5 to 191.
    EXPECT_TRUE(SamePixels(*whole, *Render(Rect{10.4, 9.6, 190.4, 110}, "Hg", 0)));
    EXPECT_TRUE(SamePixels(*Render(Rect{11, 11, 191, 110}, "Hg", 0), *Render(Rect{10.5, 10.5, 190.5, 110}, "Hg", 0)));
}

TEST_F(KitTextTest, DrawLineAlwaysCentresVertically) {
    const auto line = std::make_unique<KitSurface>(200, 120);
    // Passes no flags, yet must match a render with kTextVCenter. It has to run before Render,
    // which makes another surface current.
    DrawLine(kRect, "Status", FontRole::Body, kInk, 0);
    EXPECT_TRUE(SamePixels(*line, *Render(kRect, "Status", kTextVCenter)));
}

}  // namespace
}  // namespace vorlyn::ui
