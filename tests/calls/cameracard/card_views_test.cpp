// The card's own buttons and volume slider on Qt's offscreen platform: their fills, inks and icons, clicks and drags,
// and the card's menu from a right click or a Control-click.
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "calls/cameracard/camera_card_button.h"
#include "calls/cameracard/camera_volume_slider.h"
#include "calls/cameracard/card_colours.h"
#include "calls/cameracard/card_tags.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::remotecamera {
namespace {

using platform::ui::Color;

// A pixel passes when red, green and blue each differ from the wanted colour by at most
// `tolerance`; alpha is not compared. With the default of 6, a wanted channel of 100 accepts 94 to
// 106. The tests reach it through Shows, on a picture taken by Render.
bool Near(const QImage& image, int x, int y, Color want, int tolerance = 6) {
    const QColor pixel = image.pixelColor(x, y);
    return std::abs(pixel.red() - want.red) <= tolerance && std::abs(pixel.green() - want.green) <= tolerance &&
           std::abs(pixel.blue() - want.blue) <= tolerance;
}

// Wraps Near so that a failed EXPECT_TRUE prints the position, the colour found and the colour
// wanted instead of just "false". The int casts make a channel print as a number even if its type
// is a character type.
testing::AssertionResult Shows(const QImage& image, int x, int y, Color want, int tolerance = 6) {
    if (Near(image, x, y, want, tolerance)) return testing::AssertionSuccess();
    const QColor pixel = image.pixelColor(x, y);
    return testing::AssertionFailure() << "(" << x << ", " << y << ") is " << pixel.red() << "," << pixel.green()
                                       << "," << pixel.blue() << ", not " << int(want.red) << "," << int(want.green)
                                       << "," << int(want.blue);
}

// grab() paints the widget into a pixmap without it being shown, so these tests need no window.
// The image is a snapshot: after a change of state the view has to be rendered again.
QImage Render(platform::ui::View& view) { return view.native()->grab().toImage(); }

class CardViewsTest : public testing::Test {
protected:
    // Runs once before the first test of the suite; no QWidget may be constructed before the
    // application object exists.
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    // Two tests end with the card's menu still open. An active popup takes mouse and key input for
    // the whole application, so it is closed here, while menu_ still exists, before the next test
    // begins.
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }

    // The card's menu as the views ask for it; counts the askings.
    CardMenuProvider Provider() {
        // The lambda holds `this` and hands out a pointer to a menu the fixture owns, so a view
        // may use it only during the test. The views are locals of the test body and are gone
        // before the fixture is.
        return [this] {
            ++menusAsked_;
            return &menu_;
        };
    }

    // The tests add no items to it; they look only at whether it is visible.
    platform::ui::Menu menu_;
    int menusAsked_ = 0;
};

// Accept keeps its fill whether on or off, other tags switch between two fills, and a press
// overrides both the tag and the on state, as the last two rows show. 150 stands for a tag without
// a fill of its own.
TEST_F(CardViewsTest, ButtonFillsByTagStateAndPress) {
    const struct {
        const char* name;
        int tag;
        bool on;
        bool pressed;
        Color fill;
    } cases[] = {
        {"accept", kTagAccept, false, false, kButtonAcceptFill},
        {"accept, on", kTagAccept, true, false, kButtonAcceptFill},
        {"end", kTagEnd, true, false, kButtonEndFill},
        {"microphone on", kTagMicrophone, true, false, kButtonOnFill},
        {"microphone off", kTagMicrophone, false, false, kButtonFill},
        {"size chosen", 150, true, false, kButtonOnFill},
        {"size not chosen", 150, false, false, kButtonFill},
        {"pressed end", kTagEnd, false, true, kButtonPressedFill},
        {"pressed voice, on", kTagVoice, true, true, kButtonPressedFill},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new button for each row, so a press left held in one row cannot colour the next.
        CameraCardButton button(c.tag, "Title");
        button.SetFrame({0, 0, 84, 40});
        button.SetOn(c.on);
        // Press without release: the button has to be still held down when it is rendered. (40,
        // 20) lies inside the 84 x 40 frame.
        if (c.pressed) QTest::mousePress(button.native(), Qt::LeftButton, {}, QPoint(40, 20));
        const QImage image = Render(button);
        // Both probes are at half height and near the left and right edges, clear of the corners
        // and of the middle, so they meet the fill.
        EXPECT_TRUE(Shows(image, 3, 20, c.fill));
        EXPECT_TRUE(Shows(image, 80, 20, c.fill));
    }
}

// The third and fourth rows differ only in `warning`: both are disabled, but the warning ink
// replaces the disabled ink. In every row the slash is expected exactly when the button is off.
TEST_F(CardViewsTest, IconsShowTheirStateAndWarningInkWins) {
    // The centre of the 40 x 40 button is (20, 20), so 20 + 9 = 29 on both axes.
    constexpr int kSlash = 29;  // (mx + 9, my + 9) lies on the slash of a 40 x 40 button
    const struct {
        const char* name;
        int tag;
        bool on;
        bool enabled;
        bool warning;
        bool slash;
        bool wave;
        Color ink;
    } cases[] = {
        {"microphone on", kTagMicrophone, true, true, false, false, false, kButtonInk},
        {"microphone off", kTagMicrophone, false, true, false, true, false, kButtonInk},
        {"microphone failed, disabled", kTagMicrophone, false, false, true, true, false, kButtonWarningInk},
        {"microphone disabled", kTagMicrophone, false, false, false, true, false, kButtonDisabledInk},
        {"voice on", kTagVoice, true, true, false, false, true, kButtonInk},
        {"voice muted", kTagVoice, false, true, false, true, false, kButtonInk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraCardButton button(c.tag, "Title");
        button.SetFrame({0, 0, 40, 40});
        button.SetOn(c.on);
        button.SetEnabled(c.enabled);
        button.SetWarning(c.warning);
        const QImage image = Render(button);
        // The expected fill depends on the on state alone; being disabled or in warning changes
        // the ink, not the fill.
        const Color fill = c.on ? kButtonOnFill : kButtonFill;
        // A 1.8-point stroke covers most of the pixels it crosses: the ink shows, a little blended with the fill.
        if (c.slash) {
            EXPECT_TRUE(Shows(image, kSlash, kSlash, c.ink, 40));
        } else {
            // Without a slash the bare fill must show, so the tight default tolerance applies
            // here, not the 40 allowed for a blended stroke.
            EXPECT_TRUE(Shows(image, kSlash, kSlash, fill));
        }
        if (c.tag == kTagVoice) {  // the wave's middle stroke
            EXPECT_TRUE(Shows(image, 28, 20, c.wave ? c.ink : fill, c.wave ? 40 : 6));
        }
        // The microphone's stem, the speaker's back wall.
        const int x = c.tag == kTagMicrophone ? 20 : 10;
        const int y = c.tag == kTagMicrophone ? 29 : 20;
        // This part of the icon is expected in every row, so the ink is checked even where there
        // is neither slash nor wave.
        EXPECT_TRUE(Shows(image, x, y, c.ink, 40));
    }
}

// The handler receives the tag the button was built with, here 125, and runs only for a release
// inside the frame.
TEST_F(CardViewsTest, ButtonClicksOnReleaseInsideWithItsTag) {
    CameraCardButton button(125, "125%");
    button.SetFrame({0, 0, 46, 26});
    std::vector<int> clicks;
    button.SetOnClick([&clicks](int tag) { clicks.push_back(tag); });

    QTest::mouseClick(button.native(), Qt::LeftButton, {}, QPoint(20, 13));
    EXPECT_EQ(clicks, std::vector<int>{125});
    EXPECT_FALSE(button.IsPressed());

    // Pressed, then dragged out and released there: no click.
    QTest::mousePress(button.native(), Qt::LeftButton, {}, QPoint(20, 13));
    // Built by hand so that it states that the left button is still held: a move has no button of
    // its own, hence NoButton first and LeftButton in the set of held ones. x = 80 is outside the
    // 46-point width.
    QMouseEvent drag(QEvent::MouseMove, QPointF(80, 13), button.native()->mapToGlobal(QPointF(80, 13)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button.native(), &drag);
    // Leaving the frame already ends the pressed look, before the release comes.
    EXPECT_FALSE(button.IsPressed());
    QTest::mouseRelease(button.native(), Qt::LeftButton, {}, QPoint(80, 13));
    // Still the one click from the first half of the test.
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(CardViewsTest, RightClickAndControlClickOpenTheCardsMenuInsteadOfClicking) {
    CameraCardButton button(kTagEnd, "End call");
    button.SetFrame({0, 0, 84, 40});
    button.SetMenuProvider(Provider());
    int clicks = 0;
    button.SetOnClick([&clicks](int) { ++clicks; });

    // The context-menu event is sent directly, because a QTest click on a widget delivers just
    // mouse press and release events.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(10, 10), button.native()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(button.native(), &rightClick);
    EXPECT_EQ(menusAsked_, 1);
    EXPECT_TRUE(menu_.native()->isVisible());
    // Closed so that the second visibility check below can pass only if the Control-click opens
    // the menu itself.
    menu_.native()->close();

    QTest::mouseClick(button.native(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    EXPECT_EQ(menusAsked_, 2);
    EXPECT_TRUE(menu_.native()->isVisible());
    // Neither the press nor the release of the Control-click may reach the click handler; on End
    // that would hang up.
    EXPECT_EQ(clicks, 0);
}

// The value runs from 0 to 2, so 1.0 fills half of the track: level colour at the left probe,
// track colour at the right one.
TEST_F(CardViewsTest, VolumeLevelSpansTheTrackInProportionToTheValue) {
    CameraVolumeSlider slider;
    slider.SetFrame({0, 0, 200, 24});
    const platform::ui::ViewRect track = slider.TrackRect();
    const int y = 12;
    // The probes lie 12 points in from the track's ends, far enough that the knob does not cover
    // them when it stands at either end.
    const int nearLeft = int(track.x) + 12;
    const int nearRight = int(track.x + track.width) - 12;
    const struct {
        double value;
        Color left;
        Color right;
    } cases[] = {
        {0.0, kVolumeTrack, kVolumeTrack},
        {1.0, kVolumeLevel, kVolumeTrack},
        {2.0, kVolumeLevel, kVolumeLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        slider.SetValue(c.value);
        const QImage image = Render(slider);
        EXPECT_TRUE(Shows(image, nearLeft, y, c.left));
        EXPECT_TRUE(Shows(image, nearRight, y, c.right));
        const platform::ui::ViewRect knob = slider.KnobRect();
        EXPECT_EQ(knob.width, 12);
        EXPECT_TRUE(Shows(image, int(knob.x + 6), int(knob.y + 6), kVolumeKnob));
    }
    // The loop leaves the value at 2.0, the maximum, where the level is as wide as the whole
    // track.
    EXPECT_EQ(slider.LevelRect().width, track.width);
}

TEST_F(CardViewsTest, VolumeFollowsClicksAndDragsWithinItsRange) {
    CameraVolumeSlider slider;
    slider.SetFrame({0, 0, 212, 24});  // a track of 200 points from x = 6
    slider.SetMenuProvider(Provider());
    std::vector<double> changes;
    slider.SetOnChange([&changes](double value) { changes.push_back(value); });

    QTest::mousePress(slider.native(), Qt::LeftButton, {}, QPoint(56, 12));
    // (56 - 6) / 200 = 0.25 of the track, times the range of 2, gives 0.5.
    EXPECT_DOUBLE_EQ(slider.Value(), 0.5);
    // x = 400 is far past the slider's 212 points; the drag must stop at the maximum of 2.0, not
    // run on.
    QMouseEvent drag(QEvent::MouseMove, QPointF(400, 12), slider.native()->mapToGlobal(QPointF(400, 12)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider.native(), &drag);
    QTest::mouseRelease(slider.native(), Qt::LeftButton, {}, QPoint(400, 12));
    EXPECT_DOUBLE_EQ(slider.Value(), 2.0);
    // Exactly two reports, one for the press and one for the drag: the release at the same spot
    // adds none.
    EXPECT_EQ(changes, (std::vector<double>{0.5, 2.0}));

    // x = 6 is the track's start, so an ordinary click there would set 0.0. The value staying at
    // 2.0 proves that the menu took the click.
    QTest::mouseClick(slider.native(), Qt::LeftButton, Qt::ControlModifier, QPoint(6, 12));
    EXPECT_EQ(menusAsked_, 1);
    EXPECT_DOUBLE_EQ(slider.Value(), 2.0);
    EXPECT_EQ(changes.size(), 2u);

    // Values set from code are clamped too: -1 becomes 0 and 7 becomes 2.
    slider.SetValue(-1);
    EXPECT_DOUBLE_EQ(slider.Value(), 0.0);
    slider.SetValue(7);
    EXPECT_DOUBLE_EQ(slider.Value(), 2.0);
}

}  // namespace
}  // namespace vorlyn::remotecamera
