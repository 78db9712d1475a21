#include "calls/meetingroom/meeting_room_view.h"

#include "calls/meetingroom/room_actions.h"

// The keyboard: Tab and Shift-Tab move the focus over the bar's controls, Space and Return press the focused one.

namespace vorlyn::meetingroom {

namespace {

using D = MeetingRoomDelegate;

// The bar's focusable controls: a direct call adds end call after audio.
int FocusableCount(call::ConversationKind kind) { return kind == call::ConversationKind::DirectCall ? 7 : 6; }

}  // namespace

bool MeetingRoomView::KeyDown(const platform::ui::KeyEvent& event) {
    namespace key = platform::ui::key;
    if (event.keyCode == key::kTab) {
        const int n = FocusableCount(State().Kind());
        const bool back = (event.modifiers & platform::ui::kModifierShift) != 0;
        // A signed remainder: from no focus (-1) Tab lands on 0 and Shift-Tab on n - 2.
        focusedControl_ = (focusedControl_ + (back ? n - 1 : 1)) % n;
        SetNeedsDisplay();
        return true;
    }
    if ((event.keyCode == key::kSpace || event.keyCode == key::kReturn) && focusedControl_ >= 0) {
        ActivateFocused();
        return true;
    }
    return platform::ui::View::KeyDown(event);
}

void MeetingRoomView::ActivateFocused() {
    const call::CallState& state = State();
    const bool direct = state.Kind() == call::ConversationKind::DirectCall;
    switch (focusedControl_) {
        case 0: return Tell(actions_, &D::MeetingRoomToggleMic);
        case 1: return Tell(actions_, &D::MeetingRoomToggleCamera);
        case 2:
            // Sharing is paused while remote control is attached.
            if (!state.RemoteActive()) Tell(actions_, &D::MeetingRoomTogglePresent);
            return;
        case 3: return ToggleChat(false);
        case 4: return direct ? Tell(actions_, &D::MeetingRoomAddPeople) : TogglePeople();
        case 5: return Tell(actions_, direct ? &D::MeetingRoomAudio : &D::MeetingRoomLeave);
        case 6:
            if (direct) Tell(actions_, &D::MeetingRoomLeave);
            return;
        default: return;
    }
}

}  // namespace vorlyn::meetingroom
