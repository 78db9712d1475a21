// The on-screen setup guide in a window on Qt's offscreen platform: the pointer's travel to the control it names
// (checked in rendered pictures), its timing on a scripted clock, what stops it and what does not, targets that
// are unavailable or go away, reduce motion and a window resized while the pointer moves.
#include "setup/look/setup_guide.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/draw/shapes.h"
#include "platform/ui/window.h"
#include "setup/look/setup_colours.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::setup {
namespace {

using platform::ui::ViewRect;
using State = SetupGuide::State;

// One tick of the scripted clock, in seconds; it stays below the tenth of a second that a single
// tick may advance the pointer.
constexpr double kFrame = 1.0 / 30;

// Fills itself with one colour and records the keys and scrolls that reach it.
class Swatch : public platform::ui::View {
public:
    explicit Swatch(platform::ui::Color colour) : colour_(colour) {}

    int keys = 0;
    int scrolls = 0;

    void Draw(ViewRect) override {
        if (auto* context = platform::ui::CurrentDrawingContext()) {
            const ViewRect b = Bounds();
            platform::ui::FillRect(*context, {0, 0, b.width, b.height}, colour_);
        }
    }
    // The comma operator counts the key first and then makes true the return value; ScrollWheel
    // does the same.
    bool KeyDown(const platform::ui::KeyEvent&) override { return ++keys, true; }
    bool ScrollWheel(const platform::ui::ScrollEvent&) override { return ++scrolls, true; }

private:
    platform::ui::Color colour_;
};

// A frame is relative to the parent view. The result therefore matches a position in the window's
// picture only for a view placed directly in the root, as the target is. The default target gives
// (700 + 100, 600 + 20) = (800, 620).
QPoint Centre(const platform::ui::Widget& widget) {
    const ViewRect f = widget.Frame();
    return QPoint(static_cast<int>(f.x + f.width / 2), static_cast<int>(f.y + f.height / 2));
}

class SetupGuideTest : public testing::Test {
protected:
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    void SetUp() override { Build({}); }

    // Can be called again within a test to start afresh with other options. The old guide is
    // destroyed first, because it was built on the old root and points at the old target; the old
    // window is then replaced while its old root still exists.
    void Build(SetupGuideOptions options) {
        guide_.reset();
        target_.reset();
        window_ = std::make_unique<platform::ui::Window>(ViewRect{0, 0, 1000, 720}, platform::ui::kWindowTitled);
        root_ = std::make_unique<Swatch>(kSetupPaper);
        // Needed by the key press test, which makes the root the first responder.
        root_->SetAcceptsFirstResponder(true);
        window_->SetContentView(*root_);
        root_->SetFrame({0, 0, 1000, 720});
        target_ = std::make_unique<Swatch>(platform::ui::Color{255, 255, 255});
        target_->SetFrame({700, 600, 200, 40});
        root_->AddSubview(*target_);
        // Replaces any clock in the options, so time moves only when a test changes now_. The
        // lambda captures the fixture, which outlives the guide it owns.
        options.clock = [this] { return now_; };
        guide_ = std::make_unique<SetupGuide>(*root_, std::move(options));
        guide_->SetStep("Access", "How this computer is reached.", "Click Continue", "It saves your choice.",
                        target_.get());
        window_->MakeKeyAndOrderFront();
        // Showing a window is asynchronous in Qt, so input and pictures have to wait until it is
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_->native()));
    }

    // Ticks as the guide's timer would, `seconds` of time in frames of 1/30 s.
    void Play(double seconds) {
        for (long frame = std::lround(seconds / kFrame); frame > 0; --frame) {
            now_ += kFrame;
            guide_->Tick();
        }
    }

    // The top left of the navy pointer outside the rail in a rendered picture of the window, if one is drawn.
    std::optional<QRect> PointerBox() {
        // Lets pending events, such as layout and repaint requests, run before the picture is
        // taken.
        QCoreApplication::processEvents();
        const QImage image = window_->native()->grab().toImage();
        QRect box;
        for (int y = 0; y < image.height(); ++y) {
            // The rail is 320 points wide, so starting at 330 keeps its own dark text and buttons
            // out of the search.
            for (int x = 330; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Each channel may differ by 6 from (8, 18, 32), which accepts slight colour
                // differences but leaves out pixels blended strongly with the background.
                if (std::abs(c.red() - 8) <= 6 && std::abs(c.green() - 18) <= 6 && std::abs(c.blue() - 32) <= 6) {
                    // Uniting with a null rectangle gives the other one, so the first match starts
                    // the box and later ones extend it.
                    box = box.united(QRect(x, y, 1, 1));
                }
            }
        }
        if (box.isNull()) return std::nullopt;
        return box;
    }

    // Idle has to show everywhere at once: in the state, the overlay, both buttons and the hint.
    // The checks are EXPECTs, so one failure does not conceal the others.
    void ExpectIdle() {
        EXPECT_EQ(guide_->CurrentState(), State::Idle);
        EXPECT_TRUE(guide_->Overlay().IsHidden());
        EXPECT_TRUE(guide_->PauseButton().IsHidden());
        EXPECT_EQ(guide_->ShowButton().Title(), "Show me where to click");
        EXPECT_EQ(guide_->Hint().Text(), "You make the click. We’ll wait.");
    }

    // Starts away from zero; the timing checks depend only on how far it moves.
    double now_ = 1000;
    // Members are destroyed in reverse order, so the guide goes first, then the target, the root
    // and last the window. Keep this order, as the guide refers to the views declared above it.
    std::unique_ptr<platform::ui::Window> window_;
    std::unique_ptr<Swatch> root_;
    std::unique_ptr<Swatch> target_;
    std::unique_ptr<SetupGuide> guide_;
};

TEST_F(SetupGuideTest, PointerLeavesTheShowButtonAndEndsOnTheTargetItNames) {
    guide_->ShowPointer();
    ASSERT_EQ(guide_->CurrentState(), State::Moving);
    EXPECT_FALSE(guide_->PauseButton().IsHidden());
    EXPECT_EQ(guide_->ShowButton().Title(), "Show me again");
    EXPECT_EQ(guide_->Hint().Text(), "Click anywhere to stop the guide.");
    // The show button's right edge, half way down.
    const std::optional<platform::ui::PointF> start = guide_->Overlay().PointerTip();
    // An ASSERT, because the optional is dereferenced right after it.
    ASSERT_TRUE(start);
    // The button starts at x 24 and is 272 wide; its top is at 424 and half its height is 18. The
    // travel therefore starts at (296, 442).
    EXPECT_DOUBLE_EQ(start->x, 24 + 272);
    EXPECT_DOUBLE_EQ(start->y, 424 + 18);

    Play(0.6);  // a quarter of the time; the pointer starts slowly (smoothstep: 0.15625 of the way)
    const std::optional<QRect> early = PointerBox();
    ASSERT_TRUE(early);
    // Smoothstep at a quarter of the time gives 3 * 0.25² - 2 * 0.25³ = 0.15625. The tip should
    // then be near x = 296 + 504 * 0.15625 = 374.75 and y = 442 + 178 * 0.15625 = 469.8. Linear
    // travel would already be at x = 422 and fail.
    EXPECT_NEAR(early->left(), 296 + (800 - 296) * 0.15625, 4);
    EXPECT_NEAR(early->top(), 442 + (620 - 442) * 0.15625, 5);

    // Together with the first 0.6 s this makes 2.5 s, just past the 2.4 s that the travel takes.
    Play(1.9);
    EXPECT_EQ(guide_->CurrentState(), State::Arrived);
    EXPECT_TRUE(guide_->PauseButton().IsHidden());
    const std::optional<QRect> end = PointerBox();
    ASSERT_TRUE(end);
    const QPoint centre = Centre(*target_);
    EXPECT_NEAR(end->left(), centre.x(), 4);
    EXPECT_NEAR(end->top(), centre.y(), 5);
    EXPECT_GT(end->width(), 15);  // the arrow, not a stray pixel
    EXPECT_GT(end->height(), 20);
    // The gold highlight 5 points outside the target.
    const QImage image = window_->native()->grab().toImage();
    // Samples x = 695 at the height of the centre, on the left side of the ring and well away from
    // the pointer, whose tip is at x = 800.
    const QColor ring = image.pixelColor(700 - 5, centre.y());
    EXPECT_NEAR(ring.red(), kSetupGold.red, 25);
    EXPECT_NEAR(ring.green(), kSetupGold.green, 25);
    EXPECT_NEAR(ring.blue(), kSetupGold.blue, 40);
}

TEST_F(SetupGuideTest, TravelTakesUnpausedTimeAndAStallAdvancesAtMostATenth) {
    struct Step {
        // Applied before the step's time is played, so that time already runs in the new state.
        bool togglePause;
        double seconds;  // played in frames of 1/30 s
        double stall;    // then one tick after this long
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double fraction;
        State state;
    };
    const Case cases[] = {
        {"just before the end", {{false, 2.3, 0}}, 2.3 / 2.4, State::Moving},
        {"a stall of 2 s", {{false, 0, 2.0}}, 0.1 / 2.4, State::Moving},
        {"paused at 1 s for 10 s", {{false, 1.0, 0}, {true, 10.0, 0}}, 1.0 / 2.4, State::Paused},
        {"resumed after the pause", {{false, 1.0, 0}, {true, 10.0, 0}, {true, 1.5, 0}}, 1.0, State::Arrived},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one guide, so this call must also restart from what the previous case
        // left behind, including a paused guide.
        guide_->ShowPointer();
        for (const Step& step : c.steps) {
            if (step.togglePause) guide_->TogglePause();
            Play(step.seconds);
            if (step.stall > 0) {
                now_ += step.stall;
                guide_->Tick();
            }
        }
        EXPECT_NEAR(guide_->Overlay().Fraction(), c.fraction, 1e-6);
        EXPECT_EQ(guide_->CurrentState(), c.state);
    }
}

TEST_F(SetupGuideTest, AnyOtherInputStopsTheGuideAndStillReachesItsView) {
    platform::ui::Window other({1100, 0, 200, 100}, platform::ui::kWindowTitled);
    Swatch otherContent({1, 2, 3});
    other.SetContentView(otherContent);
    other.OrderFront();
    // Directs key presses to the root, whose counter is checked at the end.
    root_->MakeFirstResponder();

    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"left click on the page", [&] { QTest::mouseClick(root_->native(), Qt::LeftButton, {}, QPoint(500, 300)); }},
        {"left click on the target", [&] { QTest::mouseClick(target_->native(), Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"right click", [&] { QTest::mouseClick(root_->native(), Qt::RightButton, {}, QPoint(500, 300)); }},
        {"middle click", [&] { QTest::mouseClick(root_->native(), Qt::MiddleButton, {}, QPoint(500, 300)); }},
        {"key press", [&] { QTest::keyClick(root_->native(), Qt::Key_A); }},
        {"scroll",
         [&] {
             // An angle delta of 120 is one notch of an ordinary mouse wheel. The event is built
             // by hand and sent straight to the root's native widget.
             QWheelEvent wheel(QPointF(500, 300), root_->native()->mapToGlobal(QPointF(500, 300)), {}, QPoint(0, 120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(root_->native(), &wheel);
         }},
        {"click in another window",
         [&] { QTest::mouseClick(otherContent.native(), Qt::LeftButton, {}, QPoint(10, 10)); }},
        {"owner stops it", [&] { guide_->Stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guide_->ShowPointer();
        Play(0.5);
        // Makes sure the guide is really running; otherwise the idle check after the action would
        // pass without the action having stopped anything.
        ASSERT_EQ(guide_->CurrentState(), State::Moving);
        c.act();
        ExpectIdle();
    }
    // Exactly one each: the input that stops the guide is neither swallowed nor delivered twice.
    EXPECT_EQ(root_->keys, 1);
    EXPECT_EQ(root_->scrolls, 1);
}

TEST_F(SetupGuideTest, ClosingTheWindowStopsTheGuide) {
    guide_->ShowPointer();
    window_->Close();
    // The guide object outlives the closing, so its overlay, buttons and hint can still be read
    // here.
    ExpectIdle();
}

TEST_F(SetupGuideTest, RailButtonsPauseAndRestartWithoutStopping) {
    guide_->ShowPointer();
    Play(1.0);
    // Positions are relative to the button. Unlike a click elsewhere in the window, one on the
    // guide's own buttons must not end it.
    QTest::mouseClick(guide_->PauseButton().native(), Qt::LeftButton, {}, QPoint(30, 14));
    EXPECT_EQ(guide_->CurrentState(), State::Paused);
    EXPECT_EQ(guide_->PauseButton().Title(), "Resume");
    QTest::mouseClick(guide_->PauseButton().native(), Qt::LeftButton, {}, QPoint(30, 14));
    EXPECT_EQ(guide_->CurrentState(), State::Moving);
    EXPECT_EQ(guide_->PauseButton().Title(), "Pause");

    QTest::mouseClick(guide_->ShowButton().native(), Qt::LeftButton, {}, QPoint(100, 18));
    EXPECT_EQ(guide_->CurrentState(), State::Moving);
    // Can be compared exactly, because no tick runs after the restart. Before it the fraction was
    // 1.0 / 2.4, about 0.42.
    EXPECT_EQ(guide_->Overlay().Fraction(), 0);  // back at the button, travelling again
    Play(2.5);
    EXPECT_EQ(guide_->CurrentState(), State::Arrived);
}

TEST_F(SetupGuideTest, UnavailableTargetLeavesTheGuideIdleOrStopsIt) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Keeps the extra parent view alive after the lambda that creates it has returned.
    std::unique_ptr<platform::ui::View> holder;
    // A target disabled while the pointer moves is still pointed at (the user may have to finish something first).
    const Case cases[] = {
        {"disabled", [&] { target_->SetEnabled(false); }},
        {"hidden", [&] { target_->SetHidden(true); }},
        {"inside a hidden view",
         [&] {
             // The target is moved under a view that is then hidden while its own hidden flag
             // stays untouched, so the guide has to take the parents into account.
             holder = std::make_unique<platform::ui::View>();
             holder->SetFrame({0, 0, 1000, 720});
             root_->AddSubview(*holder);
             holder->AddSubview(*target_);
             holder->SetHidden(true);
         }},
        {"out of its window", [&] { target_->RemoveFromSuperview(); }},
        {"gone", [&] { target_.reset(); }},
    };
    for (bool whileMoving : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (whileMoving ? " while moving" : " before the start"));
            // Each round needs new views, since a removed or destroyed target cannot serve the
            // next case. The lambdas reach target_ and root_ through the fixture and so act on the
            // new ones.
            Build({});
            if (whileMoving) {
                guide_->ShowPointer();
                Play(0.5);
                ASSERT_EQ(guide_->CurrentState(), State::Moving);
            }
            c.spoil();
            if (whileMoving) {
                // One tick is enough: the guide has to notice a lost target at its next frame, not
                // at the end of the travel.
                Play(kFrame);
            } else {
                guide_->ShowPointer();
            }
            // Disabling is the one change that matters only at the start: ShowPointer refuses a
            // disabled target, but a pointer already on its way carries on.
            if (whileMoving && std::string_view(c.name) == "disabled") {
                EXPECT_EQ(guide_->CurrentState(), State::Moving);
            } else {
                ExpectIdle();
                EXPECT_FALSE(PointerBox());
            }
            // The guide goes before the view that may contain its target.
            guide_.reset();
            holder.reset();
        }
    }
}

TEST_F(SetupGuideTest, ReduceMotionShowsThePointerAtTheTargetAtOnce) {
    // The empty clock has no effect, as Build puts in the scripted one. No time is played in this
    // test, so the arrival has to come from ShowPointer itself.
    Build({.mark = nullptr, .clock = {}, .reduceMotion = true});
    guide_->ShowPointer();
    EXPECT_EQ(guide_->CurrentState(), State::Arrived);
    EXPECT_TRUE(guide_->PauseButton().IsHidden());
    const std::optional<QRect> box = PointerBox();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left(), Centre(*target_).x(), 4);
    QTest::mouseClick(root_->native(), Qt::LeftButton, {}, QPoint(500, 300));
    ExpectIdle();
}

TEST_F(SetupGuideTest, TurningReduceMotionOnWhileMovingJumpsToTheTarget) {
    guide_->ShowPointer();
    Play(0.5);
    // Only 0.5 of 2.4 s have passed and no tick follows, so the call itself has to finish the
    // travel and hide the pause button.
    guide_->SetReduceMotion(true);
    EXPECT_EQ(guide_->CurrentState(), State::Arrived);
    EXPECT_EQ(guide_->Overlay().Fraction(), 1);
    EXPECT_TRUE(guide_->PauseButton().IsHidden());
}

TEST_F(SetupGuideTest, NewStepKeepsThePointerOnlyForTheSameTargetAndTask) {
    Swatch otherTarget({255, 255, 255});
    otherTarget.SetFrame({400, 600, 100, 40});
    root_->AddSubview(otherTarget);
    struct Case {
        const char* name;
        const char* task;
        platform::ui::Widget* target;
        bool keepsMoving;
    };
    // The instruction changes in all three cases, so the first one shows that new instruction text
    // alone does not stop the pointer.
    const Case cases[] = {
        {"same target and task, new instruction", "Click Continue", target_.get(), true},
        {"new task text", "Click Save", target_.get(), false},
        {"another target", "Click Continue", &otherTarget, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the common starting step, because the previous case left its own task and
        // target in place.
        guide_->SetStep("Access", "", "Click Continue", "", target_.get());
        guide_->ShowPointer();
        Play(0.5);
        guide_->SetStep("Access", "", c.task, "Something else to read.", c.target);
        EXPECT_EQ(guide_->CurrentState(), c.keepsMoving ? State::Moving : State::Idle);
        EXPECT_TRUE(guide_->ShowButton().IsEnabled());
    }

    // A step without a target has nothing to show, so the button is disabled and the hint changes.
    // It also replaces otherTarget, a local that is destroyed before the fixture's guide.
    guide_->SetStep("Review", "", "Check your choices", "", nullptr);
    EXPECT_EQ(guide_->CurrentState(), State::Idle);
    EXPECT_FALSE(guide_->ShowButton().IsEnabled());
    EXPECT_EQ(guide_->Hint().Text(), "Follow the instructions on the right.");
}

TEST_F(SetupGuideTest, PointerFollowsATargetMovedByAResizedWindow) {
    guide_->ShowPointer();
    Play(1.0);
    window_->SetFrame({0, 0, 1200, 800});
    root_->SetFrame({0, 0, 1200, 800});
    // Moves the centre from (800, 620) to (1050, 740) after 1.0 s of travel. The remaining 1.5 s
    // must lead to the new place, so the end of the path cannot be fixed when the pointer starts.
    target_->SetFrame({950, 720, 200, 40});
    Play(1.5);
    // The test resizes only the window, root and target; the overlay and the rail have to follow
    // the root by themselves. The rail takes the new height and keeps its width of 320.
    EXPECT_EQ(guide_->Overlay().Frame(), root_->Bounds());
    EXPECT_EQ(guide_->Rail().Frame(), (ViewRect{0, 0, 320, 800}));
    const std::optional<QRect> box = PointerBox();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left(), 1050, 4);
    EXPECT_NEAR(box->top(), 740, 5);
}

}  // namespace
}  // namespace vorlyn::setup
