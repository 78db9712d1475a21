// The control bar drawn offscreen: the meeting's toggles, the unread and request badges and the end button; the direct
// call's slots with their faces, captions and the dimmed share slot while remote control is attached.
#include <gtest/gtest.h>

#include "calls/meetingroom/room_drawing.h"
#include "tests/calls/meetingroom/room_render_fixture.h"

namespace vorlyn::meetingroom::test {
namespace {

using BarRenderTest = RoomRenderTest;

constexpr ui::PackedColor kToggleOnFill = 0x6AD39E;  // #9ED36A

// A toggle's fill, inside its left edge and clear of the state dot.
testing::AssertionResult ShowsToggle(const OffscreenSurface& surface, const ui::Rect& button, ui::PackedColor fill) {
    return Shows(surface, button.left + 5, button.top + 6, ColourOf(fill));
}

TEST_F(BarRenderTest, MeetingTogglesFollowTheDevicesAndThePanels) {
    state_.SetKind(call::ConversationKind::Meeting);
    Parties(3);
    microphoneOn_ = true;
    cameraOn_ = false;
    View(1200, 800).SetHostSide(true);
    view_->OpenChat();
    const RoomLayout layout = view_->Layout();
    const auto surface = Render();
    const ui::Palette& p = ui::P();
    EXPECT_TRUE(ShowsSlot(*surface, 4, layout.bar.top + 4, ui::kInset));
    EXPECT_TRUE(ShowsSlot(*surface, 4, layout.bar.top, ui::kDivider));
    EXPECT_TRUE(ShowsToggle(*surface, layout.micButton, kToggleOnFill));
    EXPECT_TRUE(ShowsToggle(*surface, layout.cameraButton, p[ui::kInset]));
    EXPECT_TRUE(ShowsToggle(*surface, layout.shareButton, p[ui::kInset]));
    EXPECT_TRUE(ShowsToggle(*surface, layout.chatButton, kToggleOnFill));
    EXPECT_TRUE(ShowsToggle(*surface, layout.peopleButton, p[ui::kInset]));
    EXPECT_TRUE(Shows(*surface, layout.endButton.left + 5, MiddleY(layout.endButton), ColourOf(p[ui::kDanger])));

    // The host presenting: the share toggle is on. A member's end button is the secondary one.
    state_.SetPresenter(0);
    microphoneOn_ = false;
    view_->SetHostSide(false);
    const RoomLayout member = view_->Layout();
    const auto presenting = Render();
    EXPECT_TRUE(ShowsToggle(*presenting, member.micButton, p[ui::kInset]));
    EXPECT_TRUE(ShowsToggle(*presenting, member.shareButton, kToggleOnFill));
    EXPECT_TRUE(Shows(*presenting, member.endButton.left + 5, MiddleY(member.endButton), ColourOf(p[ui::kSurface])));
}

TEST_F(BarRenderTest, BadgesCountUnreadMessagesAndShareRequests) {
    state_.SetKind(call::ConversationKind::Meeting);
    Parties(14);
    for (std::uint16_t id = 0; id < 13; ++id) state_.SetShareState(id, false, true, 1);  // 12 members and the host
    for (int i = 0; i < 12; ++i) state_.AppendChat({.sender = 1, .name = L"Grace", .text = L"hello", .time = 100});
    const ui::Palette& p = ui::P();
    const auto badge = [](const ui::Rect& button) {
        return ui::Rect{button.right - 18, button.top - 6, button.right + 2, button.top + 14};
    };
    const auto showsBadge = [&](const OffscreenSurface& surface, const ui::Rect& button, const char* text,
                                ui::PackedColor fill) {
        const ui::Rect b = badge(button);
        return ShowsLine(surface, b, text, ui::FontRole::Small, p[ui::kOnAccent], 5, fill,
                         {b.left + 4, b.top + 4, b.right - 4, b.bottom - 4});
    };

    View(1200, 800).SetHostSide(true);
    const RoomLayout layout = view_->Layout();
    const auto host = Render();
    EXPECT_TRUE(showsBadge(*host, layout.chatButton, "9+", p[ui::kAccent]));
    EXPECT_TRUE(showsBadge(*host, layout.peopleButton, "9", p[ui::kWarning]));

    // A member sees no request badge; with the chat rail open no unread badge either.
    view_->SetHostSide(false);
    const RoomLayout member = view_->Layout();
    const auto seen = Render();
    EXPECT_TRUE(showsBadge(*seen, member.chatButton, "9+", p[ui::kAccent]));
    EXPECT_FALSE(Shows(*seen, MiddleX(badge(member.peopleButton)), badge(member.peopleButton).top + 3,
                       ColourOf(p[ui::kWarning])));
    view_->OpenChat();
    const RoomLayout open = view_->Layout();
    const auto read = Render();
    EXPECT_FALSE(Shows(*read, MiddleX(badge(open.chatButton)), badge(open.chatButton).top + 3, ColourOf(p[ui::kAccent])));
}

TEST_F(BarRenderTest, DirectCallSlotsShowTheirStateAndDimSharingUnderRemoteControl) {
    state_.SetKind(call::ConversationKind::DirectCall);
    Parties(2);
    state_.SetRemoteActive(true);
    cameraOn_ = true;
    microphoneOn_ = false;
    View(900, 700);
    view_->OpenChat();
    const RoomLayout layout = view_->Layout();
    const auto surface = Render();
    const ui::Palette& p = ui::P();
    // Each face's top middle, above its icon.
    const auto face = [&](const ui::Rect& slot, std::size_t fill) {
        return ShowsSlot(*surface, MiddleX(slot), slot.top + 4, fill);
    };
    EXPECT_TRUE(face(layout.micButton, ui::kBg));
    EXPECT_TRUE(face(layout.cameraButton, ui::kAccent));
    EXPECT_TRUE(face(layout.shareButton, ui::kBg));
    EXPECT_TRUE(face(layout.chatButton, ui::kAccent));
    EXPECT_TRUE(face(layout.audioButton, ui::kBg));
    EXPECT_TRUE(face(layout.endButton, ui::kDanger));
    const auto caption = [&](const ui::Rect& slot, const char* text, std::size_t ink) {
        const ui::Rect r{slot.left - 5, slot.top + 52, slot.right + 5, slot.bottom};
        return ShowsLine(*surface, r, text, ui::FontRole::Small, p[ink], 5, p[ui::kInset],
                         {slot.left, r.top, slot.right, r.bottom});
    };
    EXPECT_TRUE(caption(layout.micButton, "Unmute", ui::kTextDim));
    EXPECT_TRUE(caption(layout.shareButton, "Paused", ui::kIdle));
    EXPECT_TRUE(caption(layout.peopleButton, "Add people", ui::kTextDim));
    EXPECT_TRUE(caption(layout.endButton, "End call", ui::kTextDim));
    // The share slot's icon is dimmed: none of its ink is in the full text colour.
    const ui::Rect share = layout.shareButton;
    const double x = MiddleX(share) - 12;
    EXPECT_GT(CountNear(*surface, {x, share.top + 12, x + 24, share.top + 36}, p[ui::kIdle]), 5);
    EXPECT_EQ(CountNear(*surface, {x, share.top + 12, x + 24, share.top + 36}, p[ui::kText]), 0);
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
