// The meeting room's input: keyboard focus and activation, the order in which a click's rules are tried, hover,
// the volume slider's drag and the rails' scrolling.

#include <gtest/gtest.h>

#include "calls/meetingroom/room_moderation.h"
#include "tests/calls/meetingroom/room_fixture.h"

namespace vorlyn::meetingroom::test {
namespace {

using call::ConversationKind;
using platform::ui::KeyEvent;
namespace key = platform::ui::key;

// No modifiers by default, which makes a plain key press.
KeyEvent Key(std::uint16_t code, unsigned modifiers = 0) {
    KeyEvent event;
    event.keyCode = code;
    event.modifiers = modifiers;
    return event;
}

// With `precise` the delta is taken as points; without it the delta is a wheel movement that the
// view converts to points by kPointsPerWheelStep.
platform::ui::ScrollEvent Scroll(double deltaY, bool precise = true) {
    platform::ui::ScrollEvent event;
    event.deltaY = deltaY;
    event.precise = precise;
    return event;
}

// The text is the same for each message, so the scroll test can count on a fixed list height for
// ten of them.
call::ChatMessage Message(std::uint16_t sender) {
    call::ChatMessage message;
    message.sender = sender;
    message.text = L"hello";
    return message;
}

// Builds a model entry directly, for testing ChatToggleAction without a CallState.
call::ParticipantInfo Member(std::uint16_t id, bool chatAllowed) {
    call::ParticipantInfo member;
    member.id = id;
    member.chatAllowed = chatAllowed;
    return member;
}

class RoomInputTest : public RoomTest {
protected:
    // Each press must be consumed by the view. On a fresh room the first forward Tab lands on
    // control 0, so reaching control n takes n + 1 presses.
    void Tab(int times, bool shift = false) {
        for (int i = 0; i < times; ++i) {
            EXPECT_TRUE(view_->KeyDown(Key(key::kTab, shift ? unsigned{platform::ui::kModifierShift} : 0u)));
        }
    }
};

// A meeting's bar has six focus positions and a direct call's seven, and both directions wrap.
// Seven tabs in a meeting go through 0 to 5 and land on 0 again, while in a direct call they end
// on 6.
TEST_F(RoomInputTest, TabCyclesTheFocusOverTheBarAndShiftTabGoesBack) {
    struct Case {
        ConversationKind kind;
        int tabs;
        int shiftTabs;
        int focus;
    };
    // The expected values match a focus that starts at -1 and steps modulo the count. Shift-Tab
    // first in a meeting gives (-1 + 6 - 1) % 6 = 4, the last but one, and in a direct call (-1 +
    // 7 - 1) % 7 = 5. From control 0 it wraps to the last one, 5.
    const Case cases[] = {
        {ConversationKind::Meeting, 1, 0, 0},    {ConversationKind::Meeting, 0, 1, 4},
        {ConversationKind::DirectCall, 0, 1, 5}, {ConversationKind::Meeting, 6, 0, 5},
        {ConversationKind::Meeting, 7, 0, 0},    {ConversationKind::DirectCall, 7, 0, 6},
        {ConversationKind::DirectCall, 8, 0, 0}, {ConversationKind::Meeting, 1, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direct " << (c.kind == ConversationKind::DirectCall) << " tabs " << c.tabs
                                        << " back " << c.shiftTabs);
        // A new view for each case, so the focus of the previous one does not carry over.
        MakeRoom(c.kind, true);
        Tab(c.tabs);
        Tab(c.shiftTabs, true);
        EXPECT_EQ(view_->FocusedControl(), c.focus);
    }
    // Moving the focus alone must not trigger an action.
    EXPECT_TRUE(delegate_.sent.empty());
}

// The same focus number means different controls in the two kinds of call: 4 opens the people rail
// in a meeting but adds people in a direct call, and leaving is 5 in one and 6 in the other.
TEST_F(RoomInputTest, SpaceOrReturnPressesTheFocusedControl) {
    struct Case {
        ConversationKind kind;
        bool remoteActive;
        int focus;
        Sent sent;
        bool chatOpen = false;
        bool peopleOpen = false;
    };
    const auto meeting = ConversationKind::Meeting;
    const auto direct = ConversationKind::DirectCall;
    const Case cases[] = {
        {meeting, false, 0, {"mic"}},
        {meeting, false, 1, {"camera"}},
        {meeting, false, 2, {"present"}},
        {meeting, false, 3, {"panels"}, true},
        {meeting, false, 4, {"panels"}, false, true},
        {meeting, false, 5, {"leave"}},
        {direct, false, 2, {"present"}},
        {direct, true, 2, {}},  // sharing is paused under remote control
        {direct, false, 3, {"panels"}, true},
        {direct, false, 4, {"add"}},
        {direct, false, 5, {"audio"}},
        {direct, false, 6, {"leave"}},
    };
    for (const Case& c : cases) {
        // Both keys get a room of their own, because a second press on the chat or people control
        // would start with its rail already open.
        for (const std::uint16_t press : {key::kSpace, key::kReturn}) {
            SCOPED_TRACE(testing::Message() << "direct " << (c.kind == direct) << " remote " << c.remoteActive
                                            << " focus " << c.focus << " key " << press);
            state_.SetRemoteActive(c.remoteActive);
            MakeRoom(c.kind, true);
            Tab(c.focus + 1);
            delegate_.sent.clear();
            // The key counts as used even when the control does nothing, as with the paused share
            // button: true is returned although nothing is sent.
            EXPECT_TRUE(view_->KeyDown(Key(press)));
            EXPECT_EQ(delegate_.sent, c.sent);
            EXPECT_EQ(view_->ChatOpen(), c.chatOpen);
            EXPECT_EQ(view_->PeopleOpen(), c.peopleOpen);
        }
    }
}

// KeyDown returns false for a key it leaves alone, so the caller can pass it on. Space and Return
// belong to the bar only while a control has the focus, and the keypad's Enter is not treated as
// Return.
TEST_F(RoomInputTest, KeysItDoesNotUseGoOn) {
    MakeRoom(ConversationKind::Meeting, true);
    EXPECT_FALSE(view_->KeyDown(Key(key::kSpace))) << "nothing focused";
    EXPECT_FALSE(view_->KeyDown(Key(key::kReturn)));
    Tab(1);
    EXPECT_FALSE(view_->KeyDown(Key(key::kA)));
    EXPECT_FALSE(view_->KeyDown(Key(key::kKeypadEnter)));
    EXPECT_TRUE(delegate_.sent.empty());
    // The unused keys must leave the focus where the single Tab put it.
    EXPECT_EQ(view_->FocusedControl(), 0);
}

// Opening a rail keeps the focus on the control that was pressed, so one step back from people (4)
// reaches chat (3), and one step forward returns to people.
TEST_F(RoomInputTest, OpeningOneRailClosesTheOtherFromKeysToo) {
    MakeRoom(ConversationKind::Meeting, true);
    Tab(5);  // people
    view_->KeyDown(Key(key::kSpace));
    ASSERT_TRUE(view_->PeopleOpen());
    Tab(1, true);  // chat
    view_->KeyDown(Key(key::kSpace));
    EXPECT_TRUE(view_->ChatOpen());
    EXPECT_FALSE(view_->PeopleOpen());
    Tab(1);
    view_->KeyDown(Key(key::kSpace));
    EXPECT_TRUE(view_->PeopleOpen());
    EXPECT_FALSE(view_->ChatOpen());
}

// The two people buttons differ: peopleButton asks the delegate to add someone, while
// callPeopleButton opens the people rail. It comes last in the list so that it finds the chat rail
// open and has to close it.
TEST_F(RoomInputTest, ADirectCallsOwnButtonsComeFirst) {
    AddParties(2, 1);
    MakeRoom(ConversationKind::DirectCall, false, 1000, 700);
    struct Case {
        // A pointer to member, so that each case can read its button from the layout computed just
        // before its click.
        ui::Rect RoomLayout::*button;
        Sent sent;
    };
    // Each case clicks the button where a fresh layout puts it; the chat button opens the rail first.
    const Case cases[] = {
        {&RoomLayout::micButton, {"mic"}},       {&RoomLayout::cameraButton, {"camera"}},
        {&RoomLayout::shareButton, {"present"}}, {&RoomLayout::remoteButton, {"remote"}},
        {&RoomLayout::audioButton, {"audio"}},   {&RoomLayout::peopleButton, {"add"}},
        {&RoomLayout::endButton, {"leave"}},     {&RoomLayout::chatButton, {"panels"}},
        {&RoomLayout::callPeopleButton, {"panels"}},
    };
    for (const Case& c : cases) {
        const RoomLayout layout = view_->Layout();
        EXPECT_EQ(Click(AtCentre(layout.*c.button)), c.sent);
    }
    EXPECT_TRUE(view_->PeopleOpen());
    EXPECT_FALSE(view_->ChatOpen()) << "the people button closed the chat rail";

    state_.SetRemoteActive(true);
    // The layout is taken again after the state change, so the click lands on the button as it is
    // placed under remote control.
    EXPECT_EQ(Click(AtCentre(view_->Layout().shareButton)), Sent{}) << "sharing is paused under remote control";
}

TEST_F(RoomInputTest, TheBarOpensOneRailAtATimeAndTheCloseButtonShutsIt) {
    AddParties(3, 0);
    MakeRoom(ConversationKind::Meeting, true);
    // Ten messages overflow the list at this view height, which gives the wheel something to
    // scroll.
    for (int i = 0; i < 10; ++i) state_.AppendChat(Message(1));

    EXPECT_EQ(Click(AtCentre(view_->Layout().chatButton)), Sent{"panels"});
    ASSERT_TRUE(view_->ChatOpen());
    view_->ScrollWheel(Scroll(100));
    ASSERT_GT(view_->ChatScroll(), 0);

    // Switching rails closes one and opens the other but reports a single panel change.
    EXPECT_EQ(Click(AtCentre(view_->Layout().peopleButton)), Sent{"panels"});
    EXPECT_TRUE(view_->PeopleOpen());
    EXPECT_FALSE(view_->ChatOpen());

    EXPECT_EQ(Click(AtCentre(view_->Layout().chatButton)), Sent{"panels"});
    EXPECT_TRUE(view_->ChatOpen());
    EXPECT_FALSE(view_->PeopleOpen());
    EXPECT_EQ(view_->ChatScroll(), 0) << "opening the chat with the mouse shows the newest messages";

    EXPECT_EQ(Click(AtCentre(view_->Layout().railClose)), Sent{"panels"});
    EXPECT_FALSE(view_->ChatOpen());
    EXPECT_FALSE(view_->PeopleOpen());

    EXPECT_EQ(Click(AtCentre(view_->Layout().endButton)), Sent{"leave"});
    // Both rails are closed by now, so this point belongs to the stage and not to a panel.
    EXPECT_EQ(Click(At(600, 300)), Sent{}) << "the stage";
}

// The recorded text is "moderate", the action's number and the participant. The two halves of the
// switch concern the whole room and send participant 0; a row's toggle sends its own member's id.
TEST_F(RoomInputTest, TheChatRailsSwitchRowsAndSendButton) {
    AddParties(6, 0);
    state_.SetChatAllowed(2, false);
    MakeRoom(ConversationKind::Meeting, true);
    view_->OpenChat();
    const RoomLayout layout = view_->Layout();
    // Six parties with the local one left out make five rows, but the rail shows three and leaves
    // the rest to the "more" line.
    ASSERT_EQ(layout.chatPeople.size(), 3u);
    ASSERT_EQ(layout.chatPeople[1].id, 2);

    EXPECT_EQ(Click(AtCentre(layout.chatEveryone)), Sent{"moderate 7 0"});
    EXPECT_EQ(Click(AtCentre(layout.chatHostOnly)), Sent{"moderate 8 0"});
    EXPECT_EQ(Click(At(layout.chatHostOnly.left - 1, layout.chatHostOnly.top + 1)), Sent{}) << "between the halves";
    // The toggle sends the opposite of the member's present state: member 1 may chat and gets 6,
    // forbid; member 2 was blocked above and gets 5, allow.
    EXPECT_EQ(Click(AtCentre(layout.chatPeople[0].chatToggle)), Sent{"moderate 6 1"});
    EXPECT_EQ(Click(AtCentre(layout.chatPeople[1].chatToggle)), Sent{"moderate 5 2"});
    EXPECT_EQ(Click(AtCentre(layout.sendButton)), Sent{"send"});

    // Muting a voice is local: it changes the mixer for this conversation and sends nothing to the
    // delegate. A second click undoes it.
    EXPECT_EQ(Click(AtCentre(layout.chatPeople[0].muteButton)), Sent{});
    EXPECT_TRUE(voices_.IsStreamMuted(kConversation, 1));
    EXPECT_FALSE(voices_.IsStreamMuted(kConversation, 2));
    Click(AtCentre(layout.chatPeople[0].muteButton));
    EXPECT_FALSE(voices_.IsStreamMuted(kConversation, 1));

    // This click comes last because it replaces the chat rail, after which the rectangles in
    // `layout` no longer apply.
    EXPECT_EQ(Click(AtCentre(layout.moreLine)), Sent{"panels"});
    EXPECT_TRUE(view_->PeopleOpen());
    EXPECT_FALSE(view_->ChatOpen());
}

TEST_F(RoomInputTest, AMemberWhoMayNotChatCannotSend) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        // The call model and the mixer outlive the rounds, unlike the view, so the parties of the
        // first round are removed here.
        state_.Clear();
        AddParties(3, 1);
        state_.SetChatAllowed(1, allowed);
        MakeRoom(ConversationKind::Meeting, false);
        view_->OpenChat();
        const RoomLayout layout = view_->Layout();
        EXPECT_EQ(Click(AtCentre(layout.sendButton)), allowed ? Sent{"send"} : Sent{});
        // A member gets an empty rectangle for the chat toggle, since blocking others is the
        // host's right, but keeps the mute button.
        EXPECT_TRUE(IsEmpty(layout.chatPeople[0].chatToggle));
        EXPECT_EQ(Click(AtCentre(layout.chatPeople[0].muteButton)), Sent{}) << "a member mutes voices too";
        EXPECT_TRUE(voices_.IsStreamMuted(kConversation, layout.chatPeople[0].id));
        // Without this the mute would last into the second round, where the click would lift it
        // and the check above would fail.
        voices_.SetStreamMuted(kConversation, layout.chatPeople[0].id, false);
    }
}

// The action is the reverse of the current permission. An id not in the list is treated as one who
// may chat, so member 3 gets kForbidChat like member 1.
TEST_F(RoomInputTest, TheChatToggleBlocksAMemberMissingFromTheModel) {
    const std::vector<call::ParticipantInfo> people{Member(1, true), Member(2, false)};
    EXPECT_EQ(ChatToggleAction(people, 1), MeetingModeration::kForbidChat);
    EXPECT_EQ(ChatToggleAction(people, 2), MeetingModeration::kAllowChat);
    EXPECT_EQ(ChatToggleAction(people, 3), MeetingModeration::kForbidChat);
}

TEST_F(RoomInputTest, ThePeoplePanelsRowsAnswerTheirButtons) {
    AddParties(3, 0);
    // Marks member 2 as asking to share, which gives that row its allow and deny buttons.
    state_.SetShareState(2, false, true, 1);
    MakeRoom(ConversationKind::Meeting, true);
    Click(AtCentre(view_->Layout().peopleButton));
    const RoomLayout layout = view_->Layout();
    ASSERT_EQ(layout.personControls.size(), 3u);
    const PersonControl& asking = layout.personControls[2];
    ASSERT_EQ(asking.id, 2);

    EXPECT_EQ(Click(AtCentre(asking.allowButton)), Sent{"moderate 1 2"});
    // The delegate only records the earlier allow, so the model still holds the request and the
    // deny button is still in place.
    EXPECT_EQ(Click(AtCentre(asking.denyButton)), Sent{"moderate 2 2"});

    // The click sends nothing by itself; it opens the menu through the environment's
    // popUpPersonMenu, which the fixture records. The menu belongs to the row's member and hangs 4
    // points below the button's left edge.
    EXPECT_EQ(Click(AtCentre(layout.personControls[1].menuButton)), Sent{});
    ASSERT_EQ(menus_.size(), 1u);
    EXPECT_EQ(menus_[0].front().who, 1);
    EXPECT_EQ(menuAt_.x, layout.personControls[1].menuButton.left);
    EXPECT_EQ(menuAt_.y, layout.personControls[1].menuButton.bottom + 4);

    EXPECT_EQ(Click(AtCentre(asking.muteButton)), Sent{});
    EXPECT_TRUE(voices_.IsStreamMuted(kConversation, 2));
    EXPECT_FALSE(voices_.IsStreamMuted(kConversation, 1));
    EXPECT_EQ(Click(AtCentre(layout.personControls[0].row)), Sent{}) << "the local row has no controls";
}

// The volume is 2 * (x - left) / width, clamped to 0 to 2. The middle therefore means unchanged
// loudness, 1.0, a quarter of the way means 0.5, and 40 points past the right end stays at 2.0.
TEST_F(RoomInputTest, TheVolumeSliderSpansNoneToTwiceFromWhereTheDragStarted) {
    AddParties(2, 0);
    MakeRoom(ConversationKind::Meeting, false);
    Click(AtCentre(view_->Layout().peopleButton));
    const ui::Rect slider = view_->Layout().personControls[1].volumeSlider;
    const double width = slider.right - slider.left;

    // Caught 5 points above the track, at its left end.
    view_->MouseDown(At(slider.left, slider.top - 5));
    EXPECT_TRUE(view_->DraggingVolume());
    EXPECT_EQ(view_->DragParticipant(), 1);
    EXPECT_FLOAT_EQ(voices_.StreamVolume(kConversation, 1), 0.0f);

    const struct {
        double x;
        float volume;
    } drags[] = {{slider.left + width / 2, 1.0f}, {slider.right + 40, 2.0f}, {slider.left + width / 4, 0.5f},
                 {slider.left - 30, 0.0f}};
    for (const auto& d : drags) {
        // The y of 0 is far from the track: once the drag has begun, the horizontal position alone
        // decides.
        view_->MouseDragged(At(d.x, 0));
        EXPECT_FLOAT_EQ(voices_.StreamVolume(kConversation, 1), d.volume) << d.x;
    }

    view_->MouseUp(At(slider.left, 0));
    EXPECT_FALSE(view_->DraggingVolume());
    EXPECT_EQ(view_->DragParticipant(), kNobody);
    // A drag still in progress would set 2.0 here, so the unchanged 0.0 shows that the release
    // ended it.
    view_->MouseDragged(At(slider.right, 0));
    EXPECT_FLOAT_EQ(voices_.StreamVolume(kConversation, 1), 0.0f) << "no drag after the release";

    view_->MouseDown(At(slider.left + width / 2, slider.bottom + 7));
    EXPECT_FALSE(view_->DraggingVolume()) << "7 points below the track misses it";
}

// The drag is tied to the member's id and not to the row's index. With an index, removing member 1
// would hand the slider to member 3 in the middle of the drag.
TEST_F(RoomInputTest, AVolumeDragFollowsItsMemberWhenTheRowsMove) {
    AddParties(4, 0);
    MakeRoom(ConversationKind::Meeting, false);
    Click(AtCentre(view_->Layout().peopleButton));
    const ui::Rect slider = view_->Layout().personControls[2].volumeSlider;
    // Pressing at the centre sets 1.0, so the 0.0 expected later can come only from the drag.
    view_->MouseDown(At((slider.left + slider.right) / 2, (slider.top + slider.bottom) / 2));
    ASSERT_EQ(view_->DragParticipant(), 2);

    state_.RemoveParticipant(1);  // member 3 now has member 2's old row
    view_->MouseDragged(At(slider.left, 0));
    EXPECT_FLOAT_EQ(voices_.StreamVolume(kConversation, 2), 0.0f);
    EXPECT_FLOAT_EQ(voices_.StreamVolume(kConversation, 3), 1.0f);

    // With the dragged member gone, further movement changes nobody: member 2's voice keeps its
    // last value, and member 3 is not picked up instead.
    state_.RemoveParticipant(2);
    view_->MouseDragged(At(slider.right, 0));
    EXPECT_FLOAT_EQ(voices_.StreamVolume(kConversation, 2), 0.0f) << "the row is gone";
    EXPECT_FLOAT_EQ(voices_.StreamVolume(kConversation, 3), 1.0f);
}

// The hit index is not the focus index. In a direct call the end button is 5 here but 6 in the Tab
// order, where 5 is the audio button; hovering over audio gives -1.
TEST_F(RoomInputTest, HoverFollowsTheBarsHitIndex) {
    AddParties(2, 1);
    MakeRoom(ConversationKind::DirectCall, true, 1000, 700);
    const RoomLayout layout = view_->Layout();
    const struct {
        ui::Rect rect;
        int hot;
    } cases[] = {
        {layout.micButton, 0}, {layout.shareButton, 2},  {layout.peopleButton, 4},
        {layout.endButton, 5}, {layout.audioButton, -1},  // the audio slot is reached by its own rect only
        {layout.stage, -1},
    };
    for (const auto& c : cases) {
        view_->MouseMoved(AtCentre(c.rect));
        EXPECT_EQ(view_->Hot(), c.hot);
    }
    view_->MouseMoved(AtCentre(layout.cameraButton));
    // Leaving the view clears the hover set by the camera button just before.
    view_->MouseExited(At(-1, -1));
    EXPECT_EQ(view_->Hot(), kNoControl);

    state_.SetRemoteActive(true);
    view_->MouseMoved(AtCentre(view_->Layout().shareButton));
    EXPECT_EQ(view_->Hot(), kNoControl) << "the paused share button shows no hover";
    // Rectangles are half open: half a point inside the right and bottom edges still hits, while
    // the right edge itself does not.
    view_->MouseMoved(At(layout.micButton.right - 0.5, layout.micButton.bottom - 0.5));
    EXPECT_EQ(view_->Hot(), 0);
    view_->MouseMoved(At(layout.micButton.right, layout.micButton.top));
    EXPECT_NE(view_->Hot(), 0) << "a rect's right edge is outside it";
}

// The offset counts up from the newest message at 0, and a positive delta moves towards the
// oldest. Ten messages take 580 points, so with 300 visible the offset ends at 580 - 300 = 280.
TEST_F(RoomInputTest, TheChatScrollsUpToItsOldestMessage) {
    AddParties(1, 0);
    // The host's rail with nobody else: the list runs from 96 to the input box's top - 8, here 300 high.
    MakeRoom(ConversationKind::Meeting, true, 1200, 532);
    view_->OpenChat();
    ASSERT_EQ(view_->Layout().messages.Height(), 300);
    for (int i = 0; i < 10; ++i) state_.AppendChat(Message(0));

    // The steps build on each other: 100, then 32 more gives 132, then 1000 is cut to 280, 50 back
    // gives 230, and the last is stopped at 0.
    const struct {
        platform::ui::ScrollEvent event;
        double scroll;
    } steps[] = {
        {Scroll(100), 100},
        {Scroll(2 * platform::ui::kPointsPerWheelStep, false), 132},  // two wheel steps of 16 points
        {Scroll(1000), 280},
        {Scroll(-50), 230},
        {Scroll(-1000), 0},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(view_->ScrollWheel(s.event));
        EXPECT_DOUBLE_EQ(view_->ChatScroll(), s.scroll) << s.event.deltaY;
    }
}

// This offset counts from the top of the list, so the sign is opposite to the chat's: a negative
// delta increases it.
TEST_F(RoomInputTest, ThePeoplePanelScrollsDownToItsLastRow) {
    AddParties(8, 0);
    MakeRoom(ConversationKind::Meeting, true, 1200, 600);
    EXPECT_FALSE(view_->ScrollWheel(Scroll(-30, false))) << "no rail: the wheel goes on";
    Click(AtCentre(view_->Layout().peopleButton));
    const RoomLayout layout = view_->Layout();
    // The list scrolls until its last row meets the bottom; 60 points of the rail's height are not
    // part of the visible list.
    const double maximum = layout.peopleContentHeight - (layout.rail.Height() - 60);
    // The next step scrolls by 100 and expects exactly that, so the limit must lie beyond it.
    ASSERT_GT(maximum, 100);

    EXPECT_TRUE(view_->ScrollWheel(Scroll(-100)));
    EXPECT_DOUBLE_EQ(view_->PeopleScroll(), 100) << "turning the wheel towards the user moves down the list";
    view_->ScrollWheel(Scroll(-10000));
    EXPECT_DOUBLE_EQ(view_->PeopleScroll(), maximum);
    view_->ScrollWheel(Scroll(10000));
    EXPECT_DOUBLE_EQ(view_->PeopleScroll(), 0);
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
