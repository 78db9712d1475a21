/*
 * Checks font lookup, text measurement and text drawing against each other. Font cases look faces
 * up by name and compare metrics in pixels, while drawing cases render with DrawText into an
 * offscreen surface and take the bounds of the ink with FindInk. Expected positions come from
 * MeasureTextWidth or MeasureWrappedText where possible, so a measure that disagrees with the
 * drawing fails here. The GUI application is set up once, before any font is used.
 */
#include "platform/ui/draw/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/ui/draw/fonts.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform::ui {
namespace {

using test::FindInk;
using test::InkBounds;

const Color kInk{0, 0, 0, 1.0};

class TextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }

    // Common starting style: 16 pixels, regular weight, one line and no extra spacing. Cases copy
    // it and switch on just the setting they are about.
    static TextStyle Style(TextAlign align = TextAlign::Left) {
        return TextStyle{SystemFont(16, kWeightRegular), kInk, align, false, 0};
    }
};

TEST_F(TextTest, FacesAreFoundByFamilyOrFamilyAndStyle) {
    // The part before the hyphen is matched as the family and the part after it as the style.
    const std::optional<FontSpec> bold = FindFontFace("DejaVu Sans-Bold", 12);
    ASSERT_TRUE(bold.has_value());
    EXPECT_EQ(bold->family, "DejaVu Sans");
    EXPECT_EQ(bold->style, "Bold");
    EXPECT_EQ(bold->weight, kWeightBold);
    EXPECT_EQ(bold->pixelSize, 12);
    // Family names match whatever their case, and a name without a style is enough.
    ASSERT_TRUE(FindFontFace("dejavu sans mono", 12).has_value());
    EXPECT_FALSE(FindFontFace("DejaVu Sans-Wobbly", 12).has_value());
    EXPECT_FALSE(FindFontFace("No Such Face", 12).has_value());
    EXPECT_FALSE(FindFontFace("", 12).has_value());
}

TEST_F(TextTest, RegisteringRefusesWhatIsNoFont) {
    const test::TempDir dir;
    EXPECT_FALSE(RegisterFontFile(dir.path() / "missing.ttf"));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is registered.
    std::ofstream(dir.path() / "junk.ttf") << "not a font at all";
    EXPECT_FALSE(RegisterFontFile(dir.path() / "junk.ttf"));
    // A directory exists but holds no font data, so it is refused as well.
    EXPECT_FALSE(RegisterFontFile(dir.path()));
}

TEST_F(TextTest, MetricsArePixelsWhateverTheDevice) {
    const FontMetrics metrics = MeasureFont(SystemFont(20, kWeightRegular));
    // DejaVu Sans: ascender 0.928 em and descender 0.236 em.
    EXPECT_NEAR(metrics.ascender, 20 * 0.928, 0.5);
    EXPECT_NEAR(metrics.descender, 20 * 0.236, 0.5);
    // The line height is rounded up to whole pixels. With the nominal figures at size 20, 18.56 +
    // 4.72 = 23.28 becomes 24 when there is no leading.
    EXPECT_EQ(metrics.LineHeight(), std::ceil(metrics.ascender + metrics.descender + metrics.leading));
    EXPECT_NEAR(MeasureTextWidth(SystemFont(26, kWeightRegular), "abc"), 2 * MeasureTextWidth(SystemFont(13, kWeightRegular), "abc"), 0.5);
    EXPECT_EQ(MeasureTextWidth(SystemFont(13, kWeightRegular), ""), 0);
}

TEST_F(TextTest, LetterSpacingFollowsEveryCharacter) {
    const FontSpec font = SystemFont(13, kWeightRegular);
    const double plain = MeasureTextWidth(font, "WORD");
    // Measuring counts the spacing after the last character too: four letters at 2 pixels add 8.
    EXPECT_NEAR(MeasureTextWidth(font, "WORD", 2), plain + 4 * 2, 0.01);

    OffscreenSurface surface(200, 40);
    TextStyle tracked = Style();
    tracked.letterSpacing = 6;
    DrawText(surface.Context(), RectF{0, 0, 200, 20}, "WORD", Style());
    DrawText(surface.Context(), RectF{0, 20, 200, 20}, "WORD", tracked);
    const InkBounds tight = FindInk(surface, 0, 0, 200, 20);
    // The area is given by its edges, so 20 to 40 is the lower band, where the tracked line was
    // drawn.
    const InkBounds wide = FindInk(surface, 0, 20, 200, 40);
    // The space after the final D leaves no ink, so only the three gaps between letters widen the
    // bounds: 18 pixels, not 24.
    EXPECT_NEAR(wide.right - wide.left, tight.right - tight.left + 3 * 6, 2);
}

TEST_F(TextTest, AlignmentPlacesTheLineInTheBox) {
    struct Case {
        TextAlign align;
        double expectedCentre;
    };
    const RectF box{20, 10, 160, 30};
    const double width = MeasureTextWidth(Style().font, "Mm");
    // The box spans x from 20 to 180. A left-aligned line is therefore centred half its width
    // after 20, a right-aligned one half its width before 180, and a centred one at 100.
    for (const Case& c : {Case{TextAlign::Left, 20 + width / 2}, Case{TextAlign::Center, 100},
                          Case{TextAlign::Right, 180 - width / 2}}) {
        OffscreenSurface surface(200, 50);
        DrawText(surface.Context(), box, "Mm", Style(c.align));
        const InkBounds ink = FindInk(surface);
        ASSERT_GT(ink.count, 0);
        EXPECT_NEAR((ink.left + ink.right) / 2.0, c.expectedCentre, 2.0) << static_cast<int>(c.align);
        // The first line's top is the box's top: capitals start below it by ascent minus cap height.
        EXPECT_GE(ink.top, 10);
        EXPECT_LE(ink.top, 10 + 6);
    }
}

TEST_F(TextTest, OneLineEndsInAnEllipsisWhileWrappingFlowsOntoMoreLines) {
    const std::string text = "a rather long sentence that needs more room than it gets";
    const RectF box{0, 0, 120, 80};
    OffscreenSurface single(140, 100);
    DrawText(single.Context(), box, text, Style());
    const InkBounds line = FindInk(single);
    EXPECT_LE(line.right, 120);
    EXPECT_GT(line.right, 100);  // filled up to the ellipsis, not cut short
    // A line at this size is about 19 pixels high, so ink that ends above 22 shows that no second
    // line was drawn.
    EXPECT_LT(line.bottom, 22);

    OffscreenSurface wrapped(140, 100);
    TextStyle wrapping = Style();
    wrapping.wrap = true;
    DrawText(wrapped.Context(), box, text, wrapping);
    const InkBounds lines = FindInk(wrapped);
    EXPECT_LE(lines.right, 120);
    // Two lines would end at about 38, so ink below 40 needs a third.
    EXPECT_GT(lines.bottom, 40);  // at least three lines
    EXPECT_LE(lines.bottom, 80);  // clipped to the box
}

TEST_F(TextTest, WrappedMeasureIsTheRoomWrappedDrawingTakes) {
    const std::string text = "a rather long sentence that needs more room than it gets";
    const double lineHeight = MeasureFont(Style().font).LineHeight();
    // 2000 pixels is far wider than the sentence, so it stays on one line and must agree with the
    // unwrapped measure.
    const TextSize oneLine = MeasureWrappedText(Style().font, text, 2000);
    EXPECT_NEAR(oneLine.width, MeasureTextWidth(Style().font, text), 1);
    EXPECT_NEAR(oneLine.height, lineHeight, 1);

    const TextSize narrow = MeasureWrappedText(Style().font, text, 120);
    EXPECT_LE(narrow.width, 120);
    EXPECT_GE(narrow.height, 3 * lineHeight - 1);
    // Drawn wrapped into a box of exactly the measured size, nothing is cut: the ink matches an unbounded box's.
    TextStyle wrapping = Style();
    wrapping.wrap = true;
    OffscreenSurface fitted(200, 300);
    // The measured size may be fractional. Rounding up keeps the box from being a fraction too
    // small, which could move a word to the next line or clip the last row.
    DrawText(fitted.Context(), RectF{0, 0, std::ceil(narrow.width), std::ceil(narrow.height)}, text, wrapping);
    OffscreenSurface open(200, 300);
    DrawText(open.Context(), RectF{0, 0, 120, 300}, text, wrapping);
    // A clipped row or a lost word would lower the first count.
    EXPECT_EQ(FindInk(fitted).count, FindInk(open).count);

    // Empty text takes up no lines, and a width of zero leaves no room to lay out text, so neither
    // yields a size.
    EXPECT_EQ(MeasureWrappedText(Style().font, "", 120).height, 0);
    EXPECT_EQ(MeasureWrappedText(Style().font, text, 0).width, 0);
}

TEST_F(TextTest, NothingForEmptyTextOrBox) {
    OffscreenSurface surface(50, 50);
    DrawText(surface.Context(), RectF{0, 0, 50, 50}, "", Style());
    // A box without width is treated like empty text, even though its height is positive.
    DrawText(surface.Context(), RectF{0, 0, 0, 50}, "text", Style());
    EXPECT_EQ(FindInk(surface).count, 0);
}

}  // namespace
}  // namespace vorlyn::platform::ui
