// What the pane looks like wide and narrow, probed in offscreen renders. With VORLYN_CALLS_PANE_SCREENSHOT=<file.png>
// the wide pane and the narrow one are written side by side to that file.
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/ui/theme.h"
#include "tests/calls/callspane/pane_fixture.h"
#include "tests/platform/ui/image_probe.h"
#include "tests/platform/ui/picture_sheet.h"

namespace vorlyn::callspane::test {
namespace {

using platform::ui::ViewRect;

// Resolved on each call and not stored, so a test sets its theme mode before it asks for a colour.
platform::ui::Color Slot(ui::Slot slot) { return ui::Col(ui::P()[slot]); }

// Returns an AssertionResult so that a failing EXPECT_TRUE can carry the helper's own message.
testing::AssertionResult Shows(const QImage& image, double x, double y, platform::ui::Color want, int tolerance = 3) {
    return platform::ui::test::ShowsColour(image, x, y, want, tolerance);
}

using platform::ui::test::CountNear;

// Turns edges into origin and size, so {18, 214, 482, 300} becomes {18, 214, 464, 86}.
ViewRect Of(const ui::Rect& r) { return {r.left, r.top, r.Width(), r.Height()}; }

class CallsPaneRenderTest : public PaneFixture {
protected:
    // The theme mode outlives the pane, so a test that chose Light must not leave it to the next
    // one.
    void TearDown() override {
        ui::SetMode(ui::ThemeMode::Dark);
        PaneFixture::TearDown();
    }

    // Draws the pane with its children into a fresh image. The result is a snapshot, so render
    // again after every change that is to be probed.
    QImage Render() { return pane_->native()->grab().toImage(); }
};

TEST_F(CallsPaneRenderTest, WideDarkPaneShowsBothCardsAndTheMatchingContact) {
    ui::SetMode(ui::ThemeMode::Dark);
    pane_->SetContacts({Contact("111222333", "Ann Baker"), Contact("444555666", "Bo")});
    pane_->FitWidth(900, 700);
    QImage image = Render();
    // The probes use pane coordinates as pixel positions, so with another image size every one of
    // them would look in the wrong place.
    ASSERT_EQ(image.size(), QSize(900, 700));
    const ui::Rect d = pane_->DialCard();
    const ui::Rect k = pane_->ContactsCard();
    EXPECT_TRUE(Shows(image, 5, 5, Slot(ui::kBg)));
    // In a wide pane the dial card runs from 88 to 516, so a height of 400 falls inside it.
    EXPECT_TRUE(Shows(image, d.left + 8, 400, Slot(ui::kSurface)));  // the dial card, left of the keys
    EXPECT_TRUE(Shows(image, k.left + 8, k.top + 8, Slot(ui::kSurface)));  // the first contact's row
    // Rows repeat every 86 points. With two contacts this point is still inside the contacts card,
    // yet it shows the background because each row is painted as its own surface.
    EXPECT_TRUE(Shows(image, k.left + 8, k.top + 81, Slot(ui::kBg)));      // between the rows
    EXPECT_TRUE(Shows(image, k.left + 20, k.top + 38, Slot(ui::kAccentSoft)));  // the avatar disc
    const ViewRect voice = pane_->Voice().Frame();
    EXPECT_TRUE(Shows(image, voice.x + 4, voice.y + voice.height / 2, Slot(ui::kAccent)));
    // Glyph edges are blended with the background, so text is detected by counting matching pixels
    // in a box rather than by probing one point.
    EXPECT_GT(CountNear(image, {d.left, 26, 200, 26}, Slot(ui::kText)), 20);  // "Calls"
    EXPECT_GT(CountNear(image, {k.left + 68, k.top + 16, 150, 24}, Slot(ui::kText)), 20);  // "Ann Baker"

    // The match line names the contact whose ID is typed.
    const ViewRect matchLine{d.left + 20, d.top + 109, d.Width() - 40, 19};
    // Finding no accent pixels first proves that those counted after typing come from the match
    // line.
    EXPECT_EQ(CountNear(image, matchLine, Slot(ui::kAccent)), 0);
    Type("111222333");
    image = Render();
    EXPECT_GT(CountNear(image, matchLine, Slot(ui::kAccent)), 20);
}

TEST_F(CallsPaneRenderTest, NarrowLightPaneShowsOneCardAtATime) {
    ui::SetMode(ui::ThemeMode::Light);
    pane_->SetContacts({});
    pane_->FitWidth(500, 700);
    QImage image = Render();
    ASSERT_EQ(image.size(), QSize(500, 700));
    const ui::Rect d = pane_->DialCard();
    const ui::Rect k = pane_->ContactsCard();
    const ViewRect key = pane_->Key(0).Frame();
    // The two slots trade places in light mode: the page wears kSurface and the cards wear kBg.
    EXPECT_TRUE(Shows(image, 5, 5, Slot(ui::kSurface)));  // the light background
    EXPECT_TRUE(Shows(image, d.left + 8, key.y + 20, Slot(ui::kBg)));  // the light card
    // The tolerance drops from 3 to 1 so that a neighbouring light shade is not taken for the
    // key's fill.
    EXPECT_TRUE(Shows(image, key.x + 4, key.y + 20, Slot(ui::kInset), 1));
    const ViewRect keypadTab = pane_->KeypadTab().Frame();
    EXPECT_TRUE(Shows(image, keypadTab.x + 6, keypadTab.y + keypadTab.height / 2, Slot(ui::kAccent)));

    Press(kTagContactsTab);
    image = Render();
    // These are the same two points that showed the card and the key before the tab was pressed,
    // so a change of colour means both are gone.
    EXPECT_TRUE(Shows(image, d.left + 8, key.y + 20, Slot(ui::kSurface)));  // no dial card
    EXPECT_TRUE(Shows(image, key.x + 4, key.y + 20, Slot(ui::kSurface)));   // no keys
    const ViewRect contactsTab = pane_->ContactsTab().Frame();
    EXPECT_TRUE(Shows(image, contactsTab.x + 6, contactsTab.y + contactsTab.height / 2, Slot(ui::kAccent)));
    // The card keeps the height of one row when there are no contacts, which leaves room for the
    // sentence.
    EXPECT_GT(CountNear(image, Of(k), Slot(ui::kTextMuted)), 20);  // the empty-state sentence
}

TEST_F(CallsPaneRenderTest, KeypadKeyShowsItsLettersUnderTheDigitAndKeyOneNone) {
    ui::SetMode(ui::ThemeMode::Light);
    pane_->FitWidth(500, 700);
    const QImage image = Render();
    const ViewRect one = pane_->Key(0).Frame();
    const ViewRect two = pane_->Key(1).Frame();
    const platform::ui::Color letters = Slot(ui::kTextMuted);
    // The letters' band is the lower part of the key; key "1" has its digit across the whole height instead.
    EXPECT_GT(CountNear(image, {two.x + 4, two.y + 27, two.width - 8, 11}, letters), 8);
    EXPECT_EQ(CountNear(image, {one.x + 4, one.y + 27, one.width - 8, 11}, letters), 0);
    const platform::ui::Color digit = Slot(ui::kText);
    // Counts the pixel rows that contain digit colour, leaving out two rows at the top and bottom.
    // The wide tolerance of 40 also accepts the blended edges of the strokes.
    const auto rowsWithInk = [&](const ViewRect& key) {
        int rows = 0;
        for (int y = int(key.y) + 2; y < int(key.y + key.height) - 2; ++y) {
            rows += CountNear(image, {key.x + 4, double(y), key.width - 8, 1}, digit, 40) > 0;
        }
        return rows;
    };
    // Centred over the whole key, the "1" reaches lower than the "2" above its letters.
    int lowestOne = 0, lowestTwo = 0;
    // Each hit overwrites the previous one, so both variables end at the lowest inked row,
    // measured from the top of their own key.
    for (int y = int(one.y); y < int(one.y + one.height); ++y) {
        if (CountNear(image, {one.x + 4, double(y), one.width - 8, 1}, digit, 40) > 0) lowestOne = y - int(one.y);
        if (CountNear(image, {two.x + 4, double(y), two.width - 8, 1}, digit, 40) > 0) lowestTwo = y - int(two.y);
    }
    // Requires a digit of real height, so a few stray pixels cannot satisfy the comparison below.
    EXPECT_GT(rowsWithInk(one), 8);
    EXPECT_GT(lowestOne, lowestTwo);
}

TEST_F(CallsPaneRenderTest, FocusedButtonsWearTheMarkAndASymbolKeyKeepsItsSymbol) {
    ui::SetMode(ui::ThemeMode::Light);
    pane_->FitWidth(500, 700);
    // Keypad tags double as indexes into the keys, so the tag can be passed to Key directly.
    VyCallAction& erase = pane_->Key(kTagEraseKey);
    const ViewRect frame = erase.Frame();
    // An 18 by 20 box around the centre of the 40-point-high key, where the symbol is drawn.
    const ViewRect middle{frame.x + frame.width / 2 - 9, frame.y + 10, 18, 20};
    QImage image = Render();
    EXPECT_TRUE(Shows(image, frame.x + 4, frame.y + 20, Slot(ui::kInset), 1));
    const int symbolInk = CountNear(image, middle, Slot(ui::kText), 12);
    // The later check compares against half of this count, which would prove nothing if the symbol
    // had not been drawn here.
    ASSERT_GT(symbolInk, 10);

    erase.MakeFirstResponder();
    // Focus arrives through the event loop, so the render has to wait until the button really has
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return erase.IsFirstResponder(); }, 5000));
    image = Render();
    EXPECT_TRUE(Shows(image, frame.x + 4, frame.y + 20, Slot(ui::kAccentSoft), 1));
    // Only half the ink is required because the symbol's edge pixels blend with the fill, and that
    // fill has just changed.
    EXPECT_GT(CountNear(image, middle, Slot(ui::kText), 12), symbolInk / 2) << symbolInk;
}

// Skipped unless the variable names a file, so an ordinary run writes nothing.
TEST_F(CallsPaneRenderTest, WritesThePictureForTheReadme) {
    const char* path = std::getenv("VORLYN_CALLS_PANE_SCREENSHOT");
    if (path == nullptr || *path == 0) GTEST_SKIP() << "set VORLYN_CALLS_PANE_SCREENSHOT=<file.png> to write it";
    ui::SetMode(ui::ThemeMode::Dark);
    pane_->SetContacts({Contact("482913507", "Ann Baker"), Contact("730118264", "Bruno Costa"),
                        Contact("915340772", "Mei Lin")});
    pane_->FitWidth(900, 560);
    // The ID belongs to the first contact, so the wide picture includes the match line.
    Type("482913507");
    // One pane serves for both pictures, so the wide one is taken before the field is emptied and
    // the pane narrowed.
    const QImage wide = Render();
    pane_->IdField().SetText("");
    // The text was set from code, so the change handler is called by hand to bring the pane in
    // line with the empty field.
    pane_->ControlTextDidChange();
    content_->MakeFirstResponder();  // a centred field shows its placeholder only without the focus
    pane_->FitWidth(400, 560);
    const QImage narrow = Render();

    ASSERT_TRUE(platform::ui::test::SaveSideBySide(path, wide, narrow));
}

}  // namespace
}  // namespace vorlyn::callspane::test
