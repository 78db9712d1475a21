/*
 * Feeds synthetic Qt input to a probe view in an active window and compares what the view recorded
 * with what was sent. The key mapping cases call the translation functions directly, without a
 * window. The menu cases run items through their native actions, through Perform and through a
 * shortcut typed into a window. Wherever input depends on the active window, the code waits for
 * activation first.
 */
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include <gtest/gtest.h>

#include "platform/ui/key_mapping.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/platform/ui/test_views.h"

namespace vorlyn::platform::ui {
namespace {

class ViewInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartOffscreenUi();
        window_ = std::make_unique<Window>(ViewRect{0, 0, 200, 100}, kWindowTitled);
        view_ = std::make_unique<test::ProbeView>();
        window_->SetContentView(*view_);
        window_->MakeKeyAndOrderFront();
        // A failed assertion here skips the test body. The wait matters because some tracking
        // areas work only while the window is the key window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_->native()));
    }

    QWidget* native() { return view_->native(); }

    // Members are destroyed in reverse order, so the view goes before the window that shows it.
    std::unique_ptr<Window> window_;
    std::unique_ptr<test::ProbeView> view_;
};

TEST_F(ViewInputTest, MovesArriveOnlyInsideTrackingAreasWithCrossings) {
    QTest::mouseMove(native(), QPoint(50, 50));
    EXPECT_TRUE(view_->moves.empty());

    // The area covers x from 0 to 100. Of the next three moves, those at 50 and 60 lie inside and
    // the one at 150 outside, which gives two recorded moves, one entry and one exit.
    view_->AddTrackingArea({0, 0, 100, 100}, kTrackingActiveInKeyWindow);
    QTest::mouseMove(native(), QPoint(50, 40));
    QTest::mouseMove(native(), QPoint(60, 40));
    QTest::mouseMove(native(), QPoint(150, 40));
    ASSERT_EQ(view_->moves.size(), 2u);
    EXPECT_EQ(view_->moves[1].location, (ViewPoint{60, 40}));
    EXPECT_EQ(view_->entered, 1);
    EXPECT_EQ(view_->exited, 1);

    view_->RemoveAllTrackingAreas();
    // The rect is empty because this option tracks the visible part of the view instead. The point
    // (190, 90) lies outside the former area but inside the 200 x 100 view, so it now counts as
    // the third move.
    view_->AddTrackingArea({}, kTrackingInVisibleRect | kTrackingActiveAlways);
    QTest::mouseMove(native(), QPoint(190, 90));
    EXPECT_EQ(view_->moves.size(), 3u);
    // The pointer leaves the widget without a further move, which must still count as an exit from
    // the area.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(native(), &leave);
    EXPECT_EQ(view_->exited, 2);
}

TEST_F(ViewInputTest, ClicksDragsAndRightClicksCarryTheirPoint) {
    QTest::mousePress(native(), Qt::LeftButton, {}, QPoint(20, 30));
    QTest::mouseMove(native(), QPoint(25, 35));
    QTest::mouseRelease(native(), Qt::LeftButton, {}, QPoint(25, 35));
    QTest::mouseClick(native(), Qt::RightButton, {}, QPoint(70, 10));

    ASSERT_EQ(view_->downs.size(), 1u);
    EXPECT_EQ(view_->downs[0].location, (ViewPoint{20, 30}));
    EXPECT_EQ(view_->downs[0].clickCount, 1);
    ASSERT_EQ(view_->ups.size(), 1u);
    EXPECT_EQ(view_->ups[0].location, (ViewPoint{25, 35}));
    // Only the presence of a drag is checked, not how many one movement produces.
    EXPECT_FALSE(view_->drags.empty());
    ASSERT_EQ(view_->rightDowns.size(), 1u);
    EXPECT_EQ(view_->rightDowns[0].location, (ViewPoint{70, 10}));
}

TEST_F(ViewInputTest, WheelStepsAndTouchpadPixelsBecomePoints) {
    struct Case {
        QPoint pixels;
        QPoint angle;
        double deltaY;
        bool precise;
    };
    // Without pixel deltas, 120 angle units become 30 points, so -240 gives -60. When pixels are
    // supplied they are used as they are: the last row yields 7, not the 14 its angle of 56 would
    // give.
    for (const Case& c : {Case{{}, {0, 120}, 30.0, false}, Case{{}, {0, -240}, -60.0, false},
                          Case{{0, 7}, {0, 56}, 7.0, true}}) {
        // The view is shared by all rows, so the earlier row's event has to go before the count is
        // checked.
        view_->scrolls.clear();
        QWheelEvent wheel(QPointF(40, 50), native()->mapToGlobal(QPointF(40, 50)), c.pixels, c.angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(native(), &wheel);
        ASSERT_EQ(view_->scrolls.size(), 1u);
        EXPECT_DOUBLE_EQ(view_->scrolls[0].deltaY, c.deltaY);
        EXPECT_EQ(view_->scrolls[0].precise, c.precise);
        EXPECT_EQ(view_->scrolls[0].location, (ViewPoint{40, 50}));
    }
}

TEST(KeyMappingTest, QtKeysMapToTheKeyCodesViewsCompare) {
    // Return and Enter have separate codes, and A maps to 0. Zero is therefore a real key, and a
    // key without a mapping is reported as key::kUnknown instead.
    const std::pair<Qt::Key, std::uint16_t> cases[] = {
        {Qt::Key_Return, 36}, {Qt::Key_Enter, 76},     {Qt::Key_Escape, 53}, {Qt::Key_Backspace, 51},
        {Qt::Key_Delete, 117}, {Qt::Key_Tab, 48},      {Qt::Key_Space, 49},  {Qt::Key_Left, 123},
        {Qt::Key_Right, 124}, {Qt::Key_Down, 125},     {Qt::Key_Up, 126},    {Qt::Key_A, 0},
        {Qt::Key_Q, 12},      {Qt::Key_Comma, 43},     {Qt::Key_1, 18},      {Qt::Key_F1, 122},
        {Qt::Key_VolumeUp, key::kUnknown},
    };
    for (const auto& [qtKey, code] : cases) EXPECT_EQ(KeyCodeForQtKey(qtKey), code) << qtKey;
}

TEST(KeyMappingTest, KeyEquivalentStrings) {
    struct Case {
        const char* keys;
        unsigned modifiers;
        std::optional<KeyEquivalent> expected;
    };
    // A capital letter adds Shift to the modifiers passed in, so "P" with Command becomes Command
    // and Shift on the P key. The string must be exactly one character that has a key: empty text,
    // two letters and an unmapped control character all give no value.
    const Case cases[] = {
        {"q", kModifierCommand, KeyEquivalent{key::kQ, kModifierCommand}},
        {"P", kModifierCommand, KeyEquivalent{key::kP, kModifierCommand | kModifierShift}},
        {",", kModifierCommand, KeyEquivalent{key::kComma, kModifierCommand}},
        {"h", kModifierCommand | kModifierOption, KeyEquivalent{key::kH, kModifierCommand | kModifierOption}},
        {"\r", 0, KeyEquivalent{key::kReturn, 0}},
        {"\x1b", 0, KeyEquivalent{key::kEscape, 0}},
        {"", kModifierCommand, std::nullopt},
        {"qq", kModifierCommand, std::nullopt},
        {"\x01", 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseKeyEquivalent(c.keys, c.modifiers), c.expected) << c.keys;
    // Command is written as Ctrl in Qt's key sequences.
    EXPECT_EQ(ToKeySequence({key::kP, kModifierCommand | kModifierShift}), QKeySequence("Ctrl+Shift+P"));
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartOffscreenUi(); }
};

TEST_F(MenuTest, ItemsCarryTagStateAndRepresentedValueToTheirAction) {
    Menu menu;
    std::vector<std::int64_t> connected;
    // std::get throws if the item holds another type, so each item that uses this action is given
    // a std::int64_t.
    const auto connect = [&](MenuItem& item) { connected.push_back(std::get<std::int64_t>(item.Represented())); };
    menu.AddItem("Connect", connect).SetRepresentedValue(std::int64_t{4});
    menu.AddSeparator();
    // The reference is used again after another item has been added, so items must keep their
    // address as the menu grows.
    MenuItem& off = menu.AddItem("Disabled", connect);
    off.SetRepresentedValue(std::int64_t{9});
    off.SetEnabled(false);
    MenuItem& tagged = menu.AddItem("Tagged");
    tagged.SetTag(77);
    tagged.SetState(MenuItemState::On);

    menu.ItemAt(0).native()->trigger();
    // Perform respects the disabled state: the item's 9 must not appear next to the 4 from the
    // triggered one.
    off.Perform();
    EXPECT_EQ(connected, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(menu.ItemCount(), 4u);
    // Separators take up an index and are counted: Connect is 0, the separator 1, Disabled 2 and
    // Tagged 3.
    EXPECT_TRUE(menu.ItemAt(1).IsSeparator());
    EXPECT_EQ(menu.ItemWithTag(77), &tagged);
    EXPECT_EQ(menu.ItemWithTag(78), nullptr);
    EXPECT_TRUE(tagged.native()->isChecked());
    EXPECT_EQ(menu.native()->actions().size(), 4);
}

TEST_F(MenuTest, MainMenuBecomesTheWindowsMenuBarWithWorkingKeyEquivalents) {
    Menu main;
    auto app = std::make_unique<Menu>("VorlYn-Remote");
    int settings = 0;
    app->AddItem("Settings...", [&](MenuItem&) { ++settings; }, ",");
    // Ownership passes to the main menu, so the submenu is reached through main from here on.
    main.AddSubmenu(std::move(app));
    auto view = std::make_unique<Menu>("View");
    view->AddItem("Devices");
    main.AddSubmenu(std::move(view));

    Window window({0, 0, 300, 200}, kWindowTitled);
    test::ProbeView content;
    window.SetContentView(content);
    window.SetMainMenu(main);
    window.MakeKeyAndOrderFront();
    // Qt acts on a window's shortcuts only while that window is active, so the key click below
    // depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.native()));

    const auto* bar = window.native()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "VorlYn-Remote");
    // The item was given only "," and no modifiers, so the Ctrl comes from the default.
    EXPECT_EQ(main.ItemAt(0).Submenu()->ItemAt(0).native()->shortcut(), QKeySequence("Ctrl+,"));
    QTest::keyClick(window.native(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings, 1);
}

}  // namespace
}  // namespace vorlyn::platform::ui
