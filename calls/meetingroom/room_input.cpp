/*
 * Maps pointer events to room actions. MouseDown tries the areas in a fixed order, a direct call's
 * own buttons, then the open rail, then the bar through HitAt, and the first hit ends the
 * handling. Meeting actions go out through Tell to the delegate, while rail state, volume and
 * local mute are changed right here. A press on a volume slider starts a drag that lives in
 * draggingVolume_ and dragParticipant_ until MouseUp. ToggleChat and TogglePeople keep the two
 * rails from being open together.
 */
#include "calls/meetingroom/meeting_room_view.h"

#include <algorithm>

#include "calls/meetingroom/room_actions.h"
#include "calls/meetingroom/room_moderation.h"
#include "calls/vieweraudio/viewer_audio_player.h"

// The pointer: hover, clicks, the volume slider's drag and the wheel over the two rails. Every handler works from a
// layout computed for this event alone.

namespace vorlyn::meetingroom {

namespace {

using D = MeetingRoomDelegate;
using ui::PtInRect;

constexpr double kChatMessageHeight = 58;
constexpr double kPeopleHeaderHeight = 60;
// What a wheel step without precise deltas scrolls the rails.
constexpr double kRailPointsPerWheelStep = 16;
// The slider's thumb is easier to catch than its track is tall.
constexpr double kSliderGrab = 6;

ui::Point PointOf(const platform::ui::MouseEvent& event) { return {event.location.x, event.location.y}; }

// The pointer leads into the layout passed in, so that layout has to outlive its use. Null when
// the participant has no row, for instance after leaving or with the people rail closed.
const PersonControl* ControlOf(const RoomLayout& layout, std::uint16_t id) {
    const auto found = std::ranges::find(layout.personControls, id, &PersonControl::id);
    return found == layout.personControls.end() ? nullptr : &*found;
}

}  // namespace

// The numbers are shared with hot_ and with the switch at the end of MouseDown, so they must
// change together. The share button cannot be hit while remote control is active.
int MeetingRoomView::HitAt(ui::Point point, const RoomLayout& layout) const {
    if (PtInRect(layout.micButton, point)) return 0;
    if (PtInRect(layout.cameraButton, point)) return 1;
    if (!State().RemoteActive() && PtInRect(layout.shareButton, point)) return 2;
    if (PtInRect(layout.chatButton, point)) return 3;
    if (PtInRect(layout.peopleButton, point)) return 4;
    if (PtInRect(layout.endButton, point)) return 5;
    return kNoControl;
}

void MeetingRoomView::MouseMoved(const platform::ui::MouseEvent& event) {
    const int hot = HitAt(PointOf(event), Layout());
    // Redraws only when the pointer crosses to another control, not on every move.
    if (hot == hot_) return;
    hot_ = hot;
    SetNeedsDisplay();
}

void MeetingRoomView::MouseExited(const platform::ui::MouseEvent&) {
    if (hot_ == kNoControl) return;
    hot_ = kNoControl;
    SetNeedsDisplay();
}

void MeetingRoomView::MouseDown(const platform::ui::MouseEvent& event) {
    MakeFirstResponder();
    const ui::Point p = PointOf(event);
    const RoomLayout layout = Layout();

    // Has to come before HitAt: in a direct call the bar's people button adds people, while HitAt
    // would report it as 4 and toggle the rail. The rail has its own button there,
    // callPeopleButton.
    if (State().Kind() == call::ConversationKind::DirectCall) {
        if (PtInRect(layout.remoteButton, p)) return Tell(actions_, &D::MeetingRoomRemote);
        if (PtInRect(layout.audioButton, p)) return Tell(actions_, &D::MeetingRoomAudio);
        if (PtInRect(layout.peopleButton, p)) return Tell(actions_, &D::MeetingRoomAddPeople);
        if (PtInRect(layout.callPeopleButton, p)) return TogglePeople();
    }

    if (PtInRect(layout.railClose, p)) {
        chatOpen_ = false;
        peopleOpen_ = false;
        return PanelsChanged();
    }

    if (chatOpen_) {
        // The two halves of this switch are laid out for the host only, so an empty chatEveryone
        // means there is no switch to press.
        if (!IsEmpty(layout.chatEveryone) && (PtInRect(layout.chatEveryone, p) || PtInRect(layout.chatHostOnly, p))) {
            const bool hostOnly = PtInRect(layout.chatHostOnly, p);
            // The setting concerns the whole room and no single member, so the id passed is 0.
            Tell(actions_, &D::MeetingRoomModerate,
                 hostOnly ? MeetingModeration::kChatHostOnly : MeetingModeration::kChatForEverybody, std::uint16_t{0});
            return SetNeedsDisplay();
        }
        // The line below the few people shown in the chat rail leads to the full list in the
        // people rail.
        if (PtInRect(layout.moreLine, p)) {
            chatOpen_ = false;
            peopleOpen_ = true;
            return PanelsChanged();
        }
        for (const ChatPerson& person : layout.chatPeople) {
            if (PtInRect(person.muteButton, p)) return FlipLocalMute(person.id);
            if (PtInRect(person.chatToggle, p)) {
                return Tell(actions_, &D::MeetingRoomModerate, ChatToggleAction(State().Participants(), person.id),
                            person.id);
            }
        }
        if (!layout.selfChatBlocked && PtInRect(layout.sendButton, p)) return Tell(actions_, &D::MeetingRoomSendChat);
    }

    if (peopleOpen_) {
        for (const PersonControl& control : layout.personControls) {
            const bool allow = PtInRect(control.allowButton, p);
            // Allow and deny exist only as a pair, on the row of someone asking to share, so the
            // allow rect tells whether deny is there too.
            if (allow || (!IsEmpty(control.allowButton) && PtInRect(control.denyButton, p))) {
                return Tell(actions_, &D::MeetingRoomModerate,
                            allow ? MeetingModeration::kAllowShare : MeetingModeration::kForbidShare, control.id);
            }
            if (PtInRect(control.menuButton, p)) return ShowPersonMenu(control);
            if (PtInRect(control.muteButton, p)) return FlipLocalMute(control.id);
            const ui::Rect& slider = control.volumeSlider;
            // The slider is laid out 16 high; the grab margin makes 28 of it catch the press. Your
            // own row has an empty slider, which the first test keeps from being widened into a
            // target.
            if (!IsEmpty(slider) &&
                PtInRect({slider.left, slider.top - kSliderGrab, slider.right, slider.bottom + kSliderGrab}, p)) {
                draggingVolume_ = true;
                dragParticipant_ = control.id;
                // Sets the volume at once, so a plain click on the track works without a drag.
                return SetVolumeAt(p.x, control);
            }
        }
    }

    switch (HitAt(p, layout)) {
        case 0: return Tell(actions_, &D::MeetingRoomToggleMic);
        case 1: return Tell(actions_, &D::MeetingRoomToggleCamera);
        case 2: return Tell(actions_, &D::MeetingRoomTogglePresent);
        case 3: return ToggleChat(true);
        case 4: return TogglePeople();
        case 5: return Tell(actions_, &D::MeetingRoomLeave);
        default: return;
    }
}

void MeetingRoomView::MouseDragged(const platform::ui::MouseEvent& event) {
    if (!draggingVolume_) return;
    // Found again by id: the rows may have been re-sorted since the drag began.
    const RoomLayout layout = Layout();
    // If the participant has no row any more the move is ignored, but the drag itself lasts until
    // MouseUp.
    if (const PersonControl* control = ControlOf(layout, dragParticipant_)) SetVolumeAt(event.location.x, *control);
}

void MeetingRoomView::MouseUp(const platform::ui::MouseEvent&) {
    draggingVolume_ = false;
    dragParticipant_ = kNobody;
}

// With a rail open the wheel scrolls it wherever the pointer is; with none open the event goes to
// the base view.
bool MeetingRoomView::ScrollWheel(const platform::ui::ScrollEvent& event) {
    if (!chatOpen_ && !peopleOpen_) return platform::ui::View::ScrollWheel(event);
    // Without precise deltas the division turns the delta back into wheel steps, each then worth
    // 16 points.
    const double dy = event.precise ? event.deltaY
                                    : event.deltaY / platform::ui::kPointsPerWheelStep * kRailPointsPerWheelStep;
    const RoomLayout layout = Layout();
    if (chatOpen_) {
        const double content = static_cast<double>(State().ChatLog().size()) * kChatMessageHeight;
        const double maximum = std::max(content - layout.messages.Height(), 0.0);
        chatScroll_ = std::clamp(chatScroll_ + dy, 0.0, maximum);
    } else {
        const double maximum =
            std::max(layout.peopleContentHeight - (layout.rail.Height() - kPeopleHeaderHeight), 0.0);
        // The sign is opposite to the chat's because chatScroll_ counts up from the newest message
        // and peopleScroll_ down from the first row. With rows totalling 504 in a rail 400 high,
        // the limit is 504 - (400 - 60) = 164.
        peopleScroll_ = std::clamp(peopleScroll_ - dy, 0.0, maximum);
    }
    SetNeedsDisplay();
    return true;
}

void MeetingRoomView::SetVolumeAt(double x, const PersonControl& control) {
    const ui::Rect& slider = control.volumeSlider;
    // At least 1, so the division below never meets a zero width.
    const double width = std::max(slider.right - slider.left, 1.0);
    const double offset = x - slider.left;
    // The slider spans 0 to 200 %, 100 % in the middle.
    const double percent = offset < 0 ? 0 : std::min(offset, width) * 200 / width;
    environment_.voices->SetStreamVolume(conversationId_, control.id, static_cast<float>(percent / 100));
    SetNeedsDisplay();
}

void MeetingRoomView::FlipLocalMute(std::uint16_t participant) {
    vieweraudio::Player& voices = *environment_.voices;
    // Acts on the voice player alone; the delegate is not told, unlike with the moderation
    // actions.
    voices.SetStreamMuted(conversationId_, participant, !voices.IsStreamMuted(conversationId_, participant));
    SetNeedsDisplay();
}

void MeetingRoomView::ToggleChat(bool resetScroll) {
    chatOpen_ = !chatOpen_;
    if (chatOpen_) {
        peopleOpen_ = false;
        // Clicking the chat button passes true and reopens at the newest message; the keyboard
        // passes false and keeps the old position.
        if (resetScroll) chatScroll_ = 0;
    }
    PanelsChanged();
}

void MeetingRoomView::TogglePeople() {
    peopleOpen_ = !peopleOpen_;
    if (peopleOpen_) chatOpen_ = false;
    PanelsChanged();
}

}  // namespace vorlyn::meetingroom
