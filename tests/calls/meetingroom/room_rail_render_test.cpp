// The side rails drawn offscreen: the chat's bubbles grouped into runs with headers, the input box a member may not
// use, and the people panel's cards with the volume knob and the host's answer to a share request.
#include <gtest/gtest.h>

#include "calls/meetingroom/room_chat_list.h"
#include "calls/meetingroom/room_drawing.h"
#include "calls/meetingroom/room_people_cards.h"
#include "tests/calls/meetingroom/room_render_fixture.h"

namespace vorlyn::meetingroom::test {
namespace {

using RailRenderTest = RoomRenderTest;

// Renders the chat rail and the people panel into an offscreen surface and compares regions or
// single points with the expected text and palette colours. The sample positions come from the
// same layout the drawing uses, so the tests follow a moved control but rely on the insets inside
// it. Message placement, sender labels and the clock are checked without drawing. The delegate
// here merely counts changes of the panels; work the view puts off is collected in a list, and a
// test runs it by hand.
class Delegate : public MeetingRoomDelegate {
public:
    void MeetingRoomToggleMic() override {}
    void MeetingRoomToggleCamera() override {}
    void MeetingRoomTogglePresent() override {}
    void MeetingRoomPanelsChanged() override { ++panelsChanged; }
    void MeetingRoomSendChat() override {}
    void MeetingRoomModerate(MeetingModeration, std::uint16_t) override {}
    void MeetingRoomLeave() override {}
    void MeetingRoomAddPeople() override {}
    void MeetingRoomAudio() override {}
    void MeetingRoomRemote() override {}
    int panelsChanged = 0;
};

TEST_F(RailRenderTest, MessagesGroupIntoRunsUnderHeaders) {
    Parties(3, 1);
    const std::vector<call::ChatMessage> log{
        {.sender = 0, .name = L"Ada", .text = L"Welcome", .time = 1000},
        {.sender = 0, .name = L"Ada", .text = L"Agenda first", .time = 1060},  // same run: 60 s later
        {.sender = 1, .name = L"Grace", .text = L"Hi", .time = 1070},         // another sender
        {.sender = 1, .name = L"Grace", .text = L"Back", .time = 1200},       // 130 s later: a new run
    };
    const ui::Rect list{840, 100, 1188, 700};
    // Placed for local id 1 with no scrolling. The result runs from the newest message to the
    // oldest, so entry i stands for log entry 3 - i.
    const std::vector<PlacedMessage> placed = PlaceChatMessages(list, 0, 1, log);
    ASSERT_EQ(placed.size(), 4u);
    // A header belongs to the first message of a run, so just "Agenda first" goes without: same
    // sender, 60 seconds after the one before. "Back" has the same sender as "Hi" but comes 130
    // seconds later and starts a new run.
    const bool headers[] = {true, true, false, true};  // newest first
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placed[i].index, 3 - i);
        EXPECT_EQ(placed[i].header, headers[i]);
        EXPECT_EQ(placed[i].mine, log[3 - i].sender == 1);
    }
    // Placement starts at the bottom: the newest bubble ends 6 points above the list's edge and
    // older ones stack upwards from it.
    EXPECT_EQ(placed[0].bubble.bottom, list.bottom - 6);
    EXPECT_EQ(placed[0].bubble.right, list.right) << "mine on the right";
    EXPECT_EQ(placed[2].bubble.left, list.left + 34) << "others' beside their avatar";
    // Within a run 4 points apart; after a header 12 above the band.
    EXPECT_EQ(placed[3].bubble.bottom, placed[2].bubble.top - 4);
    // "Agenda first" ends a run, so it keeps 12 points from the header beneath it. That header's
    // band is 20 high, which puts the two bubbles 32 apart.
    EXPECT_EQ(placed[2].bubble.bottom, placed[1].headerTop - 12);
    EXPECT_EQ(placed[1].headerTop, placed[1].bubble.top - 20);

    // Scrolled far up, the newest messages drop below the list.
    EXPECT_LT(PlaceChatMessages(list, 2000, 1, log).size(), 4u);

    // Names: the current one while present, the stored one after leaving; the host marked.
    state_.UpsertParticipant(1, L"Grace H.", true);
    // Taken after the rename, so the list holds the new name while the log still carries the one
    // stored with the message.
    const std::vector<call::ParticipantInfo> people = state_.Participants();
    EXPECT_EQ(SenderLabel(log[2], people), "Grace H.");
    EXPECT_EQ(SenderLabel(log[0], people), "Nora Quill \xC2\xB7 Host");
    // Sender 9 is not in the room, so the name stored in the message is used.
    EXPECT_EQ(SenderLabel({.sender = 9, .name = L"Gone", .text = {}}, people), "Gone");
    EXPECT_EQ(ChatClock(0), "");
    // 3 hours and 15 minutes are 11,700 seconds; the zero above stands for no time and gives no
    // text.
    EXPECT_EQ(ChatClock(3 * 3600 + 15 * 60), "03:15");
}

TEST_F(RailRenderTest, AMemberWhoMayNotWriteSeesWhyAndTheFieldIsHidden) {
    state_.SetKind(call::ConversationKind::Meeting);
    Parties(3, 2);
    Delegate delegate;
    View(1200, 800).SetActions(&delegate);
    view_->OpenChat();
    // Opening the chat tells the delegate at once, unlike the changes found while rendering
    // further down.
    ASSERT_EQ(delegate.panelsChanged, 1);
    const ui::Palette& p = ui::P();

    // The notice covers the input field and the send button together, with its text 14 points in
    // from each side. The layout is fetched on each call, so the box matches the latest render.
    const auto blockedBox = [&](const OffscreenSurface& surface, const char* text) {
        const RoomLayout layout = view_->Layout();
        const ui::Rect box{layout.chatEdit.left, layout.chatEdit.top, layout.sendButton.right, layout.sendButton.bottom};
        return ShowsLine(surface, box, text, ui::FontRole::Small, p[ui::kTextMuted], 5, p[ui::kInset],
                         {box.left + 14, box.top + 14, box.right - 14, box.bottom - 14});
    };

    state_.SetChatAllowed(2, false);
    // Rendering is what notices the lost permission: it hides the field and posts the notification
    // instead of calling the delegate in the middle of drawing.
    auto surface = Render();
    EXPECT_TRUE(blockedBox(*surface, "The host turned off chat for you"));
    EXPECT_TRUE(view_->ChatEditRectInSuperview().Empty());
    // The delegate hears of it later, on the main queue, once.
    EXPECT_EQ(delegate.panelsChanged, 1);
    ASSERT_EQ(posted_.size(), 1u);
    // A second render with nothing changed must not post again, or each frame would queue another
    // notification.
    Render();
    EXPECT_EQ(posted_.size(), 1u);
    // The test plays the main queue here; the delegate's count moves from 1 to 2 only when the
    // block runs.
    posted_[0]();
    EXPECT_EQ(delegate.panelsChanged, 2);

    // Member 2 is still blocked personally, yet the notice for the whole room takes precedence.
    state_.SetChatHostOnly(true);
    surface = Render();
    EXPECT_TRUE(blockedBox(*surface, "Only the host can write right now"));

    // Allowed again: the field is back, the send button beside it; the block posted after the view is gone is inert.
    state_.SetChatAllowed(2, true);
    // The host-only setting has not been switched back, but allowing member 2 is enough to bring
    // the field back.
    surface = Render();
    const RoomLayout layout = view_->Layout();
    EXPECT_TRUE(ShowsSlot(*surface, layout.sendButton.left + 4, MiddleY(layout.sendButton), ui::kAccent));
    EXPECT_FALSE(view_->ChatEditRectInSuperview().Empty());
    // Four renders have posted twice in all: once when the field was hidden and once when it
    // returned. The change of notice in between posted nothing, as the field stayed hidden.
    ASSERT_EQ(posted_.size(), 2u);
    view_.reset();
    // Run after the view is destroyed, the block must neither touch it nor reach the delegate, so
    // the count stays at 2.
    posted_[1]();
    EXPECT_EQ(delegate.panelsChanged, 2);
}

TEST_F(RailRenderTest, ChatRowsAndTheEmptyList) {
    state_.SetKind(call::ConversationKind::Meeting);
    Parties(5);
    state_.SetChatAllowed(2, false);
    View(1200, 800).SetHostSide(true);
    view_->OpenChat();
    const RoomLayout layout = view_->Layout();
    // Four others are present and three get rows, which leaves the one counted in the "+1 more"
    // line.
    ASSERT_EQ(layout.chatPeople.size(), 3u);
    state_.AppendChat({.sender = 1, .name = L"Grace", .text = L"hello", .time = 100});
    ASSERT_EQ(state_.UnreadChatCount(), 1u);
    // Drawing the newest message is what marks it as read, so the unread count is checked on both
    // sides of this call.
    const auto surface = Render();
    const ui::Palette& p = ui::P();
    EXPECT_EQ(state_.UnreadChatCount(), 0u) << "the newest message is in view";
    EXPECT_TRUE(ShowsLine(*surface, layout.moreLine, "+1 more  \xC2\xB7  See everyone", ui::FontRole::Small,
                          p[ui::kAccent], 0, p[ui::kBg]));
    // The rows are for members 1, 2 and 3, so the second is member 2, whose chat was turned off
    // above.
    const ChatPerson& blocked = layout.chatPeople[1];
    const double nameLeft = blocked.row.left + 40;
    const double ym = MiddleY(blocked.row);
    // The status takes the lower half of the row, from just below the middle, and ends 8 points
    // before the mute button. The expected text is drawn with the same call and compared over that
    // area.
    EXPECT_TRUE(Matches(*surface, {nameLeft, ym + 1, blocked.muteButton.left - 8, blocked.row.bottom}, p[ui::kBg], [&] {
        ui::DrawTrackedText({nameLeft, ym + 1, blocked.muteButton.left - 8, blocked.row.bottom}, "Chat off",
                            ui::FontRole::Small, p[ui::kWarning], 0, 0);
    }));
    EXPECT_TRUE(ShowsLine(*surface, blocked.chatToggle, "Allow chat", ui::FontRole::Small, p[ui::kText], 5, p[ui::kSurface],
                          Inset(blocked.chatToggle, 6)));

    state_.Clear();
    Parties(1);
    // The people have changed, so the earlier layout no longer applies and a new one is needed for
    // the empty list.
    const RoomLayout alone = view_->Layout();
    const auto empty = Render();
    const double middle = MiddleY(alone.messages);
    EXPECT_TRUE(ShowsLine(*empty, {alone.messages.left, middle - 22, alone.messages.right, middle}, "No messages yet",
                          ui::FontRole::Strong, p[ui::kTextDim], 5, p[ui::kBg]));
}

TEST_F(RailRenderTest, PeopleCardsShowVolumeAndTheRequestToShare) {
    state_.SetKind(call::ConversationKind::Meeting);
    Parties(3);
    // Member 2 may not share yet but has asked to, which is what gives the card its allow and deny
    // buttons.
    state_.SetShareState(2, false, true, 1);
    voices_.SetStreamVolume(0, 1, 1.5f);
    voices_.SetStreamMuted(0, 2, true);
    RoomInputs inputs{.peopleOpen = true, .hostSide = true, .participants = state_.Participants()};
    // No view is used here: the layout is computed directly, and the cards are drawn from it and
    // the same participants, so rows and people match.
    const RoomLayout layout = ComputeRoomLayout({0, 0, 1200, 800}, inputs);
    ASSERT_EQ(layout.personControls.size(), 3u);
    OffscreenSurface surface(1200, 800);
    {
        // Directs the drawing calls to this surface until the block ends, before any pixel is
        // compared.
        const platform::ui::ScopedDrawingContext current(surface.Context());
        ui::FillSolid({0, 0, 1200, 800}, ui::P()[ui::kBg]);
        DrawPeopleCards(layout, inputs.participants, {voices_, 0, kNobody});
    }
    const ui::Palette& p = ui::P();
    const PersonControl& loud = layout.personControls[1];
    const ui::Rect& s = loud.volumeSlider;
    const double mid = MiddleY(s);
    // Knob centred three quarters along, the track filled up to it and bare after it.
    const double knob = s.left + s.Width() * 0.75;
    EXPECT_TRUE(ShowsSlot(surface, knob, mid, ui::kText));
    EXPECT_TRUE(ShowsSlot(surface, s.left + 20, mid, ui::kAccent));
    // Nine points to either side of the centre lie outside the knob, so these two samples show the
    // track: filled before it, bare after it.
    EXPECT_TRUE(ShowsSlot(surface, knob - 9, mid, ui::kAccent));
    EXPECT_TRUE(ShowsSlot(surface, knob + 9, mid, ui::kBorder));
    EXPECT_TRUE(ShowsLine(surface, {s.right + 8, s.top - 2, loud.row.right - 12, s.bottom + 2}, "150%", ui::FontRole::Small,
                          p[ui::kTextDim], ui::kTextRight, p[ui::kInset]));

    const PersonControl& asking = layout.personControls[2];
    ASSERT_FALSE(IsEmpty(asking.allowButton));
    EXPECT_TRUE(ShowsSlot(surface, asking.row.left, MiddleY(asking.row), ui::kAccentLine)) << "the card's border";
    EXPECT_TRUE(ShowsLine(surface,
                          {asking.row.left + 12, asking.allowButton.top, asking.denyButton.left - 8, asking.allowButton.bottom},
                          "Wants to share their screen", ui::FontRole::Small, p[ui::kAccent], 0, p[ui::kInset]));
    EXPECT_TRUE(ShowsSlot(surface, asking.allowButton.left + 4, MiddleY(asking.allowButton), ui::kAccent));
    // Muted here: the level in the idle colour and the status line says so.
    const ui::Rect& quiet = asking.volumeSlider;
    // Muting changes the colour of the filled part but does not empty it, so 20 points in there is
    // still a level to see.
    EXPECT_TRUE(ShowsSlot(surface, quiet.left + 20, MiddleY(quiet), ui::kIdle));
    // The status text starts 60 points into the card and stops 8 short of the mute button.
    const double x = asking.row.left + 60;
    EXPECT_TRUE(ShowsLine(surface, {x, asking.row.top + 33, asking.muteButton.left - 8, asking.row.top + 51},
                          "Mic off \xC2\xB7 Camera off \xC2\xB7 muted for you", ui::FontRole::Small, p[ui::kTextMuted], 0,
                          p[ui::kInset]));
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
