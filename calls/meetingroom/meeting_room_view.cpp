/*
 * Combines the call model with the view's own panel flags into one RoomInputs value and computes
 * the layout from it on demand. The rects given to the superview and the redraw of a single tile
 * come from that same computation, so they match what is drawn as long as the model has not
 * changed in between.
 */
#include "calls/meetingroom/meeting_room_view.h"

#include <algorithm>

namespace vorlyn::meetingroom {

MeetingRoomView::MeetingRoomView(RoomEnvironment environment)
    : environment_(CompleteEnvironment(std::move(environment))) {
    SetAcceptsFirstResponder(true);
    AddTrackingArea({}, platform::ui::kTrackingActiveInKeyWindow | platform::ui::kTrackingInVisibleRect);
}

MeetingRoomView::~MeetingRoomView() = default;

ui::Rect MeetingRoomView::Bounds() const {
    const platform::ui::ViewRect bounds = platform::ui::View::Bounds();
    // ui::Rect stores edges, not a size; with the origin at zero, width and height serve as right
    // and bottom.
    return {0, 0, bounds.width, bounds.height};
}

RoomInputs MeetingRoomView::Inputs() const {
    const call::CallState& state = State();
    return {
        .chatOpen = chatOpen_,
        .peopleOpen = peopleOpen_,
        .peopleScroll = peopleScroll_,
        .hostSide = hostSide_,
        .kind = state.Kind(),
        .remoteActive = state.RemoteActive(),
        .presenter = state.Presenter(),
        .participants = state.Participants(),
        .unreadChat = state.UnreadChatCount(),
    };
}

RoomLayout MeetingRoomView::Layout() const { return ComputeRoomLayout(Bounds(), Inputs()); }

std::uint16_t MeetingRoomView::SelfId() const { return meetingroom::SelfId(State().Participants()); }

bool MeetingRoomView::HostPresenting() const { return State().Presenter() == 0; }

namespace {

// Converts view coordinates to the superview's: edges 20 and 120 in a frame at x 300 become 320
// and 420.
ui::Rect MovedBy(const ui::Rect& rect, const platform::ui::ViewRect& frame) {
    return {rect.left + frame.x, rect.top + frame.y, rect.right + frame.x, rect.bottom + frame.y};
}

}  // namespace

ui::Rect MeetingRoomView::ChatEditRectInSuperview() const {
    const RoomLayout layout = Layout();
    if (IsEmpty(layout.chatEdit) || layout.selfChatBlocked) return {};
    return MovedBy(layout.chatEdit, Frame());
}

ui::Rect MeetingRoomView::PresentationRectInSuperview() const {
    // The superview places only the host's screen, so another presenter gives an empty rect
    // whatever the layout holds.
    if (!HostPresenting()) return {};
    const RoomLayout layout = Layout();
    if (IsEmpty(layout.presentation)) return {};
    return MovedBy(layout.presentation, Frame());
}

void MeetingRoomView::OpenChat() {
    chatOpen_ = true;
    // Both flags are final before PanelsChanged, because the delegate may ask for the chat field's
    // rect while being told.
    peopleOpen_ = false;
    PanelsChanged();
}

void MeetingRoomView::PanelsChanged() {
    SetNeedsDisplay();
    if (actions_ != nullptr) actions_->MeetingRoomPanelsChanged();
}

void MeetingRoomView::ParticipantPictureChanged(std::uint16_t participant) {
    // One snapshot feeds both the layout and the list of people, so tile i belongs to person i;
    // two separate reads of the model could disagree.
    const RoomInputs inputs = Inputs();
    const RoomLayout layout = ComputeRoomLayout(Bounds(), inputs);
    const std::vector<call::ParticipantInfo>& people = inputs.participants;
    for (std::size_t i = 0; i < layout.tiles.size() && i < people.size(); ++i) {
        if (people[i].id != participant) continue;
        const ui::Rect& tile = layout.tiles[i];
        if (!IsEmpty(tile)) SetNeedsDisplayInRect({tile.left, tile.top, tile.Width(), tile.Height()});
        return;
    }
}

}  // namespace vorlyn::meetingroom
