// The active card docks above the chat box of its connection, follows it, leaves it where it cannot see it, and is
// freed by a drag or by the menu.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "calls/cameracard/card_tags.h"
#include "calls/cameracard/chat_anchors.h"
#include "platform/ui/screens.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "tests/calls/cameracard/card_fixture.h"

namespace vorlyn::remotecamera::test {
namespace {

using platform::ui::ViewRect;

// Puts a window with a chat box on the offscreen screen and registers the box as the anchor of
// connection 42, the connectionId of the fixture's calls. The tests move or hide that window and
// tick the card, which then looks for its anchor.
class CameraCardDockingTest : public CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        screen_ = platform::ui::MainScreenVisibleFrame().value_or(ViewRect{});
        // The frames in the tests are fixed offsets from screen_; an anchor at x = 320 reaches
        // 620. An unknown screen gives an empty rectangle and fails here too, and a fatal failure
        // in SetUp keeps the test body from running.
        ASSERT_GE(screen_.width, 700);
        ASSERT_GE(screen_.height, 500);
        chatWindow_ = std::make_unique<platform::ui::Window>(AnchorAt(300, 300), 0);
        chatWindow_->SetContentView(chatBox_);
        chatWindow_->OrderFront();
        SetChatAnchor(42, &chatBox_);
    }

    // The registration does not belong to the fixture object, but chatBox_ does. Clearing it keeps
    // this box from anchoring the card of a later test that also uses connection 42.
    void TearDown() override { SetChatAnchor(42, nullptr); }

    // The chat box's frame on the screen, `room` points below the top of the visible frame.
    ViewRect AnchorAt(double x, double room) const { return {screen_.x + x, screen_.y + room, 300, 250}; }

    // The docked card above an anchor with room, right edges level.
    ViewRect Above(ViewRect anchor) const { return {anchor.x + anchor.width - 236, anchor.y - 148, 236, 140}; }

    // Presses on the card, moves the pointer by (dx, dy) and releases.
    void Drag(double dx, double dy) {
        QWidget* card = card_->Card().native();
        // Read before the press, since both points are measured from where the card started.
        const ViewRect frame = card_->Panel().Frame();
        env_->pointer = platform::ui::ViewPoint{frame.x + 60, frame.y + 40};
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(60, 40));
        env_->pointer = platform::ui::ViewPoint{frame.x + 60 + dx, frame.y + 40 + dy};
        // Built by hand to carry the state of a drag: no button caused the event, and the left one
        // is held. env_->pointer is moved first, so the environment and the event agree on the
        // place.
        QMouseEvent move(QEvent::MouseMove, QPointF(60 + dx, 40 + dy), QPointF(frame.x + 60 + dx, frame.y + 40 + dy),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(card, &move);
        QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(60, 40));
    }

    ViewRect screen_;
    // Declared before chatWindow_ and so destroyed after it: the window goes while its content
    // view still exists.
    platform::ui::View chatBox_;
    std::unique_ptr<platform::ui::Window> chatWindow_;
};

// The anchor spans 300 to 600 from the screen's left edge, so a card 236 wide with its right edge
// level starts at 364. Its top is at 300 - 148 = 152, which leaves a gap of 8 under its height of
// 140.
TEST_F(CameraCardDockingTest, ActiveCardSitsAboveTheChatBoxWithoutSizeButtons) {
    ShowActiveWithPicture();
    EXPECT_TRUE(card_->Docked());
    EXPECT_EQ(card_->Panel().Frame(), Above(AnchorAt(300, 300)));
    EXPECT_TRUE(card_->Card().SizeButton(0).IsHidden());
    EXPECT_FALSE(card_->Card().MicButton().IsHidden());

    // A size command while docked does nothing.
    card_->Command(200);
    EXPECT_EQ(card_->SizePercent(), 100);
    EXPECT_EQ(card_->Panel().Frame(), Above(AnchorAt(300, 300)));
}

// Docking above takes 148 points of room, 140 for the card and 8 for the gap. With 147 the card
// goes left of the box, 236 + 8 = 244 before its edge and with level tops; with 148 it just fits,
// its top on the edge of the visible frame.
TEST_F(CameraCardDockingTest, FollowsTheChatBoxAndGoesBesideItWithoutRoomAbove) {
    ShowActiveWithPicture();
    chatWindow_->SetFrame(AnchorAt(320, 147));
    card_->Tick();
    EXPECT_EQ(card_->Panel().Frame(), (ViewRect{screen_.x + 320 - 244, screen_.y + 147, 236, 140}));
    chatWindow_->SetFrame(AnchorAt(320, 148));
    card_->Tick();
    EXPECT_EQ(card_->Panel().Frame(), Above(AnchorAt(320, 148)));
}

// The rows share one window and run in turn, so restore has to bring back the state the next row
// starts from. In the row that is mostly off the screen, 100 of the box's 300 points of width
// remain on it.
TEST_F(CameraCardDockingTest, StaysWhereItIsWhenTheChatBoxCannotBeSeen) {
    ShowActiveWithPicture();
    const ViewRect docked = card_->Panel().Frame();
    const ViewRect elsewhere{screen_.x + 10, screen_.y + 10, 236, 140};
    const struct {
        const char* name;
        std::function<void()> hide;
        std::function<void()> restore;
    } cases[] = {
        {"window hidden", [&] { chatWindow_->OrderOut(); }, [&] { chatWindow_->OrderFront(); }},
        {"window minimised", [&] { chatWindow_->Miniaturize(); }, [&] { chatWindow_->OrderFront(); }},
        {"box hidden", [&] { chatBox_.SetHidden(true); }, [&] { chatBox_.SetHidden(false); }},
        {"mostly off the screen",
         [&] { chatWindow_->SetFrame({screen_.x + screen_.width - 100, screen_.y + 300, 300, 250}); },
         [&] { chatWindow_->SetFrame(AnchorAt(300, 300)); }},
        {"unregistered", [&] { SetChatAnchor(42, nullptr); }, [&] { SetChatAnchor(42, &chatBox_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moved away, and the next tick would dock afresh.
        card_->Panel().SetFrame(elsewhere);
        card_->ScreenChanged();
        c.hide();
        card_->Tick();
        EXPECT_EQ(card_->Panel().Frame(), elsewhere);
        c.restore();
        card_->Tick();
        EXPECT_EQ(card_->Panel().Frame(), docked);
    }
}

// The box is not unregistered here: ChatAnchor has to find out by itself that the view is gone, or
// the tick would use a dangling pointer.
TEST_F(CameraCardDockingTest, ChatBoxDestroyedWhileRegisteredIsNoAnchor) {
    auto box = std::make_unique<platform::ui::View>();
    chatWindow_->SetContentView(*box);
    SetChatAnchor(42, box.get());
    ShowActiveWithPicture();
    ASSERT_EQ(card_->Panel().Frame(), Above(AnchorAt(300, 300)));
    const ViewRect elsewhere{screen_.x + 10, screen_.y + 10, 236, 140};
    card_->Panel().SetFrame(elsewhere);
    // Without this the tick would leave the card alone just because the anchor had not moved, and
    // the check at the end would prove nothing.
    card_->ScreenChanged();
    box.reset();
    card_->Tick();
    EXPECT_EQ(ChatAnchor(42), nullptr);
    EXPECT_EQ(card_->Panel().Frame(), elsewhere);
}

// An anchor is registered and AboveChat is on by default, so it is the state of the call that
// keeps this card from docking.
TEST_F(CameraCardDockingTest, RingingCardDoesNotDock) {
    ShowCall(RingingCall());
    EXPECT_FALSE(card_->Docked());
    EXPECT_EQ(card_->Panel().ContentSize(), (platform::ui::ViewSize{380, 200}));
}

// A drag turns AboveChat off as well as moving the card, so the next tick does not pull it back.
// The menu's command docks it at once, without a tick.
TEST_F(CameraCardDockingTest, DraggingFreesTheCardAndAboveChatDocksItAgain) {
    ShowActiveWithPicture();
    const ViewRect docked = card_->Panel().Frame();
    Drag(-30, 20);
    EXPECT_FALSE(card_->AboveChat());
    EXPECT_FALSE(card_->Docked());
    EXPECT_EQ(card_->Panel().Frame(), (ViewRect{docked.x - 30, docked.y + 20, 236, 140}));
    card_->Tick();
    EXPECT_EQ(card_->Panel().Frame(), (ViewRect{docked.x - 30, docked.y + 20, 236, 140}));
    EXPECT_FALSE(card_->Card().SizeButton(0).IsHidden());

    card_->Command(kTagAboveChat);
    EXPECT_TRUE(card_->Docked());
    EXPECT_EQ(card_->Panel().Frame(), docked);
}

// The frame is held inside the visible frame with its size kept, so a drag far up and left ends in
// the top left corner.
TEST_F(CameraCardDockingTest, DragEndsOnTheScreen) {
    ShowActiveWithPicture();
    Drag(-5000, -5000);
    EXPECT_EQ(card_->Panel().Frame(), (ViewRect{screen_.x, screen_.y, 236, 140}));
}

// A tick docks when the anchor has changed, not whenever the card is out of place. ScreenChanged
// moves nothing itself; it makes the next tick dock even at an unchanged anchor.
TEST_F(CameraCardDockingTest, ScreenChangeDocksAfreshAtTheSameAnchor) {
    ShowActiveWithPicture();
    const ViewRect docked = card_->Panel().Frame();
    card_->Panel().SetFrame({screen_.x + 10, screen_.y + 10, 236, 140});
    card_->Tick();  // the anchor has not moved: the card is left alone
    EXPECT_EQ(card_->Panel().Frame(), (ViewRect{screen_.x + 10, screen_.y + 10, 236, 140}));
    card_->ScreenChanged();
    card_->Tick();
    EXPECT_EQ(card_->Panel().Frame(), docked);
}

}  // namespace
}  // namespace vorlyn::remotecamera::test
