/*
 * Draws the control bar in one of two forms: labelled toggle buttons with count badges for a
 * meeting, or a rounded strip of icon slots with captions for other conversations. Rectangles come
 * from the layout, while on and off states are read from the environment, the model and the panel
 * flags at each draw. The meeting form shows hover through hot_, the other shows keyboard focus
 * through focusedControl_, and both number the controls by position.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "calls/meetingroom/meeting_room_view.h"
#include "calls/meetingroom/room_drawing.h"

namespace vorlyn::meetingroom {

namespace {

constexpr double kSlotFace = 48;
constexpr double kSlotIcon = 24;
constexpr double kSlotIconSize = 22;
constexpr std::size_t kBadgeMax = 9;

// Control indices of the direct call's slots that look different.
constexpr int kCameraSlot = 1;
constexpr int kShareSlot = 2;
constexpr int kChatSlot = 3;
// The meeting form has its end button at index 5; here 5 is audio, so the two forms cannot share
// this constant.
constexpr int kEndSlot = 6;

// Holds a pointer and views into the layout, so a slot must not outlive it.
struct Slot {
    const ui::Rect* rect;
    std::string_view symbol;
    std::string_view caption;
};

}  // namespace

void MeetingRoomView::DrawControlBar(const RoomLayout& layout) {
    const call::CallState& state = State();
    const ui::Palette& p = ui::P();
    const bool microphoneOn = environment_.microphoneOn();
    const bool cameraOn = environment_.cameraOn();

    if (state.Kind() == call::ConversationKind::Meeting) {
        // Labels 0 to 5 are read below; with fewer, no bar is drawn rather than reading past the
        // end.
        if (layout.labels.size() < 6) return;
        ui::FillSolid(layout.bar, p[ui::kInset]);
        ui::FillHairline(layout.bar.left, layout.bar.right, layout.bar.top, p[ui::kDivider]);
        const std::uint16_t presenter = state.Presenter();
        // The kNobody test keeps the button off when no one presents, whatever SelfId returns.
        const bool presenting = presenter != kNobody && presenter == SelfId();
        ui::DrawToggleButton(layout.micButton, layout.labels[0], microphoneOn, hot_ == 0, false);
        ui::DrawToggleButton(layout.cameraButton, layout.labels[1], cameraOn, hot_ == 1, false);
        // The layout may offer no share button; index 2 stays reserved, so chat and people keep 3
        // and 4.
        if (!IsEmpty(layout.shareButton)) {
            ui::DrawToggleButton(layout.shareButton, layout.labels[2], presenting, hot_ == 2, false);
        }
        ui::DrawToggleButton(layout.chatButton, layout.labels[3], chatOpen_, hot_ == 3, false);
        ui::DrawToggleButton(layout.peopleButton, layout.labels[4], peopleOpen_, hot_ == 4, false);

        const std::size_t unread = state.UnreadChatCount();
        if (!chatOpen_ && unread > 0) {
            // Nine unread messages show "9", ten show "9+". An open chat hides the badge.
            DrawCountBadge(layout.chatButton, unread <= kBadgeMax ? std::to_string(unread) : "9+", p[ui::kAccent]);
        }
        if (hostSide_ && !peopleOpen_) {
            const std::vector<call::ParticipantInfo> people = state.Participants();
            const std::size_t asking = std::ranges::count_if(
                people, [](const call::ParticipantInfo& person) { return person.shareRequested && person.id != 0; });
            // Capped without a plus sign: twelve people asking to share show as 9.
            if (asking > 0) DrawCountBadge(layout.peopleButton, std::to_string(std::min(asking, kBadgeMax)), p[ui::kWarning]);
        }
        ui::DrawStyledButton(layout.endButton, layout.labels[5],
                             hostSide_ ? ui::ButtonStyle::Danger : ui::ButtonStyle::Secondary, hot_ == 5, false, true);
        return;
    }

    // Only labels[2] is read in this form, hence at least three.
    if (layout.labels.size() < 3) return;
    const bool remoteActive = state.RemoteActive();
    // The strip reaches from the microphone slot to the end slot with 10 to spare on each side,
    // which relies on those two being the outermost.
    ui::FrameRoundRectAA({layout.micButton.left - 10, layout.bar.top, layout.endButton.right + 10, layout.bar.bottom - 4},
                         18, p[ui::kInset], p[ui::kDivider]);
    // The position in this array is the control index compared with the slot constants and
    // focusedControl_, so reordering entries would move the colours and the focus ring to the
    // wrong control.
    const std::array<Slot, 7> slots{{
        {&layout.micButton, microphoneOn ? "mic" : "mic.slash", microphoneOn ? "Mute" : "Unmute"},
        {&layout.cameraButton, "video", "Camera"},
        {&layout.shareButton, "rectangle.on.rectangle", remoteActive ? "Paused" : std::string_view(layout.labels[2])},
        {&layout.chatButton, "bubble.left", "Chat"},
        {&layout.peopleButton, "person.badge.plus", "Add people"},
        {&layout.audioButton, "speaker.wave.2", "Audio"},
        {&layout.endButton, "phone.down.fill", "End call"},
    }};
    const bool focused = IsFirstResponder();
    for (int index = 0; index < static_cast<int>(slots.size()); ++index) {
        const Slot& slot = slots[static_cast<std::size_t>(index)];
        const ui::Rect& r = *slot.rect;
        if (IsEmpty(r)) continue;
        const double size = std::min(r.Width(), kSlotFace);
        // Centres the face in its slot: a slot from 100 to 160 gives a 48 wide face from 106 to
        // 154. A narrower slot shrinks the width only; the height stays 48.
        const double x = (r.left + r.right - size) / 2;
        const ui::Rect face{x, r.top, x + size, r.top + kSlotFace};
        ui::PackedColor fill = p[ui::kBg];
        ui::PackedColor border = p[ui::kBorder];
        ui::PackedColor icon = p[ui::kText];
        // Camera and chat show their on state by colour, whereas the microphone changes its symbol
        // and caption.
        if ((index == kCameraSlot && cameraOn) || (index == kChatSlot && chatOpen_)) {
            fill = p[ui::kAccent];
            icon = p[ui::kOnAccent];
        } else if (index == kEndSlot) {
            fill = border = p[ui::kDanger];
        }
        const bool dimmed = index == kShareSlot && remoteActive;
        if (dimmed) icon = p[ui::kIdle];
        ui::FrameRoundRectAA(face, 14, fill, border);
        if (focused && index == focusedControl_) {
            // The ring is filled and painted over the face, so the symbol has to follow it to stay
            // on top.
            ui::FrameRoundRectAA(Inset(face, -2), 14, p[ui::kAccentSoft], p[ui::kAccent]);
        }
        ui::DrawSymbol(slot.symbol, {x + (size - kSlotIcon) / 2, r.top + 12, x + (size + kSlotIcon) / 2, r.top + 36},
                       icon, kSlotIconSize);
        // The caption starts 4 below the face and may run 5 past the slot on either side, giving
        // longer words more room.
        ui::DrawLine({r.left - 5, r.top + 52, r.right + 5, r.bottom}, slot.caption, ui::FontRole::Small,
                     p[dimmed ? ui::kIdle : ui::kTextDim], kCentred);
    }
}

}  // namespace vorlyn::meetingroom
